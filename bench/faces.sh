# Sourced by the comparison scripts: checks the build's tools, moves into a temporary folder
# removed on exit, and makes there the benchmark's six faces of 2048 as a 6x1 strip, faces.bmp
# (24-bit), faces.jpg (quality 90, chroma halved both ways, 4:2:0, as cameras, renderers and
# cjpeg write) and faces.png (ImageMagick's: zlib level 7, each row with the filter of its
# choosing, as most tools write PNG): the scene of the sample with a fine grain, so that they
# compress like a photograph. Sets convert_tool and runs (from $1 and $2, default RUNS given by the caller's
# default_runs), and defines the runs of a row (side, run_sides), the real photographs
# (fetch_skyboxes), and through measure.sh measure (the fastest of RUNS runs) and mib.

source "$(dirname "${BASH_SOURCE[0]}")/measure.sh"

build=${1:-build}
runs=${2:-$default_runs}
convert_tool="$build/cli/cubesphere-convert"
make_sample="$build/samples/make_sample"
for tool in "$convert_tool" "$make_sample"; do
  [[ -x "$tool" ]] || { echo "no $tool: build first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/setup)" >&2; exit 1; }
convert_tool=$(realpath "$convert_tool")
make_sample=$(realpath "$make_sample")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$make_sample" sample.bmp 512 scene.png >/dev/null
"$convert_tool" --to-cube --layout 6x1 --face-size 2048 --filter bilinear -o smooth.bmp scene.png
ffmpeg -v error -y -i smooth.bmp -vf "noise=alls=8:allf=u" -pix_fmt bgr24 faces.bmp
convert faces.bmp -sampling-factor 2x2 -quality 90 faces.jpg
convert faces.bmp faces.png
rm -f smooth.bmp sample.bmp

# The commands of a row, each run in turn RUNS rounds (interleaved, so that a change of the
# machine's load falls on every side alike). `side NAME FILE COMMAND...` adds one, which writes
# FILE; `run_sides` runs those added since the last call and sets, by name, wall (seconds),
# cpu (user + system seconds), peak (KiB, maximum resident set) and bytes (of FILE): the
# medians of the rounds; and load: the threads of other programs that were ready to run,
# sampled before every run, their median.
declare -a sides=()
declare -A side_file=() wall=() cpu=() peak=() bytes=()
load=0

side() {
  local name=$1 file=$2
  shift 2
  sides+=("$name")
  side_file[$name]=$file
  declare -g -a "side_command_$name"
  local -n command="side_command_$name"
  command=("$@")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_sides() {
  local -A walls=() cpus=() peaks=()
  local loads=() round name line ready rest
  for ((round = 0; round < runs; ++round)); do
    for name in "${sides[@]}"; do
      # The fourth field counts the threads ready to run, this shell's among them.
      read -r _ _ _ ready rest </proc/loadavg
      loads+=($((${ready%/*} - 1)))
      local -n command="side_command_$name"
      line=$(/usr/bin/time -f "%e %U %S %M" "${command[@]}" 2>&1 >/dev/null | tail -1)
      unset -n command
      read -r -a line <<<"$line"
      walls[$name]+="${line[0]} "
      cpus[$name]+="$(awk -v u="${line[1]}" -v s="${line[2]}" 'BEGIN { print u + s }') "
      peaks[$name]+="${line[3]} "
    done
  done
  for name in "${sides[@]}"; do
    # shellcheck disable=SC2086 # the runs' figures, one word each
    wall[$name]=$(median ${walls[$name]})
    # shellcheck disable=SC2086
    cpu[$name]=$(median ${cpus[$name]})
    # shellcheck disable=SC2086
    peak[$name]=$(median ${peaks[$name]})
    bytes[$name]=$(stat -c %s "${side_file[$name]}")
  done
  load=$(median "${loads[@]}")
  sides=()
}

# Debian's game skyboxes, photographs of real and painted skies, downloaded for the run into the
# temporary folder (never kept): OpenArena's nebulae (openarena-081-textures, env/nebulae, faces
# of 1024) and Lugaru's grass (lugaru-data, Textures/Skybox(grass), faces of 512), each joined
# into a 6x1 strip in ffmpeg's default order (right, left, up, down, front, back), JPEG at
# quality 90, 4:2:0: nebulae.jpg (its files rt lf up dn ft bk, which --convention quake
# --face-order lrudfb reads, and v360 with in_forder=lrudfb:in_frot=003100) and grass.jpg.
# Returns non-zero, having said why, where the packages cannot be had.
fetch_skyboxes() {
  mkdir -p debs skyboxes
  if ! (cd debs && apt-get download openarena-081-textures lugaru-data >/dev/null 2>&1); then
    echo "apt-get download openarena-081-textures lugaru-data failed: no real photographs" >&2
    return 1
  fi
  local deb
  for deb in debs/*.deb; do dpkg-deb -x "$deb" skyboxes; done
  unzip -q -o -d skyboxes skyboxes/usr/share/games/openarena/baseoa/pak4-textures.pk3 \
    'env/nebulae/nebulae_*.jpg'
  local nebulae=skyboxes/env/nebulae/nebulae grass="skyboxes/usr/share/games/lugaru/Textures/Skybox(grass)"
  convert "${nebulae}_"{rt,lf,up,dn,ft,bk}.jpg +append -sampling-factor 2x2 -quality 90 nebulae.jpg
  convert "$grass"/{Right,Left,Up,Down,Front,Back}.jpg +append -sampling-factor 2x2 -quality 90 \
    grass.jpg
  rm -rf debs skyboxes
}


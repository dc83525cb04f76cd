# Sourced by the comparison scripts: checks the build's tools, moves into a temporary folder
# removed on exit, and makes there the benchmark's six faces of 2048 as a 6x1 strip, faces.bmp
# (24-bit) and faces.jpg (quality 90): the scene of the sample with a fine grain, so that they
# compress like a photograph. Sets convert_tool and runs (from $1 and $2, default RUNS given by
# the caller's default_runs), and defines measure and mib.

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
convert faces.bmp -quality 90 faces.jpg
rm -f smooth.bmp sample.bmp


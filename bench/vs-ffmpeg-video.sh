#!/usr/bin/env bash
# The converter beside ffmpeg's v360 filter on video, in the same run: 30 frames of a
# 3840 x 1920 panorama, 4:2:0 (ffmpeg's testsrc2), into the equi-angular cube map with faces of
# 1280 (3840 x 2560), and v360's map back into a 3840 x 1920 panorama; bilinear beside
# interp=line, ffmpeg with its own threads; each reads and writes YUV4MPEG2 files. Each side is
# timed as a child process, best of RUNS (5) runs, taken in turns, with its processor time and peak
# memory (maximum resident set) of that run; the luma's PSNR against v360's frames, and our peak
# memory for three times as many frames. Prints the machine's cores and load, then a Markdown
# table.
#
#   bench/vs-ffmpeg-video.sh [BUILD_FOLDER [RUNS]]
#
# The files go into FOLDER (default /dev/shm where it exists, so that the disk's write-back does
# not time the run; else a temporary folder). Needs ffmpeg and GNU time; scripts/setup installs
# them.
set -euo pipefail

build=${1:-build}
runs=${2:-5}
frames=30
convert_tool=$(realpath "$build/cli/cubesphere-convert")
[[ -x "$convert_tool" ]] || { echo "no $convert_tool: build first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/setup)" >&2; exit 1; }
folder=${FOLDER:-$([[ -d /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
work=$(mktemp -d "$folder/cubesphere-video.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -v error -f lavfi -i "testsrc2=s=3840x1920:r=30" -frames:v $((3 * frames)) \
  -pix_fmt yuv420p -f yuv4mpegpipe long.y4m
# The first 30 frames: the header line and 30 frames of 6 + 3840 x 1920 x 1.5 bytes.
header=$(head -1 long.y4m | wc -c)
head -c $((header + frames * (6 + 3840 * 1920 * 3 / 2))) long.y4m >pano.y4m
# v360's equi-angular frames, which both tools read for the way back.
ffmpeg -v error -i pano.y4m -vf v360=e:eac:interp=line:w=3840:h=2560 -f yuv4mpegpipe eac.y4m

# Runs the command once (its output removed first); prints "seconds cpu-seconds peak-KiB".
measure_once() {
  local output=$1 line
  shift
  rm -f "$output"
  line=$(/usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1)
  read -r seconds user system peak <<<"$line"
  echo "$seconds $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $peak"
}

# The faster of two "seconds cpu peak" results.
faster() {
  if [[ -z "$1" ]] || awk -v a="${2%% *}" -v b="${1%% *}" 'BEGIN { exit !(a < b) }'; then
    echo "$2"
  else
    echo "$1"
  fi
}

luma_psnr() {
  ffmpeg -i "$1" -i "$2" -lavfi "[0][1]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1
}

echo "nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"
echo
echo "| way | tool | s | frames/s | CPU s | CPU ns / output sample | peak MiB | luma PSNR vs v360 |"
echo "|---|---|---|---|---|---|---|---|"
row() {  # way tool seconds cpu peak samples-per-frame psnr
  awk -v way="$1" -v tool="$2" -v s="$3" -v cpu="$4" -v k="$5" -v n="$6" -v f="$frames" \
    -v psnr="$7" 'BEGIN {
      printf "| %s | %s | %.2f | %.1f | %.2f | %.2f | %.0f | %s |\n",
        way, tool, s, f / s, cpu, cpu / (f * n) * 1e9, k / 1024, psnr }'
}
eac_samples=$((3840 * 2560 * 3 / 2))
pano_samples=$((3840 * 1920 * 3 / 2))
theirs_forward=""
ours_forward=""
theirs_back=""
ours_back=""
# The runs of the two tools taken in turns, so that a change of the machine's load meets both.
for ((run = 0; run < runs; ++run)); do
  theirs_forward=$(faster "$theirs_forward" "$(measure_once theirs-eac.y4m ffmpeg -v error -y \
    -i pano.y4m -vf v360=e:eac:interp=line:w=3840:h=2560 -f yuv4mpegpipe theirs-eac.y4m)")
  ours_forward=$(faster "$ours_forward" "$(measure_once ours-eac.y4m "$convert_tool" --to-cube \
    --layout eac --face-size 1280 --filter bilinear -o ours-eac.y4m pano.y4m)")
  theirs_back=$(faster "$theirs_back" "$(measure_once theirs-pano.y4m ffmpeg -v error -y \
    -i eac.y4m -vf v360=eac:e:interp=line:w=3840:h=1920 -f yuv4mpegpipe theirs-pano.y4m)")
  ours_back=$(faster "$ours_back" "$(measure_once ours-pano.y4m "$convert_tool" --layout eac \
    --size 3840x1920 --filter bilinear -o ours-pano.y4m eac.y4m)")
done
read -r s cpu peak <<<"$theirs_forward"
row "panorama to EAC" "ffmpeg v360" "$s" "$cpu" "$peak" $eac_samples "-"
read -r s cpu peak <<<"$ours_forward"
row "panorama to EAC" "cubesphere-convert" "$s" "$cpu" "$peak" $eac_samples \
  "$(luma_psnr ours-eac.y4m theirs-eac.y4m)"
read -r s cpu peak <<<"$theirs_back"
row "EAC to panorama" "ffmpeg v360" "$s" "$cpu" "$peak" $pano_samples "-"
read -r s cpu peak <<<"$ours_back"
row "EAC to panorama" "cubesphere-convert" "$s" "$cpu" "$peak" $pano_samples \
  "$(luma_psnr ours-pano.y4m theirs-pano.y4m)"
echo
forward_ratio=$(awk -v a="${ours_forward%% *}" -v b="${theirs_forward%% *}" 'BEGIN { printf "%.2f", a / b }')
back_ratio=$(awk -v a="${ours_back%% *}" -v b="${theirs_back%% *}" 'BEGIN { printf "%.2f", a / b }')
echo "time ratio, ours / ffmpeg's: panorama to EAC $forward_ratio, EAC to panorama $back_ratio"
rm -f ours-eac.y4m theirs-eac.y4m ours-pano.y4m theirs-pano.y4m
long=$(measure_once long-eac.y4m "$convert_tool" --to-cube --layout eac --face-size 1280 \
  --filter bilinear -o long-eac.y4m long.y4m)
echo "our peak memory for $((3 * frames)) frames: $(awk -v k="${long##* }" 'BEGIN { printf "%.0f", k / 1024 }') MiB"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after the run"

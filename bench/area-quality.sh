#!/usr/bin/env bash
# How close the area filter comes to its yardstick (the mean over each pixel's footprint of the
# source read bilinearly, from 32 x 64 samples a panorama pixel and 8 x 8 a face pixel), beside
# the bilinear filter and ffmpeg's v360, in dB of peak signal-to-noise ratio (area_quality):
# the benchmark's six faces of 2048 (faces.sh) into 512 x 128, with v360 also supersampled 4
# and 16 times along each side and shrunk by box means (scale's flags=area); and back, a
# panorama of 8192 x 4096 made of those faces with a fine grain of its own into faces of 2048.
# Each also with its time (GNU time, one run). Prints a Markdown table.
#
#   bench/area-quality.sh [BUILD_FOLDER]
#
# Needs ffmpeg, ImageMagick's convert (faces.sh) and GNU time; scripts/setup installs them.
set -euo pipefail

quality="${1:-build}/bench/area_quality"
[[ -x "$quality" ]] || { echo "no $quality: build first" >&2; exit 1; }
quality=$(realpath "$quality")
default_runs=1
source "$(dirname "$0")/faces.sh"

timed() { /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1; }

echo "| direction | picture | dB against the yardstick | seconds |"
echo "|---|---|---|---|"
declare -A seconds=()
for filter in area bilinear; do
  seconds[$filter]=$(timed "$convert_tool" --layout 6x1 --filter "$filter" --size 512x128 \
    -o "ours-$filter.bmp" faces.bmp)
done
v360() { echo "v360=input=c6x1:output=e:interp=line:w=$1:h=$2"; }
seconds[line]=$(timed ffmpeg -v error -y -i faces.bmp -vf "$(v360 512 128)" -frames:v 1 \
  -pix_fmt bgr24 ffmpeg-line.bmp)
for times in 4 16; do
  seconds[ss$times]=$(timed ffmpeg -v error -y -i faces.bmp \
    -vf "$(v360 $((512 * times)) $((128 * times))),scale=512:128:flags=area" -frames:v 1 \
    -pix_fmt bgr24 "ffmpeg-ss$times.bmp")
done
while read -r file db; do
  name=${file%.bmp}
  key=${name#ours-}
  key=${key#ffmpeg-}
  case $name in
    ours-*) label="ours, $key" ;;
    ffmpeg-line) label="ffmpeg v360 interp=line" ;;
    ffmpeg-ss*) label="ffmpeg v360 at ${key#ss} x the size each way, then scale flags=area" ;;
  esac
  echo "| faces of 2048 → 512 × 128 | $label | ${db% dB} | ${seconds[$key]} |"
done < <("$quality" sphere faces.bmp ours-area.bmp ours-bilinear.bmp ffmpeg-line.bmp \
  ffmpeg-ss4.bmp ffmpeg-ss16.bmp)

"$convert_tool" --layout 6x1 --filter bilinear --size 8192x4096 -o smooth.bmp faces.bmp
ffmpeg -v error -y -i smooth.bmp -vf "noise=alls=8:allf=u" -pix_fmt bgr24 panorama.bmp
rm -f smooth.bmp
for filter in area bilinear; do
  seconds[$filter]=$(timed "$convert_tool" --to-cube --layout 6x1 --face-size 2048 \
    --filter "$filter" -o "back-$filter.bmp" panorama.bmp)
done
seconds[line]=$(timed ffmpeg -v error -y -i panorama.bmp \
  -vf "v360=input=e:output=c6x1:interp=line:w=12288:h=2048" -frames:v 1 -pix_fmt bgr24 \
  back-line.bmp)
while read -r file db; do
  key=${file#back-}
  key=${key%.bmp}
  label="ours, $key"
  [[ $key == line ]] && label="ffmpeg v360 interp=line"
  echo "| 8192 × 4096 → faces of 2048 | $label | ${db% dB} | ${seconds[$key]} |"
done < <(SAMPLES=8 "$quality" cube panorama.bmp back-area.bmp back-bilinear.bmp back-line.bmp)

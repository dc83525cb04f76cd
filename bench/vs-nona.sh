#!/usr/bin/env bash
# The converter beside Hugin's nona on the same six faces of 2048 pixels: nona reads them as six
# TIFF files of 90 degrees each (nearest `m i6`, bilinear `m i5`, TIFF out), the converter as
# the 6x1 strip BMP (BMP out), at 4096 x 2048 and 8192 x 4096. Each side is timed as a child
# process, best of RUNS runs, with its peak memory. Prints a Markdown table.
#
#   bench/vs-nona.sh [BUILD_FOLDER [RUNS]]
#
# Needs nona (hugin-tools), ffmpeg (for the faces' grain), ImageMagick's convert (to cut the
# strip into faces) and GNU time; scripts/setup installs them.
set -euo pipefail

command -v nona >/dev/null || { echo "nona is not installed (scripts/setup)" >&2; exit 1; }
default_runs=5
source "$(dirname "$0")/faces.sh"

# The strip holds right, left, top, bottom, front, back.
convert faces.bmp -crop 2048x2048 +repage face_%d.tif

# nona's project: an equirectangular panorama of $1 x $2 with interpolator $3, the six faces
# turned to their directions (yaw, pitch).
project() {
  echo "p f2 w$1 h$2 v360 E0 R0 n\"TIFF c:NONE\""
  echo "m i$3"
  local face=0 turn
  for turn in "y90 p0" "y-90 p0" "y0 p90" "y0 p-90" "y0 p0" "y180 p0"; do
    echo "i w2048 h2048 f0 v90 r0 ${turn} Eev0 Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"face_$face.tif\""
    face=$((face + 1))
  done
}

echo "| panorama | filter | load | ours s | ours MiB | nona s | nona MiB | time ratio |"
echo "|---|---|---|---|---|---|---|---|"
for size in 4096x2048 8192x4096; do
  for filter in nearest bilinear; do
    interpolator=6
    [[ $filter == bilinear ]] && interpolator=5
    project "${size%x*}" "${size#*x}" "$interpolator" >project.pto
    side nona nona.tif nona -o nona project.pto
    side ours ours.bmp "$convert_tool" --layout 6x1 --filter "$filter" --size "$size" -o ours.bmp \
      faces.bmp
    run_sides
    ratio=$(awk -v a="${wall[ours]}" -v b="${wall[nona]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    echo "| $size | $filter | $load | ${wall[ours]} | $(mib "${peak[ours]}") | ${wall[nona]} | $(mib "${peak[nona]}") | $ratio |"
  done
done

#!/usr/bin/env bash
# Deep pictures beside ffmpeg's v360, nona and cmgen: the benchmark's faces of 2048 as a 6x1
# strip of 16-bit PNG, 16-bit TIFF and half EXR, into 4096 x 2048 and 8192 x 4096 panoramas of
# the same format (bilinear), and a panorama of 8192 x 4096 back into faces of 2048; and the
# JPEG faces (8 bits) filtered in linear light (--linear) into a 4096 x 2048 PNG, beside v360 on
# the same faces (which filters the sRGB-encoded levels as they are: it has no linear light).
# ffmpeg reads and writes each; nona (the stitcher's remapper) reads six TIFF faces and writes
# TIFF; cmgen --extract turns an EXR panorama into six EXR faces.
#
#   bench/vs-deep.sh [BUILD_DIR] [RUNS]
#
# Each row's commands run in turn, RUNS rounds (interleaved, faces.sh's side and run_sides);
# the row gives the medians of wall time and peak memory (maximum resident set) of each, our
# memory goal (the samples of the faces and of the panorama as they are held, half and float
# as float, and a tenth more), our time over the fastest other tool's, and the load (threads
# of other programs ready to run). Prints a table in Markdown.
set -euo pipefail

default_runs=3
source "$(dirname "$0")/faces.sh"

ffmpeg -v error -y -i faces.bmp -pix_fmt rgb48be faces16.png
ffmpeg -v error -y -i faces.bmp -pix_fmt rgb48le faces16.tif
ffmpeg -v error -y -i faces.bmp -vf format=gbrpf32le -c:v exr -format half faces.exr
# The strip's six faces as files for nona, in the strip's order (right, left, top, bottom,
# front, back).
face=0
for name in right left top bottom front back; do
  ffmpeg -v error -y -i faces16.tif -vf "crop=2048:2048:$((face * 2048)):0" -pix_fmt rgb48le \
    "face_$name.tif"
  face=$((face + 1))
done

nona_project() {
  echo "p f2 w$1 h$2 v360 E0 R0 n\"TIFF c:NONE\""
  echo "m i5"
  local pair
  for pair in "right y90 p0" "left y-90 p0" "top y0 p90" "bottom y0 p-90" "front y0 p0" \
    "back y180 p0"; do
    set -- $pair
    echo "i w2048 h2048 f0 v90 r0 $2 $3 Eev0 Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"face_$1.tif\""
  done
}

# The memory goal in MiB: PIXELS of BYTES a pixel in, OUT_PIXELS of OUT_BYTES out, a tenth more.
goal() {
  awk -v p="$1" -v b="$2" -v q="$3" -v c="$4" \
    'BEGIN { printf "%.0f", (p * b + q * c) * 1.1 / 1048576 }'
}

# One table row: its name, our goal, and the sides run_sides last ran (ours first).
row() {
  local name=$1 goal=$2 ours=$3 theirs=$4 other=${5:-}
  local fastest=${wall[$theirs]} other_s=- other_m=-
  if [[ -n $other ]]; then
    other_s=${wall[$other]}
    other_m=$(mib "${peak[$other]}")
    fastest=$(awk -v a="$fastest" -v b="$other_s" 'BEGIN { print (a < b ? a : b) }')
  fi
  echo "| $name | ${wall[$ours]} | $(mib "${peak[$ours]}") | $goal | ${wall[$theirs]} |" \
    "$(mib "${peak[$theirs]}") | ${other:+$other }$other_s | $other_m |" \
    "$(awk -v a="${wall[$ours]}" -v b="$fastest" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') |" \
    "$load |"
}

faces_pixels=$((6 * 2048 * 2048))
echo "| row | ours s | ours MiB | goal MiB | ffmpeg s | ffmpeg MiB | other s | other MiB | ours / fastest | load |"
echo "|---|---|---|---|---|---|---|---|---|---|"
ff=(ffmpeg -v error -y)
for format in png tif exr; do
  input=faces16.$format
  held=6 # bytes a pixel as the faces are held: three 16-bit samples, or three floats
  [[ $format == exr ]] && input=faces.exr held=12
  ffmpeg_out=(-pix_fmt rgb48le)
  [[ $format == png ]] && ffmpeg_out=(-pix_fmt rgb48be)
  [[ $format == exr ]] && ffmpeg_out=(-c:v exr -format half)
  for size in 4096x2048 8192x4096; do
    w=${size%x*}
    h=${size#*x}
    side ours "ours.$format" "$convert_tool" --filter bilinear --size "$size" -o "ours.$format" \
      "$input"
    side ffmpeg "ff.$format" "${ff[@]}" -i "$input" \
      -vf "v360=input=c6x1:output=e:w=$w:h=$h:interp=linear" "${ffmpeg_out[@]}" "ff.$format"
    other=
    if [[ $format == tif ]] && command -v nona >/dev/null; then
      nona_project "$w" "$h" >project.pto
      side nona nona.tif nona -o nona project.pto
      other=nona
    fi
    run_sides
    row "$format faces → $w × $h" "$(goal $faces_pixels $held $((w * h)) $held)" ours ffmpeg $other
  done
  # Back: the panorama of 8192 x 4096 into faces of 2048.
  "$convert_tool" --filter bilinear --size 8192x4096 -o "pano.$format" "$input"
  side ours "back.$format" "$convert_tool" --to-cube --layout 6x1 --face-size 2048 \
    -o "back.$format" "pano.$format"
  side ffmpeg "ffback.$format" "${ff[@]}" -i "pano.$format" \
    -vf "v360=input=e:output=c6x1:w=12288:h=2048:interp=linear" "${ffmpeg_out[@]}" \
    "ffback.$format"
  other=
  if [[ $format == exr ]] && command -v cmgen >/dev/null; then
    side cmgen cmgen/pano/px.exr cmgen --extract=cmgen --format=exr --size=2048 "pano.$format"
    other=cmgen
  fi
  run_sides
  row "$format 8192 × 4096 → faces" "$(goal $((8192 * 4096)) $held $faces_pixels $held)" ours \
    ffmpeg $other
done
# Linear light from 8-bit faces: the faces held as their bytes, the panorama as 8-bit colour.
side ours linear.png "$convert_tool" --linear --filter bilinear --size 4096x2048 -o linear.png \
  faces.jpg
side ffmpeg fflinear.png "${ff[@]}" -i faces.jpg \
  -vf "v360=input=c6x1:output=e:w=4096:h=2048:interp=linear" -pix_fmt rgb24 fflinear.png
run_sides
row "JPEG faces, --linear → 4096 × 2048 PNG" "$(goal $faces_pixels 3 $((4096 * 2048)) 3)" ours \
  ffmpeg

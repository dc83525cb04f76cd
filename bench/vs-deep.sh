#!/usr/bin/env bash
# Deep pictures beside ffmpeg's v360, nona and cmgen: the benchmark's faces of 2048 as a 6x1
# strip of 16-bit PNG, 16-bit TIFF and half EXR, into 4096 x 2048 and 8192 x 4096 panoramas of
# the same format (bilinear), and a panorama of 8192 x 4096 back into faces of 2048. ffmpeg
# reads and writes each; nona (the stitcher's remapper) reads six TIFF faces and writes TIFF;
# cmgen --extract turns an EXR panorama into six EXR faces.
#
#   bench/vs-deep.sh [BUILD_DIR] [RUNS]
#
# Prints a table in Markdown: the fastest of RUNS runs of each, its peak memory and our time
# over the fastest other tool's.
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "| row | ours s | ours MiB | ffmpeg s | ffmpeg MiB | other s | other MiB | ours / fastest |"
echo "|---|---|---|---|---|---|---|---|"
ff=(ffmpeg -v error -y)
for format in png tif exr; do
  input=faces16.$format
  [[ $format == exr ]] && input=faces.exr
  ffmpeg_out=(-pix_fmt rgb48le)
  [[ $format == png ]] && ffmpeg_out=(-pix_fmt rgb48be)
  [[ $format == exr ]] && ffmpeg_out=(-c:v exr -format half)
  for size in 4096x2048 8192x4096; do
    w=${size%x*}
    h=${size#*x}
    read -r ours_s ours_k <<<"$(measure "$convert_tool" --filter bilinear --size "$size" \
      -o "ours.$format" "$input")"
    read -r ff_s ff_k <<<"$(measure "${ff[@]}" -i "$input" \
      -vf "v360=input=c6x1:output=e:w=$w:h=$h:interp=linear" "${ffmpeg_out[@]}" "ff.$format")"
    other_s="" other_k=0 fastest=$ff_s
    if [[ $format == tif ]] && command -v nona >/dev/null; then
      nona_project "$w" "$h" >project.pto
      read -r other_s other_k <<<"$(measure nona -o nona project.pto)"
      fastest=$(awk -v a="$ff_s" -v b="$other_s" 'BEGIN { print (a < b ? a : b) }')
    fi
    echo "| $format $size | $ours_s | $(mib "$ours_k") | $ff_s | $(mib "$ff_k") |" \
      "${other_s:--} | $(mib "$other_k") | $(ratio "$ours_s" "$fastest") |"
  done
  # Back: the panorama of 8192 x 4096 into faces of 2048.
  "$convert_tool" --filter bilinear --size 8192x4096 -o "pano.$format" "$input"
  read -r ours_s ours_k <<<"$(measure "$convert_tool" --to-cube --layout 6x1 --face-size 2048 \
    -o "back.$format" "pano.$format")"
  read -r ff_s ff_k <<<"$(measure "${ff[@]}" -i "pano.$format" \
    -vf "v360=input=e:output=c6x1:w=12288:h=2048:interp=linear" "${ffmpeg_out[@]}" \
    "ffback.$format")"
  other_s="" other_k=0 fastest=$ff_s
  if [[ $format == exr ]] && command -v cmgen >/dev/null; then
    read -r other_s other_k <<<"$(measure cmgen --extract=cmgen --format=exr --size=2048 \
      "pano.$format")"
    fastest=$(awk -v a="$ff_s" -v b="$other_s" 'BEGIN { print (a < b ? a : b) }')
  fi
  echo "| $format back | $ours_s | $(mib "$ours_k") | $ff_s | $(mib "$ff_k") |" \
    "${other_s:--} | $(mib "$other_k") | $(ratio "$ours_s" "$fastest") |"
done

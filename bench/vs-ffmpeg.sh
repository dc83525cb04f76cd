#!/usr/bin/env bash
# The converter beside ffmpeg's v360 filter on the same six faces of 2048 pixels (the strip
# layout 6x1, which v360 reads as c6x1), in the same run: JPEG (quality 90), 24-bit BMP and PNG in,
# panoramas of 512 x 128, 4096 x 2048 and 8192 x 4096 out as BMP, PNG and JPEG, with each
# filter. nearest runs beside interp=near, bilinear and area beside interp=line. Each side is
# timed as a child process, best of RUNS runs, with its peak memory (maximum resident set) of
# that run. Prints a Markdown table.
#
#   bench/vs-ffmpeg.sh [BUILD_FOLDER [RUNS]]
#
# INPUTS, SIZES and OUTPUTS (space-separated) pick some of the faces (faces.jpg faces.bmp
# faces.png), panoramas and output formats; PNG_LEVEL, when set, is the --png-level of our PNG
# panoramas (ffmpeg writes zlib's level 6).
#
# Needs ffmpeg (for the faces' grain and the comparison), ImageMagick's convert (for the JPEG and
# PNG faces) and GNU time; scripts/setup installs them.
set -euo pipefail

default_runs=2
source "$(dirname "$0")/faces.sh"

echo "| faces | panorama | out | filter | ours s | ours MiB | ours bytes | ffmpeg s | ffmpeg MiB | ffmpeg bytes | time ratio |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for input in ${INPUTS:-faces.jpg faces.bmp faces.png}; do
  for size in ${SIZES:-512x128 4096x2048 8192x4096}; do
    width=${size%x*}
    height=${size#*x}
    for out in ${OUTPUTS:-bmp png jpg}; do
      declare -A ffmpeg_result=()
      for interp in near line; do
        extra=()
        [[ $out == jpg ]] && extra=(-q:v 3)
        ffmpeg_result[$interp]="$(measure ffmpeg -v error -y -i "$input" \
          -vf "v360=input=c6x1:output=e:interp=$interp:w=$width:h=$height" -frames:v 1 \
          "${extra[@]}" "ffmpeg-$interp.$out") $(stat -c %s "ffmpeg-$interp.$out")"
      done
      for filter in nearest bilinear area; do
        interp=line
        [[ $filter == nearest ]] && interp=near
        read -r theirs_s theirs_k theirs_bytes <<<"${ffmpeg_result[$interp]}"
        level=()
        [[ $out == png && -n "${PNG_LEVEL:-}" ]] && level=(--png-level "$PNG_LEVEL")
        read -r ours_s ours_k <<<"$(measure "$convert_tool" --layout 6x1 --filter "$filter" \
          --size "$size" "${level[@]}" -o "ours.$out" "$input")"
        ours_bytes=$(stat -c %s "ours.$out")
        ratio=$(awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        echo "| ${input#faces.} | $size | $out | $filter | $ours_s | $(mib "$ours_k") | $ours_bytes | $theirs_s | $(mib "$theirs_k") | $theirs_bytes | $ratio |"
      done
    done
  done
done

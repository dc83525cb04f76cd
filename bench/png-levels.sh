#!/usr/bin/env bash
# The PNG writer at each of its levels beside ffmpeg's PNG encoder, on bilinear panoramas of
# 4096 x 2048 and 8192 x 4096 of synthetic scenes and of real photographs: the sample
# (samples/cube.jpg, faces of 128), the benchmark's faces of 2048 (faces.sh, JPEG 4:2:0 and BMP)
# and Debian's game skyboxes (faces.sh's fetch_skyboxes: OpenArena's nebulae, faces of 1024, and
# Lugaru's grass, faces of 512, downloaded for the run). For each panorama, in turn for RUNS
# rounds (interleaved): the converter writing PNG at every level of LEVELS and writing BMP (the
# same panorama without the PNG writer), and ffmpeg turning that BMP file into PNG with its
# defaults (-compression_level -1, which is zlib's level 6, and -pred none: rows unfiltered)
# and with -pred mixed (each row's filter by the least sum of magnitudes). Prints a Markdown
# table of the medians: wall time, processor time (user + system), the file's size and its size
# against our level 10, with the load (the threads of other programs ready to run).
#
#   bench/png-levels.sh [BUILD_FOLDER [RUNS]]
#
# LEVELS (default 1 to 12; 10 is always among them), SIZES and PICTURES (sample, jpeg, bmp, nebulae, grass) pick some.
# Needs what bench/vs-ffmpeg.sh needs.
set -euo pipefail

default_runs=3
sample=$(realpath "$(dirname "$0")/../samples/cube.jpg")
source "$(dirname "$0")/faces.sh"

levels=${LEVELS:-1 2 3 4 5 6 7 8 9 10 11 12}
# Level 10, the default, is what the sizes are compared with.
[[ " $levels " == *" 10 "* ]] || levels="$levels 10"
pictures=${PICTURES:-sample jpeg bmp nebulae grass}
# Each picture: its name in the table, then after a bar the converter's options that read it.
declare -A picture_of=(
  [sample]="the sample, faces of 128, JPEG|$sample"
  [jpeg]="faces of 2048, JPEG 4:2:0|--layout 6x1 faces.jpg"
  [bmp]="faces of 2048, BMP|--layout 6x1 faces.bmp"
  [nebulae]="OpenArena nebulae, faces of 1024, JPEG|--layout 6x1 --convention quake --face-order lrudfb nebulae.jpg"
  [grass]="Lugaru grass, faces of 512, JPEG|--layout 6x1 grass.jpg"
)
if [[ " $pictures " == *" nebulae "* || " $pictures " == *" grass "* ]]; then
  fetch_skyboxes || pictures=$(sed 's/nebulae//; s/grass//' <<<"$pictures")
fi

# A row: the picture, the panorama, the writer, then the figures of the side named; a PNG
# file's size is compared with `reference`'s, our level 10's.
line() {
  awk -v picture="$1" -v panorama="$2" -v writer="$3" -v load="$load" -v w="${wall[$4]}" \
    -v c="${cpu[$4]}" -v b="${bytes[$4]}" -v r="$reference" -v png="${side_file[$4]}" 'BEGIN {
      against = png ~ /\.png$/ ? sprintf("%+.1f %%", 100 * (b / r - 1)) : ""
      printf "| %s | %s | %s | %s | %.2f | %.2f | %d | %s |\n",
        picture, panorama, writer, load, w, c, b, against }'
}

echo "| picture | panorama | writer | load | s | CPU s | bytes | against level 10 |"
echo "|---|---|---|---|---|---|---|---|"
for size in ${SIZES:-4096x2048 8192x4096}; do
  for picture in $pictures; do
    label=${picture_of[$picture]%%|*}
    read -r -a options <<<"${picture_of[$picture]#*|}"
    convert_options=("${options[@]}" --filter bilinear --size "$size")
    "$convert_tool" "${convert_options[@]}" -o panorama.bmp
    for level in $levels; do
      side "level_$level" "level-$level.png" "$convert_tool" "${convert_options[@]}" \
        --png-level "$level" -o "level-$level.png"
    done
    side bmp ours.bmp "$convert_tool" "${convert_options[@]}" -o ours.bmp
    side ffmpeg ffmpeg.png ffmpeg -v error -y -i panorama.bmp -frames:v 1 ffmpeg.png
    side ffmpeg_mixed ffmpeg-mixed.png ffmpeg -v error -y -i panorama.bmp -pred mixed \
      -frames:v 1 ffmpeg-mixed.png
    run_sides
    reference=${bytes[level_10]}
    panorama="${size%x*} × ${size#*x}"
    for level in $levels; do
      line "$label" "$panorama" "ours, level $level" "level_$level"
    done
    line "$label" "$panorama" "ours, BMP (no PNG)" bmp
    line "$label" "$panorama" "ffmpeg, defaults" ffmpeg
    line "$label" "$panorama" "ffmpeg, -pred mixed" ffmpeg_mixed
    rm -f level-*.png ours.bmp ffmpeg*.png panorama.bmp
    wall=() cpu=() peak=() bytes=()
  done
done

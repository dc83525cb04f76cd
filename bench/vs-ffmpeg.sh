#!/usr/bin/env bash
# The converter beside ffmpeg's v360 filter on the same files in the same run, a row a case.
# Each row's commands run in turn, RUNS rounds (interleaved), each a child process timed by GNU
# time; the row gives the medians of its rounds: wall time, processor time (user + system) and
# that per output pixel, peak memory (maximum resident set) and the output's size, for each
# side, the ratio of the wall times, and the load: the threads of other programs ready to run,
# sampled before every run (their median). nearest runs beside interp=near, bilinear and area
# beside interp=line. Prints a Markdown table.
#
#   bench/vs-ffmpeg.sh [BUILD_FOLDER [RUNS]]
#
# The rows, in groups (ROWS picks some, space-separated, in this order by default):
#   faces    the benchmark's six faces of 2048 (faces.sh: the sample's scene with a fine grain,
#            a 6x1 strip), JPEG (quality 90, 4:2:0), 24-bit BMP and PNG (ImageMagick's), into
#            panoramas of 512 x 128, 4096 x 2048 and 8192 x 4096, as BMP, PNG and JPEG, with each
#            filter
#   photos   real photographs: Debian's game skyboxes (faces.sh's fetch_skyboxes: OpenArena's
#            nebulae, faces of 1024, and Lugaru's grass, faces of 512, downloaded for the run),
#            into 4096 x 2048 and 8192 x 4096, as BMP, PNG and JPEG, bilinear
#   back     the way back: a panorama of 8192 x 4096 made of the benchmark's faces, with a fine
#            grain of its own, as 24-bit BMP, into faces of 2048 (a 6x1 strip, BMP), with each
#            filter
# INPUTS (of faces.jpg faces.bmp faces.png), SIZES, OUTPUTS and FILTERS (space-separated) pick
# some of the faces, panoramas, output formats and filters; PNG_LEVEL, when set, is the --png-level of our PNG
# panoramas (ffmpeg writes zlib's level 6, its default -compression_level, rows unfiltered, its
# default -pred none).
#
# A new group is a function rows_NAME that adds each row's commands (side), runs them
# (run_sides) and prints its rows (row), named in all_groups.
#
# Needs ffmpeg (for the faces' grain and the comparison), ImageMagick's convert (for the JPEG
# and PNG faces), GNU time, and for the photographs apt-get, dpkg-deb and unzip; scripts/setup
# installs them.
set -euo pipefail

default_runs=5
source "$(dirname "$0")/faces.sh"

all_groups="faces photos back"

# One table row: INPUT, OUTPUT and FILTER as they read, the output's pixels, and the names of
# our side and ffmpeg's among those run_sides last ran.
row() {
  local input=$1 output=$2 filter=$3 pixels=$4 ours=$5 theirs=$6
  awk -v input="$input" -v output="$output" -v filter="$filter" -v pixels="$pixels" \
    -v load="$load" -v ow="${wall[$ours]}" -v oc="${cpu[$ours]}" -v om="${peak[$ours]}" \
    -v ob="${bytes[$ours]}" -v tw="${wall[$theirs]}" -v tc="${cpu[$theirs]}" \
    -v tm="${peak[$theirs]}" -v tb="${bytes[$theirs]}" 'BEGIN {
      printf "| %s | %s | %s | %s | %.2f | %.2f | %.1f | %.0f | %d | %.2f | %.2f | %.1f | %.0f | %d | %.2f |\n",
        input, output, filter, load, ow, oc, oc * 1e9 / pixels, om / 1024, ob,
        tw, tc, tc * 1e9 / pixels, tm / 1024, tb, (tw > 0 ? ow / tw : 0) }'
}

# Panoramas of one cube picture: FILE, read by us with the options OURS (one word each) and by
# v360 with the options V360 (input=... and what follows); LABEL names the input in the table;
# FILTERS, SIZES and OUTPUTS as the words they hold.
panoramas() {
  local label=$1 file=$2 ours=$3 v360=$4 filters=$5 sizes=$6 outputs=$7
  local size out filter interp width height level
  read -r -a ours <<<"$ours"
  for size in $sizes; do
    width=${size%x*}
    height=${size#*x}
    for out in $outputs; do
      local extra=()
      [[ $out == jpg ]] && extra=(-q:v 3)
      for interp in near line; do
        [[ $interp == near && " $filters " != *" nearest "* ]] && continue
        [[ $interp == line && " $filters " != *" bilinear "* && " $filters " != *" area "* ]] &&
          continue
        side "ffmpeg_$interp" "ffmpeg-$interp.$out" ffmpeg -v error -y -i "$file" \
          -vf "v360=$v360:output=e:interp=$interp:w=$width:h=$height" -frames:v 1 \
          "${extra[@]}" "ffmpeg-$interp.$out"
      done
      level=()
      [[ $out == png && -n "${PNG_LEVEL:-}" ]] && level=(--png-level "$PNG_LEVEL")
      for filter in $filters; do
        side "ours_$filter" "ours-$filter.$out" "$convert_tool" "${ours[@]}" --filter "$filter" \
          --size "$size" "${level[@]}" -o "ours-$filter.$out" "$file"
      done
      run_sides
      local format=${out^^}
      [[ $format == JPG ]] && format=JPEG
      for filter in $filters; do
        interp=line
        [[ $filter == nearest ]] && interp=near
        row "$label" "$width × $height $format" "$filter" $((width * height)) \
          "ours_$filter" "ffmpeg_$interp"
      done
    done
  done
}

rows_faces() {
  local sizes=${SIZES:-512x128 4096x2048 8192x4096} outputs=${OUTPUTS:-bmp png jpg} input
  local -A kind=([faces.jpg]="JPEG 4:2:0" [faces.bmp]=BMP [faces.png]=PNG)
  for input in ${INPUTS:-faces.jpg faces.bmp faces.png}; do
    panoramas "faces of 2048, ${kind[$input]}" "$input" "--layout 6x1" "input=c6x1" \
      "${FILTERS:-nearest bilinear area}" "$sizes" "$outputs"
  done
}

rows_photos() {
  fetch_skyboxes || return 0
  local sizes=${SIZES:-4096x2048 8192x4096} outputs=${OUTPUTS:-bmp png jpg}
  panoramas "OpenArena nebulae, faces of 1024, JPEG" nebulae.jpg \
    "--layout 6x1 --convention quake --face-order lrudfb" \
    "input=c6x1:in_forder=lrudfb:in_frot=003100" bilinear "$sizes" "$outputs"
  panoramas "Lugaru grass, faces of 512, JPEG" grass.jpg "--layout 6x1" "input=c6x1" bilinear \
    "$sizes" "$outputs"
}

rows_back() {
  "$convert_tool" --layout 6x1 --filter bilinear --size 8192x4096 -o smooth.bmp faces.bmp
  ffmpeg -v error -y -i smooth.bmp -vf "noise=alls=8:allf=u" -pix_fmt bgr24 panorama.bmp
  rm -f smooth.bmp
  local filter interp filters=${FILTERS:-nearest bilinear area}
  for interp in near line; do
    side "ffmpeg_$interp" "back-$interp.bmp" ffmpeg -v error -y -i panorama.bmp \
      -vf "v360=input=e:output=c6x1:interp=$interp:w=12288:h=2048" -frames:v 1 -pix_fmt bgr24 \
      "back-$interp.bmp"
  done
  for filter in $filters; do
    side "ours_$filter" "back-$filter.bmp" "$convert_tool" --to-cube --layout 6x1 \
      --face-size 2048 --filter "$filter" -o "back-$filter.bmp" panorama.bmp
  done
  run_sides
  for filter in $filters; do
    interp=line
    [[ $filter == nearest ]] && interp=near
    row "panorama of 8192 × 4096, BMP" "faces of 2048 BMP" "$filter" $((6 * 2048 * 2048)) \
      "ours_$filter" "ffmpeg_$interp"
  done
}

echo "| input | output | filter | load | ours s | ours CPU s | ours CPU ns/pixel | ours MiB | ours bytes | ffmpeg s | ffmpeg CPU s | ffmpeg CPU ns/pixel | ffmpeg MiB | ffmpeg bytes | time ratio |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for group in ${ROWS:-$all_groups}; do
  "rows_$group"
done

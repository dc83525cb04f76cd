#!/usr/bin/env bash
# How the converter's time falls with its threads: the benchmark's six faces of 2048 (a 6x1
# strip, JPEG 4:2:0 and BMP) into bilinear panoramas of 4096 x 2048 and 8192 x 4096, written as
# BMP, PNG and JPEG, with --threads 1, 2, 4, 8 and all the cores, beside ffmpeg's v360
# (interp=line) on the same file, a row a case. A row's commands run in turn for RUNS rounds (5),
# interleaved so that a change of the machine's load falls on all of them, each timed by GNU
# time; the row gives the median wall time of each, the speed-up of all the cores over one
# thread, and its load: the threads of other programs ready to run, sampled before every run
# (their median). Prints the cores and a Markdown table.
#
#   bench/threads.sh [BUILD_FOLDER [RUNS]]
#
# SIZES, OUTPUTS and INPUTS (space-separated) pick some of the panoramas, output formats and
# faces (faces.jpg faces.bmp); THREADS the thread counts (default: 1 2 4 8 and the cores).
# Needs ffmpeg, ImageMagick's convert and GNU time; scripts/setup installs them.
set -euo pipefail

default_runs=5
source "$(dirname "$0")/faces.sh"

cores=$(nproc)
read -r -a threads <<<"${THREADS:-1 2 4 8 $cores}"
[[ " ${threads[*]} " == *" $cores "* ]] || threads+=("$cores")

echo "cores: $cores"
echo
header="| faces | panorama | out | load |"
rule="|---|---|---|---|"
for n in "${threads[@]}"; do
  header+=" $n thr s |"
  rule+="---|"
done
echo "$header speed-up | ffmpeg s |"
echo "$rule---|---|"
for input in ${INPUTS:-faces.jpg faces.bmp}; do
  for size in ${SIZES:-4096x2048 8192x4096}; do
    width=${size%x*}
    height=${size#*x}
    for out in ${OUTPUTS:-bmp png jpg}; do
      extra=()
      [[ $out == jpg ]] && extra=(-q:v 3)
      for n in "${threads[@]}"; do
        side "t$n" "ours.$out" "$convert_tool" --layout 6x1 --filter bilinear --size "$size" \
          --threads "$n" -o "ours.$out" "$input"
      done
      side ffmpeg "ffmpeg.$out" ffmpeg -v error -y -i "$input" \
        -vf "v360=input=c6x1:output=e:interp=line:w=$width:h=$height" -frames:v 1 \
        "${extra[@]}" "ffmpeg.$out"
      run_sides
      row="| ${input#faces.} | $size | $out | $load |"
      for n in "${threads[@]}"; do row+=" ${wall[t$n]} |"; done
      speedup=$(awk -v a="${wall[t${threads[0]}]}" -v b="${wall[t$cores]}" \
        'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
      echo "$row $speedup | ${wall[ffmpeg]} |"
    done
  done
done

#!/usr/bin/env bash
# How the converter's time falls with its threads: the benchmark's six faces of 2048 (a 6x1
# strip, JPEG 4:2:0 and BMP) into bilinear panoramas of 4096 x 2048 and 8192 x 4096, written as
# BMP, PNG and JPEG, with --threads 1, 2, 4, 8 and all the cores, beside ffmpeg's v360
# (interp=line) on the same file in the same rounds. Each round runs every command once, one
# after the other, so that a change in the machine's load falls on all of them; the figure of
# each is its median wall time over RUNS rounds, by GNU time. Prints the machine's cores and
# load before and after, then a Markdown table: the seconds for each thread count, the
# speed-up of all the cores over one thread, and ffmpeg's seconds.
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
threads=(${THREADS:-1 2 4 8 $cores})
[[ " ${threads[*]} " == *" $cores "* ]] || threads+=("$cores")

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# The wall seconds of one run of the command.
seconds() { /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1; }

echo "cores: $cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
header="| faces | panorama | out |"
rule="|---|---|---|"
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
      declare -A times=()
      for ((run = 0; run < runs; ++run)); do
        for n in "${threads[@]}"; do
          times[$n]+="$(seconds "$convert_tool" --layout 6x1 --filter bilinear --size "$size" \
            --threads "$n" -o "ours.$out" "$input") "
        done
        times[ffmpeg]+="$(seconds ffmpeg -v error -y -i "$input" \
          -vf "v360=input=c6x1:output=e:interp=line:w=$width:h=$height" -frames:v 1 \
          "${extra[@]}" "ffmpeg.$out") "
      done
      row="| ${input#faces.} | $size | $out |"
      for n in "${threads[@]}"; do
        times[$n]=$(tr ' ' '\n' <<<"${times[$n]}" | grep . | median)
        row+=" ${times[$n]} |"
      done
      first=${threads[0]}
      speedup=$(awk -v a="${times[$first]}" -v b="${times[$cores]}" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
      echo "$row $speedup | $(tr ' ' '\n' <<<"${times[ffmpeg]}" | grep . | median) |"
      unset times
    done
  done
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

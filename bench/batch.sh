#!/usr/bin/env bash
# Many cube pictures in one call, beside a shell loop of single calls and beside ffmpeg's v360
# run by xargs -P on the same faces. Prints pictures per second for each.
#
#   bench/batch.sh [BUILD_FOLDER]        (default: build; run by hand, after a Release build)
#
# Environment: COUNT pictures (default 200), FACE size of their faces (default 512), JOBS for the
# parallel runs (default: the cores), SIZE of the panoramas (default 512x128).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
convert="$PWD/$build/cli/cubesphere-convert"
count=${COUNT:-200}
face=${FACE:-512}
jobs=${JOBS:-$(nproc)}
size=${SIZE:-512x128}
width=${size%x*}
height=${size#*x}
[[ -x "$convert" ]] || { echo "no $convert: build first" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "no ffmpeg: run scripts/setup" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One scene's six faces, as this program's 5x2 cube picture and as ffmpeg's c3x2, both JPEG at
# quality 90: a panorama of the sample, turned into cube faces of the asked size.
"$convert" --size $((8 * face))x$((4 * face)) -o "$work/scene.bmp" samples/cube.jpg
"$convert" --to-cube --face-size "$face" --quality 90 -o "$work/cube5x2.jpg" "$work/scene.bmp"
"$convert" --to-cube --face-size "$face" --layout 3x2 --quality 90 -o "$work/cube3x2.jpg" \
  "$work/scene.bmp"
mkdir -p "$work/ours" "$work/theirs"
for ((index = 0; index < count; ++index)); do
  cp "$work/cube5x2.jpg" "$work/ours/cube$index.jpg"
  cp "$work/cube3x2.jpg" "$work/theirs/cube$index.jpg"
done

# Runs the command given and prints its wall time, pictures per second, and the processor time
# (user and system, of all its processes) per picture: on a machine that others share, the
# processor time per picture still tells whether the work grows with the parallelism.
measure() {
  local name=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  sync
  local times
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" 2>&3; } 3>&2 2>&1 )
  local made
  made=$(find "$work/out" -type f | wc -l)
  [[ $made -eq $count ]] || { echo "$name wrote $made of $count pictures" >&2; exit 1; }
  awk -v name="$name" -v count="$count" -v times="$times" 'BEGIN {
    split(times, t, " ")
    printf "%-32s %8.2f s %9.1f pictures/s %8.1f ms processor time a picture\n",
      name, t[1], count / t[1], 1000 * (t[2] + t[3]) / count
  }'
}

loop_of_single_calls() {
  for cube in "$work"/ours/*.jpg; do
    local name=${cube##*/}
    "$convert" --size "$size" -o "$work/out/${name%.jpg}.bmp" "$cube"
  done
}

ffmpeg_by_xargs() {
  printf '%s\n' "$work"/theirs/*.jpg | xargs -P "$1" -I{} sh -c \
    'name=${1##*/}; ffmpeg -nostdin -v error -y -i "$1" -vf "v360=input=c3x2:output=e:w='"$width"':h='"$height"':interp=near" -frames:v 1 "'"$work"'/out/${name%.jpg}.bmp"' \
    sh {}
}

echo "$count cube pictures of faces $face (JPEG) into $size panoramas, $jobs jobs:"
measure "cubesphere-convert -j 1" "$convert" -j 1 --size "$size" -o "$work/out/{name}.bmp" \
  "$work"/ours/*.jpg
measure "cubesphere-convert -j $jobs" "$convert" -j "$jobs" --size "$size" \
  -o "$work/out/{name}.bmp" "$work"/ours/*.jpg
measure "shell loop of single calls" loop_of_single_calls
measure "ffmpeg v360, xargs -P 1" ffmpeg_by_xargs 1
measure "ffmpeg v360, xargs -P $jobs" ffmpeg_by_xargs "$jobs"

#!/usr/bin/env bash
# The deep formats' readers and writers (through deep_format_bench) beside ffmpeg, which reads
# and writes OpenEXR and TIFF, and ImageMagick's convert for TIFF, on a photo-like 8192 x 4096
# RGB picture with a sun: OpenEXR of half samples in ZIP, PIZ and DWAB (ffmpeg writes ZIP of
# 16 rows and no PIZ or DWAB), TIFF of 16 bits and of float (Deflate; ffmpeg reads no float
# TIFF, and a tool that fails is told so). Each step is a child
# process timed by GNU time, best of RUNS runs, with its peak memory; a write is timed with
# the read of its input before it, on both sides. Prints a Markdown table.
#
#   bench/vs-deep-formats.sh [BUILD_FOLDER [RUNS]]
set -euo pipefail

build=${1:-build}
runs=${2:-3}
source "$(dirname "$0")/measure.sh"
bench_tool=$(realpath "$build/bench/deep_format_bench")
[[ -x "$bench_tool" ]] || { echo "no $bench_tool: build first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/setup)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

row() {  # step, ours (command...), then "--" and the other tool's command
  local step=$1 ours=() theirs=()
  shift
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  if ! "${theirs[@]}" >/dev/null 2>&1; then
    echo "| $step | | | ${theirs[0]} | fails | | |"
    return
  fi
  read -r ours_s ours_k <<<"$(measure "${ours[@]}")"
  read -r theirs_s theirs_k <<<"$(measure "${theirs[@]}")"
  local ratio
  ratio=$(awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "| $step | $ours_s | $(mib "$ours_k") | ${theirs[0]} | $theirs_s | $(mib "$theirs_k") | $ratio |"
}

echo "| step | ours s | ours MiB | tool | tool s | tool MiB | time ratio |"
echo "|---|---|---|---|---|---|---|"
for compression in zip piz dwab; do
  "$bench_tool" make "half-$compression.exr" half "$compression"
  row "read EXR half $compression ($(du -m "half-$compression.exr" | cut -f1) MB)" \
    "$bench_tool" read "half-$compression.exr" -- ffmpeg -v error -i "half-$compression.exr" -f null -
done
row "EXR half zip -> EXR half zip" "$bench_tool" write half-zip.exr out.exr zip -- \
  ffmpeg -v error -y -i half-zip.exr -compression zip16 -format half out-ffmpeg.exr
# ffmpeg reads no float TIFF: ImageMagick reads it (clamped to [0, 1]).
for depth in 16 float; do
  "$bench_tool" make "rgb-$depth.tif" "$depth"
  size=$(du -m "rgb-$depth.tif" | cut -f1)
  row "read TIFF $depth Deflate ($size MB)" \
    "$bench_tool" read "rgb-$depth.tif" -- ffmpeg -v error -i "rgb-$depth.tif" -f null -
  row "read TIFF $depth Deflate ($size MB)" \
    "$bench_tool" read "rgb-$depth.tif" -- convert "rgb-$depth.tif" -depth 16 rgb:/dev/null
  row "TIFF $depth -> TIFF $depth Deflate" "$bench_tool" write "rgb-$depth.tif" out.tif -- \
    convert "rgb-$depth.tif" -compress zip out-magick.tif
done

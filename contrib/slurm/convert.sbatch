#!/usr/bin/env bash
#SBATCH --job-name=cubesphere-convert
# One task of a Slurm job array that converts a share of a list of pictures with
# cubesphere-convert:
#
#   sbatch --array=0-N%K contrib/slurm/convert.sbatch [--per-task C] LIST OUTPUT-TEMPLATE [OPTION...]
#
# LIST holds one input a line (relative names are taken from the folder sbatch was called in);
# task i converts lines i*C to i*C + C - 1, counted from 0 (C is 1 unless --per-task says
# otherwise), so N is the number of lines divided by C, rounded up, less one. A task past the
# end of LIST has nothing to do and succeeds. A task's share depends on its index alone:
# `sbatch --array=3,7 ...` converts again exactly the inputs of tasks 3 and 7.
#
# OUTPUT-TEMPLATE is the converter's -o for several inputs ("out/{name}.png"); the OPTIONs
# follow it on the converter's command line (--filter area --size 2048x1024). The converter is
# $CUBESPHERE_CONVERT, else cubesphere-convert from PATH; it runs -j the task's CPUs
# (SLURM_CPUS_PER_TASK, else the cores of the task's affinity mask). Its messages go to the
# task's Slurm output file, with the inputs that failed named on one line at the end; the
# others are converted all the same, and the task then exits with the converter's code (1).
# Every output is written whole before it takes its name, so a task that the scheduler ends
# (time limit, preemption, scancel) leaves no partial file, and running it again is safe.
set -uo pipefail

program=convert.sbatch
usage() {
  echo "usage: sbatch --array=0-N[%K] $program [--per-task C] LIST OUTPUT-TEMPLATE [OPTION...]" >&2
  exit 2
}

per_task=1
case "${1:-}" in
  --per-task)
    (($# >= 2)) || usage
    per_task=$2
    shift 2
    ;;
  --per-task=*)
    per_task=${1#--per-task=}
    shift
    ;;
esac
(($# >= 2)) || usage
[[ "$per_task" =~ ^[1-9][0-9]*$ ]] || {
  echo "$program: --per-task needs a whole number above 0, not '$per_task'" >&2
  exit 2
}
list=$1
template=$2
shift 2
[[ -r "$list" && ! -d "$list" ]] || {
  echo "$program: cannot read the list '$list'" >&2
  exit 2
}
task=${SLURM_ARRAY_TASK_ID:-}
[[ "$task" =~ ^[0-9]+$ ]] || {
  echo "$program: not a task of a job array (SLURM_ARRAY_TASK_ID is '$task'); submit it with sbatch --array=" >&2
  exit 2
}

first=$((task * per_task))
mapfile -t -s "$first" -n "$per_task" lines <"$list"
inputs=()
for line in "${lines[@]}"; do
  [[ -n "$line" ]] && inputs+=("$line")
done
if ((${#inputs[@]} == 0)); then
  echo "$program: task $task: no input at lines $first to $((first + per_task - 1)) of $list"
  exit 0
fi

# nproc counts the cores of the affinity mask, unless OpenMP's variables say otherwise.
jobs=${SLURM_CPUS_PER_TASK:-$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)}
converter=${CUBESPHERE_CONVERT:-cubesphere-convert}
echo "$program: task $task: ${#inputs[@]} input(s) from line $first of $list, -j $jobs"

# The converter's messages go to the log as they come and are kept to name the failed inputs.
exec 3>&1
messages=$("$converter" --quiet -j "$jobs" -o "$template" "$@" -- "${inputs[@]}" 2>&1 >&3 3>&- |
  while IFS= read -r message; do
    printf '%s\n' "$message" >&2
    printf '%s\n' "$message"
  done
  exit "${PIPESTATUS[0]}")
status=$?
exec 3>&-
((status == 0)) && exit 0

case "$status" in
  2) echo "$program: task $task: the converter refused its command line; nothing was converted" >&2 ;;
  1)
    # With several inputs the converter names each failed one; with one, it is that one.
    failed=()
    for input in "${inputs[@]}"; do
      if ((${#inputs[@]} == 1)); then
        failed+=("$input")
        continue
      fi
      while IFS= read -r message; do
        if [[ "$message" == "cubesphere-convert: $input: "* ]]; then
          failed+=("$input")
          break
        fi
      done <<<"$messages"
    done
    echo "$program: task $task: ${#failed[@]} of ${#inputs[@]} input(s) failed:$(printf ' %q' "${failed[@]}")" >&2
    ;;
  *) echo "$program: task $task: the converter ended with code $status" >&2 ;;
esac
exit "$status"

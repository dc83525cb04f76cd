# Sourced by the comparison scripts: measure runs a command RUNS times ($runs) and prints
# "seconds peak-KiB" of the fastest run (GNU time); mib turns KiB into MiB.

measure() {
  local best="" line
  for ((run = 0; run < runs; ++run)); do
    line=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    if [[ -z "$best" ]] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
      best=$line
    fi
  done
  echo "$best"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

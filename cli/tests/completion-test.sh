#!/usr/bin/env bash
# Drives the converter's bash completion as bash does on Tab, with the bash-completion package:
# every option that --help lists completes, the values of --layout, --filter, --convention, --format
# and --compression complete to names that --help gives them, and files complete by the kinds the converter reads and writes.
#
#   completion-test.sh CONVERTER COMPLETION
converter=$1
completion=$2
failed=0

# Only the package's own functions: neither the machine's other completions
# (/etc/bash_completion.d) nor the user's.
export BASH_COMPLETION_COMPAT_DIR=/nonexistent BASH_COMPLETION_USER_FILE=/nonexistent
# shellcheck disable=SC1091 # the package's file, installed by scripts/setup
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

# The completions of the command line whose last word is being completed, sorted, one a line.
completions() {
  COMP_WORDS=(cubesphere-convert "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _cubesphere_convert cubesphere-convert "${COMP_WORDS[COMP_CWORD]}" \
    "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect NAME ACTUAL EXPECTED: the two lists are the same.
expect() {
  if [[ "$2" != "$3" ]]; then
    printf '%s: completed\n%s\nexpected\n%s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}

expect "the function is registered" "$(complete -p cubesphere-convert)" \
  "complete -F _cubesphere_convert cubesphere-convert"

help=$("$converter" --help)
expect "every option of --help" "$(completions -)" \
  "$(grep -oE '^  -[-[:alnum:]]+' <<<"$help" | sed 's/^  //' | LC_ALL=C sort)"
expect "an option begun" "$(completions --to-c)" "--to-cube"
expect "a layout begun" "$(completions --layout hc)" "hcross"
expect "a filter begun, after --to-cube" "$(completions --to-cube --filter bi)" "bilinear"
expect "a layout given with =" "$(completions --layout=v)" "vcross"
expect "a convention begun" "$(completions --convention q)" "quake"
expect "a format begun" "$(completions --format p)" "png"
expect "a compression begun" "$(completions --compression pi)" "piz"
expect "a value typed freely" "$(completions --size '')" ""
# Each value offered is a name that the help gives the option.
for option in --layout --filter --convention --format --compression; do
  values=$(completions "$option" '')
  [[ -n "$values" ]] || expect "the values of $option" "" "some"
  description=$(awk -v option="$option" '
    /^  -/ { listing = index($0, "  " option " ") == 1 }
    listing' <<<"$help")
  for value in $values; do
    grep -qw -- "$value" <<<"$description" || expect "$option's value $value in the help" "" "$value"
  done
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch cube.jpg CROSS.PNG faces.bmp notes.txt
mkdir skyboxes
expect "a picture to read" "$(completions '')" "$(printf '%s\n' CROSS.PNG cube.jpg faces.bmp skyboxes)"
expect "an output to write" "$(completions -o c)" "cube.jpg"
expect "a picture after --" "$(completions -- '')" "$(completions '')"
expect "a picture after an option's value" "$(completions --layout hcross f)" "faces.bmp"

((failed == 0)) && echo "the completion completes every option, its values and the pictures"
exit "$failed"

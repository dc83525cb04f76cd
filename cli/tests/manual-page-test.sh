#!/usr/bin/env bash
# The converter's manual page, made from its --help: it renders without a warning, and every
# option of the help has its entry among the page's options.
#
#   manual-page-test.sh CONVERTER PAGE
set -uo pipefail
converter=$1
page=$2
failed=0

warnings=$(groff -man -ww -z "$page" 2>&1)
if [[ -n "$warnings" ]]; then
  echo "the page renders with warnings:" >&2
  echo "$warnings" >&2
  failed=1
fi

# help2man writes an option's entry as ".TP" (".HP" where the names stand on a line of their
# own) and then its names in bold, "\fB\-\-size\fR".
entries=$(grep -A1 '^\.[TH]P' "$page" | grep -o '^\\fB[^\\]*\(\\-[^\\]*\)*' | sed 's/\\fB//; s/\\-/-/g')
for option in $("$converter" --help | grep -oE '^  -[-[:alnum:]]+'); do
  if ! grep -qx -- "$option" <<<"$entries"; then
    echo "the page has no entry for $option" >&2
    failed=1
  fi
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES "EXIT STATUS"; do
  grep -qx "\.SH \"\?$section\"\?" "$page" || {
    echo "the page has no $section section" >&2
    failed=1
  }
done
((failed == 0)) && echo "the manual page renders cleanly and lists every option of --help"
exit "$failed"

#!/usr/bin/env bash
# Renders every manual page in the folder given with man's and groff's
# warnings on, in a UTF-8 and in the C locale, at 80 columns; any warning
# (written to standard error) fails the test.
set -euo pipefail
man_dir=$1
status=0
# Runs one rendering; what it writes to standard error is a warning.
check() {
  local page=$1 what=$2
  shift 2
  local warnings
  warnings=$("$@" 2>&1 >/dev/null) || {
    echo "FAIL: $what could not render $page"
    status=1
  }
  if [ -n "$warnings" ]; then
    echo "FAIL: $page renders with warnings ($what):"
    echo "$warnings"
    status=1
  fi
}
for page in "$man_dir"/*.1; do
  check "$page" "man, UTF-8" env LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page"
  check "$page" "man, C locale" env LC_ALL=C MANWIDTH=80 man --warnings -l "$page"
  check "$page" "groff" groff -ww -man -z "$page"
done
exit $status

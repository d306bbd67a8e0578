#!/usr/bin/env bash
# Renders every manual page in the folder given with man's warnings on;
# any warning (groff writes them to standard error) fails the test.
set -euo pipefail
man_dir=$1
status=0
for page in "$man_dir"/*.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
    echo "FAIL: man could not render $page"
    status=1
  }
  if [ -n "$warnings" ]; then
    echo "FAIL: $page renders with warnings:"
    echo "$warnings"
    status=1
  fi
done
exit $status

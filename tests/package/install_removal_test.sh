#!/usr/bin/env bash
# Installs the build with `cmake --install` into two prefixes, one after
# the other, and runs the README's removal line, as it stands, for each:
# each prefix must be left with no file of ours, whatever was installed
# after it (the build's install_manifest.txt names the last install only).
#
#   install_removal_test.sh BUILD SOURCE
set -euo pipefail
build=$1
source=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/movri-removal.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=doc_blocks.sh
source "$(dirname "$0")/doc_blocks.sh"

removals=()
collect_blocks removals 1 "lines that remove an install" 'p=~/.local' "$source/README.md"

for prefix in "$scratch/first" "$scratch/second"; do
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install --prefix $prefix"; }
done
for removal in "${removals[@]}"; do
  for prefix in "$scratch/first" "$scratch/second"; do
    [ -n "$(find "$prefix" \( -type f -o -type l \))" ] || fail "nothing was installed into $prefix"
    (sh -c "${removal//"p=~/.local"/"p=$prefix"}") >"$scratch/removal.log" 2>&1 ||
      fail "the removal line for ${prefix#"$scratch"/} exited with $?: $(cat "$scratch/removal.log")"
    left=$(find "$prefix" \( -type f -o -type l \) -printf '%P\n')
    [ -z "$left" ] || fail "the removal line left in ${prefix#"$scratch"/}:"$'\n'"$left"
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the removal line leaves no file in either of two prefixes"

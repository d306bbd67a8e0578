#!/usr/bin/env bash
# Runs the documents' recipes that keep a shared collection to a group,
# taken from README.md and MOVRIPEL.EXE(1) themselves, as real users: one
# member makes the directory, a second member makes their own links to the
# collection and the scanner in a directory of their own and scans the
# group's messages through the launcher from there (twice), the first
# scans by hand inside the group's directory, a link the first made there
# is refused to the second's launcher, and a user outside the group can
# neither read the collection nor lock it. The group is a free group
# number given to the members for the test alone (setpriv), in place of
# the recipe's `tags`.
#
#   group_recipe_test.sh BUILD SOURCE      (needs root; exit code 77, a
#                                           skip, otherwise)
set -euo pipefail
build=$1
source=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: running the recipe as several users needs root"
  exit 77
fi
for user in nobody daemon bin; do
  if ! id "$user" >/dev/null 2>&1; then
    echo "SKIP: no user $user"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/movri-group.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

# shellcheck source=doc_blocks.sh
source "$(dirname "$0")/doc_blocks.sh"

# The installed programs, root's, byte for byte.
install_programs

# A group number no user or group of this system has.
group=4242
while getent group "$group" >/dev/null || [ -n "$(awk -F: -v g="$group" '$4 == g' /etc/passwd)" ]; do
  group=$((group + 1))
done
as() {
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$(id -g "$user")" --groups="$group" \
    env PATH="$prefix/bin:/usr/bin:/bin" HOME="$scratch/home-$user" sh -c "umask 022; $*" </dev/null
}
outsider=(setpriv --reuid=bin --regid="$(id -g bin)" --clear-groups)


number=0
for document in "$source/README.md" "$source/man/MOVRIPEL.EXE.1"; do
  recipes=()
  while IFS= read -r -d '' recipe; do recipes+=("$recipe"); done < <(blocks "$document" "chmod 2770")
  if [ ${#recipes[@]} -ne 1 ]; then
    fail "$(basename "$document") has ${#recipes[@]} recipes that keep a collection to a group, expected 1"
    continue
  fi
  links=()
  while IFS= read -r -d '' recipe; do links+=("$recipe"); done < <(blocks "$document" "/srv/tags/PESQUIN.TXT")
  if [ ${#links[@]} -ne 1 ]; then
    fail "$(basename "$document") has ${#links[@]} recipes for a member's own links, expected 1"
    continue
  fi
  number=$((number + 1))
  recipe=${recipes[0]//"chgrp tags"/"chgrp $group"}
  place=$scratch/place$number
  mkdir "$place"
  chown nobody "$place"
  dir=$place/tags
  what="$(basename "$document")"

  # The first member makes it.
  (cd "$place" && as nobody "set -e; $recipe") >"$scratch/log" 2>&1 ||
    fail "$what: the recipe failed: $(cat "$scratch/log")"
  [ "$(stat -c '%a %g' "$dir" 2>/dev/null)" = "2770 $group" ] || fail "$what: the directory is $(stat -c '%a %g' "$dir" 2>&1)"
  [ "$(stat -c '%a %g %s' "$dir/PESQUIN.TXT" 2>/dev/null)" = "660 $group 0" ] ||
    fail "$what: the collection is $(stat -c '%a %g %s' "$dir/PESQUIN.TXT" 2>&1)"

  # A second member scans through the launcher, the first by hand.
  printf '... second member\r\n' >"$scratch/second.txt"
  printf '... first member\r\n' >"$scratch/first.txt"
  chmod 644 "$scratch"/*.txt
  as daemon "cp '$scratch/second.txt' '$dir/SECOND.JDT'"
  rm -rf "$scratch/home-daemon"
  mkdir "$scratch/home-daemon"
  chown daemon "$scratch/home-daemon"
  member=${links[0]//"/srv/tags"/"$dir"}
  for run in 1 2; do
    as daemon "set -e; $(printf '%s' "$member" | sed 's/^MOVRIPEL.EXE/setsid -w MOVRIPEL.EXE/')" >"$scratch/log" 2>&1 ||
      fail "$what: the second member's recipe, run $run, failed: $(cat "$scratch/log")"
  done
  [ "$(stat -c '%U' "$scratch/home-daemon/tags/PESQUIN.TXT" 2>/dev/null)" = daemon ] ||
    fail "$what: the second member's link to the collection is not theirs"
  as nobody "cd '$dir' && setsid -w MOVRISKA.EXE '$scratch/first.txt'" 2>"$scratch/log" ||
    fail "$what: the first member's scan ended with $?: $(cat "$scratch/log")"
  stored=$(tr -d '\r' <"$dir/PESQUIN.TXT")
  # The header names the message by its path, cut to the record's 80
  # characters (37 before the name, and the CR LF).
  shown=$(printf '%s' "$dir/SECOND.JDT" | tr '[:lower:]' '[:upper:]')
  [[ $stored == $'\n'*"Varnobelquist v2.0 by Oskavrindel"* ]] || fail "$what: the collection does not start with its banner"
  [[ $stored == *"Scaned File: ${shown:0:41}"*"... second member"* ]] || fail "$what: the second member's line is missing"
  [ "$(grep -c -- '... second member' <<<"$stored")" -eq 1 ] || fail "$what: the second member's line is not stored once"
  [[ $stored == *"... first member"* ]] || fail "$what: the first member's line is missing"

  # A link the first member makes in the group's directory is theirs alone.
  as nobody "ln -s '$prefix/bin/MOVRISKA.EXE' '$dir/MOVRISKA.EXE'"
  if as daemon "cd '$dir' && setsid -w MOVRIPEL.EXE '*.JDT'" >"$scratch/log" 2>&1; then
    fail "$what: the second member's launcher ran the first member's link"
  fi
  grep -q "es un enlace de otro usuario" "$scratch/log" || fail "$what: no refusal of the first member's link: $(cat "$scratch/log")"

  # Someone outside the group cannot read the collection, nor lock it.
  if "${outsider[@]}" cat "$dir/PESQUIN.TXT" >/dev/null 2>&1; then fail "$what: an outsider read the collection"; fi
  if "${outsider[@]}" flock -n "$dir/PESQUIN.TXT" true 2>/dev/null; then fail "$what: an outsider locked the collection"; fi
done

if [ $failures -ne 0 ]; then exit 1; fi
echo "the group recipe of $number documents keeps the collection to the group"

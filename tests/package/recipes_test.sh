#!/usr/bin/env bash
# Runs the documents' recipes for setting up message directories, taken
# from README.md and MOVRIPEL.EXE(1) themselves, twice each, in a tree of
# message directories one of which already holds another program named
# MOVRISKA.EXE (as an old DOS message directory may). Each recipe must
# leave that program as it was and never run it, say that it left the
# directory alone, and scan every other directory, storing each tag line
# once however often it is run. Then the recipes that give Unix text DOS
# line ends, twice each, beside a converted copy of the user's own: they
# must change no file, and the piped scan must store the tag line once.
#
#   recipes_test.sh BUILD SOURCE           as the user running the test
#   recipes_test.sh BUILD SOURCE nobody    as the user nobody (needs root;
#                                          exit code 77, a skip, otherwise)
set -euo pipefail
build=$1
source=$2
as_user=${3:-}

if [ -n "$as_user" ] && [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: running the recipes as $as_user needs root"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/movri-recipes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

# shellcheck source=doc_blocks.sh
source "$(dirname "$0")/doc_blocks.sh"

# The installed programs: the built files, byte for byte.
install_programs

# A single directory and a tree of them.
recipes=()
collect_blocks recipes 2 "recipes that link the scanner" "/usr/bin/MOVRISKA.EXE" \
  "$source/README.md" "$source/man/MOVRIPEL.EXE.1"
for recipe in "${recipes[@]}"; do
  if grep -q -E '\\[(&-]|\\\(|\\f' <<<"$recipe"; then
    fail "a roff escape is left in the recipe:"$'\n'"$recipe"
  fi
done

# A tree of message directories: mail/ and mail/a/ are plain, mail/old/
# holds another MOVRISKA.EXE (a script that would leave a mark if it were
# run), mail/old/sub/ is plain again.
foreign=$scratch/foreign
printf '%s\n' '#!/bin/sh' 'echo "the foreign program ran" >"$(dirname "$0")/FOREIGN-RAN"' >"$foreign"
make_tree() {
  local home=$1
  mkdir -p "$home/mail/a" "$home/mail/old/sub"
  for dir in "$home/mail" "$home/mail/a" "$home/mail/old" "$home/mail/old/sub"; do
    cp "$source"/samples/*.JDT "$dir/"
  done
  cp "$foreign" "$home/mail/old/MOVRISKA.EXE"
  chmod 755 "$home/mail/old/MOVRISKA.EXE"
  if [ -n "$as_user" ]; then chown -R "$as_user" "$home"; fi
}

# The distinct tag lines of the samples, as the collection must hold them.
expected_tags=$(cat "$source"/samples/*.JDT | tr -d '\n' | tr '\r' '\n' |
  grep -a -E '^.?\.\.\.' | sort -u)

# Checks what the runs left in DIR: RUNS header records per sample, each
# tag line once.
check_scanned() {
  local dir=$1 runs=$2 what=$3
  if [ ! -f "$dir/PESQUIN.TXT" ]; then
    fail "$what: no PESQUIN.TXT in ${dir#"$scratch"/}"
    return
  fi
  local headers stored
  headers=$(grep -a -c ' - Scaned File: ECO000[123].JDT' "$dir/PESQUIN.TXT" || true)
  [ "$headers" = $((3 * runs)) ] || fail "$what: ${dir#"$scratch"/} has $headers headers, expected $((3 * runs))"
  stored=$(tr -d '\r' <"$dir/PESQUIN.TXT" | grep -a -E '^.?\.\.\.' | sort)
  [ "$stored" = "$expected_tags" ] || fail "$what: ${dir#"$scratch"/} holds other tag lines:"$'\n'"$stored"
}
check_left_alone() {
  local dir=$1 what=$2 log=$3
  cmp -s "$dir/MOVRISKA.EXE" "$foreign" || fail "$what: the other MOVRISKA.EXE in ${dir#"$scratch"/} was changed"
  [ ! -L "$dir/MOVRISKA.EXE" ] || fail "$what: the other MOVRISKA.EXE in ${dir#"$scratch"/} was replaced by a link"
  [ ! -e "$dir/FOREIGN-RAN" ] || fail "$what: the other MOVRISKA.EXE in ${dir#"$scratch"/} was run"
  [ ! -e "$dir/PESQUIN.TXT" ] || fail "$what: ${dir#"$scratch"/} got a PESQUIN.TXT"
  grep -q "holds another MOVRISKA.EXE: left alone" "$log" || fail "$what: nothing said that ${dir#"$scratch"/} was left alone"
}

# Runs one recipe in HOME as the test's user, with the installed programs
# first in PATH and no terminal (the screens go to standard error).
run_recipe() {
  local home=$1 recipe=$2 log=$3
  local -a user=()
  if [ -n "$as_user" ]; then
    user=(setpriv --reuid="$as_user" --regid="$(id -g "$as_user")" --clear-groups)
  fi
  (cd "$home" && "${user[@]}" env HOME="$home" PATH="$prefix/bin:/usr/bin:/bin" \
      setsid -w sh -c "$recipe" </dev/null >>"$log" 2>&1)
}

number=0
for recipe in "${recipes[@]}"; do
  number=$((number + 1))
  installed=/usr/bin/ here=$prefix/bin/
  recipe=${recipe//"$installed"/"$here"}
  home=$scratch/home$number
  make_tree "$home"
  tree=0
  [[ $recipe == *"find ~/mail -type d"* ]] && tree=1
  for run in 1 2; do
    what="recipe $number, run $run${as_user:+ as $as_user}"
    log=$scratch/log$number.$run
    : >"$log"
    run_recipe "$home" "$recipe" "$log" || fail "$what exited with $?: $(cat "$log")"
    if [ $tree -eq 1 ]; then
      for dir in mail mail/a mail/old/sub; do check_scanned "$home/$dir" $run "$what"; done
      check_left_alone "$home/mail/old" "$what" "$log"
      grep -q "mail/old holds another" "$log" || fail "$what: the message does not name mail/old"
    else
      check_scanned "$home/mail" $run "$what"
      [ "$(readlink "$home/mail/MOVRISKA.EXE")" = "$prefix/bin/MOVRISKA.EXE" ] ||
        fail "$what: mail/MOVRISKA.EXE is not a link to the installed scanner"
    fi
  done
  if [ $tree -eq 0 ]; then
    # The same recipe from a directory that holds another MOVRISKA.EXE.
    what="recipe $number in mail/old${as_user:+ as $as_user}"
    log=$scratch/log$number.old
    : >"$log"
    from='cd ~/mail' to='cd ~/mail/old'
    for run in 1 2; do
      run_recipe "$home" "${recipe//"$from"/"$to"}" "$log" || fail "$what exited with $?"
      check_left_alone "$home/mail/old" "$what, run $run" "$log"
    done
  fi
done

# The line-end recipes.
line_recipes=()
collect_blocks line_recipes 1 "recipes that convert line ends" "s/\r*\$/\r/" \
  "$source/README.md" "$source/man/MOVRISKA.EXE.1"
number=0
for recipe in "${line_recipes[@]}"; do
  number=$((number + 1))
  home=$scratch/lines$number
  mkdir -p "$home/dos"
  for name in NOTES MESSAGES; do
    printf 'Hola\n... Tag of %s\nAdios\n' "$name" >"$home/$name.TXT"
  done
  printf 'mine\n' >"$home/dos/NOTES.TXT"
  printf '... Other\n' >"$home/OTHER.TXT"
  cp -a "$home" "$scratch/lines$number.before"
  [ -z "$as_user" ] || chown -R "$as_user" "$home"
  for run in 1 2; do
    what="line-end recipe $number, run $run${as_user:+ as $as_user}"
    log=$scratch/lines$number.$run
    run_recipe "$home" "$recipe" "$log" || fail "$what exited with $?: $(cat "$log")"
    for file in NOTES.TXT MESSAGES.TXT OTHER.TXT dos/NOTES.TXT; do
      cmp -s "$home/$file" "$scratch/lines$number.before/$file" || fail "$what changed $file"
    done
    [ ! -e "$home/dos/PESQUIN.TXT" ] || fail "$what copied the collection into dos/"
    if [[ $recipe == *dos/* ]]; then
      [ "$(cat "$home/dos/OTHER.TXT" 2>/dev/null)" = $'... Other\r' ] || fail "$what: no DOS copy dos/OTHER.TXT"
    fi
    stored=$(tr -d '\r' 2>/dev/null <"$home/PESQUIN.TXT" | grep -a -c '^\.\.\. Tag of' || true)
    [ "$stored" = 1 ] || fail "$what: the collection holds $stored tag lines of the piped file, expected 1"
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "${#recipes[@]} recipes run twice${as_user:+ as $as_user}, other MOVRISKA.EXE left alone;" \
  "${#line_recipes[@]} line-end recipes run twice, changing no file"

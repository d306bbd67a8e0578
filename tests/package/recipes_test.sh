#!/usr/bin/env bash
# Runs the documents' recipes for setting up message directories, taken
# from README.md and MOVRIPEL.EXE(1) themselves, twice each, in a tree of
# message directories one of which already holds another program named
# MOVRISKA.EXE (as an old DOS message directory may). Each recipe must
# leave that program as it was and never run it, say that it left the
# directory alone, and scan every other directory, storing each tag line
# once however often it is run. Each runs on upper- and on lower-case names
# (as real archives have them), from cron's environment (nothing but HOME,
# LOGNAME, SHELL and cron's PATH, with the installed programs' directory in
# the place of /usr/bin). Then the crontab lines, twice each, with cron's
# PATH as it is (the installed programs in a prefix of their own, as after
# `cmake --install --prefix ~/.local`), in a directory
# set up by the first recipe, and the line that removes the recipes' links
# once the programs are gone. Then the recipes that give Unix text DOS line
# ends, twice each, beside a converted copy of the user's own, on upper- and
# lower-case names: they must change no file, the piped scan must store the
# tag line once, and where no text file is, the copies line does nothing.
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
collect_blocks recipes 2 "recipes that link the scanner" "ln -s /usr/bin/MOVRISKA.EXE" \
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
  local home=$1 names=${2:-upper} sample
  mkdir -p "$home/mail/a" "$home/mail/old/sub"
  for dir in "$home/mail" "$home/mail/a" "$home/mail/old" "$home/mail/old/sub"; do
    for sample in "$source"/samples/*.JDT; do
      sample_name=$(basename "$sample")
      [ "$names" = upper ] || sample_name=${sample_name,,}
      cp "$sample" "$dir/$sample_name"
    done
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

# Runs one recipe in HOME as the test's user, from cron's environment with
# the installed programs' directory first in PATH (where /usr/bin holds
# them once installed), and no terminal (the screens go to standard error).
run_recipe() {
  local home=$1 recipe=$2 log=$3
  local -a user=()
  local name
  name=${as_user:-$(id -un)}
  if [ -n "$as_user" ]; then
    user=(setpriv --reuid="$as_user" --regid="$(id -g "$as_user")" --clear-groups)
  fi
  (cd "$home" && "${user[@]}" env -i HOME="$home" LOGNAME="$name" SHELL=/bin/sh \
      PATH="${cron_path:-$prefix/bin:/usr/bin:/bin}" setsid -w sh -c "$recipe" </dev/null >>"$log" 2>&1)
}

for names in upper lower; do
number=0
for recipe in "${recipes[@]}"; do
  number=$((number + 1))
  installed=/usr/bin/ here=$prefix/bin/
  recipe=${recipe//"$installed"/"$here"}
  home=$scratch/$names$number
  make_tree "$home" "$names"
  tree=0
  [[ $recipe == *"find ~/mail -type d"* ]] && tree=1
  for run in 1 2; do
    what="recipe $number on $names-case names, run $run${as_user:+ as $as_user}"
    log=$scratch/log$names$number.$run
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
    what="recipe $number on $names-case names in mail/old${as_user:+ as $as_user}"
    log=$scratch/log$names$number.old
    : >"$log"
    from='cd ~/mail' to='cd ~/mail/old'
    for run in 1 2; do
      run_recipe "$home" "${recipe//"$from"/"$to"}" "$log" || fail "$what exited with $?"
      check_left_alone "$home/mail/old" "$what, run $run" "$log"
    done
  fi
done

# The crontab lines, in the directory the first recipe set up (it holds
# the link and two runs' headers): the command as cron's shell runs it.
cron_lines=()
collect_blocks cron_lines 2 "crontab lines" "17 3 * * *" "$source/README.md"
number=0
for line in "${cron_lines[@]}"; do
  number=$((number + 1))
  command=$(printf '%s' "$line" | sed -n 's/^17 3 \* \* \* //p')
  [ -n "$command" ] || { fail "crontab line $number is no crontab line: $line"; continue; }
  command=${command//"/usr/bin/"/"$prefix/bin/"}
  for run in 1 2; do
    what="crontab line $number on $names-case names, run $run${as_user:+ as $as_user}"
    log=$scratch/cron$names$number.$run
    cron_path=/usr/bin:/bin run_recipe "$scratch/${names}1" "$command" "$log" ||
      fail "$what exited with $?: $(cat "$log")"
    [ ! -s "$log" ] || fail "$what wrote to cron's mail: $(cat "$log")"
    check_scanned "$scratch/${names}1/mail" $((2 + 2 * number + run - 2)) "$what"
    grep -q -a "TagLines grabados!" "$scratch/${names}1/mail/tags.log" 2>/dev/null ||
      fail "$what: tags.log lacks the screens"
    ! grep -q "could not start\|failed" "$scratch/${names}1/mail/tags.log" ||
      fail "$what: tags.log reports a failure"
  done
done

# Once the programs are removed, the line that removes the recipes' links:
# every link to the installed scanner goes, the other MOVRISKA.EXE stays.
removals=()
collect_blocks removals 1 "lines that remove the recipes' links" "-lname /usr/bin/MOVRISKA.EXE" \
  "$source/README.md"
for removal in "${removals[@]}"; do
  removal=${removal//"/usr/bin/"/"$prefix/bin/"}
  for number in 1 2; do
    home=$scratch/$names$number
    what="the removal line after recipe $number on $names-case names"
    run_recipe "$home" "$removal" "$scratch/removal$names$number" || fail "$what exited with $?"
    left=$(find "$home" -name MOVRISKA.EXE -type l)
    [ -z "$left" ] || fail "$what left links:"$'\n'"$left"
    cmp -s "$home/mail/old/MOVRISKA.EXE" "$foreign" || fail "$what: the other MOVRISKA.EXE is gone or changed"
  done
done
done

# The line-end recipes.
line_recipes=()
collect_blocks line_recipes 1 "recipes that convert line ends" "s/\r*\$/\r/" \
  "$source/README.md" "$source/man/MOVRISKA.EXE.1"
for names in upper lower; do
number=0
for recipe in "${line_recipes[@]}"; do
  number=$((number + 1))
  home=$scratch/lines$names$number
  mkdir -p "$home/dos"
  name_of() { if [ "$names" = upper ]; then printf '%s' "$1"; else printf '%s' "${1,,}"; fi; }
  for name in NOTES MESSAGES; do
    printf 'Hola\n... Tag of %s\nAdios\n' "$name" >"$home/$(name_of "$name.TXT")"
  done
  printf 'mine\n' >"$home/dos/$(name_of NOTES.TXT)"
  printf '... Other\n' >"$home/$(name_of OTHER.TXT)"
  cp -a "$home" "$scratch/lines$names$number.before"
  [ -z "$as_user" ] || chown -R "$as_user" "$home"
  # The user names their own file in the piped scan's line.
  recipe=${recipe//NOTES.TXT/$(name_of NOTES.TXT)}
  recipe=${recipe//MESSAGES.TXT/$(name_of MESSAGES.TXT)}
  for run in 1 2; do
    what="line-end recipe $number on $names-case names, run $run${as_user:+ as $as_user}"
    log=$scratch/lines$names$number.$run
    run_recipe "$home" "$recipe" "$log" || fail "$what exited with $?: $(cat "$log")"
    for file in NOTES.TXT MESSAGES.TXT OTHER.TXT dos/NOTES.TXT; do
      file=$(name_of "$file")
      file=${file/#dos\//dos/}
      cmp -s "$home/$file" "$scratch/lines$names$number.before/$file" || fail "$what changed $file"
    done
    [ ! -e "$home/dos/PESQUIN.TXT" ] || fail "$what copied the collection into dos/"
    if [[ $recipe == *dos/* ]]; then
      [ "$(cat "$home/dos/$(name_of OTHER.TXT)" 2>/dev/null)" = $'... Other\r' ] ||
        fail "$what: no DOS copy dos/$(name_of OTHER.TXT)"
      strays=$(cd "$home/dos" && ls | grep -v -x -i -E '(notes|messages|other)\.txt' || true)
      [ -z "$strays" ] || fail "$what left other files in dos/: $strays"
    fi
    stored=$(tr -d '\r' 2>/dev/null <"$home/PESQUIN.TXT" | grep -a -c '^\.\.\. Tag of' || true)
    [ "$stored" = 1 ] || fail "$what: the collection holds $stored tag lines of the piped file, expected 1"
  done
done
done

# The copies line where no text file is: nothing happens, twice.
for recipe in "${line_recipes[@]}"; do
  copies=$(printf '%s\n' "$recipe" | grep 'for f in' || true)
  [ -n "$copies" ] || continue
  home=$scratch/no-text
  mkdir -p "$home"
  printf '... Tag\r\n' >"$home/A.JDT"
  [ -z "$as_user" ] || chown -R "$as_user" "$home"
  for run in 1 2; do
    what="the copies line with no text file, run $run${as_user:+ as $as_user}"
    run_recipe "$home" "$copies" "$scratch/no-text.$run" || fail "$what exited with $?: $(cat "$scratch/no-text.$run")"
    [ -z "$(ls -A "$home/dos")" ] || fail "$what left files in dos/: $(ls -A "$home/dos")"
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "${#recipes[@]} recipes run twice${as_user:+ as $as_user}, other MOVRISKA.EXE left alone;" \
  "${#line_recipes[@]} line-end recipes run twice, changing no file"

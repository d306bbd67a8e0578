#!/usr/bin/env bash
# Runs the documents' shell loop over the scanner (README.md and
# MOVRISKA.EXE(1)), as they stand, in an interactive bash on a real
# pseudo-terminal, and breaks off the first scan with Ctrl-C and then with
# Ctrl-\. The keys reach the scanner only, so the loop must stop because
# it looks at the scanner's exit status; a loop that goes on scans the
# second file.
#
# The first file is a FIFO whose writer this script holds open, so that
# its scan is still waiting for the rest of the text when the key comes.
#
#   loop_test.sh BUILD SOURCE
set -euo pipefail
build=$1
source=$2

# shellcheck source=doc_blocks.sh
source "$(dirname "$0")/doc_blocks.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/movri-loop.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir "$scratch/bin"
ln -s "$build/MOVRISKA.EXE" "$scratch/bin/MOVRISKA.EXE"

loops=()
collect_blocks loops 1 "loops over the scanner" 'for f in *.JDT; do' \
  "$source/README.md" "$source/man/MOVRISKA.EXE.1"

# Waits up to ten seconds for a MOVRISKA.EXE run in DIR to hold FILE open,
# that is, to be reading it.
wait_for_reader() {
  local dir=$1 file=$2
  for _ in $(seq 100); do
    local fd proc
    for fd in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$dir/$file" 2>/dev/null); do
      proc=${fd%/fd/*}
      [[ $(readlink "$proc/exe" 2>/dev/null) == */MOVRISKA.EXE ]] &&
        [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$dir" ] && return 0
    done
    sleep 0.1
  done
  return 1
}

number=0
for loop in "${loops[@]}"; do
  number=$((number + 1))
  for key in 'Ctrl-C:\003' 'Ctrl-\:\034'; do
    name=${key%%:*} bytes=${key#*:}
    what="loop $number, $name"
    dir=$scratch/run$number-${bytes#\\}
    mkdir "$dir"
    mkfifo "$dir/A.JDT" "$dir/keys"
    printf '... B was scanned\r\n' >"$dir/B.JDT"
    exec 3<>"$dir/A.JDT" 4<>"$dir/keys"
    (exec 3>&- 4>&-; cd "$dir" && PATH="$scratch/bin:$PATH" HOME="$dir" TERM=xterm \
      timeout 30 script -qfec "bash --norc --noprofile -i" /dev/null <"$dir/keys" >"$dir/screen" 2>&1) &
    pids+=($!)
    shell=$!
    printf '%s' "$loop" >&4
    if wait_for_reader "$dir" A.JDT; then
      sleep 0.2
      printf "$bytes" >&4
    else
      fail "$what: the first scan never began"
    fi
    sleep 1
    # Where the loop ended: after a break, $f is still the first file. (A
    # line typed before the key would be lost: the key empties the
    # terminal's input queue.)
    printf 'echo "LOOP-$((1 + 1)) $f"\n' >&4
    sleep 0.5
    exec 3>&-  # the first file ends, should its scan still be running
    printf 'exit\n' >&4
    wait "$shell" || true
    exec 4>&-
    ended=$(tr -d '\r' <"$dir/screen" | grep -a -o 'LOOP-2 [A-Z.]*' || true)
    case $ended in
      "LOOP-2 A.JDT") ;;
      "LOOP-2 B.JDT") fail "$what: the loop went on to the next file" ;;
      *) fail "$what: the loop did not end as expected: '$ended'" ;;
    esac
    if [ -e "$dir/PESQUIN.TXT" ] && grep -a -q 'B was scanned' "$dir/PESQUIN.TXT"; then
      fail "$what: the second file was scanned"
    fi
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "${#loops[@]} loops stop on Ctrl-C and on Ctrl-\\"

#!/usr/bin/env bash
# peers_test.sh: the benchmark's peer (tag_peer) and the scan with each skip
# code (skip_choice) store what MOVRISKA.EXE stores, on fixtures of the rules
# they each code anew: tag forms, long lines, end-of-file marks in the file
# and in the collection, a lone LF, a CR-only collection, lines across the
# peer's 4 MiB reads. Their timings stand beside the scanner's only while
# they do the same job.
#
#   peers_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scanner=$build/MOVRISKA.EXE peer=$build/bench/tag_peer skip=$build/bench/skip_choice
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
long="... $(printf '%090d' 7)"
# The files scanned: NAME then its bytes (printf's format).
files=(
  forms '... a\r\n ... b\r\n  ... no\r\nx... no\r\n...\r\n....\r\n... a\r\n.. .x\r\n ...\r\n'
  long "$long"'\r\n'"$long"'-other tail\r\n... after\r'
  marks '... one\x1a... two\r\n\x1a\x1a... three\r\r\x1a\n... lf behind a mark\r\n...\x1a'
  lone_lf '... first\n... second\n... third\r\n... fourth'
  cr_only '... x\r... y\r... x\r\r... z'
)
# Collections to start from, "" for none.
collections=(
  ""
  '\r\nheading\r\n'"$long"'\r\n... b\r\n... after\r\n'
  '... a\r... one\r\x1a'
  '... b\r\n\x1a'"$(printf '%0200d' 0)"'\r\n... two\r\n'
)
# Lines that run across the peer's reads of 4 MiB, marks among them.
awk 'BEGIN { srand(3); while (n < 9 * 1048576) { k = rand()
  if (k < 0.3) s = sprintf("... tag %d", int(rand() * 5000))
  else if (k < 0.35) s = sprintf("%*s", int(rand() * 300), "x")
  else s = sprintf(" text %d", int(rand() * 99))
  e = rand() < 0.05 ? "\032" : rand() < 0.5 ? "\r" : "\r\n"
  printf "%s%s", s, e; n += length(s) + length(e) } }' \
  >big
held() { LC_ALL=C grep -av 'Scaned File' "$1/PESQUIN.TXT" | od -c; }
failed=0
for ((i = 0; i < ${#files[@]}; i += 2)); do printf "${files[i + 1]}" >"${files[i]}"; done
names=(big)
for ((i = 0; i < ${#files[@]}; i += 2)); do names+=("${files[i]}"); done
# The scanner first: what the others must store.
runs=(scanner peer none $("$skip" --codes))
for ((c = 0; c < ${#collections[@]}; ++c)); do
  for name in "${names[@]}"; do
    for run in "${runs[@]}"; do
      dir=$run.$c.$name
      mkdir "$dir"
      if [[ -n ${collections[c]} ]]; then printf "${collections[c]}" >"$dir/PESQUIN.TXT"; fi
      case $run in
        scanner) (cd "$dir" && setsid -w "$scanner" "../$name" </dev/null >out 2>&1) ;;
        peer) (cd "$dir" && "$peer" "../$name" 2>out) ;;
        *) (cd "$dir" && "$skip" "$run" "../$name" </dev/null >out 2>&1) ;;
      esac || { echo "FAIL: $run on $name from collection $c ended with $?"; failed=1; continue; }
      if [[ $run != scanner ]] && ! cmp -s <(held "scanner.$c.$name") <(held "$dir"); then
        echo "FAIL: $run on $name from collection $c stored other bytes than the scanner:"
        diff <(held "scanner.$c.$name") <(held "$dir") | head -n 20 || true
        failed=1
      fi
    done
  done
done
echo "$((${#collections[@]} * ${#names[@]})) files and collections, each by: ${runs[*]}"
exit "$failed"

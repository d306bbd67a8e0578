#!/usr/bin/env bash
# run.sh: measures MOVRISKA.EXE against the read limit (wc -l), against the
# pipeline a user would write instead, and its indexed merge against the
# literal reread-per-line merge; then where its cost could grow: a base dense
# in tag lines, collections of millions of records, a launcher batch of small
# files, end-of-file marks, a run that adds millions of lines. Prints a table
# of medians, ratios, growth curves and PASS/FAIL for each target.
#
#   bench/run.sh                                                      # full run
#   BENCH_SIZE_MB=64 BENCH_LINES=100000 BENCH_ROUNDS=3 bench/run.sh   # a quick try
#
# Builds Release into its own directory, makes the data once (it is reused
# while the generators and their parameters stay the same), warms the page
# cache, then runs the timed cases round-robin so drift hits all alike. Each
# run is one hyperfine call (its JSON export keeps the round's time and exit
# code); pty_run runs the programs, on a pseudo-terminal or with none, cuts a
# run that takes too long and notes its peak RSS from wait4. A case cut once
# is reported as over its time limit and not run again. bench/report turns
# the results into the table.
#
# Needs: cmake and a C++ compiler, hyperfine, coreutils, grep, gawk or mawk
# (scripts/setup installs them).
#
# Environment [default]:
#   BENCH_DIR              scratch directory for data and runs [/tmp/movri-bench]
#   BENCH_BUILD_DIR        Release build directory [<repo>/build-bench]
#   BENCH_JOBS             parallel jobs of the build [nproc]
#   BENCH_ROUNDS           rounds of each timed case [5]
#   BENCH_SIZE_MB          message base of cases 1-4, MiB [1024]
#   BENCH_LINES            collection of cases 2 and 10, tag lines [1000000]
#   BENCH_SMALL_MB         message base of case 5, MiB [20]
#   BENCH_SMALL_LINES      collection of case 5, tag lines [20000]
#   BENCH_LITERAL_ROUNDS   rounds of the literal merge [1]
#   BENCH_LITERAL_TIMEOUT  seconds after which a literal run is cut and its
#                          time extrapolated from a tenth of the base [900]
#   BENCH_TIMEOUT          seconds after which any other program run is cut
#                          and its case reported as over the limit [60]
#   BENCH_DENSE_MB         the base dense in tag lines of cases 8-9, MiB
#                          [BENCH_SIZE_MB]
#   BENCH_DENSE_SAYINGS    distinct sayings of the dense base [4730]
#   BENCH_RECORDS          collection sizes of case 9 and its growth curve,
#                          records [1, 2, 3, 4 and 8 times BENCH_LINES]
#   BENCH_FILES            small files of the launcher batch, case 10 [200]
#   BENCH_MARKS_MB         the base of case 11, MiB [BENCH_SIZE_MB / 4]
#   BENCH_MARKS            mark spacings of case 11 and its growth curve, bytes
#                          [4096 2048 1024 512]
#   BENCH_ADD_LINES        distinct tag lines added in case 12 [2 x BENCH_LINES]
#   BENCH_OVERLAP          share of the base's tag lines the collections hold [0.1]
#   BENCH_SEED             data set [1]
#   BENCH_LOCALE           locale of the scanner runs [C.UTF-8]
#   BENCH_TERM             TERM of the pseudo-terminal runs [xterm]
#   BENCH_CURSOR_ROW       row the terminal reports the cursor on at start [25]
#   BENCH_KEEP_WORK=1      keep the run directories afterwards
set -euo pipefail
export LC_NUMERIC=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${BENCH_DIR:-/tmp/movri-bench}
build=${BENCH_BUILD_DIR:-$repo/build-bench}
jobs=${BENCH_JOBS:-$(nproc)}
rounds=${BENCH_ROUNDS:-5}
size_mb=${BENCH_SIZE_MB:-1024}
lines=${BENCH_LINES:-1000000}
small_mb=${BENCH_SMALL_MB:-20}
small_lines=${BENCH_SMALL_LINES:-20000}
literal_rounds=${BENCH_LITERAL_ROUNDS:-1}
literal_timeout=${BENCH_LITERAL_TIMEOUT:-900}
timeout=${BENCH_TIMEOUT:-60}
dense_mb=${BENCH_DENSE_MB:-$size_mb}
dense_sayings=${BENCH_DENSE_SAYINGS:-4730}
read -r -a records <<<"${BENCH_RECORDS:-$lines $((2 * lines)) $((3 * lines)) $((4 * lines)) $((8 * lines))}"
files=${BENCH_FILES:-200}
marks_mb=${BENCH_MARKS_MB:-$(((size_mb + 3) / 4))}
read -r -a marks <<<"${BENCH_MARKS:-4096 2048 1024 512}"
add_lines=${BENCH_ADD_LINES:-$((2 * lines))}
overlap=${BENCH_OVERLAP:-0.1}
seed=${BENCH_SEED:-1}
sayings=4000
scan_locale=${BENCH_LOCALE:-C.UTF-8}
cursor_row=${BENCH_CURSOR_ROW:-25}
export TERM=${BENCH_TERM:-xterm}

exec 3>&2  # messages reach the user also from inside redirected calls
say() { printf '%s\n' "$*" >&3; }
die() { say "bench: $*"; exit 1; }

for tool in cmake hyperfine md5sum awk; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/setup installs it"
done

data=$bench_dir/data
work=$bench_dir/work
res=$work/results
mkdir -p "$data"
rm -rf "$work"
mkdir -p "$res"
facts=$res/facts
fact() { printf '%s %s\n' "$1" "${*:2}" >>"$facts"; }

# --- build ------------------------------------------------------------------
say "bench: building Release in $build"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$jobs" --target \
         movriska movriska_literal movripel gen_messages gen_collection pty_run report; } \
       >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  die "build failed (log: $work/build.log)"
fi
scanner=$build/MOVRISKA.EXE
launcher=$build/MOVRIPEL.EXE
literal=$build/MOVRISKA_LITERAL.EXE
[[ -x $literal ]] || literal=$build/bench/MOVRISKA_LITERAL.EXE
gen_messages=$build/bench/gen_messages
gen_collection=$build/bench/gen_collection
pty_run=$build/bench/pty_run
report=$build/bench/report
for f in "$scanner" "$launcher" "$literal" "$gen_messages" "$gen_collection" "$pty_run" "$report"; do
  [[ -x $f ]] || die "missing $f after the build"
done

# --- data -------------------------------------------------------------------
# Everything the data depends on: the generators' sources.
gen_version=$(cd "$repo/bench" && cat gen_messages.cc gen_collection.cc message_base.* options.* \
  random.h sayings.* words.* | md5sum | cut -c1-12)

sum_records=0
for n in "${records[@]}"; do sum_records=$((sum_records + n)); done
# Bases, collections (about 58 bytes a record) and the copies the runs make.
need_mb=$((size_mb + dense_mb + marks_mb * (1 + ${#marks[@]}) + 3 * small_mb + 512 +
  (lines * 3 + small_lines * 3 + sum_records * 2 + add_lines) * 60 / 1000000))
avail_mb=$(df -Pm "$bench_dir" | awk 'NR == 2 { print $4 }')
# Data already made does not need room again.
have_mb=$(du -sm "$data" | cut -f1)
(( avail_mb + have_mb >= need_mb )) ||
  die "$bench_dir has ${avail_mb} MiB free, needs about $((need_mb - have_mb)) MiB"

# make_data FILE GENERATOR ARGS...: runs the generator unless FILE was made
# by the same generator sources with the same arguments.
make_data() {
  local file=$1 stamp; shift
  stamp="$gen_version $(basename "$1") ${*:2}"
  if [[ -f $file && -f $file.params && $(cat "$file.params") == "$stamp" ]]; then
    return
  fi
  say "bench: generating $file"
  rm -f "$file" "$file.params"
  "$@" -o "$file.tmp" 2>"$file.log" || { cat "$file.log" >&2; die "generator failed"; }
  mv "$file.tmp" "$file"
  printf '%s' "$stamp" >"$file.params"
}
summary() { sed -n 's/.*bytes, //p' "$1.log"; }

common_flags=(--seed "$seed" --sayings "$sayings")
dense_flags=(--seed "$seed" --sayings "$dense_sayings")
base=$data/messages-${size_mb}m-s$seed.jdt
small=$data/messages-${small_mb}m-s$seed.jdt
small_tenth=$data/messages-${small_mb}m-tenth-s$seed.jdt
collection=$data/collection-$lines-o$overlap-s$seed.txt
small_collection=$data/collection-$small_lines-o$overlap-s$seed.txt
dense=$data/dense-${dense_mb}m-d$dense_sayings-s$seed.jdt
dense_collection() { echo "$data/dense-collection-$1-d$dense_sayings-o$overlap-s$seed.txt"; }
marked() { echo "$data/messages-${marks_mb}m-mark$1-s$seed.jdt"; }
adds=$data/distinct-$add_lines-s$seed.txt
batch=$data/batch-$files-s$seed
make_data "$base" "$gen_messages" --size "${size_mb}M" "${common_flags[@]}"
make_data "$small" "$gen_messages" --size "${small_mb}M" "${common_flags[@]}"
make_data "$collection" "$gen_collection" --lines "$lines" --overlap "$overlap" "${common_flags[@]}"
make_data "$small_collection" "$gen_collection" --lines "$small_lines" --overlap "$overlap" \
  "${common_flags[@]}"
make_data "$dense" "$gen_messages" --size "${dense_mb}M" --blocks 1 "${dense_flags[@]}"
for n in "${records[@]}"; do
  make_data "$(dense_collection "$n")" "$gen_collection" --lines "$n" --overlap "$overlap" \
    "${dense_flags[@]}"
done
make_data "$(marked 0)" "$gen_messages" --size "${marks_mb}M" "${common_flags[@]}"
for m in "${marks[@]}"; do
  make_data "$(marked "$m")" "$gen_messages" --size "${marks_mb}M" --mark-every "$m" \
    "${common_flags[@]}"
done
# A collection file is a base whose every record is a distinct tag line.
make_data "$adds" "$gen_collection" --lines "$add_lines" --overlap 0 "${common_flags[@]}"
# The batch: one message per file, each file from a data set of its own.
batch_stamp="$gen_version $files $seed"
if [[ ! -f $batch.params || $(cat "$batch.params") != "$batch_stamp" ]]; then
  say "bench: generating $files files in $batch"
  rm -rf "$batch" "$batch.params"
  mkdir -p "$batch"
  for ((i = 1; i <= files; i++)); do
    "$gen_messages" --size 1 --seed $((seed * 100000 + i)) \
      -o "$batch/$(printf 'AREA%04d.JDT' "$i")" 2>/dev/null || die "generator failed"
  done
  printf '%s' "$batch_stamp" >"$batch.params"
fi
base_bytes=$(stat -c %s "$base")
dense_bytes=$(stat -c %s "$dense")
(( base_bytes < 2147483647 && dense_bytes < 2147483647 )) || die "the scanner takes files below 2 GiB"
one_small=$batch/AREA0001.JDT

# The run directories, one per case. Links keep the name the scanner is
# given short; the launcher finds the scanner in its own directory.
link() { ln -f "$1" "$2" 2>/dev/null || ln -sf "$1" "$2"; }
case_dir() { mkdir -p "$work/$1" && link "$2" "$work/$1/AREA.JDT"; }
for c in run1_pty run1_notty run2_pty run2_notty wc pipe; do case_dir "$c" "$base"; done
for c in dense_pty dense_notty dense_wc dense_pipe; do case_dir "$c" "$dense"; done
for n in "${records[@]}"; do case_dir "dense_$n" "$dense"; done
case_dir small_indexed "$small"
case_dir small_literal "$small"
case_dir marks_0 "$(marked 0)"
for m in "${marks[@]}"; do case_dir "marks_$m" "$(marked "$m")"; done
case_dir adds "$adds"
case_dir one_small "$one_small"
for c in batch_empty batch_full; do
  mkdir -p "$work/$c"
  for f in "$batch"/*.JDT; do link "$f" "$work/$c/${f##*/}"; done
  link "$scanner" "$work/$c/MOVRISKA.EXE"
done

say "bench: warming the page cache"
cat "$base" "$small" "$collection" "$small_collection" "$dense" "$(marked 0)" "$adds" \
  "$scanner" "$launcher" "$literal" "$batch"/* >/dev/null
for n in "${records[@]}"; do cat "$(dense_collection "$n")" >/dev/null; done
for m in "${marks[@]}"; do cat "$(marked "$m")" >/dev/null; done

# --- the cases ----------------------------------------------------------------
q() { printf '%q ' "$@"; }
# shellcheck disable=SC2016  # bash -c expands it
pipeline='LC_ALL=C tr "\r" "\n" <AREA.JDT | LC_ALL=C grep -a "^.\?\.\.\." | LC_ALL=C cut -b1-80 | LC_ALL=C awk "!seen[\$0]++" >>OUT'

# run MODE NAME ROUND LIMIT ARGS...: the command line that runs a program
# for one round of a case, in the case's directory, on a pty or with none.
run() {
  local mode=$1 name=$2 round=$3 limit=$4; shift 4
  local flags=(--usage "$res/$name.r$round.usage" --timeout "$limit")
  if [[ $mode == pty ]]; then
    flags+=(--cursor "$cursor_row,1" --capture "$work/$name/tty.$round")
  else
    flags+=(--no-tty --capture "$work/$name/err.$round")
  fi
  q env LC_ALL="$scan_locale" LANG="$scan_locale" "$pty_run" "${flags[@]}" -- "$@"
}
empty=$(q rm -f PESQUIN.TXT)
from() { q cp "$1" PESQUIN.TXT; }

# define NAME ROUND: sets `prepare` and `command` for one round of a case.
define() {
  local n=$1 r=$2 mode=notty
  [[ $n == *_pty ]] && mode=pty
  prepare=$empty
  case $n in
    run1_*|dense_pty|dense_notty|marks_*|adds|one_small)
      command=$(run $mode "$n" "$r" "$timeout" "$scanner" AREA.JDT) ;;
    run2_*)
      prepare=$(from "$collection")
      command=$(run $mode "$n" "$r" "$timeout" "$scanner" AREA.JDT) ;;
    dense_[0-9]*)
      prepare=$(from "$(dense_collection "${n#dense_}")")
      command=$(run notty "$n" "$r" "$timeout" "$scanner" AREA.JDT) ;;
    wc|dense_wc) command=$(q env LC_ALL=C wc -l AREA.JDT) ;;
    pipe|dense_pipe) prepare=$(q rm -f OUT); command=$(q bash -c "$pipeline") ;;
    small_indexed)
      prepare=$(from "$small_collection")
      command=$(run notty "$n" "$r" "$timeout" "$scanner" AREA.JDT) ;;
    small_literal|small_literal_tenth)
      prepare=$(from "$small_collection")
      command=$(run notty "$n" "$r" "$literal_timeout" "$literal" AREA.JDT) ;;
    batch_empty) command=$(run notty "$n" "$r" "$timeout" "$launcher" '*.JDT') ;;
    batch_full)
      prepare=$(from "$collection")
      command=$(run notty "$n" "$r" "$timeout" "$launcher" '*.JDT') ;;
    *) die "no case $n" ;;
  esac
}

declare -A cut=()
# time_round NAME ROUND: one hyperfine run of the case; notes a case whose
# run was cut.
time_round() {
  local n=$1 r=$2
  define "$n" "$r"
  (cd "$work/$n" && hyperfine -N -i --runs 1 --style none --prepare "$prepare" \
     --export-json "$res/$n.r$r.json" "$command") >>"$work/hyperfine.log" 2>&1 ||
    die "hyperfine failed on $n (log: $work/hyperfine.log)"
  if [[ -f $res/$n.r$r.usage ]] && grep -qx 'exit 124' "$res/$n.r$r.usage"; then
    cut[$n]=1
    say "bench:   $n cut after $( [[ $n == small_literal* ]] && echo "$literal_timeout" || echo "$timeout")s"
  fi
}

order=(run1_pty run1_notty run2_pty run2_notty wc pipe small_indexed
  dense_pty dense_notty dense_wc dense_pipe)
for n in "${records[@]}"; do order+=("dense_$n"); done
order+=(batch_empty batch_full marks_0)
for m in "${marks[@]}"; do order+=("marks_$m"); done
order+=(adds one_small)

say "bench: $rounds rounds of ${#order[@]} cases"
for ((r = 1; r <= rounds; r++)); do
  t0=$SECONDS
  for n in "${order[@]}"; do [[ -n ${cut[$n]:-} ]] || time_round "$n" "$r"; done
  say "bench:   round $r done in $((SECONDS - t0)) s"
done

# Case 5, the literal merge: cut at its limit, it is timed on a tenth of the
# base and scaled by the bytes rereading reads.
for ((r = 1; r <= literal_rounds; r++)); do
  say "bench: case 5, literal merge round $r (limit ${literal_timeout}s)"
  time_round small_literal "$r"
  [[ -z ${cut[small_literal]:-} ]] || break
done

# merge_work BASE COLLECTION: the bytes a reread-per-line merge reads, summed
# over the tag lines of BASE in order (the collection grows as lines go in).
merge_work() {
  LC_ALL=C tr '\r' '\n' <"$1" | LC_ALL=C grep -a '^.\?\.\.\.' | LC_ALL=C cut -b1-80 |
    LC_ALL=C awk -v coll="$2" '
      BEGIN {
        while ((getline line < coll) > 0) { sub(/\r$/, "", line); have[line] = 1; bytes += length(line) + 2 }
      }
      { work += bytes; if (!($0 in have)) { have[$0] = 1; bytes += length($0) + 2 } }
      END { printf "%.0f\n", work }'
}
if [[ -n ${cut[small_literal]:-} ]]; then
  make_data "$small_tenth" "$gen_messages" --size "$((small_mb * 1024 / 10))K" "${common_flags[@]}"
  case_dir small_literal_tenth "$small_tenth"
  say "bench: timing the literal merge on a tenth of the base"
  time_round small_literal_tenth 1
  fact literal_cut 1
  fact full_work "$(merge_work "$small" "$small_collection")"
  fact tenth_work "$(merge_work "$small_tenth" "$small_collection")"
fi

# --- checks: the scanner against the pipeline ----------------------------------
# stored CASE: the count of lines stored that the first round's screen shows.
stored() { { LC_ALL=C grep -a -o '[0-9]* TagLines grabados' "$work/$1/err.1" 2>/dev/null || true; } |
  awk '{ print $1 }' | tail -n 1; }
# new_lines COLLECTION DISTINCT: how many of the lines in DISTINCT the
# collection does not hold.
new_lines() { LC_ALL=C awk 'NR == FNR { sub(/\r$/, ""); have[$0] = 1; next } !($0 in have) { n++ }
  END { print n + 0 }' "$1" "$2"; }
# The tag lines a collection holds, without the run's header.
held() { LC_ALL=C grep -av 'Scaned File' "$work/$1/PESQUIN.TXT" 2>/dev/null | md5sum; }

fact date "$(date '+%Y-%m-%d %H:%M')"
fact rounds "$rounds"
fact timeout "$timeout"
fact literal_timeout "$literal_timeout"
fact term "$TERM"
fact locale "$scan_locale"
fact base_bytes "$base_bytes"
fact base_log "$(summary "$base")"
fact lines "$lines"
fact collection_bytes "$(stat -c %s "$collection")"
fact overlap "$overlap"
fact small_bytes "$(stat -c %s "$small")"
fact small_lines "$small_lines"
fact run1_stored "$(stored run1_notty)"
fact pipe_distinct "$(wc -l <"$work/pipe/OUT")"
fact run2_stored "$(stored run2_notty)"
fact run2_expected "$(new_lines "$collection" "$work/pipe/OUT")"
fact dense_bytes "$dense_bytes"
fact dense_log "$(summary "$dense")"
fact dense_stored "$(stored dense_notty)"
fact dense_distinct "$(wc -l <"$work/dense_pipe/OUT")"
fact curve_records "${records[*]}"
curve_stored=()
for n in "${records[@]}"; do curve_stored+=("$(stored "dense_$n")"); curve_stored[-1]=${curve_stored[-1]:--}; done
fact curve_stored "${curve_stored[*]}"
fact curve_expected "$(new_lines "$(dense_collection "${records[0]}")" "$work/dense_pipe/OUT")"
fact files "$files"
fact batch_bytes "$(cat "$batch"/*.JDT | wc -c)"
fact marks_bytes "$(stat -c %s "$(marked 0)")"
fact marks_every "${marks[*]}"
differ=()
for m in "${marks[@]}"; do [[ $(held "marks_$m") == "$(held marks_0)" ]] || differ+=("$m"); done
fact marks_same "$( ((${#differ[@]} == 0)) && echo same || echo "DIFFERENT (a mark every ${differ[*]})")"
fact add_lines "$add_lines"
fact add_bytes "$(stat -c %s "$adds")"
fact add_stored "$(stored adds)"
fact one_bytes "$(stat -c %s "$one_small")"

# --- the table ------------------------------------------------------------------
"$report" "$res" >"$bench_dir/last-table.txt" || die "the report failed (results in $res)"
cat "$bench_dir/last-table.txt"
rm -rf "$bench_dir/last-results"
cp -r "$res" "$bench_dir/last-results"

cd "$bench_dir"
if [[ ${BENCH_KEEP_WORK:-0} != 1 ]]; then rm -rf "$work"; fi
say "bench: table saved in $bench_dir/last-table.txt; data kept in $data"

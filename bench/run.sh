#!/usr/bin/env bash
# run.sh: times MOVRISKA.EXE and MOVRIPEL.EXE on generated message bases
# against `wc -l`, the read floor (dd reading the file into a 256 KiB
# buffer) and the pipeline a user would write instead; then where the cost
# could grow: file size, distinct lines, collection records, end-of-file
# marks, a launcher batch of small files, peak memory. bench/report.py turns
# the results into a table of cases, a verdict per target, growth curves and
# their plots.
#
#   bench/run.sh           # full run: bases up to 4 GiB, collections up to 16M records
#   bench/run.sh --quick   # small sizes, 3 rounds, a minute or two; targets set
#                          # for larger data are shown but not judged
#
# Builds Release into its own directory, makes the data once (reused while
# the generators and their parameters stay the same), warms the page cache,
# then runs the cases round-robin so that drift hits all alike; ratios are
# medians of the per-round ratios. Each run is one hyperfine call (its JSON
# export keeps the round's time and exit code); pty_run runs the programs on
# a pseudo-terminal or with none, cuts a run that takes too long and notes
# its peak RSS from wait4. A case cut once is not run again.
#
# Needs cmake, a C++ compiler, hyperfine, python3, coreutils, grep, awk, and
# gnuplot for the plots (scripts/setup installs them).
#
# Settings come from the environment; `bench/run.sh --help` lists them with
# their defaults.
set -euo pipefail
export LC_NUMERIC=C

case ${1:-} in
  --quick) quick=1 ;;
  "" | --help) quick=0 ;;
  *) echo "usage: bench/run.sh [--quick | --help]" >&2; exit 2 ;;
esac
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
help=()
# setting VARIABLE NAME FULL QUICK TEXT: NAME is $VARIABLE, or the default
# of this kind of run.
setting() {
  local value=$3
  if ((quick)); then value=$4; fi
  printf -v "$2" '%s' "${!1:-$value}"
  help+=("$(printf '  %-22s %s [%s]' "$1" "$5" "$3$([[ $4 == "$3" ]] || echo " / $4")")")
}
setting BENCH_DIR bench_dir /tmp/movri-bench /tmp/movri-bench "data, runs, table and plots"
setting BENCH_BUILD_DIR build "$repo/build-bench" "$repo/build-bench" "Release build directory"
setting BENCH_JOBS jobs 6 6 "parallel jobs of the build"
setting BENCH_ROUNDS rounds 5 3 "rounds of each case"
setting BENCH_SIZE_MB size_mb 1024 64 "the ordinary base of runs 1-4, MiB"
setting BENCH_SIZES sizes "64 256 1024 4096" "16 32 64" "file-size curve, MiB"
setting BENCH_LINES lines 1000000 100000 "collection of run 2 and the launcher, records"
setting BENCH_DENSE_MB dense_mb 1024 64 "the base dense in tag lines, MiB"
setting BENCH_DENSE_SAYINGS dense_sayings 4730 4730 "distinct sayings of the dense base"
setting BENCH_RECORDS records "1000000 2000000 4000000 8000000 16000000" \
  "100000 200000 400000" "collection curve on the dense base, records"
setting BENCH_DISTINCT distinct "250000 500000 1000000 2000000 4000000" "25000 50000 100000" \
  "distinct-line curve, all-new tag lines in a message base"
setting BENCH_LINE_BYTES line_bytes 268 268 "bytes of that base per tag line (4M in 1 GiB)"
setting BENCH_MARKS_MB marks_mb 256 16 "the base of the marks curve, MiB"
setting BENCH_MARKS marks "4096 2048 1024 512" "4096 2048 1024 512" "mark spacings, bytes"
setting BENCH_FILES files 200 200 "small files of the launcher batch"
setting BENCH_SMALL_MB small_mb 20 4 "base of the literal-merge case, MiB"
setting BENCH_SMALL_LINES small_lines 20000 4000 "its collection, records"
setting BENCH_LITERAL_TIMEOUT literal_timeout 900 30 "seconds after which the literal merge is cut"
setting BENCH_TIMEOUT timeout 60 60 "seconds after which any other run is cut"
setting BENCH_OVERLAP overlap 0.1 0.1 "share of the base's tag lines the collections hold"
setting BENCH_SEED seed 1 1 "data set"
setting BENCH_LOCALE scan_locale C.UTF-8 C.UTF-8 "locale of the program runs"
setting BENCH_TERM TERM xterm xterm "TERM of the pseudo-terminal runs"
setting BENCH_CURSOR_ROW cursor_row 25 25 "row the terminal reports the cursor on at start"
setting BENCH_KEEP_WORK keep_work 0 0 "1: keep the run directories afterwards"
if [[ ${1:-} == --help ]]; then
  echo "usage: bench/run.sh [--quick | --help]; settings [full / quick default]:"
  printf '%s\n' "${help[@]}"
  exit 0
fi
export TERM
read -r -a sizes <<<"$sizes"
read -r -a records <<<"$records"
read -r -a distinct <<<"$distinct"
read -r -a marks <<<"$marks"

exec 3>&2  # messages reach the user also from inside redirected calls
say() { printf '%s\n' "$*" >&3; }
die() { say "bench: $*"; exit 1; }

for tool in cmake hyperfine md5sum awk dd; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/setup installs it"
done
command -v python3 >/dev/null || die "python3 is missing: the report needs it (Debian: python3)"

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
         movriska movriska_literal movripel gen pty_run; } \
       >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  die "build failed (log: $work/build.log)"
fi
scanner=$build/MOVRISKA.EXE
launcher=$build/MOVRIPEL.EXE
literal=$build/MOVRISKA_LITERAL.EXE
gen=$build/bench/gen
pty_run=$build/bench/pty_run
for f in "$scanner" "$launcher" "$literal" "$gen" "$pty_run"; do
  [[ -x $f ]] || die "missing $f after the build"
done

# --- data -------------------------------------------------------------------
sum() { local t=0 n; for n in "$@"; do t=$((t + n)); done; echo "$t"; }
# Bases, collections (about 58 bytes a record) and the copies the runs make.
need_mb=$(( $(sum "${sizes[@]}") + size_mb + dense_mb + marks_mb * (1 + ${#marks[@]}) +
  2 * small_mb + 512 + (lines * 4 + small_lines * 3 + $(sum "${records[@]}") * 2 +
  $(sum "${distinct[@]}")) * 60 / 1000000 + $(sum "${distinct[@]}") * line_bytes / 1000000 ))
avail_mb=$(df -Pm "$bench_dir" | awk 'NR == 2 { print $4 }')
have_mb=$(du -sm "$data" | cut -f1)  # data already made needs no room again
(( avail_mb + have_mb >= need_mb )) ||
  die "$bench_dir has ${avail_mb} MiB free, needs about $((need_mb - have_mb)) MiB"

# Everything the data depends on: the generators' sources.
gen_version=$(cd "$repo/bench" && cat gen.cc message_base.* random.h sayings.* words.* |
  md5sum | cut -c1-12)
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

sayings=4000  # distinct sayings of the ordinary bases
common_flags=(--seed "$seed" --sayings "$sayings")
dense_flags=(--seed "$seed" --sayings "$dense_sayings")
base_of() {
  local f=$data/messages-${1}m-s$seed.jdt
  make_data "$f" "$gen" messages --size "${1}M" "${common_flags[@]}"
  echo "$f"
}
# coll_of RECORDS OVERLAP SAYINGS: a collection for the bases drawn from
# SAYINGS sayings.
coll_of() {
  local f=$data/collection-$1-o$2-d$3-s$seed.txt
  make_data "$f" "$gen" collection --lines "$1" --overlap "$2" --seed "$seed" --sayings "$3"
  echo "$f"
}
marked() {
  local f=$data/messages-${marks_mb}m-mark$1-s$seed.jdt every=()
  (($1 == 0)) || every=(--mark-every "$1")
  make_data "$f" "$gen" messages --size "${marks_mb}M" "${every[@]}" "${common_flags[@]}"
  echo "$f"
}
base=$(base_of "$size_mb")
small=$(base_of "$small_mb")
collection=$(coll_of "$lines" "$overlap" "$sayings")
small_collection=$(coll_of "$small_lines" "$overlap" "$sayings")
dense=$data/dense-${dense_mb}m-d$dense_sayings-s$seed.jdt
make_data "$dense" "$gen" messages --size "${dense_mb}M" --blocks 1 "${dense_flags[@]}"
# The batch: one message per file, each file from a data set of its own.
batch=$data/batch-$files-s$seed
batch_stamp="$gen_version $files $seed"
if [[ ! -f $batch.params || $(cat "$batch.params") != "$batch_stamp" ]]; then
  say "bench: generating $files files in $batch"
  rm -rf "$batch" "$batch.params"
  mkdir -p "$batch"
  for ((i = 1; i <= files; i++)); do
    "$gen" messages --size 1 --seed $((seed * 100000 + i)) \
      -o "$batch/$(printf 'AREA%04d.JDT' "$i")" 2>/dev/null || die "generator failed"
  done
  printf '%s' "$batch_stamp" >"$batch.params"
fi

# --- the cases ----------------------------------------------------------------
# add NAME TOOL FILE [COLLECTION]: a timed case. It runs in a directory of
# its own on FILE, linked there as AREA.JDT (a batch directory: its files,
# beside a link to the scanner), starting from a copy of COLLECTION or from
# no collection. TOOL: scan, scan_pty (on a pseudo-terminal), launch, wc,
# floor (the read floor) or pipe (the tr | grep | cut | awk pipeline).
declare -A tool_of=() file_of=() start_of=()
order=()
add() { order+=("$1"); tool_of[$1]=$2; file_of[$1]=$3; start_of[$1]=${4:-}; }

add run1_pty scan_pty "$base"
add run1_notty scan "$base"
add run2_pty scan_pty "$base" "$collection"
add run2_notty scan "$base" "$collection"
add wc wc "$base"
add pipe pipe "$base"
add small_indexed scan "$small" "$small_collection"
add dense_pty scan_pty "$dense"
add dense_notty scan "$dense"
add dense_wc wc "$dense"
add dense_floor floor "$dense"
add dense_pipe pipe "$dense"
for n in "${records[@]}"; do
  c=$(coll_of "$n" "$overlap" "$dense_sayings")
  add "dense_$n" scan "$dense" "$c"
done
add batch_empty launch "$batch"
add batch_full launch "$batch" "$collection"
f=$(marked 0)
add marks_0 scan "$f"
add marks_wc wc "$f"
add marks_floor floor "$f"
for m in "${marks[@]}"; do f=$(marked "$m"); add "marks_$m" scan "$f"; done
# Message bases of N tag lines, every one distinct and none in the
# collection, among ordinary short messages.
for n in "${distinct[@]}"; do
  f=$data/all-new-$n-b$line_bytes-s$seed.jdt
  make_data "$f" "$gen" messages --size $((n * line_bytes)) --all-new "$n" --blocks 1 \
    "${common_flags[@]}"
  add "adds_$n" scan "$f"
  add "adds_${n}_wc" wc "$f"
  add "adds_${n}_floor" floor "$f"
done
for s in "${sizes[@]}"; do
  f=$(base_of "$s")
  add "size_$s" scan "$f"
  add "size_${s}_wc" wc "$f"
  add "size_${s}_floor" floor "$f"
done
one_small=$batch/AREA0001.JDT
add one_small scan "$one_small"
# The literal merge runs after the rounds, on its own time limit.
tool_of[small_literal]=literal file_of[small_literal]=$small start_of[small_literal]=$small_collection

link() { ln -f "$1" "$2" 2>/dev/null || ln -sf "$1" "$2"; }
case_dir() {
  local n=$1 f
  mkdir -p "$work/$n"
  if [[ ${tool_of[$n]} == launch ]]; then
    for f in "${file_of[$n]}"/*.JDT; do link "$f" "$work/$n/${f##*/}"; done
    link "$scanner" "$work/$n/MOVRISKA.EXE"
  else
    link "${file_of[$n]}" "$work/$n/AREA.JDT"
  fi
}
for n in "${order[@]}" small_literal; do case_dir "$n"; done

say "bench: warming the page cache"
cat "$scanner" "$launcher" "$literal" "$batch"/* >/dev/null
printf '%s\n' "${file_of[@]}" "${start_of[@]}" | sort -u | while read -r f; do
  if [[ -f $f ]]; then cat "$f" >/dev/null; fi
done

q() { printf '%q ' "$@"; }
# shellcheck disable=SC2016  # bash -c expands it
pipeline='LC_ALL=C tr "\r" "\n" <AREA.JDT | LC_ALL=C grep -a "^.\?\.\.\." | LC_ALL=C cut -b1-80 | LC_ALL=C awk "!seen[\$0]++" >>OUT'

# run MODE NAME ROUND LIMIT ARGS...: the command line that runs a program
# for one round of a case, on a pty or with none, through pty_run.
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
command_of() {
  local n=$1 r=$2
  case ${tool_of[$n]} in
    scan) run notty "$n" "$r" "$timeout" "$scanner" AREA.JDT ;;
    scan_pty) run pty "$n" "$r" "$timeout" "$scanner" AREA.JDT ;;
    literal) run notty "$n" "$r" "$literal_timeout" "$literal" AREA.JDT ;;
    launch) run notty "$n" "$r" "$timeout" "$launcher" '*.JDT' ;;
    wc) q env LC_ALL=C wc -l AREA.JDT ;;
    floor) q dd if=AREA.JDT of=/dev/null bs=256K status=none ;;
    pipe) q bash -c "$pipeline" ;;
  esac
}
prepare_of() {
  if [[ ${tool_of[$1]} == pipe ]]; then q rm -f OUT
  elif [[ -n ${start_of[$1]} ]]; then q cp "${start_of[$1]}" PESQUIN.TXT
  else q rm -f PESQUIN.TXT
  fi
}

declare -A cut=()
# time_round NAME ROUND: one hyperfine run of the case; notes a case whose
# run was cut.
time_round() {
  local n=$1 r=$2
  (cd "$work/$n" && hyperfine -N -i --runs 1 --style none --prepare "$(prepare_of "$n")" \
     --export-json "$res/$n.r$r.json" "$(command_of "$n" "$r")") >>"$work/hyperfine.log" 2>&1 ||
    die "hyperfine failed on $n (log: $work/hyperfine.log)"
  if [[ -f $res/$n.r$r.usage ]] && grep -qx 'exit 124' "$res/$n.r$r.usage"; then
    cut[$n]=1
    say "bench:   $n cut at its time limit"
  fi
}

say "bench: $rounds rounds of ${#order[@]} cases"
fact load_start "$(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  t0=$SECONDS
  for n in "${order[@]}"; do [[ -n ${cut[$n]:-} ]] || time_round "$n" "$r"; done
  say "bench:   round $r done in $((SECONDS - t0)) s"
done
fact load_end "$(cut -d' ' -f1-3 /proc/loadavg)"

# The literal merge: once, on its own limit; cut there, the limit is a
# lower bound of its time.
say "bench: the literal merge (limit ${literal_timeout}s)"
time_round small_literal 1

# --- facts and checks: the programs against what the data holds -------------
say "bench: checking the counts"
# stored CASE: the count of lines stored that the first round's screen shows.
stored() { { LC_ALL=C grep -a -o '[0-9]* TagLines grabados' "$work/$1/err.1" 2>/dev/null || true; } |
  awk '{ print $1 }' | tail -n 1 | grep . || echo -; }
# new_lines COLLECTION DISTINCT: how many of the lines in DISTINCT the
# collection does not hold.
new_lines() { LC_ALL=C awk 'NR == FNR { sub(/\r$/, ""); have[$0] = 1; next } !($0 in have) { n++ }
  END { print n + 0 }' "$1" "$2"; }
# The tag lines a collection holds, without the run's header.
held() { LC_ALL=C grep -av 'Scaned File' "$work/$1/PESQUIN.TXT" 2>/dev/null | md5sum; }
# The distinct tag lines the pipeline finds in a file.
tags_in() { (cd "$work/$1" && rm -f OUT && bash -c "$pipeline" && wc -l <OUT && rm -f OUT); }

fact date "$(date '+%Y-%m-%d %H:%M')"
fact rounds "$rounds"
fact timeout "$timeout"
fact literal_timeout "$literal_timeout"
fact term "$TERM"
fact locale "$scan_locale"
fact base_bytes "$(stat -c %s "$base")"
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
fact dense_bytes "$(stat -c %s "$dense")"
fact dense_log "$(summary "$dense")"
fact dense_stored "$(stored dense_notty)"
fact dense_distinct "$(wc -l <"$work/dense_pipe/OUT")"
fact curve_records "${records[*]}"
fact curve_stored "$(for n in "${records[@]}"; do stored "dense_$n"; done | xargs)"
fact curve_expected "$(new_lines "${start_of[dense_${records[0]}]}" "$work/dense_pipe/OUT")"
fact files "$files"
fact batch_bytes "$(cat "$batch"/*.JDT | wc -c)"
fact marks_bytes "$(stat -c %s "${file_of[marks_0]}")"
fact marks_every "${marks[*]}"
differ=()
for m in "${marks[@]}"; do [[ $(held "marks_$m") == "$(held marks_0)" ]] || differ+=("$m"); done
fact marks_same "$( ((${#differ[@]} == 0)) && echo same || echo "DIFFERENT (a mark every ${differ[*]})")"
fact distinct "${distinct[*]}"
fact distinct_bytes "$(for n in "${distinct[@]}"; do stat -c %s "${file_of[adds_$n]}"; done | xargs)"
fact distinct_stored "$(for n in "${distinct[@]}"; do stored "adds_$n"; done | xargs)"
fact sizes "${sizes[*]}"
fact size_bytes "$(for s in "${sizes[@]}"; do stat -c %s "${file_of[size_$s]}"; done | xargs)"
fact size_stored "$(for s in "${sizes[@]}"; do stored "size_$s"; done | xargs)"
fact size_expected "$(for s in "${sizes[@]}"; do tags_in "size_$s"; done | xargs)"
fact one_bytes "$(stat -c %s "$one_small")"

# --- the table and the plots ---------------------------------------------------
python3 "$repo/bench/report.py" --plots "$bench_dir" "$res" >"$bench_dir/last-table.txt" ||
  die "the report failed (results in $res)"
cat "$bench_dir/last-table.txt"
rm -rf "$bench_dir/last-results"
cp -r "$res" "$bench_dir/last-results"

cd "$bench_dir"
if [[ $keep_work != 1 ]]; then rm -rf "$work"; fi
say "bench: table in $bench_dir/last-table.txt, plots beside it; data kept in $data"

#!/usr/bin/env bash
# run.sh: times MOVRISKA.EXE and MOVRIPEL.EXE on generated message bases
# against `wc -l`, the read floor (dd reading the file into a 256 KiB
# buffer, a read() loop, four threads reading parts with pread), the
# pipeline a user would write instead and a plain C++ peer (tag_peer, with an
# open-addressing table); then where the cost could grow: file size,
# distinct lines, collection records, end-of-file marks, a launcher batch of
# small files, peak memory; and the scan with each way of skipping plain
# lines (skip_choice). bench/report.py turns the results into a table of
# cases, a verdict per target with the peers beside it, growth curves and
# their plots.
#
#   bench/run.sh           # full run: bases up to 4 GiB, collections up to 16M records
#   bench/run.sh --quick   # small sizes, 3 rounds, a minute or two; targets set
#                          # for larger data are shown but not judged
#   BENCH_BASELINE=REV bench/run.sh
#                          # also the programs of git revision REV, in the same
#                          # rounds: every target measured for both, side by side
#
# Builds Release into its own directory, makes the data once (reused while
# the generator and its arguments stay the same), warms the page cache, then
# runs the cases round-robin so that drift hits all alike. Each run is one
# hyperfine call (its JSON export keeps the time and exit code); pty_run runs
# the programs on a pseudo-terminal or with none, cuts a run that takes too
# long and notes its peak RSS from wait4. A case cut once is not run again.
#
# Needs cmake, a C++ compiler, hyperfine, python3, coreutils, grep, awk, and
# gnuplot for the plots (scripts/setup installs them). Settings come from the
# environment; `bench/run.sh --help` lists them with their defaults.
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
setting BENCH_BASELINE baseline "" "" \
  "a git revision whose programs run every scan case too, beside this tree's"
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

data=$bench_dir/data work=$bench_dir/work
res=$work/results
mkdir -p "$data"
rm -rf "$work"
mkdir -p "$res"
fact() { printf '%s %s\n' "$1" "${*:2}" >>"$res/facts"; }

say "bench: building Release in $build"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$jobs" --target movriska movriska_literal movripel gen pty_run \
         tag_peer read_floor skip_choice
     } >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  die "build failed (log: $work/build.log)"
fi
scanner=$build/MOVRISKA.EXE launcher=$build/MOVRIPEL.EXE literal=$build/MOVRISKA_LITERAL.EXE
# The baseline's programs, built once per revision from its own sources.
if [[ -n $baseline ]]; then
  rev=$(git -C "$repo" rev-parse --verify --quiet "$baseline^{commit}") ||
    die "BENCH_BASELINE=$baseline is no revision of $repo"
  was_dir=$bench_dir/baseline-${rev:0:12}
  say "bench: building the baseline ${rev:0:12} in $was_dir"
  if [[ ! -f $was_dir/src/CMakeLists.txt ]]; then
    rm -rf "$was_dir" && mkdir -p "$was_dir/src"
    git -C "$repo" archive "$rev" | tar -x -C "$was_dir/src" || die "cannot unpack $rev"
  fi
  if ! { cmake -S "$was_dir/src" -B "$was_dir/build" -DCMAKE_BUILD_TYPE=Release &&
         cmake --build "$was_dir/build" -j "$jobs" --target movriska movripel
       } >"$work/baseline-build.log" 2>&1; then
    tail -n 40 "$work/baseline-build.log" >&2
    die "the baseline's build failed (log: $work/baseline-build.log)"
  fi
  was_scanner=$was_dir/build/MOVRISKA.EXE was_launcher=$was_dir/build/MOVRIPEL.EXE
  for f in "$was_scanner" "$was_launcher"; do [[ -x $f ]] || die "missing $f after the build"; done
fi
gen=$build/bench/gen pty_run=$build/bench/pty_run peer=$build/bench/tag_peer
read_floor=$build/bench/read_floor skip_choice=$build/bench/skip_choice
for f in "$scanner" "$launcher" "$literal" "$gen" "$pty_run" "$peer" "$read_floor" "$skip_choice"; do
  [[ -x $f ]] || die "missing $f after the build"
done

# --- data -------------------------------------------------------------------
sum() { local t=0 n; for n in "$@"; do t=$((t + n)); done; echo "$t"; }
# Bases, collections (about 58 bytes a record) and the copies the runs make.
need_mb=$(( $(sum "${sizes[@]}") + size_mb + dense_mb + marks_mb * (1 + ${#marks[@]}) +
  2 * small_mb + 512 + (lines * 6 + small_lines * 3 + $(sum "${records[@]}") * 3 +
  $(sum "${distinct[@]}") * 3) * 60 / 1000000 + $(sum "${distinct[@]}") * line_bytes / 1000000 ))
avail_mb=$(df -Pm "$bench_dir" | awk 'NR == 2 { print $4 }')
have_mb=$(du -sm "$data" | cut -f1)  # data already made needs no room again
(( avail_mb + have_mb >= need_mb )) ||
  die "$bench_dir has ${avail_mb} MiB free, needs about $((need_mb - have_mb)) MiB"

gen_version=$(md5sum <"$repo/bench/gen.cc" | cut -c1-12)
# made ARGS...: the file `gen ARGS...` writes, made again only when the
# generator's source or the arguments changed, and said unless $quiet. Its
# summary is in FILE.log.
made() {
  local IFS=_  # the file's name is the arguments joined by _, without dashes
  local name="$*"
  local f=$data/${name//-/}
  if [[ ! -f $f || ! -f $f.params || $(<"$f.params") != "$gen_version $*" ]]; then
    [[ -n ${quiet:-} ]] || say "bench: generating $f"
    rm -f "$f" "$f.params"
    "$gen" "$@" -o "$f.tmp" 2>"$f.log" || { cat "$f.log" >&2; die "generator failed"; }
    mv "$f.tmp" "$f"
    printf '%s' "$gen_version $*" >"$f.params"
  fi
  echo "$f"
}
summary() { sed -n 's/.*bytes, //p' "$1.log"; }
ordinary=(--seed "$seed" --sayings 4000)
base_of() { made messages --size "${1}M" "${ordinary[@]}" "${@:2}"; }
coll_of() { made collection --lines "$1" --overlap "$overlap" --seed "$seed" --sayings "$2"; }
base=$(base_of "$size_mb")
small=$(base_of "$small_mb")
collection=$(coll_of "$lines" 4000)
small_collection=$(coll_of "$small_lines" 4000)
dense=$(made messages --size "${dense_mb}M" --blocks 1 --seed "$seed" --sayings "$dense_sayings")
# The batch: one message per file, each file from a data set of its own.
batch=()
for ((i = 1; i <= files; i++)); do
  batch+=("$(quiet=1 made messages --size 1 --seed $((seed * 100000 + i)))")
done

# --- the cases ----------------------------------------------------------------
# add NAME TOOL FILE [COLLECTION]: a timed case. It runs in a directory of
# its own on FILE, linked there as AREA.JDT (for the launcher and the batch
# loops, the batch's files beside a link to the scanner), starting from a
# copy of COLLECTION or from no collection. TOOL: scan, scan_pty (on a
# pseudo-terminal), launch, wc, floor (the read floor: dd), read (a read()
# loop), pread4 (four threads' pread), readwrite (the read loop, then as many
# bytes written as the scan stores, $write_of[NAME]), pipe (the tr | grep |
# cut | awk pipeline), peer (tag_peer), skip_CODE (skip_choice CODE),
# batch_peer (tag_peer on each file of the batch) or batch_read (four
# threads' pread of the collection once for each file of the batch).
declare -A tool_of=() file_of=() start_of=() write_of=()
order=()
add() { order+=("$1"); tool_of[$1]=$2 file_of[$1]=$3 start_of[$1]=${4:-}; }
# with_wc NAME AS FILE: the scan of FILE and, beside it, wc -l and the
# read floor on FILE as AS_wc and AS_floor.
with_wc() { add "$1" scan "$3"; add "$2_wc" wc "$3"; add "$2_floor" floor "$3"; }
# read_floors AS FILE: the read() loop and four threads' pread on FILE as
# AS_read and AS_pread4.
read_floors() { add "$1_read" read "$2"; add "$1_pread4" pread4 "$2"; }
# stored_bytes FILE: what a run into no collection stores of FILE, in bytes,
# from a run of the peer (made again with the file).
stored_bytes() {
  local f=$1.stored
  if [[ ! -f $f || $f -ot $1 ]]; then
    local tmp
    tmp=$(mktemp -d "$bench_dir/stored.XXXXXX")
    (cd "$tmp" && "$peer" "$1" 2>/dev/null && stat -c %s PESQUIN.TXT) >"$f.tmp" ||
      die "the peer failed on $1"
    rm -rf "$tmp"
    mv "$f.tmp" "$f"
  fi
  cat "$f"
}

add run1_pty scan_pty "$base"
add run1_notty scan "$base"
add run2_pty scan_pty "$base" "$collection"
add run2_notty scan "$base" "$collection"
add wc wc "$base"
add pipe pipe "$base"
add small_indexed scan "$small" "$small_collection"
add dense_pty scan_pty "$dense"
with_wc dense_notty dense "$dense"
add dense_pipe pipe "$dense"
add dense_peer peer "$dense"
read_floors dense "$dense"
# (Data made into a variable first: a generator that fails then ends the run.)
for n in "${records[@]}"; do
  c=$(coll_of "$n" "$dense_sayings")
  add "dense_$n" scan "$dense" "$c"
  add "dense_${n}_peer" peer "$dense" "$c"
  add "records_${n}_read" read "$c"  # reading the collection alone
done
add batch_empty launch -
add batch_full launch - "$collection"
add batch_peer_empty batch_peer -
add batch_peer_full batch_peer - "$collection"
# (The loop on an empty file: what starting the reader costs.)
: >"$data/empty"
add batch_read_empty batch_read - "$data/empty"
add batch_read_full batch_read - "$collection"
f=$(base_of "$marks_mb")
with_wc marks_0 marks "$f"
for m in "${marks[@]}"; do f=$(base_of "$marks_mb" --mark-every "$m"); add "marks_$m" scan "$f"; done
# Message bases of N tag lines, every one distinct and none in the
# collection, among ordinary short messages.
for n in "${distinct[@]}"; do
  f=$(made messages --size $((n * line_bytes)) --all-new "$n" --blocks 1 "${ordinary[@]}")
  with_wc "adds_$n" "adds_$n" "$f"
  add "adds_${n}_peer" peer "$f"
done
# Beside the largest: the pipeline, the read floors, and the read floor with
# the scan's writes.
read_floors "adds_$n" "$f"
add "adds_${n}_pipe" pipe "$f"
add "adds_${n}_readwrite" readwrite "$f"
write_of[adds_${n}_readwrite]=$(stored_bytes "$f")
# The ways of skipping plain lines, on the dense and the ordinary base.
mapfile -t skip_codes < <("$skip_choice" --codes)
for code in none "${skip_codes[@]}"; do
  add "skip_dense_$code" "skip_$code" "$dense"
  add "skip_base_$code" "skip_$code" "$base"
done
for s in "${sizes[@]}"; do f=$(base_of "$s"); with_wc "size_$s" "size_$s" "$f"; done
add one_small scan "${batch[0]}"
# The baseline runs each case of the programs as this tree does, as was_NAME.
declare -A was_of=()
if [[ -n $baseline ]]; then
  for n in "${order[@]}"; do
    case ${tool_of[$n]} in
      scan | scan_pty | launch) add "was_$n" "${tool_of[$n]}" "${file_of[$n]}" "${start_of[$n]}"
                                was_of[was_$n]=1 ;;
    esac
  done
fi
# The literal merge runs after the rounds, on its own time limit.
tool_of[small_literal]=literal file_of[small_literal]=$small start_of[small_literal]=$small_collection

link() { ln -f "$1" "$2" 2>/dev/null || ln -sf "$1" "$2"; }
for n in "${order[@]}" small_literal; do
  mkdir -p "$work/$n"
  if [[ ${tool_of[$n]} == launch || ${tool_of[$n]} == batch_* ]]; then
    for ((i = 0; i < files; i++)); do
      link "${batch[i]}" "$work/$n/$(printf 'AREA%04d.JDT' $((i + 1)))"
    done
    if [[ -n ${was_of[$n]:-} ]]; then link "$was_scanner" "$work/$n/MOVRISKA.EXE"
    else link "$scanner" "$work/$n/MOVRISKA.EXE"
    fi
  else
    link "${file_of[$n]}" "$work/$n/AREA.JDT"
  fi
done

say "bench: warming the page cache"
printf '%s\n' "$scanner" "$launcher" "$literal" ${baseline:+"$was_scanner" "$was_launcher"} "${batch[@]}" "${file_of[@]}" "${start_of[@]}" |
  sort -u | while read -r f; do if [[ -f $f ]]; then cat "$f" >/dev/null; fi; done

q() { printf '%q ' "$@"; }
# shellcheck disable=SC2016  # bash -c expands it
pipeline='LC_ALL=C tr "\r" "\n" <AREA.JDT | LC_ALL=C grep -a "^.\?\.\.\." | LC_ALL=C cut -b1-80 | LC_ALL=C awk "!seen[\$0]++" >>OUT'
# command_of NAME ROUND: the command line of one round of a case; the
# programs run through pty_run, on a pty of their own or with none.
command_of() {
  local n=$1 r=$2 limit=$timeout program=() tty=(--no-tty --capture "$work/$1/err.$2")
  local scanner=$scanner launcher=$launcher
  if [[ -n ${was_of[$n]:-} ]]; then scanner=$was_scanner launcher=$was_launcher; fi
  case ${tool_of[$n]} in
    wc) q env LC_ALL=C wc -l AREA.JDT; return ;;
    floor) q dd if=AREA.JDT of=/dev/null bs=256K status=none; return ;;
    read) q "$read_floor" AREA.JDT; return ;;
    pread4) q "$read_floor" --threads 4 AREA.JDT; return ;;
    readwrite) q "$read_floor" --write "${write_of[$n]}" OUT AREA.JDT; return ;;
    pipe) q bash -c "$pipeline"; return ;;
    peer) program=("$peer" AREA.JDT) ;;
    skip_*) program=("$skip_choice" "${tool_of[$n]#skip_}" AREA.JDT) ;;
    batch_peer) program=(bash -c 'for f in *.JDT; do "$0" "$f" || exit; done' "$peer") ;;
    batch_read)
      program=(bash -c 'for f in *.JDT; do "$0" --threads 4 PESQUIN.TXT || exit; done' "$read_floor") ;;
    scan) program=("$scanner" AREA.JDT) ;;
    scan_pty)
      program=("$scanner" AREA.JDT) tty=(--cursor "$cursor_row,1" --capture "$work/$n/tty.$r") ;;
    literal) program=("$literal" AREA.JDT) limit=$literal_timeout ;;
    launch) program=("$launcher" '*.JDT') ;;
  esac
  q env LC_ALL="$scan_locale" LANG="$scan_locale" "$pty_run" --usage "$res/$n.r$r.usage" \
    --timeout "$limit" "${tty[@]}" -- "${program[@]}"
}
prepare_of() {
  if [[ ${tool_of[$1]} == pipe || ${tool_of[$1]} == readwrite ]]; then q rm -f OUT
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
# Once, on its own limit; cut there, the limit is a lower bound of its time.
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
bytes() { stat -c %s "${file_of[$1]}"; }  # of a case's file
# each FUNCTION CASE...: what FUNCTION gives for each case, on one line.
each() { local f=$1 x; shift; for x in "$@"; do "$f" "$x"; done | xargs; }

fact date "$(date '+%Y-%m-%d %H:%M')"
fact machine "$(getconf _NPROCESSORS_ONLN) CPUs$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2 ||
  echo " ?"), Linux $(uname -r)"
for v in rounds timeout literal_timeout lines overlap small_lines files; do fact "$v" "${!v}"; done
fact term "$TERM"
fact locale "$scan_locale"
fact base_bytes "$(bytes wc)"
fact base_log "$(summary "$base")"
fact collection_bytes "$(stat -c %s "$collection")"
fact small_bytes "$(bytes small_indexed)"
fact run1_stored "$(stored run1_notty)"
fact pipe_distinct "$(wc -l <"$work/pipe/OUT")"
fact run2_stored "$(stored run2_notty)"
fact run2_expected "$(new_lines "$collection" "$work/pipe/OUT")"
fact dense_bytes "$(bytes dense_wc)"
fact dense_log "$(summary "$dense")"
fact dense_stored "$(stored dense_notty)"
fact dense_distinct "$(wc -l <"$work/dense_pipe/OUT")"
fact curve_records "${records[*]}"
fact curve_stored "$(each stored "${records[@]/#/dense_}")"
fact curve_expected "$(new_lines "${start_of[dense_${records[0]}]}" "$work/dense_pipe/OUT")"
fact batch_bytes "$(cat "${batch[@]}" | wc -c)"
fact marks_bytes "$(bytes marks_0)"
fact marks_every "${marks[*]}"
differ=()
for m in "${marks[@]}"; do [[ $(held "marks_$m") == "$(held marks_0)" ]] || differ+=("$m"); done
fact marks_same "$( ((${#differ[@]} == 0)) && echo same || echo "DIFFERENT (a mark every ${differ[*]})")"
fact distinct "${distinct[*]}"
fact distinct_bytes "$(each bytes "${distinct[@]/#/adds_}")"
fact distinct_stored "$(each stored "${distinct[@]/#/adds_}")"
fact sizes "${sizes[*]}"
fact size_bytes "$(each bytes "${sizes[@]/#/size_}")"
fact size_stored "$(each stored "${sizes[@]/#/size_}")"
fact size_expected "$(each tags_in "${sizes[@]/#/size_}")"
fact one_bytes "$(bytes one_small)"
# The peer and the skip codes against the scan.
names() { local x; for x in "${@:3}"; do printf '%s\n' "$1$x$2"; done; }  # PREFIX SUFFIX ITEM...
fact dense_peer_stored "$(stored dense_peer)"
fact curve_peer_stored "$(each stored $(names dense_ _peer "${records[@]}"))"
fact distinct_peer_stored "$(each stored $(names adds_ _peer "${distinct[@]}"))"
same_as() { [[ $(held "$1") == "$(held "$2")" ]] && echo same || echo "DIFFERENT($1)"; }
fact peer_same "$(same_as dense_peer dense_notty) $(same_as "dense_${records[0]}_peer" \
  "dense_${records[0]}") $(same_as "adds_${distinct[-1]}_peer" "adds_${distinct[-1]}")"
fact records_bytes "$(each bytes $(names records_ _read "${records[@]}"))"
fact adds_written "${write_of[adds_${distinct[-1]}_readwrite]}"
fact skip_codes "none ${skip_codes[*]}"
if [[ -n $baseline ]]; then
  fact baseline "${rev:0:12} $(git -C "$repo" log -1 --format=%cs "$rev")"
  # The baseline stores what this tree stores, case by case.
  differ=()
  for n in "${!was_of[@]}"; do
    [[ $(held "$n") == "$(held "${n#was_}")" ]] || differ+=("${n#was_}")
  done
  fact baseline_same "$( ((${#differ[@]} == 0)) && echo same || echo "DIFFERENT (${differ[*]})")"
fi
fact skip_dense_stored "$(each stored $(names skip_dense_ "" none "${skip_codes[@]}"))"
fact skip_base_stored "$(each stored $(names skip_base_ "" none "${skip_codes[@]}"))"

# --- the table and the plots ---------------------------------------------------
python3 "$repo/bench/report.py" --plots "$bench_dir" "$res" >"$bench_dir/last-table.txt" ||
  die "the report failed (results in $res)"
cat "$bench_dir/last-table.txt"
rm -rf "$bench_dir/last-results"
cp -r "$res" "$bench_dir/last-results"
cd "$bench_dir"
if [[ $keep_work != 1 ]]; then rm -rf "$work"; fi
say "bench: table in $bench_dir/last-table.txt, plots beside it; data kept in $data"

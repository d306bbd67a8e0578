#!/usr/bin/env bash
# run.sh: measures MOVRISKA.EXE against the read limit (wc -l), against the
# pipeline a user would write instead, and its indexed merge against the
# literal reread-per-line merge; prints a table of medians, ratios and
# PASS/FAIL for each target.
#
#   bench/run.sh                     # full run: 1 GiB base, 1,000,000 lines
#   BENCH_SIZE_MB=64 BENCH_ROUNDS=3 bench/run.sh      # a quick try
#
# Builds Release into its own directory, makes the data once (it is reused
# while the generators and their parameters stay the same), warms the page
# cache, then runs the timed cases round-robin so drift hits all alike.
#
# Environment [default]:
#   BENCH_DIR              scratch directory for data and runs [/tmp/movri-bench]
#   BENCH_BUILD_DIR        Release build directory [<repo>/build-bench]
#   BENCH_ROUNDS           rounds of each timed case [5]
#   BENCH_SIZE_MB          message base of cases 1-4, MiB [1024]
#   BENCH_LINES            collection of case 2, tag lines [1000000]
#   BENCH_SMALL_MB         message base of case 5, MiB [20]
#   BENCH_SMALL_LINES      collection of case 5, tag lines [20000]
#   BENCH_LITERAL_ROUNDS   rounds of the literal merge [1]
#   BENCH_LITERAL_TIMEOUT  seconds after which a literal run is cut and its
#                          time extrapolated from a tenth of the base [900]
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
rounds=${BENCH_ROUNDS:-5}
size_mb=${BENCH_SIZE_MB:-1024}
lines=${BENCH_LINES:-1000000}
small_mb=${BENCH_SMALL_MB:-20}
small_lines=${BENCH_SMALL_LINES:-20000}
literal_rounds=${BENCH_LITERAL_ROUNDS:-1}
literal_timeout=${BENCH_LITERAL_TIMEOUT:-900}
overlap=${BENCH_OVERLAP:-0.1}
seed=${BENCH_SEED:-1}
sayings=4000
scan_locale=${BENCH_LOCALE:-C.UTF-8}
cursor_row=${BENCH_CURSOR_ROW:-25}

data=$bench_dir/data
work=$bench_dir/work
mkdir -p "$data"
rm -rf "$work"
mkdir -p "$work"
res=$work/results
mkdir -p "$res"

exec 3>&2  # messages reach the user also from inside redirected calls
say() { printf '%s\n' "$*" >&3; }
die() { say "bench: $*"; exit 1; }

# --- build ------------------------------------------------------------------
say "bench: building Release in $build"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$(nproc)" --target \
         movriska movriska_literal gen_messages gen_collection pty_run; } \
       >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  die "build failed (log: $work/build.log)"
fi
scanner=$build/MOVRISKA.EXE
literal=$build/MOVRISKA_LITERAL.EXE
gen_messages=$build/bench/gen_messages
gen_collection=$build/bench/gen_collection
pty_run=$build/bench/pty_run
for f in "$scanner" "$literal" "$gen_messages" "$gen_collection" "$pty_run"; do
  [[ -x $f ]] || die "missing $f after the build"
done
if [[ ! -x /usr/bin/time ]]; then
  say "bench: installing /usr/bin/time"
  apt-get install -y time >/dev/null 2>&1 || die "/usr/bin/time is missing; apt-get install time"
fi

# --- data -------------------------------------------------------------------
# Everything the data depends on: the generators' sources and their flags.
gen_version=$(cat "$repo"/bench/*.cc "$repo"/bench/*.h | md5sum | cut -c1-12)

need_mb=$((size_mb + 3 * small_mb + lines * 60 * 2 / 1000000 + small_lines * 60 * 3 / 1000000 + 512))
avail_mb=$(df -Pm "$bench_dir" | awk 'NR == 2 { print $4 }')
# Data already made does not need room again.
have_mb=$(du -sm "$data" | cut -f1)
(( avail_mb + have_mb >= need_mb )) ||
  die "$bench_dir has ${avail_mb} MiB free, needs about $((need_mb - have_mb)) MiB"

# make_data FILE GENERATOR ARGS...: runs the generator unless FILE was made
# by the same generator sources with the same arguments.
make_data() {
  local file=$1; shift
  local stamp="$gen_version $(basename "$1") ${*:2}"
  if [[ -f $file && -f $file.params && $(cat "$file.params") == "$stamp" ]]; then
    say "bench: reusing $file"
    return
  fi
  say "bench: generating $file"
  rm -f "$file" "$file.params"
  "$@" -o "$file.tmp" 2>"$file.log" || { cat "$file.log" >&2; die "generator failed"; }
  mv "$file.tmp" "$file"
  printf '%s' "$stamp" >"$file.params"
}

common_flags=(--seed "$seed" --sayings "$sayings")
base=$data/messages-${size_mb}m-s$seed.jdt
small=$data/messages-${small_mb}m-s$seed.jdt
small_tenth=$data/messages-${small_mb}m-tenth-s$seed.jdt
collection=$data/collection-$lines-o$overlap-s$seed.txt
small_collection=$data/collection-$small_lines-o$overlap-s$seed.txt
make_data "$base" "$gen_messages" --size "${size_mb}M" "${common_flags[@]}"
make_data "$small" "$gen_messages" --size "${small_mb}M" "${common_flags[@]}"
make_data "$collection" "$gen_collection" --lines "$lines" --overlap "$overlap" "${common_flags[@]}"
make_data "$small_collection" "$gen_collection" --lines "$small_lines" --overlap "$overlap" \
  "${common_flags[@]}"
base_bytes=$(stat -c %s "$base")
small_bytes=$(stat -c %s "$small")
(( base_bytes < 2147483647 )) || die "the scanner takes files below 2 GiB"

# The run directories. Links keep the name the scanner is given short.
for d in run1 run2 pipe small literal; do mkdir -p "$work/$d"; done
link() { ln -f "$1" "$2" 2>/dev/null || ln -sf "$1" "$2"; }
link "$base" "$work/run1/AREA.JDT"
link "$base" "$work/run2/AREA.JDT"
link "$base" "$work/pipe/AREA.JDT"
link "$small" "$work/small/AREA.JDT"
link "$small" "$work/literal/AREA.JDT"

say "bench: warming the page cache"
cat "$base" "$small" "$collection" "$small_collection" "$scanner" "$literal" >/dev/null

# --- the cases ----------------------------------------------------------------
export TERM=${BENCH_TERM:-xterm}

# measure NAME CMD...: runs CMD, appends its wall time to NAME.times.
measure() {
  local name=$1; shift
  local t0=$EPOCHREALTIME rc=0
  "$@" || rc=$?
  local t1=$EPOCHREALTIME
  (( rc == 0 )) || die "$name: exit code $rc (files in $work)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$res/$name.times"
}

on_pty() {
  LC_ALL=$scan_locale LANG=$scan_locale "$pty_run" --cursor "$cursor_row,1" --capture "$1" -- "${@:2}"
}
# setsid leaves the program without a controlling terminal.
no_tty() { LC_ALL=$scan_locale LANG=$scan_locale setsid -w "$@" </dev/null >/dev/null; }
count_lines() { LC_ALL=C wc -l "$1" >/dev/null; }
pipeline() {
  LC_ALL=C tr '\r' '\n' <"$1" | LC_ALL=C grep -a '^.\?\.\.\.' | LC_ALL=C cut -b1-80 |
    LC_ALL=C awk '!seen[$0]++' >>"$2"
}

case_run1_pty() {
  cd "$work/run1" && rm -f PESQUIN.TXT
  measure run1_pty on_pty "$work/run1/tty.$1" "$scanner" AREA.JDT
  stat -c %s "$work/run1/tty.$1" >>"$res/run1_pty.bytes"
}
case_run1_notty() {
  cd "$work/run1" && rm -f PESQUIN.TXT
  measure run1_notty no_tty "$scanner" AREA.JDT 2>"$work/run1/err.$1"
}
case_run2_pty() {
  cd "$work/run2" && cp "$collection" PESQUIN.TXT
  measure run2_pty on_pty "$work/run2/tty.$1" "$scanner" AREA.JDT
  stat -c %s "$work/run2/tty.$1" >>"$res/run2_pty.bytes"
}
case_run2_notty() {
  cd "$work/run2" && cp "$collection" PESQUIN.TXT
  measure run2_notty no_tty "$scanner" AREA.JDT 2>"$work/run2/err.$1"
}
case_wc() { measure wc count_lines "$base"; }
case_pipe() {
  cd "$work/pipe" && rm -f OUT
  measure pipe pipeline AREA.JDT OUT
}

say "bench: $rounds rounds of cases 1-4 on $((base_bytes >> 20)) MiB"
for ((r = 1; r <= rounds; r++)); do
  for c in run1_pty run1_notty run2_pty run2_notty wc pipe; do "case_$c" "$r"; done
  say "bench:   round $r: $(for c in run1_pty run1_notty run2_pty run2_notty wc pipe; do
    printf '%s %ss  ' "$c" "$(tail -n 1 "$res/$c.times")"; done)"
done

# Case 5: both merges into the small collection, with no terminal.
say "bench: case 5, $rounds rounds of the indexed merge on $((small_bytes >> 20)) MiB"
for ((r = 1; r <= rounds; r++)); do
  cd "$work/small" && cp "$small_collection" PESQUIN.TXT
  measure small_indexed no_tty "$scanner" AREA.JDT 2>"$work/small/err.$r"
done
literal_note=""
literal_cut=0
cd "$work/literal"
for ((r = 1; r <= literal_rounds; r++)); do
  say "bench: case 5, literal merge round $r (limit ${literal_timeout}s)"
  cp "$small_collection" PESQUIN.TXT
  t0=$EPOCHREALTIME rc=0
  no_tty timeout -k 10 "$literal_timeout" "$literal" AREA.JDT 2>"$work/literal/err.$r" || rc=$?
  t1=$EPOCHREALTIME
  if (( rc == 124 || rc == 137 )); then literal_cut=1; break; fi
  (( rc == 0 )) || die "literal merge: exit code $rc"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$res/small_literal.times"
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

if (( literal_cut )); then
  make_data "$small_tenth" "$gen_messages" --size "$((small_mb * 1024 / 10))K" "${common_flags[@]}"
  link "$small_tenth" "$work/literal/TENTH.JDT"
  say "bench: the literal merge passed ${literal_timeout}s; timing it on a tenth of the base"
  cp "$small_collection" PESQUIN.TXT
  t0=$EPOCHREALTIME rc=0
  no_tty timeout -k 10 "$literal_timeout" "$literal" TENTH.JDT 2>"$work/literal/err.tenth" || rc=$?
  t1=$EPOCHREALTIME
  (( rc == 0 )) || die "literal merge on a tenth: exit code $rc"
  full_work=$(merge_work "$small" "$small_collection")
  tenth_work=$(merge_work "$small_tenth" "$small_collection")
  awk -v a="$t0" -v b="$t1" -v f="$full_work" -v t="$tenth_work" \
    'BEGIN { printf "%.6f\n", (b - a) * f / t }' >"$res/small_literal.times"
  literal_note="extrapolated: $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')s on a tenth x bytes reread ($full_work / $tenth_work)"
fi

# Case 6: peak memory.
rss_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
cd "$work/run2" && cp "$collection" PESQUIN.TXT
on_pty "$work/run2/tty.rss" /usr/bin/time -v -o "$res/rss2_pty.txt" "$scanner" AREA.JDT
cp "$collection" PESQUIN.TXT
no_tty /usr/bin/time -v -o "$res/rss2_notty.txt" "$scanner" AREA.JDT 2>/dev/null
cd "$work/run1" && rm -f PESQUIN.TXT
no_tty /usr/bin/time -v -o "$res/rss1_notty.txt" "$scanner" AREA.JDT 2>/dev/null
rss2_pty=$(rss_of "$res/rss2_pty.txt")
rss2_notty=$(rss_of "$res/rss2_notty.txt")
rss1_notty=$(rss_of "$res/rss1_notty.txt")

# --- checks: the scanner against the pipeline ----------------------------------
stored() { LC_ALL=C grep -a -o '[0-9]* TagLines grabados' "$1" | awk '{ print $1 }' | tail -n 1; }
pipe_distinct=$(wc -l <"$work/pipe/OUT")
run1_stored=$(stored "$work/run1/err.1")
run2_stored=$(stored "$work/run2/err.1")
run2_expected=$(LC_ALL=C awk 'NR == FNR { sub(/\r$/, ""); have[$0] = 1; next } !($0 in have) { n++ }
  END { print n + 0 }' "$collection" "$work/pipe/OUT")

# --- the table ------------------------------------------------------------------
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g "$1" | head -n 1; }
maximum() { sort -g "$1" | tail -n 1; }
# shellcheck disable=SC2154  # the med_ and min_ variables are made here
for c in run1_pty run1_notty run2_pty run2_notty wc pipe small_indexed small_literal; do
  declare "med_$c=$(median "$res/$c.times")"
  declare "min_$c=$(minimum "$res/$c.times")"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN { ok = op == "<=" ? v <= t : v >= t; print ok ? "PASS" : "FAIL" }'; }
both() { [[ $1 == PASS && $2 == PASS ]] && echo PASS || echo FAIL; }
row() {  # label rounds name bytes
  local m=med_$3 n=min_$3
  printf ' %-66s %6s %9.3f %9.3f %9.0f\n' "$1" "$2" "${!m}" "${!n}" \
    "$(awk -v b="$4" -v t="${!m}" 'BEGIN { print b / 1048576 / t }')"
}
fmt() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/;ta'; }

r1_wc_pty=$(ratio "$med_run1_pty" "$med_wc");        r1_wc_notty=$(ratio "$med_run1_notty" "$med_wc")
r2_r1_pty=$(ratio "$med_run2_pty" "$med_run1_pty");  r2_r1_notty=$(ratio "$med_run2_notty" "$med_run1_notty")
pipe_r1_pty=$(ratio "$med_pipe" "$med_run1_pty");    pipe_r1_notty=$(ratio "$med_pipe" "$med_run1_notty")
lit_idx=$(ratio "$med_small_literal" "$med_small_indexed")
tty_bytes=$(maximum "$res/run1_pty.bytes")
rss_max=$(( rss2_pty > rss2_notty ? rss2_pty : rss2_notty ))
rss_mib=$(awk -v k="$rss_max" 'BEGIN { printf "%.1f", k / 1024 }')

table=$(
  mib=$((base_bytes >> 20))
  echo "MOVRISKA benchmark, $(date '+%Y-%m-%d %H:%M'), $(nproc) CPUs $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r)"
  echo "data: message base $(fmt "$base_bytes") bytes (lone CR; $(sed -n 's/.*bytes, //p' "$base.log")),"
  echo "      collection $(fmt "$lines") lines, $(fmt "$(stat -c %s "$collection")") bytes, holding $(awk -v f="$overlap" 'BEGIN { printf "%g%%", f * 100 }') of the base's distinct tag lines"
  echo "scanner runs: TERM=$TERM LC_ALL=$scan_locale; pty = own pseudo-terminal 80x25, no tty = setsid, screen as text on stderr;"
  echo "wc and the pipeline run with LC_ALL=C. Times are wall seconds, the page cache warm."
  echo
  printf ' %-66s %6s %9s %9s %9s\n' "case" "rounds" "median s" "min s" "MiB/s"
  row "1  MOVRISKA, $mib MiB base -> empty collection, pty" "$rounds" run1_pty "$base_bytes"
  row "1  MOVRISKA, $mib MiB base -> empty collection, no tty" "$rounds" run1_notty "$base_bytes"
  row "2  MOVRISKA, $mib MiB base -> $(fmt "$lines")-line collection, pty" "$rounds" run2_pty "$base_bytes"
  row "2  MOVRISKA, $mib MiB base -> $(fmt "$lines")-line collection, no tty" "$rounds" run2_notty "$base_bytes"
  row "3  wc -l, $mib MiB base" "$rounds" wc "$base_bytes"
  row "4  tr | grep | cut | awk >> OUT, $mib MiB base" "$rounds" pipe "$base_bytes"
  row "5  MOVRISKA, $((small_bytes >> 20)) MiB -> $(fmt "$small_lines") lines, indexed merge" "$rounds" small_indexed "$small_bytes"
  if (( literal_cut )); then
    row "5  MOVRISKA_LITERAL, same, literal merge (estimate*)" 1 small_literal "$small_bytes"
    echo "    * cut at ${literal_timeout}s; $literal_note"
  else
    row "5  MOVRISKA_LITERAL, same, literal merge" "$literal_rounds" small_literal "$small_bytes"
  fi
  echo " 6  peak RSS of run 2: pty $(awk -v k="$rss2_pty" 'BEGIN { printf "%.1f", k / 1024 }') MiB, no tty $(awk -v k="$rss2_notty" 'BEGIN { printf "%.1f", k / 1024 }') MiB (run 1, no tty: $(awk -v k="$rss1_notty" 'BEGIN { printf "%.1f", k / 1024 }') MiB)"
  echo " 7  bytes the terminal received in run 1: $(fmt "$tty_bytes") (largest of $rounds rounds; run 2: $(fmt "$(maximum "$res/run2_pty.bytes")"))"
  echo
  echo " target                                   measured                      verdict"
  printf ' %-40s pty %-6s no tty %-6s       %s\n' "run 1 <= 3x wc -l" "${r1_wc_pty}x" "${r1_wc_notty}x" \
    "$(both "$(verdict "$r1_wc_pty" "<=" 3)" "$(verdict "$r1_wc_notty" "<=" 3)")"
  printf ' %-40s pty %-6s no tty %-6s       %s\n' "run 2 <= 1.5x run 1" "${r2_r1_pty}x" "${r2_r1_notty}x" \
    "$(both "$(verdict "$r2_r1_pty" "<=" 1.5)" "$(verdict "$r2_r1_notty" "<=" 1.5)")"
  printf ' %-40s pty %-6s no tty %-6s       %s\n' "run 1 >= 3x faster than the pipeline" "${pipe_r1_pty}x" \
    "${pipe_r1_notty}x" "$(both "$(verdict "$pipe_r1_pty" ">=" 3)" "$(verdict "$pipe_r1_notty" ">=" 3)")"
  printf ' %-40s %-30s %s\n' "indexed >= 100x faster than literal (5)" "${lit_idx}x$( ((literal_cut)) && echo ' (estimate)')" \
    "$(verdict "$lit_idx" ">=" 100)"
  printf ' %-40s %-30s %s\n' "peak RSS of run 2 <= 64 MiB" "$rss_mib MiB" "$(verdict "$rss_max" "<=" 65536)"
  printf ' %-40s %-30s %s\n' "terminal bytes of run 1 <= 16 KiB" "$(fmt "$tty_bytes") bytes" \
    "$(verdict "$tty_bytes" "<=" 16384)"
  echo
  echo " check: run 1 stored $(fmt "${run1_stored:-0}") lines, the pipeline found $(fmt "$pipe_distinct") distinct:" \
    "$([[ ${run1_stored:-x} == "$pipe_distinct" ]] && echo same || echo DIFFERENT)"
  echo " check: run 2 stored $(fmt "${run2_stored:-0}") lines, $(fmt "$run2_expected") of those were not in the collection:" \
    "$([[ ${run2_stored:-x} == "$run2_expected" ]] && echo same || echo DIFFERENT)"
)
printf '%s\n' "$table"
printf '%s\n' "$table" >"$bench_dir/last-table.txt"
rm -rf "$bench_dir/last-results"
cp -r "$res" "$bench_dir/last-results"

cd "$bench_dir"
if [[ ${BENCH_KEEP_WORK:-0} != 1 ]]; then rm -rf "$work"; fi
say "bench: table saved in $bench_dir/last-table.txt; data kept in $data"

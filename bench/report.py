#!/usr/bin/env python3
"""The benchmark's table, from the results bench/run.sh leaves in one
directory: a hyperfine export (NAME.rN.json) and a pty_run usage file
(NAME.rN.usage) per case and round, and a file of facts about the data and
the checks ("key value" lines). Prints the cases, the growth curves, a
verdict per target and the checks; with --plots DIR also draws each curve
with gnuplot as DIR/last-CURVE.svg.

    report.py [--plots DIR] RESULTS_DIR

Ratios are medians of the per-round ratios (the rounds run the cases in
turn, so a slow moment hits both sides of one round), or the ratio of the
medians where a case lost rounds. A target set for larger data than the run
had is shown but not judged.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys

MIB = 1 << 20
GIB = 1 << 30
CAP_KIB = 64 * 1024  # peak RSS of every run up to CAP_RECORDS records
CAP_RECORDS = 3_000_000
BYTES_PER_RECORD = 16  # beyond CAP_RECORDS
SMALL_RUN_KIB = 10 * 1024


class Case:
    """The rounds of one case: wall seconds, exit codes, peak RSS."""

    def __init__(self, seconds=(), codes=(), rss_kib=None, captured=None):
        self.seconds, self.codes = list(seconds), list(codes)
        self.rss_kib, self.captured = rss_kib, captured

    def why_not(self, timeout):
        """None when every round ran and ended well, else what happened."""
        if not self.seconds:
            return "not run"
        bad = next((c for c in self.codes if c != 0), 0)
        if bad == 124:
            return f"over {timeout} s"
        return f"exit code {bad}" if bad else None


def load_case(path_stem):
    """Every round of a case, up to the first round missing."""
    case, r = Case(), 1
    while os.path.exists(f"{path_stem}.r{r}.json"):
        try:
            with open(f"{path_stem}.r{r}.json") as f:
                run = json.load(f)["results"][0]
            if len(run["times"]) != len(run["exit_codes"]):
                raise ValueError("times and exit codes differ in number")
        except (ValueError, KeyError, IndexError, TypeError) as e:
            raise ValueError(f"{path_stem}.r{r}.json is not a hyperfine export of one command"
                             f" ({e})") from e
        case.seconds += run["times"]
        # hyperfine writes null for a command that a signal ended.
        case.codes += [-1 if c is None else int(c) for c in run["exit_codes"]]
        usage = {}
        if os.path.exists(f"{path_stem}.r{r}.usage"):
            with open(f"{path_stem}.r{r}.usage") as f:
                usage = dict(line.split(None, 1) for line in f if " " in line)
        if "max_rss_kib" in usage:
            case.rss_kib = max(case.rss_kib or 0, int(usage["max_rss_kib"]))
        if "captured_bytes" in usage:
            case.captured = max(case.captured or 0, int(usage["captured_bytes"]))
        r += 1
    return case


class Value:
    """A measured number, or why there is none."""

    def __init__(self, value=None, why=""):
        self.value, self.why = value, why

    def shown(self, unit="x", digits=2):
        return self.why if self.value is None else f"{self.value:.{digits}f}{unit}"


class Results:
    def __init__(self, directory):
        self.dir = directory
        self.facts = {}
        with open(os.path.join(directory, "facts")) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition(" ")
                self.facts[key] = value
        self.cases = {}

    def fact(self, key):
        return self.facts.get(key, "")

    def num(self, key):
        try:
            return float(self.facts.get(key, "nan"))
        except ValueError:
            return float("nan")

    def items(self, key):
        return self.fact(key).split()

    def case(self, name):
        if name not in self.cases:
            self.cases[name] = load_case(os.path.join(self.dir, name))
        return self.cases[name]

    def why_not(self, name):
        limit = self.fact("literal_timeout" if "literal" in name else "timeout")
        return self.case(name).why_not(limit)

    def median(self, name):
        why = self.why_not(name)
        return Value(why=why) if why else Value(statistics.median(self.case(name).seconds))

    def per_round(self, names, combine, why_prefix=""):
        """combine(*seconds) over the rounds of the cases, median of the
        rounds; over their medians where the cases ran unequal rounds."""
        for n in names:
            if self.why_not(n):
                return Value(why=f"{why_prefix}{n} {self.why_not(n)}")
        rounds = [self.case(n).seconds for n in names]
        if len({len(r) for r in rounds}) == 1:
            return Value(statistics.median(combine(*t) for t in zip(*rounds)))
        return Value(combine(*(statistics.median(r) for r in rounds)))

    def ratio(self, a, b):
        return self.per_round([a, b], lambda x, y: x / y)

    def speedup(self, a, b):
        return self.per_round([a, b], lambda x, y: y / x)

    def ns_per_record(self, name, empty, records):
        return self.per_round([name, empty], lambda x, y: (x - y) / records * 1e9)

    def rss_mib(self, name):
        kib = self.case(name).rss_kib
        return Value(None if kib is None else kib / 1024, "-")


def commas(x):
    return f"{x:,.0f}"


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(l.split(": ", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{os.cpu_count()} CPUs {model}, Linux {platform.release()}"


# --- the cases ------------------------------------------------------------------

def case_rows(r):
    """(label, case, bytes the case reads) for every line of the case table."""
    base, dense, marks, small = (r.num(f"{k}_bytes") for k in ("base", "dense", "marks", "small"))
    mib, dmib, kmib = (commas(b / MIB) for b in (base, dense, marks))
    coll, pipe = f"{commas(r.num('lines'))}-line collection", "tr | grep | cut | awk >> OUT"

    def modes(no, name, what, size):
        return [(f"{no} MOVRISKA, {what}, {shown}", f"{name}_{mode}", size)
                for mode, shown in (("pty", "pty"), ("notty", "no tty"))]

    rows = (modes("1 ", "run1", f"{mib} MiB base -> empty collection", base) +
            modes("2 ", "run2", f"{mib} MiB base -> {coll}", base) +
            [(f"3  wc -l, {mib} MiB base", "wc", base),
             (f"4  {pipe}, {mib} MiB base", "pipe", base),
             (f"5  MOVRISKA, {commas(small / MIB)} MiB -> {commas(r.num('small_lines'))} lines, "
              "indexed merge", "small_indexed", small),
             ("5  MOVRISKA_LITERAL, same, literal merge", "small_literal", small)] +
            modes("8 ", "dense", f"{dmib} MiB dense base -> empty collection", dense) +
            [(f"8  wc -l, {dmib} MiB dense base", "dense_wc", dense),
             (f"8  read floor (dd, 256 KiB buffer), {dmib} MiB dense base", "dense_floor", dense),
             (f"8  {pipe}, {dmib} MiB dense base", "dense_pipe", dense)])
    rows += [(f"9  MOVRISKA, dense base -> {commas(float(n))}-record collection, no tty",
              f"dense_{n}", dense) for n in r.items("curve_records")]
    rows += [(f"10 MOVRIPEL, {commas(r.num('files'))} files -> {to}, no tty", f"batch_{name}",
              r.num("batch_bytes")) for name, to in (("empty", "empty collection"), ("full", coll))]
    rows += [(f"11 MOVRISKA, {kmib} MiB base, {what}, no tty", f"marks_{m}", marks)
             for m, what in [("0", "without marks -> empty")] +
             [(m, f"a mark every {m} bytes") for m in r.items("marks_every")]]
    rows += [(f"12 MOVRISKA, {commas(float(b) / MIB)} MiB base, {commas(float(n))} tag lines all "
              "new -> empty, no tty", f"adds_{n}", float(b))
             for n, b in list(zip(r.items("distinct"), r.items("distinct_bytes")))[-1:]]
    rows += [(f"13 MOVRISKA, one small file ({commas(r.num('one_bytes'))} bytes) -> empty, no tty",
              "one_small", r.num("one_bytes"))]
    return rows


def print_cases(r):
    print(f" {'case':<74} {'rounds':>6} {'median s':>9} {'min s':>9} {'MiB/s':>7} {'RSS MiB':>8}")
    for label, name, size in case_rows(r):
        c, t = r.case(name), r.median(name)
        rate = f"{size / MIB / t.value:.0f}" if t.value and size >= MIB else "-"
        timing = f"{t.value:9.3f} {min(c.seconds):9.3f}" if t.value is not None else f"{t.why:>19}"
        print(f" {label:<74} {len(c.seconds):>6} {timing} {rate:>7} "
              f"{r.rss_mib(name).shown('', 1):>8}")
    print(f" 6  peak RSS of run 2: pty {r.rss_mib('run2_pty').shown(' MiB', 1)}, "
          f"no tty {r.rss_mib('run2_notty').shown(' MiB', 1)}")
    captured = r.case("run1_pty").captured
    print(f" 7  bytes the terminal received in run 1: "
          f"{'-' if captured is None else commas(captured)} (largest of the rounds)")


# --- the growth curves ----------------------------------------------------------

def curves(r):
    """Each curve: title, x label, and per point (x, scan case, wc case,
    floor case)."""
    own = lambda x, scan: (x, scan, f"{scan}_wc", f"{scan}_floor")
    return {
        "size": ("file size: an ordinary base, no collection", "MiB",
                 [own(float(b) / MIB, f"size_{s}")
                  for s, b in zip(r.items("sizes"), r.items("size_bytes"))]),
        "distinct": ("distinct lines: message bases of all-new tag lines", "tag lines",
                     [own(float(n), f"adds_{n}") for n in r.items("distinct")]),
        "records": ("collection records: the dense base into N records", "records",
                    [(0.0, "dense_notty", "dense_wc", "dense_floor")] +
                    [(float(n), f"dense_{n}", "dense_wc", "dense_floor")
                     for n in r.items("curve_records")]),
        "marks": ("end-of-file marks: marks per MiB of the marked base", "marks per MiB",
                  [(0.0, "marks_0", "marks_wc", "marks_floor")] +
                  [(MIB / float(m), f"marks_{m}", "marks_wc", "marks_floor")
                   for m in r.items("marks_every")]),
    }


def print_curves(r):
    for key, (title, xlabel, points) in curves(r).items():
        print(f"\n growth, {title}")
        print(f" {xlabel:>14} {'median s':>9} {'x wc -l':>8} {'x floor':>8} {'extra':>12} "
              f"{'RSS MiB':>8}")
        first = points[0]
        for x, scan, wc, floor in points:
            extra = "-"
            if key == "records" and x > 0:
                extra = r.ns_per_record(scan, first[1], x).shown(" ns/rec", 1)
            elif key == "marks" and x > 0:
                extra = r.ratio(scan, first[1]).shown("x none")
            elif key == "distinct":
                extra = r.per_round([scan], lambda t: t / x * 1e9).shown(" ns/line", 0)
            print(f" {commas(x):>14} {r.median(scan).shown('', 3):>9} "
                  f"{r.ratio(scan, wc).shown(''):>8} {r.ratio(scan, floor).shown(''):>8} "
                  f"{extra:>12} {r.rss_mib(scan).shown('', 1):>8}")


def plot(r, out_dir):
    """Each curve as DIR/last-CURVE.svg: seconds of the scan, wc -l and the
    read floor against the work, the scan's peak RSS on the right axis."""
    drawn = []
    for key, (title, xlabel, points) in curves(r).items():
        if all(r.median(scan).value is None for _, scan, _, _ in points):
            continue
        data = os.path.join(out_dir, f"last-{key}.dat")
        with open(data, "w") as f:
            for x, scan, wc, floor in points:
                cells = [r.median(scan), r.median(wc), r.median(floor), r.rss_mib(scan)]
                # Counts of lines and records are drawn in millions.
                x_drawn = x / 1e6 if key in ("distinct", "records") else x
                f.write(" ".join([f"{x_drawn:g}"] + ["?" if c.value is None else f"{c.value:g}"
                                                     for c in cells]) + "\n")
        svg = os.path.join(out_dir, f"last-{key}.svg")
        log = "set logscale x 2\n" if key == "size" else ""
        if key in ("distinct", "records"):
            xlabel += ", millions"
        script = f"""set terminal svg size 800,480 dynamic
set output '{svg}'
set datafile missing '?'
set title '{title}'
set xlabel '{xlabel}'
set ylabel 'seconds'
set y2label 'peak RSS, MiB'
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set key top left
{log}plot '{data}' using 1:2 with linespoints pt 7 ps 0.5 title 'MOVRISKA', \\
     '' using 1:3 with lines title 'wc -l', \\
     '' using 1:4 with lines title 'read floor', \\
     '' using 1:5 axes x1y2 with linespoints pt 6 ps 0.5 title 'MOVRISKA peak RSS'
"""
        done = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
        if done.returncode != 0:
            print(f"report: gnuplot failed on {key}: {done.stderr.strip()}", file=sys.stderr)
        else:
            drawn.append(svg)
    return drawn


# --- the targets ----------------------------------------------------------------

def both_modes(measure, a, b, worse):
    """A target met on a pty and with no tty: measure(a, b) in each mode ({}
    in a name is the mode), the worse of the two, shown with both."""
    pty, notty = (measure(a.format(mode), b.format(mode)) for mode in ("pty", "notty"))
    shown = f"pty {pty.shown()}  no tty {notty.shown()}"
    if pty.value is None or notty.value is None:
        return Value(None, shown), shown
    return Value(worse(pty.value, notty.value)), shown


def targets(r):
    """(target, measure, shown, passes, judged): judged is False when the
    run's data was smaller than the data the target is set for."""
    out = []

    def add(text, measure, passes, judged=True, shown=None):
        ok = measure.value is not None and passes(measure.value)
        out.append((text, shown or measure.shown(), ok, judged))

    full_base = r.num("base_bytes") >= GIB
    full_dense = r.num("dense_bytes") >= GIB
    at_most = lambda limit: lambda v: v <= limit
    at_least = lambda limit: lambda v: v >= limit

    m, s = both_modes(r.ratio, "run1_{}", "wc", max)
    add("run 1 <= 3x wc -l", m, at_most(3), full_base, s)
    m, s = both_modes(r.ratio, "run2_{}", "run1_{}", max)
    add("run 2 <= 1.5x run 1", m, at_most(1.5), full_base and r.num("lines") >= 1e6, s)
    m, s = both_modes(r.speedup, "run1_{}", "pipe", min)
    add("run 1 >= 3x faster than the pipeline", m, at_least(3), full_base, s)
    m, s = r.speedup("small_indexed", "small_literal"), None
    idx = r.median("small_indexed")
    if r.case("small_literal").codes[:1] == [124] and idx.value:
        # Cut at its limit, the literal merge took at least that long.
        m = Value(r.num("literal_timeout") / idx.value)
        s = f"{m.shown()} or more (cut)"
    add("indexed >= 100x faster than literal (5)", m, at_least(100),
        r.num("small_lines") >= 20000, s)
    rss = [r.case(n).rss_kib for n in ("run2_pty", "run2_notty")]
    m = Value(None if None in rss else max(rss) / 1024, "-")
    add("peak RSS of run 2 <= 64 MiB", m, at_most(CAP_KIB / 1024), shown=m.shown(" MiB", 1))
    captured = r.case("run1_pty").captured
    add("terminal bytes of run 1 <= 16 KiB", Value(captured, "-"), at_most(16384),
        shown="-" if captured is None else f"{commas(captured)} bytes")

    m, s = both_modes(r.ratio, "dense_{}", "dense_wc", max)
    add("dense base (8) <= 1.1x wc -l", m, at_most(1.1), full_dense, s)
    m, s = both_modes(r.speedup, "dense_{}", "dense_pipe", min)
    add("dense base (8): the pipeline >= 5x the scan", m, at_least(5), full_dense, s)
    for n in r.items("curve_records"):
        m = r.ns_per_record(f"dense_{n}", "dense_notty", float(n))
        add(f"into {commas(float(n))} records (9): <= 50 ns/record more", m, at_most(50),
            full_dense and float(n) >= 1e6, m.shown(" ns", 1))
    files = r.num("files")
    m = r.ratio("batch_full", "batch_empty")
    full, empty = r.median("batch_full"), r.median("batch_empty")
    shown = m.shown() if m.value is None else (
        f"{full.value / files * 1000:.2f} ms vs {empty.value / files * 1000:.2f} ms: {m.shown()}")
    add(f"launcher (10): per child into {commas(r.num('lines'))} <= 2.5x into empty", m,
        at_most(2.5), r.num("lines") >= 1e6 and files >= 200, shown)
    marks = r.items("marks_every")
    if marks:
        densest = min(marks, key=float)
        add(f"a mark every {densest} bytes (11) <= 1.5x none",
            r.ratio(f"marks_{densest}", "marks_0"), at_most(1.5),
            r.num("marks_bytes") >= 256 * MIB)
    distinct = r.items("distinct")
    if distinct:
        # Against wc -l on the same message base.
        n = distinct[-1]
        m, t = r.ratio(f"adds_{n}", f"adds_{n}_wc"), r.median(f"adds_{n}")
        shown = m.shown() if m.value is None else f"{m.shown()} ({t.value:.2f} s)"
        add(f"a base of {commas(float(n))} all-new tag lines (12) <= 10x wc -l on it", m,
            at_most(10), float(n) >= 4e6, shown)
    add_memory_targets(r, add)
    return out


def add_memory_targets(r, add):
    """Peak RSS: under the cap up to CAP_RECORDS records in the collection,
    BYTES_PER_RECORD more for each record beyond, and a small run small."""
    runs = [("run1_pty", 0), ("run1_notty", 0), ("run2_pty", r.num("lines")),
            ("run2_notty", r.num("lines")), ("small_indexed", r.num("small_lines")),
            ("dense_pty", 0), ("dense_notty", 0), ("batch_empty", 0),
            ("batch_full", r.num("lines")), ("marks_0", 0), ("one_small", 0)]
    runs += [(f"marks_{m}", 0) for m in r.items("marks_every")]
    runs += [(f"dense_{n}", float(n)) for n in r.items("curve_records")]
    runs += [(f"adds_{n}", float(n)) for n in r.items("distinct")]
    runs += [(f"size_{s}", 0) for s in r.items("sizes")]
    small = [name for name, n in runs if n <= CAP_RECORDS]
    unfinished = [name for name in small if r.why_not(name) or r.case(name).rss_kib is None]
    if unfinished:
        add("peak RSS <= 64 MiB, every case up to 3M records", Value(),
            lambda v: False, shown="unfinished: " + " ".join(unfinished))
    else:
        worst = max(small, key=lambda name: r.case(name).rss_kib)
        add("peak RSS <= 64 MiB, every case up to 3M records", r.rss_mib(worst),
            lambda v: v <= CAP_KIB / 1024, shown=f"{r.rss_mib(worst).shown(' MiB', 1)} ({worst})")
    for name, n in runs:
        if n <= CAP_RECORDS:
            continue
        limit = CAP_KIB / 1024 + (n - CAP_RECORDS) * BYTES_PER_RECORD / MIB
        m, why = r.rss_mib(name), r.why_not(name)
        shown = why or m.shown(" MiB", 1) + ("" if m.value is None else
                                            f" ({m.value * MIB / n:.1f} B/record)")
        add(f"peak RSS of {name} <= {limit:.1f} MiB (16 B/record over 3M)", m,
            lambda v, limit=limit: v <= limit and not why, shown=shown)
    add("peak RSS of one small file (13) < 10 MiB", r.rss_mib("one_small"),
        lambda v: v < SMALL_RUN_KIB / 1024 and not r.why_not("one_small"),
        shown=r.rss_mib("one_small").shown(" MiB", 1))


def print_targets(r):
    rows = targets(r)
    print(f"\n {'target':<64} {'measured':<36} verdict")
    for text, shown, ok, judged in rows:
        verdict = ("PASS" if ok else "FAIL") if judged else "not judged"
        print(f" {text:<64} {shown:<36} {verdict}")
    judged = [ok for _, _, ok, j in rows if j]
    print(f" {sum(judged)} of {len(judged)} judged targets met")
    if len(judged) < len(rows):
        print(f" {len(rows) - len(judged)} targets not judged: they are set for larger data than "
              "this run had\n (a quick run); their measures show the trend, not the verdict.")
    return rows


# --- the checks -----------------------------------------------------------------

def check_rows(r):
    """(what was counted, the facts with the programs' counts, the facts
    with what the data holds): the counts must be the same, item by item."""
    return [
        ("run 1 stored; the pipeline found distinct", "run1_stored", "pipe_distinct"),
        ("run 2 stored; of those, not in the collection", "run2_stored", "run2_expected"),
        ("the dense run stored; the pipeline found distinct", "dense_stored", "dense_distinct"),
        ("into each collection size the dense run stored; expected", "curve_stored",
         "curve_expected"),
        ("the distinct-line runs stored; lines in their bases", "distinct_stored", "distinct"),
        ("at each file size the scan stored; the pipeline found", "size_stored",
         "size_expected"),
    ]


def check(got, expected):
    """same, DIFFERENT, or NO COUNT where a run left none. One expected
    count stands for every item."""
    if not got or "-" in got:
        return "NO COUNT"
    expected = expected * len(got) if len(expected) == 1 else expected
    return "same" if got == expected else "DIFFERENT"


def print_checks(r):
    print()
    for text, got, expected in check_rows(r):
        print(f" check: {text}: {r.fact(got)}; {r.fact(expected)}: "
              f"{check(r.items(got), r.items(expected))}")
    print(f" check: the collections of the marked bases are those of the unmarked one: "
          f"{r.fact('marks_same')}")


def main(argv):
    parser = argparse.ArgumentParser(description="The benchmark's table.")
    parser.add_argument("--plots", metavar="DIR", help="draw the growth curves into DIR")
    parser.add_argument("results", metavar="RESULTS_DIR")
    args = parser.parse_args(argv)
    try:
        r = Results(args.results)
        print(f"MOVRISKA benchmark, {r.fact('date')}, {machine()}, load "
              f"{r.fact('load_start')} at the start, {r.fact('load_end')} at the end")
        print(f"data: message base {commas(r.num('base_bytes'))} bytes ({r.fact('base_log')}),\n"
              f"      collection {commas(r.num('lines'))} records, "
              f"{commas(r.num('collection_bytes'))} bytes, holding "
              f"{r.num('overlap') * 100:g}% of the base's distinct tag lines;\n"
              f"      dense base {commas(r.num('dense_bytes'))} bytes ({r.fact('dense_log')})")
        print(f"runs: TERM={r.fact('term')} LC_ALL={r.fact('locale')}; pty = own pseudo-terminal "
              f"80x25, no tty = new session, screen\n as text on stderr. Wall seconds "
              f"(hyperfine), page cache warm, {r.fact('rounds')} rounds; peak RSS from wait4, "
              f"largest\n of the rounds. A run is cut after {r.fact('timeout')} s (the literal "
              f"merge after {r.fact('literal_timeout')} s).\n")
        print_cases(r)
        print_curves(r)
        if args.plots and shutil.which("gnuplot"):
            drawn = plot(r, args.plots)
            print("\n plots: " + ", ".join(os.path.basename(p) for p in drawn))
        elif args.plots:
            print("\n plots: not drawn, gnuplot is missing (scripts/setup installs it)")
        print_targets(r)
        print_checks(r)
    except (OSError, ValueError, KeyError, IndexError) as e:
        print(f"report: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

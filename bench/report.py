#!/usr/bin/env python3
"""The benchmark's table, from the results bench/run.sh leaves in one
directory: a hyperfine export (NAME.rN.json) and a pty_run usage file
(NAME.rN.usage) per case and round, and the facts about the data and the
checks ("key value" lines). Prints the cases, the growth curves, the scan
with each skip code, a verdict per target with its peers beside it (the
pipeline, tag_peer, the read floors) and the checks; with --plots DIR also
draws each curve with gnuplot as DIR/last-CURVE.svg.

    report.py [--plots DIR] RESULTS_DIR

Ratios are medians of the per-round ratios (the rounds run the cases in
turn, so a slow moment hits both sides of one round), or the ratio of the
medians where a case lost rounds. A target set for larger data than the run
had is shown but not judged.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

MIB, GIB = 1 << 20, 1 << 30
CAP_MIB, CAP_RECORDS = 64, 3_000_000  # peak RSS of every run up to CAP_RECORDS records
SMALL_RUN_MIB = 10
# Peak RSS (the largest of the rounds) no worse than on the build these
# targets were set on: the dense base's run (11.1-11.5 MiB there), the base
# of 4M new lines (61.3-62.2 MiB, 16 B a line, and once in 15 rounds 65.9
# MiB, a read-ahead buffer more) and each record of a collection beyond the
# dense run's own (11.5-12.7 B at 1M-16M records).
DENSE_MIB, ADDS_4M_MIB, EXTRA_BYTES_PER_RECORD = 12, 66, 13


class Value:
    """A measured number, or why there is none."""

    def __init__(self, value=None, why=""):
        self.value, self.why = value, why

    def shown(self, unit="x", digits=2):
        return self.why if self.value is None else f"{self.value:.{digits}f}{unit}"


class Case:
    """The rounds of one case, up to the first round missing: wall seconds,
    exit codes (-1 where a signal ended the run), the largest peak RSS and
    terminal bytes."""

    def __init__(self, stem):
        self.seconds, self.codes, self.rss_kib, self.captured = [], [], None, None
        r = 1
        while os.path.exists(f"{stem}.r{r}.json"):
            try:
                with open(f"{stem}.r{r}.json") as f:
                    run = json.load(f)["results"][0]
                if len(run["times"]) != len(run["exit_codes"]):
                    raise ValueError("times and exit codes differ in number")
            except (ValueError, KeyError, IndexError, TypeError) as e:
                raise ValueError(f"{stem}.r{r}.json is not a hyperfine export of one command"
                                 f" ({e})") from e
            self.seconds += run["times"]
            self.codes += [-1 if c is None else int(c) for c in run["exit_codes"]]
            usage = {}
            if os.path.exists(f"{stem}.r{r}.usage"):
                with open(f"{stem}.r{r}.usage") as f:
                    usage = dict(line.split(None, 1) for line in f if " " in line)
            for key, attr in (("max_rss_kib", "rss_kib"), ("captured_bytes", "captured")):
                if key in usage:
                    setattr(self, attr, max(getattr(self, attr) or 0, int(usage[key])))
            r += 1


class Results:
    def __init__(self, directory):
        self.dir, self.cases = directory, {}
        with open(os.path.join(directory, "facts")) as f:
            self.facts = dict(line.rstrip("\n").partition(" ")[::2] for line in f)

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
            self.cases[name] = Case(os.path.join(self.dir, name))
        return self.cases[name]

    def why_not(self, name):
        """None when every round ran and ended well, else what happened."""
        c = self.case(name)
        bad = next((code for code in c.codes if code != 0), 0)
        if not c.seconds:
            return "not run"
        if bad == 124:
            return f"over {self.fact('literal_timeout' if 'literal' in name else 'timeout')} s"
        return f"exit code {bad}" if bad else None

    def median(self, name):
        why = self.why_not(name)
        return Value(why=why) if why else Value(statistics.median(self.case(name).seconds))

    def per_round(self, names, combine):
        """combine(*seconds) over the rounds of the cases, median of the
        rounds; over their medians where the cases ran unequal rounds."""
        for n in names:
            if self.why_not(n):
                return Value(why=f"{n} {self.why_not(n)}")
        rounds = [self.case(n).seconds for n in names]
        if len({len(r) for r in rounds}) == 1:
            return Value(statistics.median(combine(*t) for t in zip(*rounds)))
        return Value(combine(*(statistics.median(r) for r in rounds)))

    def ratio(self, a, b):
        return self.per_round([a, b], lambda x, y: x / y)

    def speedup(self, a, b):
        return self.per_round([a, b], lambda x, y: y / x)

    def rss_mib(self, name):
        kib = self.case(name).rss_kib
        return Value(None if kib is None else kib / 1024, "-")


class Was(Results):
    """The same results read as the baseline's (BENCH_BASELINE): a case the
    baseline's programs ran too, as was_NAME, is that run; any other (wc -l,
    the floors, the peers) is the one both share."""

    def __init__(self, results):
        self.dir, self.facts, self.cases = results.dir, results.facts, {}

    def case(self, name):
        was = f"was_{name}"
        if os.path.exists(os.path.join(self.dir, f"{was}.r1.json")):
            name = was
        return super().case(name)


def commas(x):
    return f"{float(x):,.0f}"


def case_rows(r):
    """(label, case, bytes the case reads) for every line of the case table."""
    base, dense, marks, small = (r.num(f"{k}_bytes") for k in ("base", "dense", "marks", "small"))
    mib, dmib = commas(base / MIB), commas(dense / MIB)
    coll, pipe = f"{commas(r.num('lines'))}-line collection", "tr | grep | cut | awk >> OUT"
    rows = [(f"{no} MOVRISKA, {what}, {shown}", f"{name}_{mode}", size)
            for no, name, what, size in
            (("1 ", "run1", f"{mib} MiB base -> empty collection", base),
             ("2 ", "run2", f"{mib} MiB base -> {coll}", base))
            for mode, shown in (("pty", "pty"), ("notty", "no tty"))]
    rows += [(f"3  wc -l, {mib} MiB base", "wc", base),
             (f"4  {pipe}, {mib} MiB base", "pipe", base),
             (f"5  MOVRISKA, {commas(small / MIB)} MiB -> {commas(r.num('small_lines'))} lines, "
              "indexed merge", "small_indexed", small),
             ("5  MOVRISKA_LITERAL, same, literal merge", "small_literal", small)]
    rows += [(f"8  MOVRISKA, {dmib} MiB dense base -> empty collection, {shown}", f"dense_{mode}",
              dense) for mode, shown in (("pty", "pty"), ("notty", "no tty"))]
    rows += [(f"8  {what}, {dmib} MiB dense base", f"dense_{name}", dense) for name, what in
             (("wc", "wc -l"), ("floor", "read floor (dd, 256 KiB buffer)"), ("read", READ),
              ("pread4", PREAD4), ("pipe", pipe), ("peer", PEER + " -> empty"))]
    for n, b in zip(r.items("curve_records"), r.items("records_bytes") or
                    ["nan"] * len(r.items("curve_records"))):
        rows += [(f"9  MOVRISKA, dense base -> {commas(n)}-record collection, no tty",
                  f"dense_{n}", dense),
                 (f"9  {PEER}, same", f"dense_{n}_peer", dense),
                 (f"9  {READ}, the {commas(n)}-record collection alone", f"records_{n}_read",
                  float(b))]
    files = commas(r.num("files"))
    rows += [(f"10 MOVRIPEL, {files} files -> {to}, no tty", f"batch_{name}",
              r.num("batch_bytes")) for name, to in (("empty", "empty collection"), ("full", coll))]
    rows += [(f"10 {PEER} on each of the {files} files -> {to}", f"batch_peer_{name}",
              r.num("batch_bytes")) for name, to in (("empty", "empty collection"), ("full", coll))]
    rows += [(f"10 4-thread pread of {what}, {files} times", f"batch_read_{name}",
              r.num("batch_bytes"))
             for name, what in (("empty", "an empty collection"), ("full", f"the {coll}"))]
    rows += [(f"11 MOVRISKA, {commas(marks / MIB)} MiB base, {what}, no tty", f"marks_{m}", marks)
             for m, what in [("0", "without marks -> empty")] +
             [(m, f"a mark every {m} bytes") for m in r.items("marks_every")]]
    for n, b in list(zip(r.items("distinct"), r.items("distinct_bytes")))[-1:]:
        b = float(b)
        rows += [(f"12 MOVRISKA, {commas(b / MIB)} MiB base, {commas(n)} tag lines all new -> "
                  "empty, no tty", f"adds_{n}", b)]
        rows += [(f"12 {what}, same base", f"adds_{n}_{name}", b) for name, what in
                 (("wc", "wc -l"), ("read", READ), ("pread4", PREAD4),
                  ("readwrite", f"{READ}, then {commas(r.num('adds_written'))} bytes written"),
                  ("pipe", pipe), ("peer", PEER + " -> empty"))]
    rows += [(f"13 MOVRISKA, one small file ({commas(r.num('one_bytes'))} bytes) -> empty, "
              "no tty", "one_small", r.num("one_bytes"))]
    return rows + [(f"14 skip_choice {code}, {on}", f"skip_{kind}_{code}", size)
                   for kind, on, size in (("dense", f"{dmib} MiB dense base", dense),
                                          ("base", f"{mib} MiB base", base))
                   for code in r.items("skip_codes")]


READ, PREAD4, PEER = "read() loop, 1 MiB buffer", "4 threads' pread, 4 MiB parts", "tag_peer"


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


def curves(r):
    """Each curve: key -> (title, x label, what x is drawn divided by, the
    extra column, [(x, scan case, wc case, floor case)]). The extra column
    is extra(r, x, scan case, the first point's scan case) or None."""
    own = lambda x, scan: (float(x), scan, f"{scan}_wc", f"{scan}_floor")
    zero = lambda kind: [(0.0, f"{kind}_0" if kind == "marks" else "dense_notty", f"{kind}_wc",
                          f"{kind}_floor")]
    return {
        "size": ("file size: an ordinary base, no collection", "MiB", 1, None,
                 [own(float(b) / MIB, f"size_{s}")
                  for s, b in zip(r.items("sizes"), r.items("size_bytes"))]),
        "distinct": ("distinct lines: message bases of all-new tag lines", "tag lines", 1e6,
                     lambda x, scan, first: r.per_round([scan], lambda t: t / x * 1e9)
                     .shown(" ns/line", 0),
                     [own(n, f"adds_{n}") for n in r.items("distinct")]),
        "records": ("collection records: the dense base into N records", "records", 1e6,
                    lambda x, scan, first: x and r.per_round(
                        [scan, first], lambda a, b: (a - b) / x * 1e9).shown(" ns/rec", 1),
                    zero("dense") + [(float(n), f"dense_{n}", "dense_wc", "dense_floor")
                                     for n in r.items("curve_records")]),
        "marks": ("end-of-file marks: marks per MiB of the marked base", "marks per MiB", 1,
                  lambda x, scan, first: x and r.ratio(scan, first).shown("x none"),
                  zero("marks") + [(MIB / float(m), f"marks_{m}", "marks_wc", "marks_floor")
                                   for m in r.items("marks_every")]),
    }


def print_curves(r):
    for title, xlabel, _, extra, points in curves(r).values():
        print(f"\n growth, {title}")
        print(f" {xlabel:>14} {'median s':>9} {'x wc -l':>8} {'x floor':>8} {'extra':>12} "
              f"{'RSS MiB':>8}")
        for x, scan, wc, floor in points:
            shown = (extra and extra(x, scan, points[0][1])) or "-"
            print(f" {commas(x):>14} {r.median(scan).shown('', 3):>9} "
                  f"{r.ratio(scan, wc).shown(''):>8} {r.ratio(scan, floor).shown(''):>8} "
                  f"{shown:>12} {r.rss_mib(scan).shown('', 1):>8}")


GNUPLOT = """set terminal svg size 800,480 dynamic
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


def plot(r, out_dir):
    """Each curve as DIR/last-CURVE.svg: seconds of the scan, wc -l and the
    read floor against the work, the scan's peak RSS on the right axis."""
    drawn = []
    for key, (title, xlabel, scale, _, points) in curves(r).items():
        if all(r.median(scan).value is None for _, scan, _, _ in points):
            continue
        data, svg = (os.path.join(out_dir, f"last-{key}.{ext}") for ext in ("dat", "svg"))
        with open(data, "w") as f:
            for x, scan, wc, floor in points:
                cells = [r.median(scan), r.median(wc), r.median(floor), r.rss_mib(scan)]
                f.write(" ".join([f"{x / scale:g}"] + ["?" if c.value is None else f"{c.value:g}"
                                                       for c in cells]) + "\n")
        script = GNUPLOT.format(svg=svg, title=title, data=data,
                                xlabel=xlabel + (", millions" if scale != 1 else ""),
                                log="set logscale x 2\n" if key == "size" else "")
        done = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
        if done.returncode != 0:
            print(f"report: gnuplot failed on {key}: {done.stderr.strip()}", file=sys.stderr)
        else:
            drawn.append(svg)
    return drawn


def targets(r):
    """(target, measured, passes, judged, beside) per target: judged is False
    when the run's data was smaller than the data the target is set for."""
    return [(text, shown, value.value is not None and passes(value.value), judged,
             rest[0] if rest else "")
            for text, (value, shown), passes, judged, *rest in target_rows(r)]


def measures(r):
    """The measured number of each target, in the order of targets(); None
    where there is none."""
    return [value.value for _, (value, _), *_ in target_rows(r)]


def target_rows(r):
    """(target, (Value, shown), passes, judged[, beside]) per target."""
    full_base, full_dense = r.num("base_bytes") >= GIB, r.num("dense_bytes") >= GIB
    big_collection = r.num("lines") >= 1e6
    at_least = lambda limit: lambda v: v >= limit

    def both(measure, a, b, worse):
        """Met on a pty and with no tty: the worse mode decides, both are shown."""
        pty, notty = (measure(a.format(mode), b.format(mode)) for mode in ("pty", "notty"))
        both_ran = pty.value is not None and notty.value is not None
        return (Value(worse(pty.value, notty.value) if both_ran else None),
                f"pty {pty.shown()}  no tty {notty.shown()}")

    def plain(value, unit="x", digits=2, extra=""):
        return value, value.shown(unit, digits) + ("" if value.value is None else extra)

    def literal():
        m, idx = r.speedup("small_indexed", "small_literal"), r.median("small_indexed")
        if r.case("small_literal").codes[:1] == [124] and idx.value:
            # Cut at its limit, the literal merge took at least that long.
            m = Value(r.num("literal_timeout") / idx.value)
            return m, f"{m.shown()} or more (cut)"
        return plain(m)

    def launcher():
        m, full, empty = (r.ratio("batch_full", "batch_empty"), r.median("batch_full"),
                          r.median("batch_empty"))
        per = lambda t: f"{t.value / r.num('files') * 1000:.2f} ms"
        return m, m.shown() if m.value is None else f"{per(full)} vs {per(empty)}: {m.shown()}"

    rss = [r.case(n).rss_kib for n in ("run2_pty", "run2_notty")]
    captured = r.case("run1_pty").captured
    rows = [
        ("run 1 <= 3x wc -l", both(r.ratio, "run1_{}", "wc", max), at_most(3), full_base),
        ("run 2 <= 1.5x run 1", both(r.ratio, "run2_{}", "run1_{}", max), at_most(1.5),
         full_base and big_collection),
        ("run 1 >= 3x faster than the pipeline", both(r.speedup, "run1_{}", "pipe", min),
         at_least(3), full_base),
        ("indexed >= 100x faster than literal (5)", literal(), at_least(100),
         r.num("small_lines") >= 20000),
        ("peak RSS of run 2 <= 64 MiB",
         plain(Value(None if None in rss else max(rss) / 1024, "-"), " MiB", 1),
         at_most(CAP_MIB), True),
        ("terminal bytes of run 1 <= 16 KiB",
         (Value(captured, "-"), "-" if captured is None else f"{commas(captured)} bytes"),
         at_most(16384), True),
        ("dense base (8) <= 0.8x wc -l", both(r.ratio, "dense_{}", "dense_wc", max),
         at_most(0.8), full_dense, peers(r, "dense_wc", "dense", ("pipe", "peer", "floor", "read",
                                                                   "pread4"))),
        ("dense base (8): the pipeline >= 5x the scan",
         both(r.speedup, "dense_{}", "dense_pipe", min), at_least(5), full_dense),
    ]
    per_record = lambda n, a, b: r.per_round([a, b], lambda x, y: (x - y) / n * 1e9)
    rows += [(f"into {commas(n)} records (9): <= 12 ns/record more",
              plain(per_record(float(n), f"dense_{n}", "dense_notty"), " ns", 1),
              at_most(12), full_dense and float(n) >= 1e6,
              f"peer {per_record(float(n), f'dense_{n}_peer', 'dense_peer').shown(' ns', 1)}, "
              f"reading the collection "
              f"{r.per_round([f'records_{n}_read'], lambda t: t / float(n) * 1e9).shown(' ns', 1)}")
             for n in r.items("curve_records")]
    batch = lambda *names: r.per_round(list(names), lambda full, empty: full / empty)
    rows.append((f"launcher (10): per child into {commas(r.num('lines'))} <= 1.5x into empty",
                 launcher(), at_most(1.5), big_collection and r.num("files") >= 200,
                 f"peer {batch('batch_peer_full', 'batch_peer_empty').shown()}, into empty + "
                 "a 4-thread pread of the collection " + r.per_round(
                     ["batch_empty", "batch_read_full", "batch_read_empty"],
                     lambda empty, full, none: (empty + full - none) / empty).shown()))
    rows += [(f"a mark every {m} bytes (11) <= 1.5x none", plain(r.ratio(f"marks_{m}", "marks_0")),
              at_most(1.5), r.num("marks_bytes") >= 256 * MIB)
             for m in sorted(r.items("marks_every"), key=float)[:1]]
    # The cost of a new line, from 250,000 on; the pipeline runs on the
    # largest base only.
    per_line = lambda name, n: r.per_round([name], lambda t: t / float(n) * 1e9).shown(" ns", 0)
    largest = r.items("distinct")[-1:]
    rows += [(f"a new tag line, {commas(n)} all new (12): <= 80 ns per line",
              plain(r.per_round([f"adds_{n}"], lambda t, n=float(n): t / n * 1e9), " ns", 0),
              at_most(80), float(n) >= 250000, f"peer {per_line(f'adds_{n}_peer', n)}" +
              (f", pipeline {per_line(f'adds_{n}_pipe', n)}" if [n] == largest else ""))
             for n in r.items("distinct")]
    # Against wc -l on the same message base.
    rows += [(f"a base of {commas(n)} all-new tag lines (12) <= 4x wc -l on it",
              plain(r.ratio(f"adds_{n}", f"adds_{n}_wc"),
                    extra=f" ({r.median(f'adds_{n}').value or 0:.2f} s)"),
              at_most(4), float(n) >= 4e6,
              peers(r, f"adds_{n}_wc", f"adds_{n}", ("pipe", "peer", "read", "pread4",
                                                    "readwrite")))
             for n in r.items("distinct")[-1:]]
    rows += memory_targets(r)
    return rows


PEER_NAMES = {"pipe": "pipeline", "peer": "peer", "floor": "dd", "read": "read()",
              "pread4": "4-thread pread", "readwrite": "read()+write"}


def peers(r, wc, stem, kinds):
    """The peers' times against wc -l, as the scan's is: 'pipeline 9.1x, ...'."""
    return ", ".join(f"{PEER_NAMES[k]} {r.ratio(f'{stem}_{k}', wc).shown()}" for k in kinds)


def memory_targets(r):
    """Peak RSS: under the cap up to CAP_RECORDS records in the collection,
    BYTES_PER_RECORD more for each record beyond, and a small run small."""
    lines, small_lines = r.num("lines"), r.num("small_lines")
    runs = [("run1_pty", 0), ("run1_notty", 0), ("run2_pty", lines), ("run2_notty", lines),
            ("small_indexed", small_lines), ("dense_pty", 0), ("dense_notty", 0),
            ("batch_empty", 0), ("batch_full", lines), ("marks_0", 0), ("one_small", 0)]
    runs += [(f"marks_{m}", 0) for m in r.items("marks_every")]
    runs += [(f"{kind}_{n}", float(n)) for kind, key in (("dense", "curve_records"),
                                                         ("adds", "distinct")) for n in r.items(key)]
    runs += [(f"size_{s}", 0) for s in r.items("sizes")]
    small = [name for name, n in runs if n <= CAP_RECORDS]
    peer_of = lambda name: {"dense_pty": "dense_peer", "dense_notty": "dense_peer"}.get(
        name, f"{name}_peer")
    unfinished = [name for name in small if r.why_not(name) or r.case(name).rss_kib is None]
    text = f"peak RSS <= {CAP_MIB} MiB, every case up to 3M records"
    if unfinished:
        rows = [(text, (Value(), "unfinished: " + " ".join(unfinished)), at_most(0), True)]
    else:
        worst = max(small, key=lambda name: r.case(name).rss_kib)
        m = r.rss_mib(worst)
        rows = [(text, (m, f"{m.shown(' MiB', 1)} ({worst})"), at_most(CAP_MIB), True)]
    def rss(name, extra=""):
        m, why = r.rss_mib(name), r.why_not(name)
        return Value(None if why else m.value), (why or m.shown(" MiB", 1) + extra)

    peer_rss = lambda name: f"peer {r.rss_mib(peer_of(name)).shown(' MiB', 1)}"
    full_dense = r.num("dense_bytes") >= GIB
    rows += [(f"peak RSS of {name} (8) <= {DENSE_MIB} MiB", rss(name), at_most(DENSE_MIB),
              full_dense, peer_rss(name)) for name in ("dense_pty", "dense_notty")]
    dense = r.case("dense_notty").rss_kib
    for n in r.items("curve_records"):
        name, n = f"dense_{n}", float(n)
        kib = r.case(name).rss_kib
        m = Value(None if r.why_not(name) or None in (kib, dense) else
                  (kib - dense) * 1024 / n, r.why_not(name) or "-")
        total = "" if m.value is None else f" ({r.rss_mib(name).shown(' MiB', 1)})"
        rows.append((f"peak RSS of {name} (9) <= {EXTRA_BYTES_PER_RECORD} B/record over dense",
                     (m, m.shown(" B", 1) + total), at_most(EXTRA_BYTES_PER_RECORD),
                     full_dense and n >= 1e6, peer_rss(name)))
    for n in r.items("distinct")[-1:]:
        name = f"adds_{n}"
        rows.append((f"peak RSS of {name} (12) <= {ADDS_4M_MIB} MiB",
                     rss(name, "" if r.rss_mib(name).value is None else
                         f" ({r.rss_mib(name).value * MIB / float(n):.1f} B/line)"),
                     at_most(ADDS_4M_MIB), float(n) >= 4e6, peer_rss(name)))
    one = r.rss_mib("one_small")
    rows.append(("peak RSS of one small file (13) < 10 MiB",
                 (Value(None if r.why_not("one_small") else one.value), one.shown(" MiB", 1)),
                 lambda v: v < SMALL_RUN_MIB, True))
    return rows


def at_most(limit):
    return lambda v: v <= limit


def print_targets(r):
    rows = targets(r)
    print(f"\n {'target':<64} {'measured':<36} verdict")
    for text, shown, ok, judged, beside in rows:
        verdict = ("PASS" if ok else "FAIL") if judged else "not judged"
        print(f" {text:<64} {shown:<36} {verdict}")
        if beside:
            print(f"     beside it: {beside}")
    judged = [ok for _, _, ok, j, _ in rows if j]
    print(f" {sum(judged)} of {len(judged)} judged targets met")
    if len(judged) < len(rows):
        print(f" {len(rows) - len(judged)} targets not judged: they are set for larger data than "
              "this run had\n (a quick run); their measures show the trend, not the verdict.")
    return rows


def print_against_baseline(r, rows):
    """Every target measured for the baseline's programs too, in the same
    rounds, and how this tree's measure compares: now / was."""
    if not r.fact("baseline"):
        return
    was = targets(Was(r))
    print(f"\n against the baseline {r.fact('baseline')}, in the same rounds")
    print(f" {'target':<64} {'baseline':<26} {'now':<26} now/was")
    for (text, shown, *_), (_, was_shown, *_), now, then in zip(rows, was, measures(r),
                                                                  measures(Was(r))):
        ratio = "-" if None in (now, then) or then == 0 else f"{now / then:.2f}"
        print(f" {text:<64} {was_shown[:26]:<26} {shown[:26]:<26} {ratio}")
    print(f" check: the baseline stored what this tree stored, case by case: "
          f"{r.fact('baseline_same') or '-'}")


# What was counted, the fact with the programs' counts, the fact with what
# the data holds: the counts must be the same, item by item.
CHECKS = [
    ("run 1 stored; the pipeline found distinct", "run1_stored", "pipe_distinct"),
    ("run 2 stored; of those, not in the collection", "run2_stored", "run2_expected"),
    ("the dense run stored; the pipeline found distinct", "dense_stored", "dense_distinct"),
    ("into each collection size the dense run stored; expected", "curve_stored",
     "curve_expected"),
    ("the distinct-line runs stored; lines in their bases", "distinct_stored", "distinct"),
    ("at each file size the scan stored; the pipeline found", "size_stored", "size_expected"),
    ("the peer on the dense base stored; the scan", "dense_peer_stored", "dense_stored"),
    ("into each collection size the peer stored; expected", "curve_peer_stored",
     "curve_expected"),
    ("the peer on the distinct-line bases stored; lines in them", "distinct_peer_stored",
     "distinct"),
    ("each skip code on the dense base stored; the scan", "skip_dense_stored", "dense_stored"),
    ("each skip code on the base stored; the pipeline found", "skip_base_stored",
     "pipe_distinct"),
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
    for text, got, expected in CHECKS:
        print(f" check: {text}: {r.fact(got)}; {r.fact(expected)}: "
              f"{check(r.items(got), r.items(expected))}")
    print(f" check: the collections of the marked bases are those of the unmarked one: "
          f"{r.fact('marks_same')}")
    print(f" check: the peer's collections (dense, dense into the smallest collection, the "
          f"largest all-new\n base) are the scan's: {r.fact('peer_same') or '-'}")


def print_skips(r):
    """The scan with each way of skipping plain lines, against no skip."""
    codes = r.items("skip_codes")
    if not codes:
        return
    print("\n the skip over plain lines (14): skip_choice with each code, no tty")
    print(f" {'code':>10} {'dense s':>9} {'x none':>8} {'base s':>9} {'x none':>8}")
    for code in codes:
        cells = [cell for kind in ("dense", "base") for cell in (
            r.median(f"skip_{kind}_{code}").shown("", 3),
            r.ratio(f"skip_{kind}_{code}", f"skip_{kind}_none").shown())]
        print(f" {code:>10} " + " ".join(f"{c:>{w}}" for c, w in zip(cells, (9, 8, 9, 8))))


def main(argv):
    parser = argparse.ArgumentParser(description="The benchmark's table.")
    parser.add_argument("--plots", metavar="DIR", help="draw the growth curves into DIR")
    parser.add_argument("results", metavar="RESULTS_DIR")
    args = parser.parse_args(argv)
    try:
        r = Results(args.results)
        print(f"MOVRISKA benchmark, {r.fact('date')}, {r.fact('machine')}, load "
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
        print_skips(r)
        rows = print_targets(r)
        print_checks(r)
        print_against_baseline(r, rows)
    except (OSError, ValueError, KeyError, IndexError) as e:
        print(f"report: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

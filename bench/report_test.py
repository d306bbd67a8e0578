"""The benchmark report's verdicts on made-up results: each test writes the
files bench/run.sh would leave (hyperfine exports, pty_run usage files, the
facts) and reads the targets back."""
import contextlib
import io
import json
import os
import tempfile
import unittest

import report

GIB = 1 << 30
DENSE = "dense base (8) <= 0.8x wc -l"
DENSE_PIPE = "dense base (8): the pipeline >= 5x the scan"
LITERAL = "indexed >= 100x faster than literal (5)"
ONE_SMALL = "peak RSS of one small file (13) < 10 MiB"
RSS_DENSE = "peak RSS of dense_notty (8) <= 12 MiB"
RSS_16M = "peak RSS of dense_16000000 (9) <= 13 B/record over dense"
LAUNCHER = "launcher (10): per child into 1,000,000 <= 1.5x into empty"
RSS_ADDS = "peak RSS of adds_4000000 (12) <= 66 MiB"
ADDS_4M = "a base of 4,000,000 all-new tag lines (12) <= 4x wc -l on it"

# Facts of a run at the sizes the targets are set for.
FULL = {
    "rounds": "3", "timeout": "60", "literal_timeout": "900",
    "base_bytes": str(GIB + 100), "dense_bytes": str(GIB + 200), "lines": "1000000",
    "small_bytes": str(20 << 20), "small_lines": "20000", "files": "200",
    "curve_records": "1000000 16000000", "marks_every": "4096 512",
    "marks_bytes": str(256 << 20), "distinct": "250000 4000000",
    "distinct_bytes": f"{64 << 20} {GIB}", "sizes": "64 4096",
    "size_bytes": f"{64 << 20} {4 << 30}", "records_bytes": f"{56 << 20} {900 << 20}",
    "adds_written": "230000000", "skip_codes": "none portable avx2",
}


class ReportTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def facts(self, **changes):
        with open(os.path.join(self.dir, "facts"), "w") as f:
            f.write("".join(f"{k} {v}\n" for k, v in {**FULL, **changes}.items()))

    def case(self, name, seconds, codes=None, rss_kib=None):
        """One round per item of `seconds`, as one hyperfine call each."""
        for r, (t, code) in enumerate(zip(seconds, codes or [0] * len(seconds)), start=1):
            stem = os.path.join(self.dir, f"{name}.r{r}")
            with open(stem + ".json", "w") as f:
                json.dump({"results": [{"command": "x", "mean": t, "stddev": None,
                                        "times": [t], "exit_codes": [code]}]}, f)
            if rss_kib is not None:
                with open(stem + ".usage", "w") as f:
                    f.write(f"max_rss_kib {rss_kib}\nexit {code}\ncaptured_bytes 600\n")

    def cases(self, **seconds):
        for name, t in seconds.items():
            self.case(name, t)

    def verdicts(self):
        """target text -> (measured, verdict)."""
        rows = report.targets(report.Results(self.dir))
        return {text: (shown, ("PASS" if ok else "FAIL") if judged else "not judged")
                for text, shown, ok, judged, _ in rows}

    def beside(self):
        """target text -> what is shown beside it."""
        return {row[0]: row[4] for row in report.targets(report.Results(self.dir))}

    def expect(self, expected):
        """target text -> (measured, verdict), or the verdict alone."""
        v = self.verdicts()
        for text, want in expected.items():
            self.assertEqual(v[text] if isinstance(want, tuple) else v[text][1], want, text)

    def test_ratios_are_medians_of_the_per_round_ratios(self):
        self.facts()
        # The machine is slow in round 2 for both cases, in round 3 for the
        # scan alone: per round the scan is 0.75x, 0.75x and 2.25x wc -l,
        # while the medians alone would give 2.25 / 1.0 = 2.25x.
        self.cases(dense_pty=[0.75, 2.25, 2.25], dense_notty=[0.75, 2.25, 2.25],
                   dense_wc=[1.0, 3.0, 1.0], dense_pipe=[3.75, 11.0, 11.25])
        # 3.75 / 0.75 = 5.0, 11.0 / 2.25 = 4.89, 11.25 / 2.25 = 5.0.
        self.expect({DENSE: ("pty 0.75x  no tty 0.75x", "PASS"), DENSE_PIPE: "PASS"})

    def test_limits_and_the_worse_terminal_mode(self):
        self.facts()
        # Only one mode over the limit; the limit itself passes.
        self.cases(dense_pty=[0.7] * 3, dense_notty=[0.9] * 3, dense_wc=[1.0] * 3,
                   dense_pipe=[4.0] * 3, adds_4000000_wc=[1.0] * 3)
        self.case("adds_4000000", [4.0] * 3, rss_kib=60000)
        self.expect({DENSE: "FAIL", DENSE_PIPE: "FAIL", ADDS_4M: ("4.00x (4.00 s)", "PASS"),
                     RSS_ADDS: ("58.6 MiB (15.4 B/line)", "PASS")})
        self.case("adds_4000000", [4.01] * 3, rss_kib=66 * 1024 + 1)
        self.expect({ADDS_4M: "FAIL", RSS_ADDS: "FAIL"})

    def test_extra_time_and_memory_per_record(self):
        self.facts()
        self.case("dense_notty", [1.0, 1.0, 1.0], rss_kib=11 * 1024)
        self.case("dense_1000000", [1.0119, 1.01, 1.014], rss_kib=50000)
        self.case("dense_16000000", [1.2, 1.2, 1.2], rss_kib=300 * 1024)
        # Time and memory over the dense run's own: at most 12 ns and 13 B a
        # record, the run's own memory at most 12 MiB.
        self.expect({"into 1,000,000 records (9): <= 12 ns/record more": ("11.9 ns", "PASS"),
                     "into 16,000,000 records (9): <= 12 ns/record more": ("12.5 ns", "FAIL"),
                     RSS_16M: ("18.9 B (300.0 MiB)", "FAIL"), RSS_DENSE: ("11.0 MiB", "PASS")})
        # 11 MiB + 13 B x 16M = 209.4 MiB.
        self.case("dense_16000000", [1.2] * 3, rss_kib=int(209.3 * 1024))
        self.case("dense_notty", [1.0] * 3, rss_kib=int(12.1 * 1024))
        self.expect({RSS_16M: "PASS", RSS_DENSE: "FAIL"})

    def test_cut_killed_and_missing_runs_fail(self):
        self.facts()
        self.case("batch_empty", [1.0, 1.0, 1.0], rss_kib=6000)
        self.case("batch_full", [2.0, 60.0], codes=[0, 124], rss_kib=6000)
        self.case("one_small", [0.01], codes=[None], rss_kib=6000)  # a signal ended it
        self.cases(dense_pty=[1.0] * 3, dense_wc=[1.0] * 3)  # with a tty only
        self.expect({LAUNCHER: ("batch_full over 60 s", "FAIL"), ONE_SMALL: "FAIL",
                     DENSE: ("pty 1.00x  no tty dense_notty not run", "FAIL")})
        shown, verdict = self.verdicts()["peak RSS <= 64 MiB, every case up to 3M records"]
        self.assertEqual(verdict, "FAIL")
        self.assertIn("batch_full", shown)
        self.assertIn("run1_pty", shown)  # never ran
        r = report.Results(self.dir)
        self.assertEqual(r.median("one_small").why, "exit code -1")
        self.assertEqual(r.median("run1_pty").why, "not run")

    def test_a_smaller_run_judges_only_what_its_sizes_show(self):
        self.facts(base_bytes=str(64 << 20), dense_bytes=str(64 << 20), lines="100000",
                   curve_records="100000", distinct="100000", small_lines="4000",
                   marks_bytes=str(16 << 20))
        self.cases(dense_pty=[0.5] * 3, dense_notty=[0.5] * 3, dense_wc=[0.1] * 3)
        self.case("one_small", [0.01] * 3, rss_kib=20 * 1024)
        self.expect({DENSE: ("pty 5.00x  no tty 5.00x", "not judged"),
                     ONE_SMALL: ("20.0 MiB", "FAIL")})
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.print_targets(report.Results(self.dir))
        self.assertIn("targets not judged", out.getvalue())

    def test_a_new_tag_line_judged_from_a_quarter_million_lines(self):
        self.facts(distinct="100000 250000 4000000",
                   distinct_bytes=f"{25 << 20} {64 << 20} {GIB}")
        for n, seconds, want in ((100000, 0.5, ("5000 ns", "not judged")),
                                 (250000, 0.02, ("80 ns", "PASS")),
                                 (4000000, 0.33, ("82 ns", "FAIL"))):
            self.case(f"adds_{n}", [seconds] * 3)
            self.case(f"adds_{n}_peer", [seconds * 2] * 3)
            self.expect({f"a new tag line, {n:,} all new (12): <= 80 ns per line": want})
        # The pipeline is run on the largest base only.
        self.case("adds_4000000_pipe", [4.0] * 3)
        beside = self.beside()
        self.assertEqual(beside["a new tag line, 250,000 all new (12): <= 80 ns per line"],
                         "peer 160 ns")
        self.assertEqual(beside["a new tag line, 4,000,000 all new (12): <= 80 ns per line"],
                         "peer 165 ns, pipeline 1000 ns")

    def test_the_peers_beside_the_targets(self):
        self.facts()
        self.cases(dense_wc=[1.0, 2.0, 1.0], dense_pipe=[9.0, 18.0, 9.0],
                   dense_peer=[4.5, 9.0, 4.5], dense_floor=[0.5] * 3, dense_read=[0.6] * 3,
                   dense_pread4=[0.35] * 3, adds_4000000_wc=[0.1] * 3,
                   adds_4000000_pipe=[1.0] * 3, adds_4000000_peer=[0.3] * 3,
                   adds_4000000_read=[0.05] * 3, adds_4000000_pread4=[0.03] * 3,
                   adds_4000000_readwrite=[0.2] * 3, records_1000000_read=[0.0107] * 3,
                   batch_empty=[1.0] * 3, batch_full=[1.6] * 3, batch_peer_empty=[2.0] * 3,
                   batch_peer_full=[5.0] * 3, batch_read_empty=[0.4] * 3,
                   batch_read_full=[0.7] * 3)
        self.case("dense_notty", [1.0] * 3, rss_kib=11 * 1024)
        self.case("dense_peer", [4.5, 9.0, 4.5], rss_kib=9 * 1024)
        self.case("dense_1000000_peer", [4.52, 9.04, 4.52], rss_kib=40 * 1024)
        beside = self.beside()
        for target, want in (
                # Each peer against wc -l as the scan is, per round.
                (DENSE, "pipeline 9.00x, peer 4.50x, dd 0.50x, read() 0.60x, "
                        "4-thread pread 0.35x"),
                (ADDS_4M, "pipeline 10.00x, peer 3.00x, read() 0.50x, 4-thread pread 0.30x, "
                          "read()+write 2.00x"),
                # The peer's extra time per record; reading the collection per record.
                ("into 1,000,000 records (9): <= 12 ns/record more",
                 "peer 20.0 ns, reading the collection 10.7 ns"),
                # Into empty plus the reads of the collection less the readers' starts.
                (LAUNCHER, "peer 2.50x, into empty + a 4-thread pread of the collection 1.30x"),
                (RSS_DENSE, "peer 9.0 MiB"),
                ("peak RSS of dense_1000000 (9) <= 13 B/record over dense", "peer 40.0 MiB")):
            self.assertEqual(beside[target], want, target)
        self.assertEqual(beside[LITERAL], "")

    def test_the_skip_codes_against_no_skip(self):
        self.facts()
        self.cases(skip_dense_none=[0.3] * 3, skip_dense_portable=[0.6] * 3,
                   skip_dense_avx2=[0.1] * 3, skip_base_none=[0.2] * 3,
                   skip_base_portable=[0.5, 0.5, 60.0], skip_base_avx2=[0.1] * 3)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.print_skips(report.Results(self.dir))
        lines = out.getvalue().splitlines()
        heading = next(i for i, line in enumerate(lines) if line.split()[:1] == ["code"])
        rows = {line.split()[0]: line.split()[1:] for line in lines[heading + 1:]}
        self.assertEqual(rows, {"none": ["0.300", "1.00x", "0.200", "1.00x"],
                                "portable": ["0.600", "2.00x", "0.500", "2.50x"],
                                "avx2": ["0.100", "0.33x", "0.100", "0.50x"]})

    def test_the_literal_merge_measured_or_cut(self):
        self.facts()
        # One round of the literal merge: the ratio of the medians. Cut at
        # 900 s, it took 900 s at least: a lower bound that may pass.
        for indexed, literal, codes, want in (
                ([0.5, 0.4, 0.6], [40.0], None, ("80.00x", "FAIL")),
                ([0.5, 0.4, 0.6], [900.0], [124], ("1800.00x or more (cut)", "PASS")),
                ([10.0] * 3, [900.0], [124], ("90.00x or more (cut)", "FAIL"))):
            self.case("small_indexed", indexed)
            self.case("small_literal", literal, codes)
            self.expect({LITERAL: want})

    def test_the_baseline_measured_beside_each_target(self):
        self.facts(baseline="a76cc7b12345 2027-01-02", baseline_same="same")
        # The baseline's scan is twice this tree's; wc -l is shared by both.
        self.cases(dense_pty=[0.6] * 3, dense_notty=[0.5, 0.6, 0.5], dense_wc=[1.0] * 3,
                   was_dense_pty=[1.2] * 3, was_dense_notty=[1.0, 1.2, 1.0],
                   adds_4000000=[0.4] * 3, was_adds_4000000=[0.8] * 3)
        was = report.targets(report.Was(report.Results(self.dir)))
        self.assertEqual({row[0]: row[1] for row in was}[DENSE], "pty 1.20x  no tty 1.00x")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.print_against_baseline(report.Results(self.dir), self.targets())
        lines = {line[:65].strip(): line[65:].split() for line in out.getvalue().splitlines()}
        # The worse mode, now over then: 0.6 / 1.2.
        self.assertEqual(lines[DENSE][-1], "0.50")
        self.assertEqual(lines["a new tag line, 4,000,000 all new (12): <= 80 ns per line"],
                         ["200", "ns", "100", "ns", "0.50"])
        # A target neither side could measure has no ratio.
        self.assertEqual(lines[LAUNCHER][-1], "-")
        self.assertIn("case by case: same", out.getvalue())
        # No baseline, no section.
        self.facts()
        with contextlib.redirect_stdout(io.StringIO()) as none:
            report.print_against_baseline(report.Results(self.dir), self.targets())
        self.assertEqual(none.getvalue(), "")

    def targets(self):
        return report.targets(report.Results(self.dir))

    def test_counts_the_same_item_by_item(self):
        for got, expected, want in ((["5", "5"], ["5"], "same"),
                                    (["5", "6"], ["5"], "DIFFERENT"),
                                    (["5", "6"], ["5", "7"], "DIFFERENT"),
                                    (["5"], ["5", "6"], "DIFFERENT"),
                                    (["5", "-"], ["5", "6"], "NO COUNT"),  # a run cut short
                                    ([], ["5"], "NO COUNT")):
            self.assertEqual(report.check(got, expected), want, (got, expected))

    def test_the_whole_report_and_a_broken_export(self):
        self.facts()
        for name in ("run1_pty", "run1_notty", "wc", "dense_notty", "size_64", "size_64_wc"):
            self.case(name, [1.0, 1.1, 0.9], rss_kib=7000)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(report.main(["--plots", self.dir, self.dir]), 0)
        self.assertIn("judged targets met", out.getvalue())
        with open(os.path.join(self.dir, "last-size.dat")) as f:
            self.assertEqual(f.readline().split()[:3], ["64", "1", "1"])
        with open(os.path.join(self.dir, "wc.r2.json"), "w") as f:
            f.write('{"results": [')
        with contextlib.redirect_stdout(io.StringIO()), \
                contextlib.redirect_stderr(io.StringIO()) as err:
            self.assertEqual(report.main([self.dir]), 2)
        self.assertIn("wc.r2.json", err.getvalue())


if __name__ == "__main__":
    unittest.main()

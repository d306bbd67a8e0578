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
DENSE = "dense base (8) <= 1.1x wc -l"
DENSE_PIPE = "dense base (8): the pipeline >= 5x the scan"
LITERAL = "indexed >= 100x faster than literal (5)"
ONE_SMALL = "peak RSS of one small file (13) < 10 MiB"
RSS_16M = "peak RSS of dense_16000000 <= 262.4 MiB (16 B/record over 3M)"

# Facts of a run at the sizes the targets are set for.
FULL = {
    "rounds": "3", "timeout": "60", "literal_timeout": "900",
    "base_bytes": str(GIB + 100), "dense_bytes": str(GIB + 200), "lines": "1000000",
    "small_bytes": str(20 << 20), "small_lines": "20000", "files": "200",
    "curve_records": "1000000 16000000", "marks_every": "4096 512",
    "marks_bytes": str(256 << 20), "distinct": "250000 4000000",
    "distinct_bytes": f"{64 << 20} {GIB}", "sizes": "64 4096",
    "size_bytes": f"{64 << 20} {4 << 30}",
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
                for text, shown, ok, judged in rows}

    def expect(self, expected):
        """target text -> (measured, verdict), or the verdict alone."""
        v = self.verdicts()
        for text, want in expected.items():
            self.assertEqual(v[text] if isinstance(want, tuple) else v[text][1], want, text)

    def test_ratios_are_medians_of_the_per_round_ratios(self):
        self.facts()
        # The machine is slow in round 2 for both cases, in round 3 for the
        # scan alone: per round the scan is 1.05x, 1.05x and 3.15x wc -l,
        # while the medians alone would give 3.15 / 1.0 = 3.15x.
        self.cases(dense_pty=[1.05, 3.15, 3.15], dense_notty=[1.05, 3.15, 3.15],
                   dense_wc=[1.0, 3.0, 1.0], dense_pipe=[5.25, 15.5, 15.75])
        # 5.25 / 1.05 = 5.0, 15.5 / 3.15 = 4.92, 15.75 / 3.15 = 5.0.
        self.expect({DENSE: ("pty 1.05x  no tty 1.05x", "PASS"), DENSE_PIPE: "PASS"})

    def test_limits_and_the_worse_terminal_mode(self):
        self.facts()
        # Only one mode over the limit; the limit itself passes.
        self.cases(dense_pty=[1.0] * 3, dense_notty=[1.2] * 3, dense_wc=[1.0] * 3,
                   dense_pipe=[4.0] * 3, adds_4000000_wc=[1.0] * 3)
        self.case("adds_4000000", [10.0] * 3, rss_kib=60000)
        self.expect({DENSE: "FAIL", DENSE_PIPE: "FAIL",
                     "a base of 4,000,000 all-new tag lines (12) <= 10x wc -l on it": "PASS"})

    def test_extra_time_per_record_and_memory_beyond_the_cap(self):
        self.facts()
        self.case("dense_notty", [1.0, 1.0, 1.0], rss_kib=7000)
        self.case("dense_1000000", [1.03, 1.05, 1.04], rss_kib=50000)
        self.case("dense_16000000", [2.0, 2.0, 2.0], rss_kib=300 * 1024)
        # The cap of 64 MiB, and 16 bytes for each record over 3M.
        self.expect({"into 1,000,000 records (9): <= 50 ns/record more": ("40.0 ns", "PASS"),
                     "into 16,000,000 records (9): <= 50 ns/record more": ("62.5 ns", "FAIL"),
                     RSS_16M: ("300.0 MiB (19.7 B/record)", "FAIL")})
        self.case("dense_16000000", [2.0, 2.0, 2.0], rss_kib=262 * 1024)
        self.expect({RSS_16M: "PASS"})

    def test_cut_killed_and_missing_runs_fail(self):
        self.facts()
        self.case("batch_empty", [1.0, 1.0, 1.0], rss_kib=6000)
        self.case("batch_full", [2.0, 60.0], codes=[0, 124], rss_kib=6000)
        self.case("one_small", [0.01], codes=[None], rss_kib=6000)  # a signal ended it
        self.cases(dense_pty=[1.0] * 3, dense_wc=[1.0] * 3)  # with a tty only
        self.expect({"launcher (10): per child into 1,000,000 <= 2.5x into empty":
                     ("batch_full over 60 s", "FAIL"), ONE_SMALL: "FAIL",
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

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


class Results:
    """A results directory being written."""

    def __init__(self, directory, facts):
        self.dir = directory
        with open(os.path.join(directory, "facts"), "w") as f:
            f.write("".join(f"{k} {v}\n" for k, v in facts.items()))

    def case(self, name, seconds, codes=None, rss_kib=None):
        """One round per item of `seconds`, as one hyperfine call each."""
        codes = codes or [0] * len(seconds)
        for r, (t, code) in enumerate(zip(seconds, codes), start=1):
            stem = os.path.join(self.dir, f"{name}.r{r}")
            with open(stem + ".json", "w") as f:
                json.dump({"results": [{"command": "x", "mean": t, "stddev": None,
                                        "times": [t], "exit_codes": [code]}]}, f)
            if rss_kib is not None:
                with open(stem + ".usage", "w") as f:
                    f.write(f"max_rss_kib {rss_kib}\nexit {code}\ncaptured_bytes 600\n")


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def results(self, **changes):
        return Results(self.tmp.name, {**FULL, **changes})

    def verdicts(self):
        """target text -> (measured, verdict)."""
        rows = report.targets(report.Results(self.tmp.name))
        return {text: (shown, ("PASS" if ok else "FAIL") if judged else "not judged")
                for text, shown, ok, judged in rows}

    def test_ratios_are_medians_of_the_per_round_ratios(self):
        res = self.results()
        # The machine is slow in round 2 for both cases, in round 3 for the
        # scan alone: per round the scan is 1.05x, 1.05x and 3.15x wc -l,
        # while the medians alone would give 3.15 / 1.0 = 3.15x.
        res.case("dense_pty", [1.05, 3.15, 3.15])
        res.case("dense_notty", [1.05, 3.15, 3.15])
        res.case("dense_wc", [1.0, 3.0, 1.0])
        res.case("dense_pipe", [5.25, 15.5, 15.75])
        v = self.verdicts()
        self.assertEqual(v["dense base (8) <= 1.1x wc -l"],
                         ("pty 1.05x  no tty 1.05x", "PASS"))
        # 5.25 / 1.05 = 5.0, 15.5 / 3.15 = 4.92, 15.75 / 3.15 = 5.0.
        self.assertEqual(v["dense base (8): the pipeline >= 5x the scan"][1], "PASS")

    def test_limits_and_the_worse_terminal_mode(self):
        res = self.results()
        res.case("dense_pty", [1.0, 1.0, 1.0])
        res.case("dense_notty", [1.2, 1.2, 1.2])  # only one mode over the limit
        res.case("dense_wc", [1.0, 1.0, 1.0])
        res.case("dense_pipe", [4.0, 4.0, 4.0])
        res.case("adds_4000000", [10.0, 10.0, 10.0], rss_kib=60000)
        res.case("adds_4000000_wc", [1.0, 1.0, 1.0])
        v = self.verdicts()
        self.assertEqual(v["dense base (8) <= 1.1x wc -l"][1], "FAIL")
        self.assertEqual(v["dense base (8): the pipeline >= 5x the scan"][1], "FAIL")
        # The limit itself passes.
        self.assertEqual(v["a base of 4,000,000 all-new tag lines (12) <= 10x wc -l on it"][1], "PASS")

    def test_extra_time_per_record_and_memory_beyond_the_cap(self):
        res = self.results()
        res.case("dense_notty", [1.0, 1.0, 1.0], rss_kib=7000)
        res.case("dense_1000000", [1.03, 1.05, 1.04], rss_kib=50000)
        res.case("dense_16000000", [2.0, 2.0, 2.0], rss_kib=300 * 1024)
        v = self.verdicts()
        self.assertEqual(v["into 1,000,000 records (9): <= 50 ns/record more"],
                         ("40.0 ns", "PASS"))
        self.assertEqual(v["into 16,000,000 records (9): <= 50 ns/record more"],
                         ("62.5 ns", "FAIL"))
        # The cap of 64 MiB, and 16 bytes for each record over 3M.
        self.assertEqual(v["peak RSS of dense_16000000 <= 262.4 MiB (16 B/record over 3M)"],
                         ("300.0 MiB (19.7 B/record)", "FAIL"))
        res.case("dense_16000000", [2.0, 2.0, 2.0], rss_kib=262 * 1024)
        self.assertEqual(self.verdicts()[
            "peak RSS of dense_16000000 <= 262.4 MiB (16 B/record over 3M)"][1], "PASS")

    def test_cut_killed_and_missing_runs_fail(self):
        res = self.results()
        res.case("batch_empty", [1.0, 1.0, 1.0], rss_kib=6000)
        res.case("batch_full", [2.0, 60.0], codes=[0, 124], rss_kib=6000)
        res.case("one_small", [0.01], codes=[None], rss_kib=6000)  # a signal ended it
        v = self.verdicts()
        self.assertEqual(v["launcher (10): per child into 1,000,000 <= 2.5x into empty"],
                         ("batch_full over 60 s", "FAIL"))
        self.assertEqual(v["peak RSS of one small file (13) < 10 MiB"][1], "FAIL")
        shown, verdict = v["peak RSS <= 64 MiB, every case up to 3M records"]
        self.assertEqual(verdict, "FAIL")
        self.assertIn("batch_full", shown)
        self.assertIn("run1_pty", shown)  # never ran
        r = report.Results(self.tmp.name)
        self.assertEqual(r.median("one_small").why, "exit code -1")
        self.assertEqual(r.median("run1_pty").why, "not run")

    def test_a_smaller_run_judges_only_what_its_sizes_show(self):
        res = self.results(base_bytes=str(64 << 20), dense_bytes=str(64 << 20), lines="100000",
                           curve_records="100000", distinct="100000", small_lines="4000",
                           marks_bytes=str(16 << 20))
        res.case("dense_pty", [0.5] * 3)
        res.case("dense_notty", [0.5] * 3)
        res.case("dense_wc", [0.1] * 3)
        res.case("one_small", [0.01] * 3, rss_kib=20 * 1024)
        v = self.verdicts()
        self.assertEqual(v["dense base (8) <= 1.1x wc -l"], ("pty 5.00x  no tty 5.00x",
                                                             "not judged"))
        self.assertEqual(v["peak RSS of one small file (13) < 10 MiB"], ("20.0 MiB", "FAIL"))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.print_targets(report.Results(self.tmp.name))
        self.assertIn("targets not judged", out.getvalue())

    def test_the_literal_merge_measured_or_cut(self):
        res = self.results()
        res.case("small_indexed", [0.5, 0.4, 0.6])
        res.case("small_literal", [40.0])  # one round: the ratio of the medians
        self.assertEqual(self.verdicts()["indexed >= 100x faster than literal (5)"],
                         ("80.00x", "FAIL"))
        # Cut at 900 s, it took 900 s at least: a lower bound that may pass.
        res.case("small_literal", [900.0], codes=[124])
        self.assertEqual(self.verdicts()["indexed >= 100x faster than literal (5)"],
                         ("1800.00x or more (cut)", "PASS"))
        res.case("small_indexed", [10.0] * 3)
        self.assertEqual(self.verdicts()["indexed >= 100x faster than literal (5)"],
                         ("90.00x or more (cut)", "FAIL"))

    def test_counts_the_same_item_by_item(self):
        self.assertEqual(report.check(["5", "5"], ["5"]), "same")
        self.assertEqual(report.check(["5", "6"], ["5"]), "DIFFERENT")
        self.assertEqual(report.check(["5", "6"], ["5", "7"]), "DIFFERENT")
        self.assertEqual(report.check(["5"], ["5", "6"]), "DIFFERENT")
        self.assertEqual(report.check(["5", "-"], ["5", "6"]), "NO COUNT")  # a run cut short
        self.assertEqual(report.check([], ["5"]), "NO COUNT")

    def test_the_whole_report_and_a_broken_export(self):
        res = self.results()
        for name in ("run1_pty", "run1_notty", "wc", "dense_notty", "size_64", "size_64_wc"):
            res.case(name, [1.0, 1.1, 0.9], rss_kib=7000)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(report.main(["--plots", self.tmp.name, self.tmp.name]), 0)
        self.assertIn("judged targets met", out.getvalue())
        with open(os.path.join(self.tmp.name, "last-size.dat")) as f:
            self.assertEqual(f.readline().split()[:3], ["64", "1", "1"])
        with open(os.path.join(self.tmp.name, "wc.r2.json"), "w") as f:
            f.write('{"results": [')
        with contextlib.redirect_stdout(io.StringIO()), \
                contextlib.redirect_stderr(io.StringIO()) as err:
            self.assertEqual(report.main([self.tmp.name]), 2)
        self.assertIn("wc.r2.json", err.getvalue())


if __name__ == "__main__":
    unittest.main()

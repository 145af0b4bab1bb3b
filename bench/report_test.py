#!/usr/bin/env python3
"""report.py's figures from several processes: each the median of the processes' medians, a ratio
with the lowest and the highest of them, the files of the processes found by their numbers."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402

CONTEXT = "# mode,%s\n# rounds,21\n# ms_per_measurement,40\n# population,200\n# samples,64\n"
EVOLUTION = ("inputs,outputs,hidden,width,weights,feed_forward_ns,fann_run_ns,fann_q1,"
             "fann_median,fann_q3,max_fitness_difference,first_best_error,last_best_error\n")
TOPOLOGIES = ("inputs,outputs,hidden,width,weights,feed_forward_ns,reference_ns,fann_run_ns,"
              "fann_q1,fann_median,fann_q3,reference_q1,reference_median,reference_q3\n")


def evolution_file(ff_ns, fann_ns, q1, median, q3):
    return (CONTEXT % "evolution" + EVOLUTION
            + "5,3,2,7,122,%d,%d,%s,%s,%s,1e-07,8,3\n" % (ff_ns, fann_ns, q1, median, q3))


class processes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, text):
        with open(os.path.join(self.folder.name, name), "w") as f:
            f.write(text)

    def report(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.report(self.folder.name, charts=False)
        return out.getvalue()

    def test_the_files_of_the_processes_go_on_while_there_is_a_next(self):
        for name in ("rounds-evolution.csv", "rounds-evolution.2.csv", "rounds-evolution.4.csv",
                     "rounds-evolution-jemalloc.csv"):
            self.write(name, "")
        self.assertEqual([os.path.basename(p) for p in
                          report.process_files(self.folder.name, "rounds-evolution")],
                         ["rounds-evolution.csv", "rounds-evolution.2.csv"])
        self.assertEqual(report.process_files(self.folder.name, "rounds-topologies"), [])

    def test_a_figure_is_the_median_of_the_processes_a_ratio_with_their_range(self):
        # The ratios' median 1.20, mean 1.30; the times' medians 1600 and 1900 µs, neither the
        # first process's nor the mean; 1600 µs over 200 genomes and 64 samples is 125 ns.
        self.write("rounds-evolution.csv", evolution_file(1700000, 1800000, 1.0, 1.10, 1.5))
        self.write("rounds-evolution.2.csv", evolution_file(1600000, 1900000, 1.0, 1.60, 1.7))
        self.write("rounds-evolution.3.csv", evolution_file(1000000, 2600000, 1.1, 1.20, 1.3))
        text = self.report()
        self.assertIn("median of 3 processes' medians", text)
        self.assertIn("| (5,3,2,7) | 122 | 1600 | 1900 | 125 | 1.20 [1.10–1.60] | ≥ 1.45 | **no** |",
                      text)
        row = report.combined([report.load_csv(os.path.join(self.folder.name, name))[1]
                               for name in ("rounds-evolution.csv", "rounds-evolution.2.csv",
                                            "rounds-evolution.3.csv")])[0]
        self.assertEqual((row["inputs"], row["width"]), ("5", "7"))
        self.assertEqual((row["feed_forward_ns"], row["fann_run_ns"]), ("1600000", "1900000"))
        self.assertEqual(row["spread"]["fann_median"], (1.10, 1.60))

    def test_one_process_shows_its_quartiles_and_a_met_target(self):
        self.write("rounds-evolution.csv", evolution_file(1000000, 1500000, 1.45, 1.50, 1.55))
        text = self.report()
        self.assertNotIn("processes' medians", text)
        self.assertIn("| (5,3,2,7) | 122 | 1000 | 1500 | 78 | 1.50 [1.45–1.55] | ≥ 1.45 | yes |",
                      text)

    def test_each_allocator_of_the_topology_rounds_takes_its_own_processes(self):
        row = "2,2,2,3,29,%d,400,%d,1.0,%s,1.2,3.0,3.5,4.0\n"
        self.write("rounds-topologies.csv", CONTEXT % "topologies" + TOPOLOGIES
                   + row % (100, 110, "1.10"))
        self.write("rounds-topologies.2.csv", CONTEXT % "topologies" + TOPOLOGIES
                   + row % (100, 130, "1.30"))
        self.write("rounds-topologies-jemalloc.csv", CONTEXT % "topologies" + TOPOLOGIES
                   + row % (125, 150, "1.40"))
        text = self.report()
        # glibc's two processes: medians 1.20 and 100 ns, their range in brackets; jemalloc's
        # one process its quartiles, and its speed against glibc's 100 / 125.
        self.assertIn("| (2,2,2,3) | 29 | 100 | 120 | 400 | 1.20 [1.10–1.30] | ≥ 1.15 | yes |",
                      text)
        self.assertIn("| (2,2,2,3) | 1.20 [1.10–1.30] | 1.40 [1.00–1.20] | **0.800** |", text)

    def test_a_floor_in_the_topology_rounds_gets_its_column(self):
        header = TOPOLOGIES.rstrip("\n") + ",floor_ns\n"
        self.write("rounds-topologies.csv", CONTEXT % "topologies" + header
                   + "2,2,2,3,29,66,400,70,1.0,1.06,1.1,5.0,6.1,6.5,55\n"
                   + "4,2,2,10,182,100,500,140,1.3,1.40,1.5,4.0,5.0,6.0,80\n")
        text = self.report()
        self.assertIn("feed_forward / floor (≤ 1.15) |", text)
        # 66 / 55 = 1.20, above the bound; 100 / 80 = 1.25, above it too but 88 would be 1.14.
        self.assertIn("| 6.10 [5.00–6.50] | 55 | **1.20** |", text)
        self.assertIn("| 5.00 [4.00–6.00] | 80 | **1.25** |", text)
        self.write("rounds-topologies.csv", CONTEXT % "topologies" + header
                   + "4,2,2,10,182,100,500,140,1.3,1.40,1.5,4.0,5.0,6.0,88\n")
        self.assertIn("| 5.00 [4.00–6.00] | 88 | 1.14 |", self.report())
        # Where the rounds give the per-round ratios, their median and quartiles stand there.
        self.write("rounds-topologies.csv", CONTEXT % "topologies" + TOPOLOGIES.rstrip("\n")
                   + ",floor_ns,over_floor_q1,over_floor_median,over_floor_q3\n"
                   + "4,2,2,10,182,100,500,140,1.3,1.40,1.5,4.0,5.0,6.0,80,1.10,1.12,1.30\n"
                   + "2,2,2,3,29,66,400,70,1.0,1.06,1.1,5.0,6.1,6.5,55,1.14,1.16,1.20\n")
        text = self.report()
        self.assertIn("| 5.00 [4.00–6.00] | 80 | 1.12 [1.10–1.30] |", text)
        self.assertIn("| 6.10 [5.00–6.50] | 55 | **1.16 [1.14–1.20]** |", text)
        self.write("rounds-topologies.csv", CONTEXT % "topologies" + TOPOLOGIES
                   + "4,2,2,10,182,100,500,140,1.3,1.40,1.5,4.0,5.0,6.0\n")
        self.assertNotIn("floor", self.report())


if __name__ == "__main__":
    unittest.main()

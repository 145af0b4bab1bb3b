#!/usr/bin/env python3
"""Turns a JSON run of network_bench into the table of ratios (Markdown) and, with gnuplot, a
chart of weights per second against layer width.

Usage: report.py RUN.json [CHART.png]

With repetitions, each benchmark's best repetition is used: on a shared machine the fastest
run is the one least disturbed by others. Ratios above 1 mean the first named is faster.
"""
import json
import subprocess
import sys

TOPOLOGIES = ["(2,2,2,3)", "(8,4,1,16)", "(64,10,2,64)", "(256,10,2,256)", "(1024,16,1,1024)"]
WIDTHS = [3, 16, 64, 256, 1024]


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rates = {}
    for run in runs:
        if run.get("run_type") == "aggregate":
            continue
        name, _, arg = run["run_name"].partition("/topology:")
        key = (name, int(arg))
        rates[key] = max(rates.get(key, 0.0), run["weights_per_second"])
    return rates


def table(rates):
    rows = [
        ("feed_forward vs reference", "feed_forward", "reference_feed_forward", "≥ 3 from (64,10,2,64)"),
        ("feed_forward vs fann_run", "feed_forward", "fann_run", "≥ 1 at (2,2,2,3), ≥ 0.6 wider"),
        ("construct vs its rand() calls", "construct", "rand_calls", "≥ 1/1.3 = 0.77"),
        ("export_weights vs memcpy", "export_weights", "memcpy_weights", "≥ 0.5 at the widest"),
        ("import_weights vs memcpy", "import_weights", "memcpy_weights", "≥ 0.5 at the widest"),
        ("count_weights vs memcpy", "count_weights", "memcpy_weights", ""),
    ]
    out = ["| ratio of weights per second | " + " | ".join(TOPOLOGIES) + " | target |",
           "|---" * (len(TOPOLOGIES) + 2) + "|"]
    for label, a, b, target in rows:
        cells = []
        for i in range(len(TOPOLOGIES)):
            if (a, i) in rates and (b, i) in rates:
                cells.append("%.2f" % (rates[(a, i)] / rates[(b, i)]))
            else:
                cells.append("–")
        out.append("| %s | %s | %s |" % (label, " | ".join(cells), target))
    out.append("")
    out.append("| weights per second (millions) | " + " | ".join(TOPOLOGIES) + " |")
    out.append("|---" * (len(TOPOLOGIES) + 1) + "|")
    names = sorted({name for name, _ in rates})
    for name in names:
        cells = ["%.0f" % (rates[(name, i)] / 1e6) if (name, i) in rates else "–"
                 for i in range(len(TOPOLOGIES))]
        out.append("| %s | %s |" % (name, " | ".join(cells)))
    return "\n".join(out)


def chart(rates, png):
    series = [("feed_forward", "feed_forward"), ("reference_feed_forward", "plain reference"),
              ("fann_run", "FANN fann_run")]
    plots = ", ".join("'-' index 0 with linespoints lw 2 title '%s'" % title for _, title in series)
    script = f"""
set terminal pngcairo size 800,500 noenhanced
set output '{png}'
set title 'Forward evaluation: weights per second against layer width'
set xlabel 'neurons per hidden layer'
set ylabel 'million weights per second'
set logscale x 2
set grid
set key left top
plot {plots}
"""
    inline = ""
    for name, _ in series:
        for i, width in enumerate(WIDTHS):
            inline += "%d %g\n" % (width, rates.get((name, i), 0) / 1e6)
        inline += "e\n"
    subprocess.run(["gnuplot"], input=(script + inline).encode(), check=True)


if __name__ == "__main__":
    rates = load(sys.argv[1])
    print(table(rates))
    if len(sys.argv) > 2:
        chart(rates, sys.argv[2])

#!/usr/bin/env python3
"""Turns a run of bench/run.sh into Markdown tables and, with gnuplot, a chart of weights per
second against layer width.

Usage: report.py OUTPUT_DIR

OUTPUT_DIR holds bench-default.json and bench.json (single-thread benchmarks of the default and
the optimised build), their -threads.json companions, and windows.md from the timing driver.
Every figure is the median of the repetitions; a ratio is the ratio of two medians, shown with
the interquartile range of the ratios of all pairs of repetitions as its spread. Ratios above 1
mean the first named is faster. In the ratio table a cell reads "default build (optimised
build)" where the optimised build's figure differs by more than 10 %.
"""
import json
import os
import statistics
import subprocess
import sys

TOPOLOGIES = ["(2,2,2,3)", "(8,4,1,16)", "(64,10,2,64)", "(256,10,2,256)", "(1024,16,1,1024)"]
WIDTHS = [3, 16, 64, 256, 1024]
# In the order of layer_sums::all_kernels, whose index the benchmark takes as its argument.
KERNELS = ["chains", "portable", "avx", "fma", "avx512"]


def quantiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def load(path):
    """Repetitions of weights per second by (name, argument), and the run's context."""
    with open(path) as f:
        data = json.load(f)
    rates = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate" or "error_occurred" in run:
            continue
        parts = run["run_name"].split("/")
        key = tuple(parts)
        rates.setdefault(key, []).append(run["weights_per_second"])
    return rates, data.get("context", {})


def arg(name, i):
    return (name, "topology:%d" % i)


def ratio(rates, a, b):
    if a not in rates or b not in rates:
        return None
    pairs = [x / y for x in rates[a] for y in rates[b]]
    lo, hi = quantiles(pairs)
    return statistics.median(rates[a]) / statistics.median(rates[b]), lo, hi


ROWS = [
    ("feed_forward vs reference", "feed_forward", "reference_feed_forward", "≥ 4 from (64,10,2,64)"),
    ("feed_forward vs fann_run", "feed_forward", "fann_run",
     "≥ 1 at the two small, ≥ 1.3 wider"),
    ("construct vs its rand() calls", "construct", "rand_calls", "≥ 0.9 from (64,10,2,64)"),
    ("construct vs FANN's construction", "construct", "fann_construct", ""),
    ("export_weights vs memcpy", "export_weights", "memcpy_weights", "≥ 0.5 at the widest"),
    ("import_weights vs memcpy", "import_weights", "memcpy_weights", "≥ 0.5 at the widest"),
    ("count_weights vs memcpy", "count_weights", "memcpy_weights", ""),
]


def ratio_table(default, optimised):
    out = ["| ratio of weights per second | " + " | ".join(TOPOLOGIES) + " | target |",
           "|---" * (len(TOPOLOGIES) + 2) + "|"]
    for label, a, b, target in ROWS:
        cells = []
        for i in range(len(TOPOLOGIES)):
            d = ratio(default, arg(a, i), arg(b, i))
            if d is None:
                cells.append("–")
                continue
            cell = "%.2f [%.2f–%.2f]" % d
            o = ratio(optimised, arg(a, i), arg(b, i)) if optimised else None
            if o is not None and abs(o[0] / d[0] - 1) > 0.10:
                cell += " (%.2f)" % o[0]
            cells.append(cell)
        out.append("| %s | %s | %s |" % (label, " | ".join(cells), target))
    return "\n".join(out)


def rate_table(default, optimised):
    names = sorted({k[0] for k in default if len(k) == 2 and k[1].startswith("topology:")})
    out = ["| weights per second (millions), median ± half the interquartile range | "
           + " | ".join(TOPOLOGIES) + " |", "|---" * (len(TOPOLOGIES) + 1) + "|"]
    for name in names:
        for label, rates in (("", default), (" (optimised build)", optimised)):
            if not rates:
                continue
            cells = []
            for i in range(len(TOPOLOGIES)):
                r = rates.get(arg(name, i))
                if not r:
                    cells.append("–")
                    continue
                lo, hi = quantiles(r)
                m = statistics.median(r)
                cells.append("%.0f ± %.0f%%" % (m / 1e6, 100 * (hi - lo) / 2 / m))
            if label and all(
                    arg(name, i) in default and abs(
                        statistics.median(optimised[arg(name, i)])
                        / statistics.median(default[arg(name, i)]) - 1) <= 0.10
                    for i in range(len(TOPOLOGIES)) if arg(name, i) in optimised):
                continue  # within 10 % of the default build everywhere: not repeated
            out.append("| %s%s | %s |" % (name, label, " | ".join(cells)))
    return "\n".join(out)


def kernel_table(default):
    widths = sorted({int(k[2].split(":")[1]) for k in default if k[0] == "layer_kernel"})
    out = ["| one square layer, G weights per second | " + " | ".join(
        "width %d" % w for w in widths) + " |", "|---" * (len(widths) + 1) + "|"]
    for ki, kname in enumerate(KERNELS):
        cells = []
        for w in widths:
            r = default.get(("layer_kernel", "kernel:%d" % ki, "width:%d" % w))
            cells.append("%.2f" % (statistics.median(r) / 1e9) if r else "–")
        out.append("| %s | %s |" % (kname, " | ".join(cells)))
    return "\n".join(out)


def thread_table(threads):
    counts = sorted({int(k[3].split(":")[1]) for k in threads})
    out = ["| topology | " + " | ".join("%d thread%s" % (c, "s" if c > 1 else "") for c in counts)
           + " |", "|---" * (len(counts) + 1) + "|"]
    for i in range(2, len(TOPOLOGIES)):
        base = threads.get(("feed_forward_threads", "topology:%d" % i, "real_time", "threads:1"))
        if not base:
            continue
        cells = []
        for c in counts:
            r = threads.get(("feed_forward_threads", "topology:%d" % i, "real_time",
                             "threads:%d" % c))
            if not r:
                cells.append("–")
                continue
            m = statistics.median(r)
            cells.append("%.2f G/s, %.2fx" % (m / 1e9, m / statistics.median(base)))
        out.append("| %s | %s |" % (TOPOLOGIES[i], " | ".join(cells)))
    return "\n".join(out)


def chart(default, optimised, png):
    series = [(default, "feed_forward", "feed_forward, default build"),
              (optimised, "feed_forward", "feed_forward, optimised build"),
              (default, "reference_feed_forward", "plain reference"),
              (default, "fann_run", "FANN fann_run")]
    series = [s for s in series if s[0]]
    plots = ", ".join("'-' index 0 with linespoints lw 2 title '%s'" % t for _, _, t in series)
    script = f"""
set terminal pngcairo size 800,500 noenhanced
set output '{png}'
set title 'Forward evaluation (default build): weights per second against layer width'
set xlabel 'neurons per hidden layer'
set ylabel 'million weights per second'
set logscale x 2
set grid
set key left top
plot {plots}
"""
    inline = ""
    for rates, name, _ in series:
        for i, width in enumerate(WIDTHS):
            r = rates.get(arg(name, i))
            inline += "%d %g\n" % (width, statistics.median(r) / 1e6 if r else 0)
        inline += "e\n"
    subprocess.run(["gnuplot"], input=(script + inline).encode(), check=True)


def describe(context):
    return "%s build, %s, flags `%s`, on %s CPU(s) the process could use" % (
        context.get("build_type", "?"), context.get("compiler", "?"),
        " ".join(context.get("flags", "?").split()), context.get("usable_cpus", "?"))


def main(folder):
    default, dctx = load(os.path.join(folder, "bench-default.json"))
    optimised, octx = ({}, {})
    if os.path.exists(os.path.join(folder, "bench.json")):
        optimised, octx = load(os.path.join(folder, "bench.json"))
    print("Default build: " + describe(dctx))
    if octx:
        print("Optimised build: " + describe(octx))
    print()
    print(ratio_table(default, optimised))
    print()
    print(rate_table(default, optimised))
    print()
    print(kernel_table(default))
    for name, label in (("bench-default-threads.json", "default build"),
                        ("bench-threads.json", "optimised build")):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            threads, _ = load(path)
            print()
            print("feed_forward on one shared network, total weights per second of real time "
                  "(%s), and against one thread:" % label)
            print()
            print(thread_table(threads))
    windows = os.path.join(folder, "windows.md")
    if os.path.exists(windows) and os.path.getsize(windows) > 0:
        print()
        print("Windows release build under wine (timing driver):")
        print()
        with open(windows) as f:
            print(f.read().rstrip())
    chart(default, optimised, os.path.join(folder, "weights_per_second.png"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench-results")

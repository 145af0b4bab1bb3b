#!/usr/bin/env python3
"""Turns a run of bench/run.sh into Markdown tables and two charts: weights per second of a whole
evaluation against layer width (gnuplot), and terms per second of one layer against its width for
each kernel (matplotlib where it is installed, package python3-matplotlib; gnuplot otherwise).

Usage: report.py OUTPUT_DIR [--write FILE | --check FILE]

Without an option the report goes to standard output. --write puts it into FILE (bench/README.md)
between the lines BEGIN and END below, in place of what stood there; --check changes nothing and
fails, naming the first line that differs, unless FILE holds there what the report gives now.
Only --check draws no chart.

OUTPUT_DIR holds what bench/run.sh writes; every file is optional and its tables are left out
where it is missing:
- rounds-topologies.csv and rounds-widths.csv: network_bench --rounds=topologies and
  --rounds=widths (the default build). Each ratio there was taken within an interleaved round
  and is shown as the median of the rounds' ratios with its first and third quartiles in
  brackets; a rate is the median of the rounds' rates. Where the topology rounds have a
  floor_ns column (a contender with the topology fixed at compile time), feed_forward's time over
  the floor's stands beside, in bold above FLOOR_TARGET.
- rounds-evolution.csv: network_bench --rounds=evolution, the fitness of a generation of the
  neuroevolution workload by feed_forward and by fann_run.
- rounds-topologies.K.csv and rounds-evolution.K.csv, K = 2, 3, ...: the same rounds again in
  another process (the plain name is the first process's; the numbers go on while the files do).
  Where there are several, each figure is the median of the processes' figures (each of those
  the median of its rounds), and a ratio is shown with the lowest and the highest of the
  processes' medians in brackets, in place of one process's quartiles.
- rounds-topologies-NAME.csv, rounds-evolution-NAME.csv and rounds-widths-NAME.csv (and
  rounds-topologies-NAME.K.csv ...), NAME jemalloc or tcmalloc: the same
  rounds with that allocator put in front of glibc's. Their ratios to fann_run stand in one table
  with glibc's, a column per allocator, and beside them each allocator's speed against glibc's
  (feed_forward's time under glibc over its time under the allocator: two runs, not one round);
  each one's width sweep gets the tables of glibc's, and its rates against glibc's, width by
  width.
- bench-default.json and bench.json (Google Benchmark, default and optimised build) for the
  other operations, their -threads.json companions, and windows.md from the timing driver. A
  figure there is the median of the repetitions; a ratio is the ratio of two medians, shown with
  the interquartile range of the ratios of all pairs of repetitions as its spread, and in the
  ratio table a cell reads "default build (optimised build)" where the optimised build's figure
  differs by more than 10 %.
Ratios above 1 mean the first named is faster.
"""
import contextlib
import csv
import io
import json
import os
import statistics
import subprocess
import sys

# The lines of bench/README.md between which the report stands.
BEGIN = "<!-- bench/report.py output begins -->"
END = "<!-- bench/report.py output ends -->"

# In the order of bench/topologies.h, whose index the benchmark takes as its argument.
TOPOLOGIES = ["(2,2,2,3)", "(8,4,1,16)", "(64,10,2,64)", "(256,10,2,256)", "(1024,16,1,1024)",
              "(4,2,2,10)", "(8,4,2,20)", "(32,8,2,50)", "(64,10,2,61)", "(100,10,2,100)",
              "(200,10,2,200)", "(784,10,1,100)"]
# The first five topologies, whose hidden layers grow, drawn against their width.
WIDTHS = [3, 16, 64, 256, 1024]
# fann_run's time over feed_forward's: what each topology should reach (on a processor with
# AVX-512, in the default build).
FANN_TARGETS = {"(2,2,2,3)": 1.15, "(8,4,1,16)": 1.45, "(4,2,2,10)": 1.4, "(8,4,2,20)": 1.6,
                "(32,8,2,50)": 1.75, "(64,10,2,61)": 2.0, "(64,10,2,64)": 2.0,
                "(100,10,2,100)": 2.0, "(128,10,2,127)": 2.2, "(200,10,2,200)": 2.2,
                "(256,10,2,256)": 2.2, "(1024,16,1,1024)": 2.2, "(784,10,1,100)": 2.2,
                "(1020,1020,1,1020)": 2.0}
FANN_TARGETS.update({"(%d,4,1,%d)" % (w, w): 2.2 for w in (250, 251, 252, 253, 506, 507, 508, 509)})
FANN_TARGETS.update({"(%d,4,1,%d)" % (w, w): 2.0 for w in (1018, 1019, 1020, 1021)})
# The shapes whose rows size classes put 4 or 2 KiB apart, or a little over 4 KiB: at least this
# under every allocator.
FANN_TARGETS.update({s: 1.25 for s in ("(1016,4,1,1016)", "(504,10,1,256)", "(1050,4,1,1050)",
                                      "(1100,4,1,1100)")})
# fann_run's time over feed_forward's for the fitness of a generation of the neuroevolution
# workload, per shape.
EVOLUTION_TARGETS = {"(5,3,2,7)": 1.45, "(4,2,2,16)": 1.6}
# feed_forward's time over the floor's (a contender with the topology fixed at compile time, in
# the topology rounds where the benchmark has it): the bound at each shape.
FLOOR_TARGET = 1.15
# The widths of one layer against the better of their two neighbouring multiples of 8: from and
# to which width the rule holds, and the share below which a width fails it.
RULE_FROM, RULE_TO, RULE_SHARE = 24, 1100, 0.85
# The allocators put in front of glibc's, in the order of their columns, and the share of its
# speed under glibc's below which a shape or a width counts as slower under another.
ALLOCATORS = ["jemalloc", "tcmalloc"]
ALLOCATOR_SHARE = 0.9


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
        if parts[0] == "feed_forward" and len(parts) == 2:
            default_weights.setdefault(int(parts[1].split(":")[1]), run["weights"])
    return rates, data.get("context", {})


# Weights of each topology's network, as the feed_forward benchmark reports them.
default_weights = {}


def arg(name, i):
    return (name, "topology:%d" % i)


def ratio(rates, a, b):
    if a not in rates or b not in rates:
        return None
    pairs = [x / y for x in rates[a] for y in rates[b]]
    lo, hi = quantiles(pairs)
    return statistics.median(rates[a]) / statistics.median(rates[b]), lo, hi


# Ratios of two medians of Google Benchmark's repetitions; feed_forward's ratios come from the
# interleaved rounds instead (rounds_table).
ROWS = [
    ("construct vs its rand() calls", "construct", "rand_calls", "≥ 0.9 from (64,10,2,64)"),
    ("construct vs FANN's construction", "construct", "fann_construct", ""),
    ("export_weights vs memcpy", "export_weights", "memcpy_weights", "≥ 0.5 at the widest"),
    ("import_weights vs memcpy", "import_weights", "memcpy_weights", "≥ 0.5 at the widest"),
    ("count_weights vs memcpy", "count_weights", "memcpy_weights", ""),
]


def ratio_table(default, optimised):
    out = ["| topology | " + " | ".join(label for label, _, _, _ in ROWS) + " |",
           "|---" * (len(ROWS) + 1) + "|"]
    for i, topology in enumerate(TOPOLOGIES):
        cells = []
        for _, a, b, _ in ROWS:
            d = ratio(default, arg(a, i), arg(b, i))
            if d is None:
                cells.append("–")
                continue
            cell = "%.2f [%.2f–%.2f]" % d
            o = ratio(optimised, arg(a, i), arg(b, i)) if optimised else None
            if o is not None and abs(o[0] / d[0] - 1) > 0.10:
                cell += " (%.2f)" % o[0]
            cells.append(cell)
        out.append("| %s | %s |" % (topology, " | ".join(cells)))
    out.append("| target | " + " | ".join(target for _, _, _, target in ROWS) + " |")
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


def load_csv(path):
    """The context lines ("# key,value") and the rows of a CSV file of network_bench --rounds."""
    context, lines = {}, []
    with open(path, newline="") as f:
        for line in f:
            if line.startswith("#"):
                key, _, value = line[1:].strip().partition(",")
                context.setdefault(key, value)
            elif line.strip():
                lines.append(line)
    return context, list(csv.DictReader(lines))


def process_files(folder, stem):
    """The files of one kind of rounds, one per process: STEM.csv, then STEM.2.csv, STEM.3.csv
    and on, as long as there is a next one."""
    first = os.path.join(folder, stem + ".csv")
    if not os.path.exists(first):
        return []
    paths = [first]
    while os.path.exists(os.path.join(folder, "%s.%d.csv" % (stem, len(paths) + 1))):
        paths.append(os.path.join(folder, "%s.%d.csv" % (stem, len(paths) + 1)))
    return paths


def combined(runs):
    """The rows of several processes' runs of the same rounds as one: per shape (in the first
    run's order), each numeric field the median of the processes' values, and under "spread" the
    lowest and highest of them."""
    by_shape = {}
    order = []
    for rows in runs:
        for row in rows:
            shape = topology_of(row)
            if shape not in by_shape:
                order.append(shape)
            by_shape.setdefault(shape, []).append(row)
    out = []
    for shape in order:
        rows = by_shape[shape]
        row = dict(rows[0])
        row["spread"] = {}
        row["processes"] = len(rows)
        for key in rows[0]:
            if key in ("inputs", "outputs", "hidden", "width"):
                continue
            try:
                values = [float(r[key]) for r in rows if r.get(key)]
            except ValueError:
                continue
            if not values:
                continue
            m = statistics.median(values)
            row[key] = "%.0f" % m if key.endswith("_ns") or key == "weights" else repr(m)
            row["spread"][key] = (min(values), max(values))
        out.append(row)
    return out


def load_processes(folder, stem):
    """(the first process's context, the rows, how many processes) of the rounds of files STEM
    (process_files), the rows combined where there are several; None where there are none."""
    paths = process_files(folder, stem)
    if not paths:
        return None
    runs = [load_csv(p) for p in paths]
    rows = runs[0][1] if len(runs) == 1 else combined([r for _, r in runs])
    return runs[0][0], rows, len(runs)


def describe_processes(context, processes):
    """describe_rounds, and how the processes' figures were combined."""
    text = describe_rounds(context)
    if processes > 1:
        text += ("; each figure the median of %d processes' medians, a ratio's brackets the "
                 "lowest and the highest of them" % processes)
    return text


def describe_rounds(context):
    return "%s rounds of %s ms a measurement, %s build, %s, flags `%s`, fastest kernel %s" % (
        context.get("rounds", "?"), context.get("ms_per_measurement", "?"),
        context.get("build_type", "?"), context.get("compiler", "?"),
        " ".join(context.get("flags", "?").split()), context.get("fastest_kernel", "?"))


def spread(row, name):
    """A ratio's median and, in brackets, the lowest and highest of the processes' medians where
    the row combines several, else its quartiles."""
    if row.get("processes", 1) > 1:
        return "%.2f [%.2f–%.2f]" % ((float(row[name + "_median"]),)
                                     + row["spread"][name + "_median"])
    return "%.2f [%.2f–%.2f]" % tuple(float(row[name + s]) for s in ("_median", "_q1", "_q3"))


def judged(row, target):
    """The cells of a fann_run target and whether the row's ratio meets it; empty for none."""
    if not target:
        return "", ""
    return "≥ %.2f" % target, "yes" if float(row["fann_median"]) >= target else "**no**"


def rounds_table(rows):
    """feed_forward against fann_run and against the reference, from interleaved rounds, and, in a
    run that timed the floor (bench/floor.h), the floor's time and feed_forward's over it where
    the shape has one, in bold above FLOOR_TARGET."""
    floors = any(row.get("floor_ns") for row in rows)
    out = ["| topology | weights | feed_forward ns | fann_run ns | reference ns "
           "| fann_run / feed_forward | target | met | reference / feed_forward |"
           + (" floor ns | feed_forward / floor (≤ %.2f) |" % FLOOR_TARGET if floors else ""),
           "|---|---|---|---|---|---|---|---|---|" + ("---|---|" if floors else "")]
    for row in rows:
        topology = topology_of(row)
        bound, met = judged(row, FANN_TARGETS.get(topology))
        cells = [topology, row["weights"], row["feed_forward_ns"], row["fann_run_ns"],
                 row["reference_ns"], spread(row, "fann"), bound, met, spread(row, "reference")]
        if floors:
            cells += floor_cells(row)
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out)


def floor_cells(row):
    """The floor's time and feed_forward's over it: the median of the per-round ratios where the
    rounds give them, else the ratio of the times; dashes where the shape has no floor."""
    if not row.get("floor_ns") or float(row["floor_ns"]) <= 0:
        return ["–", "–"]
    if row.get("over_floor_median"):
        share, text = float(row["over_floor_median"]), spread(row, "over_floor")
    else:
        share = float(row["feed_forward_ns"]) / float(row["floor_ns"])
        text = "%.2f" % share
    return [row["floor_ns"], text if share <= FLOOR_TARGET else "**%s**" % text]


def evolution_table(runs):
    """The fitness of a generation of the neuroevolution workload: per shape, feed_forward's and
    fann_run's time (of the first allocator of `runs`, name -> rows, glibc's first) and fann_run /
    feed_forward under each allocator, judged against its target by the first's."""
    names = list(runs)
    first = runs[names[0]]
    out = ["| shape | weights | feed_forward µs per generation | fann_run µs per generation "
           "| feed_forward ns per genome and sample | "
           + " | ".join("fann_run / feed_forward, %s" % n for n in names)
           + " | target | met | largest difference of a genome's fitness, relative |",
           "|---" * (8 + len(names)) + "|"]
    by_name = {n: {topology_of(r): r for r in rows} for n, rows in runs.items()}
    for row in first:
        shape = topology_of(row)
        bound, met = judged(row, EVOLUTION_TARGETS.get(shape))
        per_evaluation = float(row["feed_forward_ns"]) / (EVOLUTION_POPULATION * EVOLUTION_SAMPLES)
        cells = [spread(by_name[n][shape], "fann") if shape in by_name[n] else "–" for n in names]
        out.append("| %s | %s | %.0f | %.0f | %.0f | %s | %s | %s | %s |" % (
            shape, row["weights"], float(row["feed_forward_ns"]) / 1e3,
            float(row["fann_run_ns"]) / 1e3, per_evaluation, " | ".join(cells), bound, met,
            "%.1e" % float(row["max_fitness_difference"])))
    return "\n".join(out)


def topology_of(row):
    return "(%s,%s,%s,%s)" % (row["inputs"], row["outputs"], row["hidden"], row["width"])


def allocator_table(runs):
    """fann_run / feed_forward of each topology under each allocator of `runs` (name -> rows,
    glibc's first), and each other allocator's speed against glibc's: feed_forward's time under
    glibc over its time under that allocator."""
    names = list(runs)
    others = [n for n in names if n != "glibc"]
    out = ["| topology | " + " | ".join("fann_run / feed_forward, %s" % n for n in names)
           + "".join(" | %s against glibc" % n for n in others if "glibc" in runs) + " |",
           "|---" * (1 + len(names) + (len(others) if "glibc" in runs else 0)) + "|"]
    by_name = {n: {topology_of(r): r for r in rows} for n, rows in runs.items()}
    order = [topology_of(r) for r in next(iter(runs.values()))]
    for topology in order:
        cells = [spread(by_name[n][topology], "fann") if topology in by_name[n] else "–"
                 for n in names]
        if "glibc" in runs:
            base = by_name["glibc"].get(topology)
            for n in others:
                row = by_name[n].get(topology)
                if base is None or row is None:
                    cells.append("–")
                    continue
                share = float(base["feed_forward_ns"]) / float(row["feed_forward_ns"])
                cells.append(("%.3f" if share >= ALLOCATOR_SHARE else "**%.3f**") % share)
        out.append("| %s | %s |" % (topology, " | ".join(cells)))
    return "\n".join(out)


def width_runs(widths, shares):
    """Sorted `widths` as runs of consecutive widths, each with the range of its shares:
    "1008-1017: 0.264-0.277", or "255: 0.787" for a run of one."""
    runs = []
    for w in widths:
        if runs and w == runs[-1][-1] + 1:
            runs[-1].append(w)
        else:
            runs.append([w])
    out = []
    for run in runs:
        low, high = min(shares[w] for w in run), max(shares[w] for w in run)
        name = "%d" % run[0] if len(run) == 1 else "%d-%d" % (run[0], run[-1])
        out.append("%s: %.3f" % (name, low) if low == high else
                   "%s: %.3f-%.3f" % (name, low, high))
    return out


def allocator_width_table(sweeps):
    """For each kernel, each other allocator's rate against glibc's, width by width (two runs, not
    one round): the lowest, and the widths below ALLOCATOR_SHARE."""
    out = ["| kernel | allocator | widths | lowest rate against glibc | widths below %.2f |"
           % ALLOCATOR_SHARE, "|---|---|---|---|---|"]
    base = sweeps["glibc"]
    for name, sweep in sweeps.items():
        if name == "glibc":
            continue
        for kname, rates in sweep.items():
            shares = {w: r[0] / base[kname][w][0] for w, r in rates.items()
                      if kname in base and w in base[kname]}
            if not shares:
                continue
            worst = min(shares, key=shares.get)
            below = [w for w in sorted(shares) if shares[w] < ALLOCATOR_SHARE]
            out.append("| %s | %s | %d | %.3f (width %d) | %s |" % (
                kname, name, len(shares), shares[worst], worst,
                ", ".join(width_runs(below, shares)) or "none"))
    return "\n".join(out)


def sweep_of(rows):
    """By kernel ("chosen" or a kernel's name): width -> (rate in G terms/s, share of the better
    neighbouring multiple of 8 or None, its first and third quartiles, the kernel used)."""
    sweep = {}
    for row in rows:
        share = None
        if row["share_median"]:
            share = tuple(float(row["share_" + s]) for s in ("median", "q1", "q3"))
        sweep.setdefault(row["kernel"], {})[int(row["width"])] = (
            float(row["gterms_median"]), share, row["used"])
    return sweep


def kernel_table(sweep):
    widths = [24, 61, 64, 100, 127, 128, 253, 256, 509, 512, 1021, 1024]
    out = ["| one square layer, G terms per second | " + " | ".join(
        "width %d" % w for w in widths) + " |", "|---" * (len(widths) + 1) + "|"]
    for kname, rates in sweep.items():
        cells = ["%.2f" % rates[w][0] if w in rates else "–" for w in widths]
        out.append("| %s | %s |" % (kname, " | ".join(cells)))
    return "\n".join(out)


def width_table(rates):
    """Every width of one kernel, eight to a row: G terms per second."""
    first = min(rates) - min(rates) % 8
    out = ["| widths | " + " | ".join("+%d" % i for i in range(8)) + " |", "|---" * 9 + "|"]
    for low in range(first, max(rates) + 1, 8):
        cells = ["%.2f" % rates[w][0] if w in rates else "–" for w in range(low, low + 8)]
        out.append("| %d | %s |" % (low, " | ".join(cells)))
    return "\n".join(out)


def width_target_table(sweep):
    """Each kernel's widths from RULE_FROM to RULE_TO below RULE_SHARE of the better of their two
    neighbouring multiples of 8 (the median of the rounds' shares, quartiles in brackets)."""
    out = ["| kernel | widths judged | lowest share of the better neighbouring multiple of 8 "
           "| widths below %d %% |" % round(100 * RULE_SHARE), "|---|---|---|---|"]
    for kname, rates in sweep.items():
        shares = {w: r[1] for w, r in rates.items()
                  if RULE_FROM <= w <= RULE_TO and r[1] is not None}
        if not shares:
            continue
        worst = min(shares, key=lambda w: shares[w][0])
        below = [w for w in sorted(shares) if shares[w][0] < RULE_SHARE]
        out.append("| %s | %d | %.2f [%.2f–%.2f] (width %d) | %s |" % (
            kname, len(shares), *shares[worst], worst,
            ", ".join("%d: %.2f [%.2f–%.2f]" % (w, *shares[w]) for w in below) or "none"))
    return "\n".join(out)


def width_chart(sweep, png):
    """Terms per second of one layer against its width, one line per kernel."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        plt = None
    title = "One square layer (default build): terms per second against width"
    if plt is not None:
        fig, ax = plt.subplots(figsize=(14, 5))
        for kname, rates in sweep.items():
            ws = sorted(rates)
            ax.plot(ws, [rates[w][0] for w in ws], label=kname, lw=1)
        ax.grid(True, alpha=0.3)
        ax.set_xlabel("neurons (and inputs) of the layer")
        ax.set_ylabel("G terms per second")
        ax.legend(loc="upper left")
        ax.set_title(title)
        fig.tight_layout()
        fig.savefig(png, dpi=80)
        return
    plots = []
    inline = ""
    for kname, rates in sweep.items():
        plots.append("'-' with lines lw 1 title '%s'" % kname)
        for w in sorted(rates):
            inline += "%d %g\n" % (w, rates[w][0])
        inline += "e\n"
    gnuplot(png, (1200, 500), title, "neurons (and inputs) of the layer", "G terms per second",
            ", ".join(plots), inline, logx=False)


def thread_table(threads):
    counts = sorted({int(k[3].split(":")[1]) for k in threads})
    out = ["| topology | " + " | ".join("%d thread%s" % (c, "s" if c > 1 else "") for c in counts)
           + " |", "|---" * (len(counts) + 1) + "|"]
    for i in range(2, 5):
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
    inline = ""
    for rates, name, _ in series:
        for i, width in enumerate(WIDTHS):
            r = rates.get(arg(name, i))
            inline += "%d %g\n" % (width, statistics.median(r) / 1e6 if r else 0)
        inline += "e\n"
    gnuplot(png, (800, 500),
            "Forward evaluation (default build): weights per second against layer width",
            "neurons per hidden layer", "million weights per second", plots, inline)


def gnuplot(png, size, title, xlabel, ylabel, plots, inline, logx=True):
    """Draws `plots` of the inline data into `png`, on a logarithmic x axis of base 2 where
    `logx` is set."""
    script = f"""
set terminal pngcairo size {size[0]},{size[1]} noenhanced
set output '{png}'
set title '{title}'
set xlabel '{xlabel}'
set ylabel '{ylabel}'
{"set logscale x 2" if logx else ""}
set grid
set key left top
plot {plots}
"""
    subprocess.run(["gnuplot"], input=(script + inline).encode(), check=True)


def describe(context):
    return "%s build, %s, flags `%s`, on %s CPU(s) the process could use" % (
        context.get("build_type", "?"), context.get("compiler", "?"),
        " ".join(context.get("flags", "?").split()), context.get("usable_cpus", "?"))


def evolution(folder):
    """The table of the neuroevolution workload, a column per allocator whose rounds are there."""
    global EVOLUTION_POPULATION, EVOLUTION_SAMPLES
    runs = {}
    for name in ["glibc"] + ALLOCATORS:
        loaded = load_processes(folder, "rounds-evolution" + ("" if name == "glibc" else "-" + name))
        if loaded:
            runs[name] = loaded
    if not runs:
        return
    context, _, processes = next(iter(runs.values()))
    EVOLUTION_POPULATION = int(context.get("population", "200"))
    EVOLUTION_SAMPLES = int(context.get("samples", "64"))
    print()
    print("The neuroevolution workload, the fitness of one generation (%s genomes, each imported "
          "and evaluated on %s samples; a search of %s generations), feed_forward against "
          "fann_run, interleaved rounds: %s:" % (
              context.get("population", "?"), context.get("samples", "?"),
              context.get("generations", "?"), describe_processes(context, processes)))
    print()
    print(evolution_table({n: rows for n, (_, rows, _) in runs.items()}))


# The workload's population and samples, from the context of its rounds.
EVOLUTION_POPULATION, EVOLUTION_SAMPLES = 200, 64


def allocators(folder):
    """The tables of the rounds under the other allocators, where their files are there."""
    topologies, sweeps = {}, {}
    for name in ["glibc"] + ALLOCATORS:
        suffix = "" if name == "glibc" else "-" + name
        loaded = load_processes(folder, "rounds-topologies%s" % suffix)
        if loaded:
            topologies[name] = loaded
        path = os.path.join(folder, "rounds-widths%s.csv" % suffix)
        if os.path.exists(path):
            sweeps[name] = load_csv(path)
    if any(n != "glibc" for n in topologies):
        print()
        print("feed_forward against fann_run under each allocator (jemalloc and tcmalloc put in "
              "front of glibc's with LD_PRELOAD), interleaved rounds: "
              + describe_processes(*next(iter(topologies.values()))[0::2])
              + "; a speed against glibc's below %.2f in bold:" % ALLOCATOR_SHARE)
        print()
        print(allocator_table({n: rows for n, (_, rows, _) in topologies.items()}))
    for name, (context, rows) in sweeps.items():
        if name == "glibc":
            continue
        sweep = sweep_of(rows)
        print()
        print("One square layer at every width under %s, interleaved rounds: " % name
              + describe_rounds(context))
        print()
        print(kernel_table(sweep))
        print()
        print(width_target_table(sweep))
    if "glibc" in sweeps and len(sweeps) > 1:
        print()
        print("Each kernel's rate under each allocator against its rate under glibc's, width by "
              "width:")
        print()
        print(allocator_width_table({n: sweep_of(rows) for n, (_, rows) in sweeps.items()}))


def report(folder, charts):
    """Prints the report of the run in `folder`; draws its charts there where `charts` is set."""
    loaded = load_processes(folder, "rounds-topologies")
    if loaded:
        context, rows, processes = loaded
        print("feed_forward against fann_run and against the plain reference, interleaved rounds: "
              + describe_processes(context, processes))
        print()
        print(rounds_table(rows))
    evolution(folder)
    path = os.path.join(folder, "rounds-widths.csv")
    if os.path.exists(path):
        context, rows = load_csv(path)
        sweep = sweep_of(rows)
        print()
        print("One square layer at every width, interleaved rounds: " + describe_rounds(context))
        print()
        print(kernel_table(sweep))
        print()
        print(width_target_table(sweep))
        if "chosen" in sweep:
            print()
            print("compute's own choice at every width, G terms per second:")
            print()
            print(width_table(sweep["chosen"]))
        if charts:
            width_chart(sweep, os.path.join(folder, "layer_widths.png"))
    allocators(folder)
    default, optimised = {}, {}
    if os.path.exists(os.path.join(folder, "bench-default.json")):
        default, dctx = load(os.path.join(folder, "bench-default.json"))
        print()
        print("Default build: " + describe(dctx))
    if os.path.exists(os.path.join(folder, "bench.json")):
        optimised, octx = load(os.path.join(folder, "bench.json"))
        print("Optimised build: " + describe(octx))
    if default:
        print()
        print(ratio_table(default, optimised))
        print()
        print(rate_table(default, optimised))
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
    if charts and default:
        chart(default, optimised, os.path.join(folder, "weights_per_second.png"))


def split_at_markers(path):
    """The text of `path` before the report, the report, and the text after it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start, end = text.find(BEGIN + "\n"), text.find("\n" + END)
    if start < 0 or end < start or text.count(BEGIN) != 1 or text.count(END) != 1:
        sys.exit("%s: no single pair of lines %s and %s" % (path, BEGIN, END))
    start += len(BEGIN) + 1
    return text[:start], text[start:end], text[end:]


def main(argv):
    if len(argv) not in (1, 2, 4) or (len(argv) == 4 and argv[2] not in ("--write", "--check")):
        sys.exit("usage: report.py OUTPUT_DIR [--write FILE | --check FILE]")
    folder = argv[1] if len(argv) > 1 else "build/bench-results"
    mode, path = (argv[2], argv[3]) if len(argv) == 4 else (None, None)
    if mode is None:
        report(folder, charts=True)
        return 0
    before, current, after = split_at_markers(path)
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        report(folder, charts=mode == "--write")
    fresh = text.getvalue().rstrip("\n")
    if mode == "--write":
        with open(path, "w", encoding="utf-8") as f:
            f.write(before + fresh + after)
        return 0
    if current == fresh:
        return 0
    old, new = current.split("\n"), fresh.split("\n")
    line = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
    first = before.count("\n") + line + 1
    print("%s, line %d: not what bench/report.py makes of %s" % (path, first, folder),
          file=sys.stderr)
    print("  there:  %s" % (old[line] if line < len(old) else "(the report has more lines)"),
          file=sys.stderr)
    print("  report: %s" % (new[line] if line < len(new) else "(the report has fewer lines)"),
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

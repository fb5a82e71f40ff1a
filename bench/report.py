#!/usr/bin/python3
"""Turns zarn_bench's JSON output (--benchmark_format=json or --benchmark_out) into Markdown tables,
and with --charts DIR also into SVG charts.

Every figure is the time per item (signal, connection, observer or slot) and its ratio to "raw" from
the same run. With --benchmark_repetitions the median of the repetitions is used, otherwise the run
itself. The last section checks the targets of the hot paths.

    python3 bench/report.py results.json > tables.md
    /usr/bin/python3 bench/report.py --charts docs/bench results.json > tables.md

The charts need matplotlib (Debian's python3-matplotlib, for the system's /usr/bin/python3): one
per scenario, the time per item against N with one line per implementation and raw as the floor,
and summary.svg, every scenario's ratio to raw as one bar chart.
"""

import json
import sys
from collections import defaultdict

PEERS = ["raw", "std_function", "zarn", "zarn_known", "nano", "sigslot", "boost"]
PEER_TITLES = {"raw": "raw", "std_function": "std::function", "zarn": "Zarn slot(obj, &T::m)",
               "zarn_known": "Zarn slot<&T::m>(obj)", "nano": "nano-signal-slot (safe)",
               "sigslot": "sigslot", "boost": "Boost.Signals2"}
RNGS = ["splitmix64", "mt19937"]
SCENARIOS = [
    ("construct_empty", "Construct N*N empty signals", "ns per signal"),
    ("destroy_empty", "Destroy N*N empty signals", "ns per signal"),
    ("connect", "Connect N Foos to one fresh signal", "ns per connection"),
    ("destroy_foos", "Destroy N connected Foos (automatic disconnection)", "ns per Foo"),
    ("reconnect", "Connect N fresh Foos to a long-lived signal", "ns per connection"),
    ("emit", "One emission over N slots", "ns per slot"),
    ("combined", "Combined: signal and N Foos created, connected, emitted once, destroyed", "ns per Foo"),
    ("emit_self_disconnect", "Emission over N slots, every 8th slot disconnects itself", "ns per slot"),
]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(list)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit("benchmark %s failed: %s" % (b["name"], b.get("error_message")))
        name = b.get("run_name", b["name"]).replace("/manual_time", "")
        scenario, rng, peer, n = name.split("/")
        key = (scenario, rng, peer, int(n))
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        per_item = b["real_time"] * UNIT_NS[b["time_unit"]] / b["items"]
        if b.get("run_type") == "aggregate":
            medians[key] = per_item
        else:
            runs[key].append(per_item)
    figures = {key: sum(v) / len(v) for key, v in runs.items()}
    figures.update(medians)
    repetitions = max((len(v) for v in runs.values()), default=0)
    return data.get("context", {}), figures, repetitions if medians else 0


def fmt_ns(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def table(figures, scenario, unit, peers, sizes):
    lines = ["| generator | N | " + " | ".join("%s (%s)" % (PEER_TITLES[p], unit) for p in peers) + " |",
             "|---|---:|" + "---:|" * len(peers)]
    for rng in RNGS:
        for n in sizes:
            raw = figures.get((scenario, rng, "raw", n))
            if raw is None:
                continue
            cells = []
            for p in peers:
                value = figures.get((scenario, rng, p, n))
                if value is None:
                    cells.append("-")
                elif p == "raw":
                    cells.append("%s (1.00x)" % fmt_ns(value))
                else:
                    cells.append("%s (%.2fx)" % (fmt_ns(value), value / raw))
            lines.append("| %s | %d | %s |" % (rng, n, " | ".join(cells)))
    return "\n".join(lines)


def ratio(figures, scenario, n, peer="zarn", rng="splitmix64"):
    value = figures.get((scenario, rng, peer, n))
    raw = figures.get((scenario, rng, "raw", n))
    return None if value is None or raw is None else value / raw


def targets(figures, sizes):
    def check(label, scenario, limits):
        ns = [n for n in sizes if n in limits]
        cells = []
        for peer in ("zarn", "zarn_known"):
            found = [(n, ratio(figures, scenario, n, peer)) for n in ns]
            if not found or any(r is None for _, r in found):
                cells.append("- | not measured")
                continue
            text = ", ".join("%.2fx (N=%d)" % (r, n) for n, r in found)
            met = all(r <= limits[n] for n, r in found)
            cells.append("%s | %s" % (text, "met" if met else "missed"))
        limit = ", ".join("%.2fx (N=%d)" % (limits[n], n) for n in ns)
        return "| %s | at most %s | %s |" % (label, limit, " | ".join(cells))

    def per_n(*limits):
        return dict(zip((16, 256, 4096), limits))

    rows = ["| target | limit | Zarn slot(obj, &T::m), splitmix64 | verdict "
            "| Zarn slot<&T::m>(obj), splitmix64 | verdict |", "|---|---|---|---|---|---|",
            check("Emission, 1 ns generator", "emit", per_n(1.20, 1.10, 1.10)),
            check("Emission, every 8th slot disconnects itself", "emit_self_disconnect",
                  per_n(2.0, 2.0, 2.0)),
            check("Connect a tracked observer", "connect", per_n(3.0, 8.0, 10.0)),
            check("Destroy a connected observer", "destroy_foos", per_n(4.5, 8.0, 11.0)),
            check("Reconnect (observers come and go)", "reconnect", per_n(7.5, 13.0, 13.0)),
            check("Combined life cycle", "combined", per_n(3.2, 6.0, 7.0)),
            check("Construct empty signals", "construct_empty", per_n(1.1, 1.1, 1.1)),
            check("Destroy empty signals", "destroy_empty", per_n(1.1, 1.1, 1.1))]
    return "\n".join(rows)


SAFE_PEERS = ("nano", "sigslot")


def peer_targets(figures, sizes):
    """Zarn against the fastest safe peer of the same run, ratios to raw."""
    def fastest(scenario, n):
        found = [(ratio(figures, scenario, n, p), p) for p in SAFE_PEERS]
        found = [f for f in found if f[0] is not None]
        return min(found) if found else None

    def check(label, scenario, factor_of):
        cells = []
        verdicts = []
        for n in sizes:
            best = fastest(scenario, n)
            mine = [ratio(figures, scenario, n, p) for p in ("zarn", "zarn_known")]
            if best is None or None in mine:
                cells.append("-")
                continue
            factor, absolute = factor_of(n)
            limit = best[0] * factor
            if absolute is not None:
                limit = min(limit, absolute)
            met = mine[0] <= limit
            verdicts.append(met)
            cells.append("%.2f, %.2f vs %s %.2f: limit %.2f, %s" % (
                mine[0], mine[1], best[1], best[0], limit, "met" if met else "missed"))
        return "| %s | %s |" % (label, " | ".join(cells))

    header = "| scenario (Zarn slot(obj, &T::m), slot<&T::m>(obj)) | " + " | ".join(
        "N = %d" % n for n in sizes) + " |"
    rows = [header, "|---|" + "---|" * len(sizes),
            check("emission", "emit", lambda n: (1.15, 1.2 if n >= 256 else None)),
            check("every 8th slot leaves", "emit_self_disconnect",
                  lambda n: (1.0 if n >= 256 else 1.3, None))]
    for scenario in ("connect", "destroy_foos", "reconnect", "combined"):
        rows.append(check(scenario, scenario, lambda n: (1.0 if n >= 256 else 1.2, None)))
    return "\n".join(rows)


PEER_STYLES = {
    "raw": {"color": "black", "linestyle": "--", "marker": None},
    "std_function": {"color": "#1f77b4", "linestyle": "-", "marker": "s"},
    "zarn": {"color": "#d62728", "linestyle": "-", "marker": "o"},
    "zarn_known": {"color": "#ff7f0e", "linestyle": "-", "marker": "D"},
    "nano": {"color": "#2ca02c", "linestyle": "-", "marker": "s"},
    "sigslot": {"color": "#9467bd", "linestyle": "-", "marker": "v"},
    "boost": {"color": "#7f7f7f", "linestyle": "-", "marker": "^"},
}


def charts(directory, context, figures, peers, sizes):
    """Writes one SVG per scenario and summary.svg into directory; returns the file names."""
    import os

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # The same input gives the same files: no date, fixed ids.
    plt.rcParams["svg.hashsalt"] = "zarn-bench"
    plt.rcParams["svg.fonttype"] = "none"
    metadata = {"Date": None, "Creator": "bench/report.py"}
    os.makedirs(directory, exist_ok=True)
    run = context.get("date", "?")[:10]
    written = []

    for scenario, title, unit in SCENARIOS:
        if not any(k[0] == scenario for k in figures):
            continue
        rngs = [rng for rng in RNGS if any(k[0] == scenario and k[1] == rng for k in figures)]
        fig, axes = plt.subplots(1, len(rngs), figsize=(4.2 * len(rngs), 3.4), sharey=True, squeeze=False)
        floors = []
        for ax, rng in zip(axes[0], rngs):
            raw = [figures.get((scenario, rng, "raw", n)) for n in sizes]
            for peer in peers:
                points = [(n, figures.get((scenario, rng, peer, n))) for n in sizes]
                points = [(n, v) for n, v in points if v is not None]
                if not points:
                    continue
                ax.plot([n for n, _ in points], [v for _, v in points], label=PEER_TITLES[peer],
                        linewidth=1.6, markersize=4, **PEER_STYLES.get(peer, {}))
            ax.set_xscale("log", base=2)
            ax.set_yscale("log")
            floors.append((ax, raw))
            ax.set_xticks(sizes)
            ax.set_xticklabels([str(n) for n in sizes])
            ax.set_xlabel("N")
            ax.set_title("%s generator" % rng, fontsize=9)
            ax.grid(True, which="major", linewidth=0.4, color="0.8")
        # Raw is the floor: the shaded band below it is what no signal library reaches.
        bottom = min([axes[0][0].get_ylim()[0]] + [min(raw) / 2 for _, raw in floors if None not in raw])
        for ax, raw in floors:
            if None not in raw:
                ax.fill_between(sizes, [bottom] * len(sizes), raw, color="0.92", zorder=0)
        axes[0][0].set_ylim(bottom=bottom)
        axes[0][0].set_ylabel(unit)
        axes[0][0].legend(fontsize=8, frameon=False, loc="best")
        fig.suptitle(title, fontsize=10)
        fig.tight_layout()
        name = "%s.svg" % scenario
        fig.savefig(os.path.join(directory, name), format="svg", metadata=metadata)
        plt.close(fig)
        written.append(name)

    # Summary: every scenario's ratio to raw at the largest N, one group of bars per scenario.
    n = sizes[-1]
    rng = "splitmix64"
    shown = [(scenario, title) for scenario, title, _ in SCENARIOS
             if figures.get((scenario, rng, "raw", n)) is not None]
    others = [p for p in peers if p != "raw"]
    if shown and others:
        fig, ax = plt.subplots(figsize=(9, 3.8))
        width = 0.8 / len(others)
        for i, peer in enumerate(others):
            xs, ys = [], []
            for j, (scenario, _) in enumerate(shown):
                r = ratio(figures, scenario, n, peer, rng)
                if r is not None:
                    xs.append(j + (i - (len(others) - 1) / 2) * width)
                    ys.append(r)
            ax.bar(xs, ys, width=width, label=PEER_TITLES[peer], color=PEER_STYLES.get(peer, {}).get("color"))
        ax.axhline(1.0, color="black", linestyle="--", linewidth=1, label="raw (1x)")
        ax.set_yscale("log")
        ax.set_xticks(range(len(shown)))
        ax.set_xticklabels([scenario for scenario, _ in shown], rotation=20, ha="right", fontsize=8)
        ax.set_ylabel("time / raw's time (log)")
        ax.set_title("Ratio to raw, N = %d, %s generator (run of %s; lower is better)" % (n, rng, run),
                     fontsize=10)
        ax.grid(True, axis="y", which="major", linewidth=0.4, color="0.8")
        ax.legend(fontsize=8, frameon=False)
        fig.tight_layout()
        fig.savefig(os.path.join(directory, "summary.svg"), format="svg", metadata=metadata)
        plt.close(fig)
        written.append("summary.svg")
    return written


def main():
    args = sys.argv[1:]
    chart_dir = None
    if len(args) == 3 and args[0] == "--charts":
        chart_dir, args = args[1], args[2:]
    if len(args) != 1:
        raise SystemExit(__doc__)
    context, figures, repetitions = load(args[0])
    peers = [p for p in PEERS if any(k[2] == p for k in figures)]
    known = {scenario for scenario, _, _ in SCENARIOS}
    sizes = sorted({k[3] for k in figures if k[0] in known})
    if chart_dir is not None:
        for name in charts(chart_dir, context, figures, peers, sizes):
            print("wrote %s/%s" % (chart_dir, name), file=sys.stderr)
    print("Run: %s, %s CPUs at %s MHz, %s%s." % (
        context.get("date", "?"), context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"),
        context.get("library_build_type", "?") + " build of Google Benchmark",
        ", median of %d repetitions" % repetitions if repetitions else ""))
    for scenario, title, unit in SCENARIOS:
        if not any(k[0] == scenario for k in figures):
            continue
        print()
        print("### %s" % title)
        print()
        print(table(figures, scenario, unit, peers, sizes))
    print()
    print("### Targets (ratio to raw, same run)")
    print()
    print(targets(figures, sizes))
    if any(k[2] in SAFE_PEERS for k in figures):
        print()
        print("### Against the fastest safe peer (ratio to raw, splitmix64, same run)")
        print()
        print(peer_targets(figures, sizes))


if __name__ == "__main__":
    main()

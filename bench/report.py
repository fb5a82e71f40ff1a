#!/usr/bin/env python3
"""Turns zarn_bench's JSON output (--benchmark_format=json or --benchmark_out) into Markdown tables.

Every figure is the time per item (signal, connection, observer or slot) and its ratio to "raw" from
the same run. With --benchmark_repetitions the median of the repetitions is used, otherwise the run
itself. The last section checks the targets of the hot paths.

    python3 bench/report.py results.json > tables.md
"""

import json
import sys
from collections import defaultdict

PEERS = ["raw", "std_function", "zarn", "zarn_known", "boost"]
PEER_TITLES = {"raw": "raw", "std_function": "std::function", "zarn": "Zarn slot(obj, &T::m)",
               "zarn_known": "Zarn slot<&T::m>(obj)", "boost": "Boost.Signals2"}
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
    def ratios(scenario, ns, peer):
        return [(n, ratio(figures, scenario, n, peer)) for n in ns]

    def check(label, scenario, ns, limit):
        cells = []
        for peer in ("zarn", "zarn_known"):
            found = ratios(scenario, ns, peer)
            if any(r is None for _, r in found):
                cells.append("- | not measured")
                continue
            text = ", ".join("%.2fx (N=%d)" % (r, n) for n, r in found)
            met = all(r <= limit for _, r in found)
            cells.append("%s | %s" % (text, "met" if met else "missed"))
        return "| %s | at most %.2fx | %s |" % (label, limit, " | ".join(cells))

    rows = ["| target | limit | Zarn slot(obj, &T::m), splitmix64 | verdict "
            "| Zarn slot<&T::m>(obj), splitmix64 | verdict |", "|---|---|---|---|---|---|",
            check("Emission, 1 ns generator", "emit", [n for n in sizes if n >= 256], 1.10),
            check("Emission, every 8th slot disconnects itself", "emit_self_disconnect", sizes, 1.3),
            check("Connect", "connect", [256], 10.0),
            check("Disconnect by destroying the observer", "destroy_foos", sizes, 8.0)]
    per_foo = [figures.get(("destroy_foos", "splitmix64", "zarn", n)) for n in sizes]
    if all(v is not None for v in per_foo):
        growth = per_foo[-1] / per_foo[0]
        rows.append("| Destroying the observer stays flat as N grows | ns per Foo at N=%d over N=%d | %.2f | %s | | |"
                    % (sizes[-1], sizes[0], growth, "flat" if growth <= 1.5 else "grows"))
    rows += [check("Construct empty signals", "construct_empty", sizes, 1.1),
             check("Destroy empty signals", "destroy_empty", sizes, 1.1),
             check("Combined", "combined", sizes, 5.0)]
    return "\n".join(rows)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    context, figures, repetitions = load(sys.argv[1])
    peers = [p for p in PEERS if any(k[2] == p for k in figures)]
    sizes = sorted({k[3] for k in figures})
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


if __name__ == "__main__":
    main()

#!/bin/sh
# Builds the bench preset and writes every table of docs/benchmarks.md to
# OUT (default build/bench-results): zarn_bench.json, tables.md, memory.md and
# compile_cost.md, and its charts to OUT/charts (CHARTS=0 leaves them out).
# The charts need matplotlib: PYTHON (default /usr/bin/python3, the system's
# interpreter, for which Debian's python3-matplotlib is installed) runs
# report.py. FILTER (a --benchmark_filter) picks scenarios. CPU pins the
# runs (default 2); the tables give the median of the repetitions. The peers of one scenario and N run one after another,
# in a fixed order, so that every run starts from the same heap history.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/bench}
OUT=${OUT:-build/bench-results}
CPU=${CPU:-2}
MIN_TIME=${MIN_TIME:-0.05}
REPETITIONS=${REPETITIONS:-5}
PYTHON=${PYTHON:-/usr/bin/python3}
CHARTS=${CHARTS:-1}
FILTER=${FILTER:-.}
mkdir -p "$OUT"
cmake --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD"
taskset -c "$CPU" "$BUILD/bench/zarn_bench" --benchmark_min_time="$MIN_TIME" \
    --benchmark_repetitions="$REPETITIONS" --benchmark_filter="$FILTER" \
    --benchmark_format=json >"$OUT/zarn_bench.json"
if [ "$CHARTS" = 1 ]; then
    "$PYTHON" bench/report.py --charts "$OUT/charts" "$OUT/zarn_bench.json" >"$OUT/tables.md"
else
    "$PYTHON" bench/report.py "$OUT/zarn_bench.json" >"$OUT/tables.md"
fi
taskset -c "$CPU" "$BUILD/bench/zarn_bench_memory" >"$OUT/memory.md"
taskset -c "$CPU" python3 bench/compile_cost.py >"$OUT/compile_cost.md"
echo "tables in $OUT"

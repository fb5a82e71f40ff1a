#!/bin/sh
# Builds the bench preset and writes every table of docs/benchmarks.md to
# OUT (default build/bench-results): zarn_bench.json, tables.md, memory.md and
# compile_cost.md, and its charts to OUT/charts (CHARTS=0 leaves them out).
# The charts need matplotlib: PYTHON (default /usr/bin/python3, the system's
# interpreter, for which Debian's python3-matplotlib is installed) runs
# report.py. FILTER (a --benchmark_filter) picks scenarios. CPU pins the
# runs (default 2); the tables give the median of the repetitions. The peers of one scenario and N run one after another,
# in a fixed order, so that every run starts from the same heap history.
# PEERS_DIR (a folder holding nano-signal-slot/ and sigslot/) adds those two
# peers. Each scenario also runs with every allocator of ALLOCATORS (default
# "mimalloc jemalloc") that is installed, preloaded, into
# zarn_bench.NAME.json and tables.NAME.md (ALLOCATOR_FILTER, default the
# splitmix64 rows, picks what they run).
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
ALLOCATORS=${ALLOCATORS:-mimalloc jemalloc}
ALLOCATOR_FILTER=${ALLOCATOR_FILTER:-/splitmix64/}
mkdir -p "$OUT"
if [ -n "${PEERS_DIR:-}" ]; then
    cmake --preset bench -B "$BUILD" -DZARN_BENCH_PEERS_DIR="$PEERS_DIR" >/dev/null
else
    cmake --preset bench -B "$BUILD" >/dev/null
fi
cmake --build "$BUILD"
taskset -c "$CPU" "$BUILD/bench/zarn_bench" --benchmark_min_time="$MIN_TIME" \
    --benchmark_repetitions="$REPETITIONS" --benchmark_filter="$FILTER" \
    --benchmark_format=json >"$OUT/zarn_bench.json"
if [ "$CHARTS" = 1 ]; then
    "$PYTHON" bench/report.py --charts "$OUT/charts" "$OUT/zarn_bench.json" >"$OUT/tables.md"
else
    "$PYTHON" bench/report.py "$OUT/zarn_bench.json" >"$OUT/tables.md"
fi
# Debian's packages: libmimalloc2.0 and libjemalloc2.
library_of() {
    case "$1" in
    mimalloc) name=libmimalloc.so.2 ;;
    jemalloc) name=libjemalloc.so.2 ;;
    *) name=$1 ;;
    esac
    for dir in /usr/lib/x86_64-linux-gnu /usr/lib/aarch64-linux-gnu /usr/lib64 /usr/lib; do
        if [ -e "$dir/$name" ]; then
            echo "$dir/$name"
            return
        fi
    done
}
for allocator in $ALLOCATORS; do
    library=$(library_of "$allocator")
    if [ -z "$library" ]; then
        echo "$allocator not installed: its runs left out"
        continue
    fi
    LD_PRELOAD="$library" taskset -c "$CPU" "$BUILD/bench/zarn_bench" \
        --benchmark_min_time="$MIN_TIME" --benchmark_repetitions="$REPETITIONS" \
        --benchmark_filter="$ALLOCATOR_FILTER" --benchmark_format=json \
        >"$OUT/zarn_bench.$allocator.json"
    "$PYTHON" bench/report.py "$OUT/zarn_bench.$allocator.json" >"$OUT/tables.$allocator.md"
done
taskset -c "$CPU" "$BUILD/bench/zarn_bench_memory" >"$OUT/memory.md"
taskset -c "$CPU" python3 bench/compile_cost.py >"$OUT/compile_cost.md"
echo "tables in $OUT"

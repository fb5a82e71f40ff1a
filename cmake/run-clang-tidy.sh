#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over zarn/ and fails on any
# finding there. What it reads:
#   - every source file in zarn/;
#   - every header in zarn/ and zarn/typed/, each on its own in a generated
#     file (which also shows that each header compiles alone); zarn/loops/
#     needs its loops' include paths, and is read through its tests;
#   - the tests and examples, for what they instantiate of the typed front
#     end: only findings inside zarn/ are counted from them.
# Usage: cmake/run-clang-tidy.sh [BUILD_DIR]   (default build/clang-tidy)
# Environment: CLANG_TIDY (default clang-tidy-14), JOBS (default nproc).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/clang-tidy}
tidy=${CLANG_TIDY:-clang-tidy-14}
jobs=${JOBS:-$(nproc)}
cd "$root"

cmake --preset release -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

scratch="$build/clang-tidy-run"
rm -rf "$scratch"
mkdir -p "$scratch/headers" "$scratch/out"

header_units=()
for header in zarn/*.h zarn/typed/*.h; do
    [ -e "$header" ] || continue
    unit="$scratch/headers/$(echo "$header" | tr '/.' '__').cpp"
    printf '#include <%s>\n' "$header" >"$unit"
    header_units+=("$unit")
done

mapfile -t user_units < <(grep -o '"file": "[^"]*"' "$build/compile_commands.json" |
    sed 's/^"file": "//; s/"$//' | grep -E "^$root/(tests|examples)/" | sort -u)

run_one() {
    local out
    out="$scratch/out/$(echo "$2" | tr '/.' '__').txt"
    if [ "$1" = header ]; then
        # zarn/coro.h alone needs C++20.
        local standard=c++17
        case "$2" in *zarn_coro_h.cpp) standard=c++20 ;; esac
        "$tidy" --quiet "$2" -- -std=$standard -I"$root" >"$out" 2>&1 || true
    else
        # GCC needs no -std flag for C++17, so CMake may give none; clang's
        # default is older. A flag in the command itself still wins.
        "$tidy" --quiet -p "$build" --extra-arg-before=-std=c++17 "$2" >"$out" 2>&1 || true
    fi
}
export -f run_one
export tidy build root scratch

printf '%s\0' zarn/*.cpp "${user_units[@]}" | xargs -0 -P "$jobs" -I{} bash -c 'run_one unit "$1"' _ {}
printf '%s\0' "${header_units[@]}" | xargs -0 -P "$jobs" -I{} bash -c 'run_one header "$1"' _ {}

# A finding is counted once, wherever it was seen. Paths are made relative.
findings=$(cat "$scratch"/out/*.txt |
    grep -E "^($root/)?zarn/[^:]+:[0-9]+:[0-9]+: (warning|error):" |
    sed "s|^$root/||" | sort -t: -k1,1 -k2,2n -u || true)
units=$(find "$scratch/out" -name '*.txt' | wc -l)
if [ -n "$findings" ]; then
    echo "$findings"
    echo "clang-tidy: $(echo "$findings" | wc -l) findings in zarn/ ($units translation units read)"
    exit 1
fi
echo "clang-tidy: no findings in zarn/ ($units translation units read)"

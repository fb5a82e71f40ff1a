#!/usr/bin/env python3
"""Compile cost of one translation unit with 50 distinct signal signatures.

Each unit declares 50 small struct types T_i and, for every i, a signal of void(int, T_i), connects a
free function to it and emits it once. One unit per implementation: raw (bench/raw_signal.h),
std::function (bench/function_signal.h), Zarn and Boost.Signals2 (when its headers are found). Each is
compiled with `g++ -O2 -std=c++17 -c` three times; the best wall time and the object's size are
printed as a Markdown table, with ratios to raw.

    python3 bench/compile_cost.py [--compiler g++] [--runs 3] [--keep DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

COUNT = 50
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PRELUDE = "".join("struct T%d { int value; };\n" % i for i in range(COUNT)) + "int sink;\n"

UNITS = {
    "raw": {
        "include": '#include "bench/raw_signal.h"\n',
        "function": "void f{i}(void*, int a, T{i} t) {{ sink += a + t.value; }}\n",
        "body": "    bench::RawSignal<int, T{i}> s{i};\n    s{i}.connect(&f{i});\n    s{i}.emit({i}, T{i}{{{i}}});\n",
    },
    "std::function": {
        "include": '#include "bench/function_signal.h"\n',
        "function": "void f{i}(int a, T{i} t) {{ sink += a + t.value; }}\n",
        "body": "    bench::FunctionSignal<int, T{i}> s{i};\n    s{i}.connect(&f{i});\n    s{i}.emit({i}, T{i}{{{i}}});\n",
    },
    "Zarn": {
        "include": "#include <zarn/zarn.h>\n",
        "function": "void f{i}(int a, T{i} t) {{ sink += a + t.value; }}\n",
        "body": "    Zarn::Signal<void(int, T{i})> s{i};\n    s{i}.connect(&f{i});\n    s{i}.emit({i}, T{i}{{{i}}});\n",
        "requires": os.path.join(ROOT, "zarn", "zarn.h"),
    },
    "Boost.Signals2": {
        "include": "#include <boost/signals2/dummy_mutex.hpp>\n#include <boost/signals2/signal.hpp>\n"
                   "#include <boost/signals2/signal_type.hpp>\n"
                   "template <class S> using signal_of = typename boost::signals2::signal_type<S,\n"
                   "    boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type;\n",
        "function": "void f{i}(int a, T{i} t) {{ sink += a + t.value; }}\n",
        "body": "    signal_of<void(int, T{i})> s{i};\n    s{i}.connect(&f{i});\n    s{i}({i}, T{i}{{{i}}});\n",
        "requires": "/usr/include/boost/signals2/signal.hpp",
    },
}


def source(unit):
    parts = [unit["include"], PRELUDE]
    parts += [unit["function"].format(i=i) for i in range(COUNT)]
    parts.append("void run_all()\n{\n")
    parts += [unit["body"].format(i=i) for i in range(COUNT)]
    parts.append("}\n")
    return "".join(parts)


def compile_once(compiler, path, obj):
    start = time.perf_counter()
    subprocess.run([compiler, "-O2", "-std=c++17", "-I", ROOT, "-c", path, "-o", obj], check=True)
    return time.perf_counter() - start


def text_size(obj):
    out = subprocess.run(["size", obj], check=True, capture_output=True, text=True).stdout.split("\n")[1]
    return int(out.split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--compiler", default="g++")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="write the generated units and objects here")
    args = parser.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="zarn_compile_cost_")
    os.makedirs(work, exist_ok=True)
    results = []
    for name, unit in UNITS.items():
        if "requires" in unit and not os.path.exists(unit["requires"]):
            print("skipped %s: %s not found" % (name, unit["requires"]), file=sys.stderr)
            continue
        stem = name.replace("::", "_").replace(".", "_").lower()
        path = os.path.join(work, stem + ".cpp")
        obj = os.path.join(work, stem + ".o")
        with open(path, "w") as f:
            f.write(source(unit))
        best = min(compile_once(args.compiler, path, obj) for _ in range(args.runs))
        results.append((name, best, os.path.getsize(obj), text_size(obj)))
    if not args.keep:
        shutil.rmtree(work)

    version = subprocess.run([args.compiler, "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    print("%s, -O2 -std=c++17 -c, best of %d runs, %d signatures void(int, T_i)." % (version, args.runs, COUNT))
    print()
    print("| unit | wall time (s) | ratio | object file (bytes) | ratio | text (bytes) | ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    raw = next(r for r in results if r[0] == "raw")
    for name, seconds, size, text in results:
        print("| %s | %.2f | %.2fx | %d | %.2fx | %d | %.2fx |"
              % (name, seconds, seconds / raw[1], size, size / raw[2], text, text / raw[3]))


if __name__ == "__main__":
    main()

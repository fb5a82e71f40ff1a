#!/usr/bin/env python3
"""Mutation testing of the library's sources (zarn/).

Makes single-point mutants of zarn/ (one small change each), builds each one
and runs the whole test suite on it. A mutant that makes a test fail, crash
or hang is killed; one that passes the suite survives, and shows a change the
tests cannot see. Run it by hand once for every change of zarn/, from a
checkout with the repository's own CMake presets; it needs Python 3 and what
the suite needs, nothing else.

    tools/mutate.py                  # 40 mutants, seed 1, 3 workers
    tools/mutate.py -n 60 --seed 7   # another sample
    tools/mutate.py --files 'zarn/signal.*' 'zarn/typed/slots.h'
    tools/mutate.py --list           # every mutant it can make, no builds
    tools/mutate.py --only 'zarn/node.h:53:13:drop-incdec' ...   # given mutants
    tools/mutate.py -j 6 --build-jobs 2 --asan all --timeout 300

The same seed, files and sources give the same sample. The sample is spread
over the files in proportion to the mutants each one has.

Mutations (--ops selects some):
  negate-cond   if/while/ternary condition C becomes !(C)
  cond-true     the condition becomes true
  cond-false    the condition becomes false
  drop-not      a ! in a condition or return is dropped
  and-or        && becomes || and || becomes &&
  rel-shift     < <= > >= shifted by one (< to <=, ...), == and != swapped
  drop-incdec   ++ or -- dropped; += 1 and -= 1 become += 0 and -= 0
  drop-call     a statement that calls notify, unreference, release, cleanup,
                remove_dependency, add_dependency, clear and the like removed
  drop-delete   a delete statement removed
  drop-hold     a guard or hold over a node (Node guard(this), SlotHold ...)
                removed
  swap-order    next/prev, first/last or push_front/push_back swapped, and
                the two branches of a ?: swapped
  bool-swap     true and false swapped; a flag set to 1 set to 0 and back
  drop-return   an early return, continue or break removed

How it runs: each worker has a copy of the checkout and its own build dirs
under --work (default build/mutate, git-ignored), configured with the
repository's presets; a mutant is written into the worker's copy, built
incrementally, tested with ctest, and the file is put back. The checkout
itself is never written to: a snapshot of it is taken when the run starts
(so it may be edited meanwhile). Each worker first builds and tests the
unchanged copy and stops if that fails. Mutant builds warn without -Werror, so
that the tests, not the warnings, judge a mutant: the tests that build Zarn
again (setup_tour_alone, setup_gtest_from_sources) take that setting from the
build that runs them, and the compile checks make errors of the one warning
they are about only. Those setup tests build and run the mutated library, so
they may kill a mutant; as ctest runs the tests that failed in its previous
run first and the run stops at the first failure, the tests a kill names are
the first to fail, not the only ones that would. A mutant with which the
library itself does not build is reported as not viable and left out of the
score; one with which the library builds but tests or examples do not
compile is killed (the typed front end is header-only: that is where its
faults show). A test run that passes
--timeout seconds is killed, and the mutant with it (a hang is a kill).
Mutants that survive the release build are run again under the asan preset
when they touch memory (counts, references, releases, guards; --asan all for
every survivor, --asan none to skip it). Survivors in code that only the
debug library compiles (under #if defined(ZARN_DEBUG)) run again under the
debug preset, whose suite has the death tests of its checks (--debug all for
every survivor, --debug none to skip it).

It prints each mutant as it is judged, then the score in release and with
ASan, and the survivors (file:line, the mutation). The exit status is 0 when
none survives, 1 when some do, 2 when the unchanged suite fails.
The work dir is kept, so that the next run builds only what changed; delete
it with rm -rf build/mutate.
"""

import argparse
import fnmatch
import glob
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FILES = ["zarn/*.cpp", "zarn/*.h", "zarn/typed/*.h"]
ALL_OPS = [
    "negate-cond", "cond-true", "cond-false", "drop-not", "and-or", "rel-shift",
    "drop-incdec", "drop-call", "drop-delete", "drop-hold", "swap-order",
    "bool-swap", "drop-return",
]
CALLS = {
    "notify", "notify_dependents", "unreference", "reference", "release", "cleanup",
    "remove_dependency", "add_dependency", "clear", "cref", "cunref", "ref", "unref",
    "destroy", "remove", "decline", "exec_reference", "exec_unreference", "disconnect",
    "disconnect_all", "end_signal", "assign", "valid", "init", "release_hook", "unlink",
    "release_list", "block",
}
MEMORY_OPS = {"drop-call", "drop-delete", "drop-hold", "drop-incdec"}
MEMORY_WORDS = re.compile(
    r"ref_count|control_count|exec_count|reference|release|delete|notified|dependents|"
    r"clear|guard|hold|valid|assign|deferred|cleanup|remove|unlink|exchange|node\b|"
    r"link|next|prev|first|last|head")
SKIPPED_DIRS = {".git", "build", "out", "__pycache__"}


# ---------------------------------------------------------------- the source

def mask(text):
    """The text with comments, literals, preprocessor lines and static_asserts
    blanked (same length, newlines kept), so that only code is matched."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        at_line_start = c == "\n"
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i, j + 1)
            i = j + 1
        else:
            i += 1
    masked = "".join(out)
    for m in re.finditer(r"\bstatic_assert\s*\(", masked):
        end = match_paren(masked, m.end() - 1)
        if end:
            blank(m.start(), end + 1)
    return "".join(out)


def match_paren(text, open_at):
    pairs = {"(": ")", "[": "]", "{": "}"}
    opener = text[open_at]
    closer = pairs[opener]
    depth = 0
    for k in range(open_at, len(text)):
        if text[k] == opener:
            depth += 1
        elif text[k] == closer:
            depth -= 1
            if depth == 0:
                return k
    return None


DECLARATION = re.compile(r"^\s*(?:const\s+)?(?:auto|[\w:<>]+)[\s*&]+\w+\s*=(?!=)")


class Mutant:
    def __init__(self, path, text, start, end, replacement, op):
        self.path, self.start, self.end, self.replacement, self.op = (
            path, start, end, replacement, op)
        self.line = text.count("\n", 0, start) + 1
        line_start = text.rfind("\n", 0, start) + 1
        self.col = start - line_start + 1
        line_end = text.find("\n", start)
        line_end = len(text) if line_end < 0 else line_end
        before = text[line_start:line_end]
        mutated = self.apply(text)
        after_end = mutated.find("\n", line_start)
        after = mutated[line_start:len(mutated) if after_end < 0 else after_end]
        self.before, self.after = before.strip(), after.strip()
        self.memory = op in MEMORY_OPS or bool(MEMORY_WORDS.search(before))
        self.debug_only = debug_only(text, self.line)
        self.id = f"{path}:{self.line}:{self.col}:{op}"
        self.result = None  # killed, survived, not-viable
        self.stage = None   # release, asan or debug
        self.detail = ""

    def apply(self, text):
        return text[:self.start] + self.replacement + text[self.end:]

    def describe(self):
        return f"{self.id}  `{self.before}`  ->  `{self.after}`"


PREPROCESSOR = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)$")


def debug_only(text, line):
    """Whether the line is compiled only in the debug library: inside the
    taken branch of an #if that names ZARN_DEBUG (and not its #else)."""
    stack = []  # per open #if: does the current branch need ZARN_DEBUG
    for number, source in enumerate(text.splitlines(), 1):
        if number == line:
            return any(stack)
        m = PREPROCESSOR.match(source)
        if not m:
            continue
        word, rest = m.groups()
        names_debug = "ZARN_DEBUG" in rest and "!" not in rest and word != "ifndef"
        if word in ("if", "ifdef", "ifndef"):
            stack.append(names_debug)
        elif word == "elif" and stack:
            stack[-1] = names_debug
        elif word == "else" and stack:
            stack[-1] = False
        elif word == "endif" and stack:
            stack.pop()
    return False


def regions(masked):
    """Conditions of if/while (kind 'if'), ternaries (kind '?'), for headers
    and return expressions, as (kind, start, end) spans of the masked text."""
    found = []
    for m in re.finditer(r"\b(if|while|for)\s*\(", masked):
        close = match_paren(masked, m.end() - 1)
        if close:
            found.append(("for" if m.group(1) == "for" else "if", m.end(), close))
    for m in re.finditer(r"\breturn\b", masked):
        end = statement_end(masked, m.end())
        if end:
            found.append(("return", m.end(), end))
    for m in re.finditer(r" \? ", masked):
        cond_start = ternary_condition_start(masked, m.start())
        colon, branch_end = ternary_branches(masked, m.end())
        if cond_start is not None and colon:
            found.append(("?", cond_start, m.start(), m.end(), colon, branch_end))
    return found


def statement_end(masked, pos):
    depth = 0
    for k in range(pos, len(masked)):
        c = masked[k]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return None
        elif c == ";" and depth == 0:
            return k
    return None


def ternary_condition_start(masked, pos):
    depth = 0
    k = pos - 1
    while k >= 0:
        c = masked[k]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                return skip_space(masked, k + 1)
            depth -= 1
        elif depth == 0 and (c in ";{}," or (c == "=" and masked[k - 1] not in "=!<>")
                             and masked[k + 1] != "="):
            return skip_space(masked, k + 1)
        elif depth == 0 and masked[max(0, k - 6):k + 1].endswith("return"):
            return skip_space(masked, k + 1)
        k -= 1
    return None


def ternary_branches(masked, pos):
    depth = 0
    colon = None
    for k in range(pos, len(masked)):
        c = masked[k]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return (colon, k) if colon else (None, None)
            depth -= 1
        elif depth == 0 and c == ":" and masked[k - 1] == " " and masked[k + 1] == " ":
            colon = k
        elif depth == 0 and c in ";," and colon:
            return colon, k
    return None, None


def skip_space(masked, k):
    while k < len(masked) and masked[k] in " \t\n":
        k += 1
    return k


def back_char(masked, k):
    k -= 1
    while k >= 0 and masked[k] in " \t\n":
        k -= 1
    return masked[k] if k >= 0 else ""


def mutants_of(path, text, ops):
    masked = mask(text)
    made = []

    def add(start, end, replacement, op):
        if op in ops and text[start:end] != replacement:
            made.append(Mutant(path, text, start, end, replacement, op))

    spans = regions(masked)
    for span in spans:
        kind = span[0]
        if kind == "?":
            _, c_start, c_end, b1_start, colon, b2_end = span
            cond = text[c_start:c_end]
            add(c_start, c_end, f"!({cond})", "negate-cond")
            add(c_start, c_end, "true", "cond-true")
            add(c_start, c_end, "false", "cond-false")
            first = text[b1_start:colon].strip()
            second = text[colon + 1:b2_end].strip()
            add(b1_start, b2_end, f"{second} : {first}", "swap-order")
            inner = [(c_start, c_end)]
        else:
            start, end = span[1], span[2]
            inner = [(start, end)]
            if kind == "if":
                cond = text[start:end]
                if not DECLARATION.match(masked[start:end]):
                    # !(!x) is drop-not's mutant already.
                    if not re.match(r"^![\w:.>()\-]+$", masked[start:end].strip()):
                        add(start, end, f"!({cond})", "negate-cond")
                    add(start, end, "true", "cond-true")
                    add(start, end, "false", "cond-false")
        for a, b in inner:
            for m in re.finditer(r" (<=|>=|==|!=|<|>) ", masked[a:b]):
                shifted = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=",
                           "!=": "=="}[m.group(1)]
                add(a + m.start(1), a + m.end(1), shifted, "rel-shift")
            for m in re.finditer(r" (&&|\|\|) ", masked[a:b]):
                add(a + m.start(1), a + m.end(1), "||" if m.group(1) == "&&" else "&&",
                    "and-or")
            for m in re.finditer(r"!(?!=)", masked[a:b]):
                add(a + m.start(), a + m.end(), "", "drop-not")

    for m in re.finditer(r"(?<![+\-])(\+\+|--)(?![+\-])", masked):
        add(m.start(), m.end(), "", "drop-incdec")
    for m in re.finditer(r"[+\-]= (1)\b", masked):
        add(m.start(1), m.end(1), "0", "drop-incdec")

    statement = re.compile(
        r"(?m)^([ \t]*)((?:\w+(?:\(\))?(?:->|\.|::))*(\w+)\s*\([^;\n]*\);|"
        r"delete [\w>\-.]+;|(?:Node|SignalExec_|SlotHold) (?:guard|hold)\([^;\n]*\);)[ \t]*$")
    for m in statement.finditer(masked):
        body = m.group(2)
        if back_char(masked, m.start(2)) not in (";", "{", "}", ")", "e", ":"):
            continue
        if body.startswith("delete "):
            add(m.start(2), m.end(2), "{}", "drop-delete")
        elif re.match(r"(Node|SignalExec_|SlotHold) ", body):
            add(m.start(2), m.end(2), "{}", "drop-hold")
        elif m.group(3) in CALLS:
            close = match_paren(masked, masked.index("(", m.start(3)))
            if close == m.end(2) - 2:
                add(m.start(2), m.end(2), "{}", "drop-call")

    for m in re.finditer(r"(->|\.)(next|prev|first|last)\b", masked):
        other = {"next": "prev", "prev": "next", "first": "last", "last": "first"}[m.group(2)]
        add(m.start(2), m.end(2), other, "swap-order")
    for m in re.finditer(r"\b(push_front|push_back)\(", masked):
        if back_char(masked, m.start()) in (">", ".", "(", "?", "=") or (
                back_char(masked, m.start()) == ":" and masked[m.start() - 2:m.start()] != "::"):
            other = "push_back" if m.group(1) == "push_front" else "push_front"
            add(m.start(1), m.end(1), other, "swap-order")

    for m in re.finditer(r"\b(true|false)\b", masked):
        add(m.start(), m.end(), "false" if m.group(1) == "true" else "true", "bool-swap")
    for m in re.finditer(r"(?<![=!<>)]) = ([01]);", masked):
        if not re.search(r"\)\s*(const\s*)?(override\s*)?$", masked[:m.start()].rsplit("\n", 1)[-1]):
            add(m.start(1), m.end(1), "1" if m.group(1) == "0" else "0", "bool-swap")

    for m in re.finditer(r"(?m)^[ \t]*((?:return\b[^;\n]*|continue|break);)[ \t]*$", masked):
        if is_early(masked, m.start(1)):
            add(m.start(1), m.end(1), "{}", "drop-return")
    seen = {}
    for m in made:
        seen[m.id] = seen.get(m.id, 0) + 1
        if seen[m.id] > 1:
            m.id += f".{seen[m.id]}"
    return made


def is_early(masked, pos):
    """An exit that is the body of a plain if (not if constexpr, not else,
    whose removal would fall off the end of the function)."""
    before = masked[:pos].rstrip()
    prev_line = before.rsplit("\n", 1)[-1].strip()
    if re.match(r"^if \(", prev_line) and not prev_line.endswith(("{", ";")):
        return True
    depth = 0
    for k in range(pos - 1, -1, -1):
        c = masked[k]
        if c == "}":
            depth += 1
        elif c == "{":
            if depth == 0:
                header = masked[:k].rsplit("\n", 1)[-1].strip()
                return bool(re.match(r"^if \(", header))
            depth -= 1
    return False


def source_files(patterns):
    files = []
    for pattern in patterns:
        matched = sorted(glob.glob(os.path.join(ROOT, pattern)))
        if not matched:
            sys.exit(f"mutate.py: no file matches {pattern}")
        for path in matched:
            rel = os.path.relpath(path, ROOT)
            if rel not in files:
                files.append(rel)
    return files


def all_mutants(files, ops, base):
    result = []
    for rel in files:
        with open(os.path.join(base, rel), encoding="utf-8") as f:
            text = f.read()
        result.extend(mutants_of(rel, text, ops))
    return result


def sample(mutants, count, seed):
    """A seeded sample spread over the files in proportion to their mutants."""
    rng = random.Random(seed)
    by_file = {}
    for m in mutants:
        by_file.setdefault(m.path, []).append(m)
    keyed = []
    for path in sorted(by_file):
        group = by_file[path]
        rng.shuffle(group)
        offset = rng.random()
        for rank, m in enumerate(group):
            keyed.append(((rank + offset) / len(group), path, m))
    keyed.sort(key=lambda k: (k[0], k[1]))
    return [m for _, _, m in keyed[:count]]


# ---------------------------------------------------------------- the builds

RUNNING = set()


def run(command, cwd, timeout, log, env=None):
    """Runs a command in its own process group; returns (status, output) with
    status None when it timed out (the group is killed)."""
    with open(log, "w", encoding="utf-8") as out:
        process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True, env=env)
        RUNNING.add(process.pid)
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            status = None
        finally:
            RUNNING.discard(process.pid)
    with open(log, encoding="utf-8", errors="replace") as f:
        return status, f.read()


def sync_tree(source, target):
    """Makes target a copy of source (build dirs and .git left out), writing
    only files that differ, so that builds in target stay incremental."""
    wanted = set()
    for directory, dirs, names in os.walk(source):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
        rel_dir = os.path.relpath(directory, source)
        os.makedirs(os.path.join(target, rel_dir), exist_ok=True)
        for name in names:
            rel = os.path.normpath(os.path.join(rel_dir, name))
            wanted.add(rel)
            src, dst = os.path.join(source, rel), os.path.join(target, rel)
            with open(src, "rb") as f:
                data = f.read()
            if os.path.exists(dst):
                with open(dst, "rb") as f:
                    if f.read() == data:
                        continue
            with open(dst, "wb") as f:
                f.write(data)
            shutil.copymode(src, dst)
    for directory, dirs, names in os.walk(target):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
        for name in names:
            rel = os.path.normpath(os.path.join(os.path.relpath(directory, target), name))
            if rel not in wanted:
                os.remove(os.path.join(target, rel))


FAILED_TEST = re.compile(r"^\s*\d+ - (\S+) \(([^)]*)\)", re.M)


class Worker:
    def __init__(self, index, options):
        self.options = options
        self.dir = os.path.join(options.work, f"worker{index}")
        self.src = os.path.join(self.dir, "src")
        self.log = os.path.join(self.dir, "log.txt")

    def prepare(self, preset):
        os.makedirs(self.dir, exist_ok=True)
        sync_tree(self.options.snapshot, self.src)
        status, output = run(["cmake", "--preset", preset, "-DZARN_WARNINGS_AS_ERRORS=OFF"],
                             self.src, 600, self.log)
        if status != 0:
            return f"configure failed:\n{output[-3000:]}"
        verdict, detail = self.build_and_test(preset)
        if verdict != "survived":
            return f"the unchanged copy does not pass ({verdict}): {detail}"
        return None

    def build_and_test(self, preset):
        o = self.options
        status, output = run(["cmake", "--build", "--preset", preset, "-j", str(o.build_jobs)],
                             self.src, o.build_timeout, self.log)
        if status != 0:
            lines = [l for l in output.splitlines() if "error" in l]
            first_error = (lines[0] if lines else "build failed")[:200]
            # The library builds, but programs that use it (tests, examples)
            # do not: the suite caught a fault of the front end at compile time.
            status, _ = run(["cmake", "--build", "--preset", preset, "-j", str(o.build_jobs),
                             "--target", "zarn"], self.src, o.build_timeout, self.log)
            if status == 0:
                return "killed", f"does not compile: {first_error}"
            return "not-viable", first_error
        started = time.time()
        # The tests that build Zarn again themselves (the setup tests) keep
        # to this worker's share of the machine rather than every core.
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(o.build_jobs))
        status, output = run(["ctest", "--preset", preset, "-j", str(o.test_jobs),
                              "--stop-on-failure", "--timeout", str(o.timeout)],
                             self.src, o.timeout + 30, self.log, env)
        if status is None:
            return "killed", f"timeout after {time.time() - started:.0f} s"
        if status != 0:
            failed = FAILED_TEST.findall(output)
            names = ", ".join(f"{name} ({why})" for name, why in failed[:3])
            return "killed", names or "ctest failed"
        return "survived", ""

    def judge(self, mutant, preset):
        path = os.path.join(self.src, mutant.path)
        with open(os.path.join(self.options.snapshot, mutant.path), encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(mutant.apply(original))
            return self.build_and_test(preset)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def run_stage(mutants, preset, options, label):
    if not mutants:
        return True
    count = min(options.workers, len(mutants))
    workers = [Worker(i, options) for i in range(count)]
    todo = queue.Queue()
    for m in sorted(mutants, key=lambda m: (m.path, m.line)):
        todo.put(m)
    lock = threading.Lock()
    problems = []
    done = [0]

    def work(worker):
        problem = worker.prepare(preset)
        if problem:
            with lock:
                problems.append(f"{worker.dir}: {problem}")
            return
        while not problems:
            try:
                mutant = todo.get_nowait()
            except queue.Empty:
                return
            verdict, detail = worker.judge(mutant, preset)
            with lock:
                mutant.result, mutant.stage, mutant.detail = verdict, preset, detail
                done[0] += 1
                print(f"[{label} {done[0]}/{len(mutants)}] {verdict:10} {mutant.describe()}"
                      + (f"\n      {detail}" if detail else ""), flush=True)

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        while t.is_alive():
            t.join(0.5)
    for problem in problems:
        print(f"mutate.py: {problem}", file=sys.stderr)
    return not problems


def main():
    parser = argparse.ArgumentParser(
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", "--count", type=int, default=40, help="mutants to sample (40)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the sample (1)")
    parser.add_argument("--files", nargs="+", default=DEFAULT_FILES, metavar="GLOB",
                        help="files to mutate, relative to the checkout (zarn/*.cpp zarn/*.h "
                        "zarn/typed/*.h)")
    parser.add_argument("--ops", nargs="+", choices=ALL_OPS, default=ALL_OPS, metavar="OP",
                        help="mutations to make (all)")
    parser.add_argument("--only", nargs="+", metavar="ID",
                        help="run these mutants (ids as printed, file:line:col:op; "
                        "shell-style patterns allowed) instead of a sample")
    parser.add_argument("--list", action="store_true",
                        help="print the mutants (the sample, or all with -n 0) and stop")
    parser.add_argument("-j", "--workers", type=int, default=3,
                        help="mutants built and tested at once (3)")
    parser.add_argument("--build-jobs", type=int, default=2, help="jobs of each build (2)")
    parser.add_argument("--test-jobs", type=int, default=2, help="jobs of each ctest run (2)")
    parser.add_argument("--asan", choices=["memory", "all", "none"], default="memory",
                        help="which release survivors run again under the asan preset "
                        "(memory)")
    parser.add_argument("--debug", choices=["checks", "all", "none"], default="checks",
                        help="which survivors run again under the debug preset: those in "
                        "code only the debug library compiles (checks)")
    parser.add_argument("--timeout", type=int, default=180,
                        help="seconds a test run may take before it counts as a hang (180)")
    parser.add_argument("--build-timeout", type=int, default=1200,
                        help="seconds a build may take (1200)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mutate"),
                        help="work dir for the copies and their builds (build/mutate)")
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)

    files = source_files(options.files)
    base = ROOT
    if not options.list:
        # Every stage works from this copy: the checkout may change meanwhile.
        base = options.snapshot = os.path.join(options.work, "snapshot")
        sync_tree(ROOT, options.snapshot)
    mutants = all_mutants(files, set(options.ops), base)
    if options.only:
        chosen = [m for m in mutants if any(fnmatch.fnmatchcase(m.id, p) for p in options.only)]
    elif options.count == 0:
        chosen = mutants
    else:
        chosen = sample(mutants, options.count, options.seed)
    if options.list or not chosen:
        for m in sorted(chosen, key=lambda m: (m.path, m.line, m.col)):
            print(m.describe() + ("  [memory]" if m.memory else ""))
        print(f"{len(chosen)} of {len(mutants)} mutants", file=sys.stderr)
        return 0
    print(f"{len(chosen)} mutants of {len(mutants)} (seed {options.seed}); "
          f"{options.workers} workers, work dir {options.work}", flush=True)
    started = time.time()
    if not run_stage(chosen, "release", options, "release"):
        return 2
    survivors = [m for m in chosen if m.result == "survived"]
    if options.asan != "none":
        again = [m for m in survivors if options.asan == "all" or m.memory]
        if not run_stage(again, "asan", options, "asan"):
            return 2
    if options.debug != "none":
        again = [m for m in chosen if m.result == "survived"
                 and (options.debug == "all" or m.debug_only)]
        if not run_stage(again, "debug", options, "debug"):
            return 2
    viable = [m for m in chosen if m.result != "not-viable"]
    killed_release = [m for m in viable if m.stage == "release" and m.result == "killed"]
    killed_asan = [m for m in viable if m.stage == "asan" and m.result == "killed"]
    killed_debug = [m for m in viable if m.stage == "debug" and m.result == "killed"]
    left = [m for m in viable if m.result == "survived"]
    by_compiler = [m for m in viable if m.detail.startswith("does not compile")]
    print(f"\n{len(chosen)} mutants, {len(chosen) - len(viable)} not viable (the library does "
          f"not build), {len(viable)} judged in {time.time() - started:.0f} s; "
          f"{len(by_compiler)} killed because tests or examples stop compiling")
    if viable:
        print(f"release: {len(killed_release)} of {len(viable)} killed "
              f"({100 * len(killed_release) / len(viable):.0f}%)")
        if options.asan != "none":
            total = len(killed_release) + len(killed_asan)
            print(f"with ASan for the {'memory ' if options.asan == 'memory' else ''}"
                  f"survivors: {total} of {len(viable)} killed ({100 * total / len(viable):.0f}%)")
        if options.debug != "none":
            total = len(killed_release) + len(killed_asan) + len(killed_debug)
            print(f"with the debug library's suite for the "
                  f"{'debug-only ' if options.debug == 'checks' else ''}survivors: "
                  f"{total} of {len(viable)} killed ({100 * total / len(viable):.0f}%)")
    if left:
        print("survivors:")
        for m in sorted(left, key=lambda m: (m.path, m.line, m.col)):
            print(f"  {m.describe()}")
    return 1 if left else 0


def interrupted(*_):
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupted)
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        for pid in list(RUNNING):
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        sys.exit(130)

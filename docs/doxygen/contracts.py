#!/usr/bin/env python3
"""Doxygen's input filter: makes each header's contract comments its
documentation, without a mark of Doxygen's in the headers themselves.

    contracts.py HEADER   (prints the filtered header)

A run of `//` lines directly above a declaration at namespace or class scope
becomes that declaration's `///` comment; a declaration with no comment of
its own that follows a commented one of the same name, an overload, is
marked as one, and a deleted one as not offered; a run of `using Base::name;`
lines shares the comment above its first. The machinery classes named below
are hidden from Doxygen (between cond and endcond). Comments inside function bodies, banners, trailing comments
and those that stand apart (a blank line below them) stay plain. The text
of a comment is escaped outside `code spans`, so that Doxygen shows it as
written (a `<T>`, a `&`, a `#` are not markup). Line numbers do not change.
"""

import re
import sys

SCOPE_HEAD = re.compile(r"\b(namespace|class|struct|union|enum)\b[^()]*$")
TEMPLATE_ARGS = re.compile(r"<[^<>]*>")
# The library's machinery: the node classes behind the handles, which
# programs reach only through Zarn::core(). Left out of the reference.
MACHINERY_NAMES = ["NodeBase", "Node", "SlotBase", r"\w*SlotNode", r"\w*ConnectionNode",
                   "SignalNode", "SignalBase", "SignalExec_", "Control_", "UntypedFunction"]
MACHINERY = re.compile(r"^\s*(?:(?:class|struct)\s+(?:ZARN_API\s+)?|using\s+)(?:%s)\b"
                       % "|".join(MACHINERY_NAMES))
USING_MEMBER = re.compile(r"^\s*using\s+[\w:<>, ]+::~?\w+\s*;\s*$")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:\s*$")
BANNER = re.compile(r"^\s*//\s*-{3,}\s*$")
PLAIN_COMMENT = re.compile(r"^(\s*)//(?![/!])(.*)$")
SPECIAL = re.compile(r"([\\@<>&#%$])")
# The name a declaration line declares: the word before its first '('
# (operator() and friends included), or before '=', ';' or '{'.
DECLARED = re.compile(r"(operator\s*(?:\(\)|[^\s(]+)|~?[A-Za-z_]\w*)\s*\(")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "static_assert",
            "alignas", "noexcept", "defined", "explicit", "requires"}


def escape(text):
    """Escapes Doxygen's special characters outside backtick spans."""
    parts = text.split("`")
    for i in range(0, len(parts), 2):
        parts[i] = SPECIAL.sub(r"\\\1", parts[i]).replace("::", "\\::")
    return "`".join(parts)


def code_of(line):
    """The line without comments, strings and character literals (one-line
    forms only: the headers keep to them)."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return re.sub(r"/\*.*?\*/", "", line).split("//")[0]


def without_template_arguments(code):
    while True:
        shorter = TEMPLATE_ARGS.sub("", code)
        if shorter == code:
            return code
        code = shorter


def declared_name(code):
    code = without_template_arguments(code)
    value = re.match(r"[^(]*?(\w+)\s*(\{[^}]*\}\s*)?=(?!=)", code)
    if value and "operator" not in code:
        return value.group(1)
    for match in DECLARED.finditer(code):
        name = re.sub(r"\s+", "", match.group(1))
        if name not in KEYWORDS:
            return name
    return None


def end_hidden(line):
    """Closes a machinery class's hidden part after the line's code."""
    body = line.rstrip("\n")
    cut = body.find("//")
    if cut < 0:
        cut = len(body)
    return ("%s /** \\endcond */ %s" % (body[:cut].rstrip(), body[cut:])).rstrip() + "\n"


def filter_lines(lines):
    out = list(lines)
    scopes = []            # True: a scope of declarations; False: code
    head = ""              # the code since the last ';', '{' or '}'
    pending = []           # indexes of the comment run just read
    documented = {}        # per scope depth: the names documented so far
    continuation = False   # inside a multi-line preprocessor directive
    declaration = None     # [first line, has a comment] while its name is unknown
    run = None             # (line, depth, comment) of a one-line declaration

    hidden = None          # the scope depth that ends a machinery class

    for index, line in enumerate(lines):
        stripped = line.strip()
        if continuation or stripped.startswith("#"):
            continuation = line.rstrip().endswith("\\")
            pending = []
            continue
        if PLAIN_COMMENT.match(line) and not BANNER.match(line):
            pending.append(index)
            continue
        if not stripped or BANNER.match(line):
            pending = []
            continue
        if ACCESS.match(line):
            pending, declaration, head = [], None, ""
            continue
        code = code_of(line)
        follows, run = run, None
        if hidden is None and all(scopes) and not head.strip() and MACHINERY.match(code):
            first = pending[0] if pending else index
            indent = re.match(r"\s*", lines[first]).group(0)
            out[first] = "%s/** \\cond */ %s" % (indent, out[first].lstrip())
            if code.rstrip().endswith(";") and "{" not in code:
                out[index] = end_hidden(out[index])
            else:
                hidden = len(scopes)
            pending = []
        if hidden is None and all(scopes) and not head.strip():
            text = " ".join(PLAIN_COMMENT.match(lines[i]).group(2).strip() for i in pending)
            for i in pending:
                match = PLAIN_COMMENT.match(out[i])
                out[i] = "%s///%s\n" % (match.group(1), escape(match.group(2)))
            declaration = [index, bool(pending)]
            one_line = USING_MEMBER.match(code)
            if one_line and not pending and follows and follows[0] == index - 1 \
                    and follows[1] == len(scopes):
                text = follows[2]
                indent = re.match(r"\s*", line).group(0)
                out[index] = "%s/** %s */ %s" % (indent, escape(text), line.lstrip())
                declaration = None
            if one_line and text:
                run = (index, len(scopes), text)
        pending = []
        if declaration:
            name = declared_name(head + " " + code)
            ended = any(c in code for c in ";{}")
            if name or ended:
                first, commented = declaration
                names = documented.setdefault(len(scopes), set())
                if commented and name:
                    names.add(name)
                elif not commented and (name in names or "= delete" in code):
                    indent = re.match(r"\s*", lines[first]).group(0)
                    mark = "Not offered." if "= delete" in code else "\\overload"
                    out[first] = "%s/** %s */ %s" % (indent, mark, lines[first].lstrip())
                declaration = None
        for char in code:
            if char == "{":
                scopes.append(bool(SCOPE_HEAD.search(without_template_arguments(head)))
                              and "=" not in head)
                documented.pop(len(scopes), None)
                head = ""
            elif char == "}":
                if scopes:
                    documented.pop(len(scopes), None)
                    scopes.pop()
                if hidden is not None and len(scopes) == hidden:
                    out[index] = end_hidden(out[index])
                    hidden = None
                head = ""
            elif char == ";":
                head = ""
            else:
                head += char
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as header:
        lines = header.readlines()
    try:
        lines = filter_lines(lines)
    except Exception as error:  # pylint: disable=broad-except
        # The header as it is: its members then read as undocumented, so
        # the failure shows, and Doxygen never gets half a file.
        print("contracts.py: %s: %s" % (sys.argv[1], error), file=sys.stderr)
    sys.stdout.write("".join(lines))


if __name__ == "__main__":
    main()

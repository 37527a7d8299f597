"""Every line the program can write to standard error is named in the manual
page's DIAGNOSTICS, and every line named there is one it can write.

The lines are read from the sources: vok_error(...) (the log's error
lines), fprintf(stderr, ...) and perror(...) in the program's C++ (the
framework, the toolkit and the application), the watchdog's line built
for the error stream's descriptor, and the launcher's echo ... >&2. Each one's fixed text, with every conversion (%s, %d, a
shell variable, a number the watchdog adds) standing for any text, must
match one tag (the .TP headings) of DIAGNOSTICS in cmake/vokterra.6, where
the variable parts are written in italics. A way of writing to standard
error that this check cannot read fails it, so that nothing new slips by.

Usage: python3 tests/manual_diagnostics.py [SOURCE_DIR]
"""

import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), ".."))
PROGRAM_FOLDERS = ("framework", "voktoolkit", "src")
SCRIPTS = ("cmake/vokterra-launcher.in",)
MANUAL = "cmake/vokterra.6"

CONVERSION = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?[diouxXfFeEgGaAcsp]")
# Whatever writes to standard error; each must be one this check can read.
STDERR_USE = re.compile(r"\bstderr\b|\bSTDERR_FILENO\b|\bperror\s*\(|\bstd::cerr\b|"
                        r"\b(?:dprintf|write)\s*\(\s*2\s*,|\bvok_error\s*\(")
# The watchdog's line, written whole to the error stream's descriptor (or
# one opened on it) from a signal handler.
SAFE_LINE_WRITE = re.compile(r"\b(?:write|send)\s*\(\s*\w+\s*,\s*(\w+)\.text\b")


def strip_comments(code):
    """C++ without its comments (string and character literals kept), with
    the line breaks kept so that positions still give line numbers."""
    out, i, n = [], 0, len(code)
    while i < n:
        c = code[i]
        if c in "\"'":
            j = i + 1
            while j < n and code[j] != c:
                j += 2 if code[j] == "\\" else 1
            out.append(code[i:j + 1])
            i = j + 1
        elif code.startswith("//", i):
            j = code.find("\n", i)
            i = n if j < 0 else j
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * code.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


LITERAL = re.compile(r'\s*"((?:[^"\\]|\\.)*)"')


def literals_at(code, pos):
    """The string literals that follow pos, joined as the compiler joins
    adjacent ones; None when no literal is there."""
    parts = []
    while True:
        m = LITERAL.match(code, pos)
        if not m:
            break
        parts.append(m.group(1))
        pos = m.end()
    if not parts:
        return None
    text = "".join(parts)
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def pattern_of_format(text):
    """A printf format as a regular expression: its text, each conversion
    any text."""
    text = text.replace("%%", "\0")
    pieces = CONVERSION.split(text.rstrip("\n"))
    return ".+".join(re.escape(" ".join(p.replace("\0", "%").split())) for p in pieces)


def literal_argument(code, pos):
    """The text of a call's argument at pos when it is string literals alone
    (the call closing after them); None otherwise."""
    text = literals_at(code, pos)
    if text is None:
        return None
    while True:
        m = LITERAL.match(code, pos)
        if not m:
            break
        pos = m.end()
    return text if code[pos:].lstrip().startswith(")") else None


def safe_line_pattern(code, pos):
    """The watchdog's line: the pieces added to the SAFE_LINE written at pos,
    literal ones as they are, the numbers any text."""
    written = SAFE_LINE_WRITE.match(code, pos)
    if not written:
        return None
    name = written.group(1)
    start = code.rfind("SAFE_LINE %s;" % name, 0, pos)
    if start < 0:
        return None
    pieces = []
    for m in re.finditer(r"\b%s\.add\s*\(" % re.escape(name), code[start:pos]):
        text = literal_argument(code, start + m.end())
        pieces.append(".+" if text is None else re.escape(" ".join(text.rstrip("\n").split(" "))))
    return "".join(pieces)


def program_lines(root):
    """(where, pattern) for every line the sources write to standard error,
    and the places this check could not read."""
    found, unread = [], []
    for folder in PROGRAM_FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    cpp_lines(os.path.join(base, name), root, found, unread)
    for script in SCRIPTS:
        shell_lines(os.path.join(root, script), root, found, unread)
    return found, unread


def cpp_lines(path, root, found, unread):
    with open(path, encoding="utf-8") as f:
        cpp_code_lines(strip_comments(f.read()), os.path.relpath(path, root), found, unread)


def cpp_code_lines(code, rel, found, unread):
    for m in STDERR_USE.finditer(code):
        where = "%s:%d" % (rel, code.count("\n", 0, m.start()) + 1)
        line_start = code.rfind("\n", 0, m.start()) + 1
        call = re.compile(r"\b(v?fprintf|fputs)\s*\(").search(code, line_start, m.end())
        pattern = None
        if m.group(0).startswith("vok_error"):
            if re.search(r"\bvoid\s+$", code[line_start:m.start()]):
                continue  # its declaration or definition
            text = literals_at(code, m.end())
            if text is not None:
                pattern = pattern_of_format(text)
        elif m.group(0).startswith("perror"):
            text = literals_at(code, m.end())
            if text is not None:
                pattern = pattern_of_format(text.replace("%", "%%")) + re.escape(": ") + ".+"
        elif m.group(0) == "stderr" and call and call.group(1) in ("fprintf", "vfprintf"):
            if code[call.end():m.start()].strip() == "":
                rest = code[m.end():].lstrip()
                if rest.startswith(","):
                    text = literals_at(code, m.end() + code[m.end():].index(",") + 1)
                    if text is not None:
                        pattern = pattern_of_format(text)
            else:
                continue  # stderr not the stream written to
        elif m.group(0) == "stderr" and call and call.group(1) == "fputs":
            text = literals_at(code, call.end())
            if text is not None:
                pattern = pattern_of_format(text.replace("%", "%%"))
        elif m.group(0) == "STDERR_FILENO":
            before = code[line_start:m.start()]
            if re.search(r"\bwrite\s*\(\s*$", before):
                pattern = safe_line_pattern(code, line_start + before.rindex("write"))
            else:
                continue  # asked about, not written to (fstat, dup2, a loop bound)
        elif m.group(0) == "stderr":
            # fflush(stderr) and the like write nothing of their own.
            if re.search(r"\bfflush\s*\(\s*$", code[line_start:m.start()]):
                continue
        if pattern is None:
            unread.append(where)
        else:
            found.append((where, pattern))
    # A SAFE_LINE goes to the descriptor it was handed (the error stream's, or
    # one opened on it): it is the watchdog's, whatever the descriptor.
    for m in SAFE_LINE_WRITE.finditer(code):
        pattern = safe_line_pattern(code, m.start())
        where = "%s:%d" % (rel, code.count("\n", 0, m.start()) + 1)
        if pattern is None:
            unread.append(where)
        elif (where, pattern) not in found:
            found.append((where, pattern))


def shell_lines(path, root, found, unread):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    rel = os.path.relpath(path, root)
    for number, line in enumerate(lines, 1):
        if ">&2" not in line:
            continue
        m = re.search(r'\becho\s+"([^"]*)"\s*>&2', line)
        if not m:
            unread.append("%s:%d" % (rel, number))
            continue
        pieces = re.split(r"\$\{?\w+\}?", m.group(1))
        found.append(("%s:%d" % (rel, number), ".+".join(re.escape(p) for p in pieces)))


def manual_tags(root):
    """The DIAGNOSTICS tags of the manual page as they read."""
    with open(os.path.join(root, MANUAL), encoding="utf-8") as f:
        page = f.read().splitlines()
    start = page.index(".SH DIAGNOSTICS")
    end = next((i for i in range(start + 1, len(page)) if page[i].startswith(".SH ")), len(page))
    section = page[start:end]
    tags = []
    for i, line in enumerate(section[:-1]):
        if line.strip() == ".TP":
            tags.append(roff_text(section[i + 1]))
    return tags


def roff_text(line):
    line = re.sub(r"^\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+", "", line)
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    if line.startswith('"') and line.endswith('"'):
        line = line[1:-1]
    return " ".join(line.split())


def unmatched(found, tags):
    """Lines of the program no tag names, and tags that name no line."""
    missing = [(where, p) for where, p in found if not any(re.fullmatch(p, t) for t in tags)]
    stale = [t for t in tags if not any(re.fullmatch(p, t) for _, p in found)]
    return missing, stale


def check_catches_a_new_line():
    """The check itself: a line added to a source, unknown to the page, is
    caught."""
    code = strip_comments('int f() {\n  // fprintf(stderr, "a comment\\n");\n'
                          '  fprintf(stderr,\n          "%s: something new: %d"\n'
                          '          " more\\n", a, b);\n  perror("x failed");\n'
                          '  vok_error("%s: also new\\n", a);\n}\n')
    found, unread = [], []
    cpp_code_lines(code, "check.cpp", found, unread)
    patterns = [p for _, p in found]
    assert unread == [] and len(patterns) == 3, (found, unread)
    assert re.fullmatch(patterns[0], "vokterra: something new: 3 more"), patterns
    assert re.fullmatch(patterns[1], "x failed: No such file or directory"), patterns
    assert re.fullmatch(patterns[2], "vokterra: also new"), patterns
    assert unmatched(found, ["vokterra: something old"])[0] == found


def main():
    check_catches_a_new_line()
    found, unread = program_lines(ROOT)
    tags = manual_tags(ROOT)
    missing, stale = unmatched(found, tags)
    for where in unread:
        print("%s: writes to standard error in a way this check cannot read; write the line "
              "with vok_error(\"...\") or teach tests/manual_diagnostics.py" % where)
    for where, pattern in missing:
        print("%s: the line /%s/ is not among the DIAGNOSTICS of %s" % (where, pattern, MANUAL))
    for tag in stale:
        print("%s: DIAGNOSTICS names '%s', which no source writes" % (MANUAL, tag))
    if unread or missing or stale or not found:
        return 1
    print("%d lines of standard error, all in the manual page's DIAGNOSTICS" % len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())

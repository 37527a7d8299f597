#!/usr/bin/python3
"""Checks that every program the tests, the tools and CI start comes from a
package that tools/deps.sh installs, from what those packages depend on
(their first choice of each alternative, recommends left out as deps.sh
leaves them out), or from Debian's base system (Essential: yes or
Priority: required). A machine with packages installed by hand then cannot
hide one that a fresh machine would miss.

Where it finds the programs, in the files git tracks (every file, when the
tree is not a git checkout):
- shell scripts (*.sh, and files starting "#!" with sh or bash), the shell
  text given to `sh -c` and shell scripts written out from Python: the first
  word of each command, through wrappers (exec, env, nice, timeout, sudo,
  xargs, dbus-run-session...), and a variable set to a plain word earlier in
  the script ($SUDO);
- Python (*.py): the program of each subprocess, os.exec*, os.spawn* and
  pty.spawn call, and each name asked of shutil.which; a name may come from
  a string, a list, a variable set to one of these, a loop over strings, or
  a call of a function that hands its own argument on to one of those
  (need("weston") for def need(*tools));
- CMake: the names of find_program, the first word after COMMAND (set()
  variables followed; a bare word that is no program here is taken for a
  target of the build);
- Makefiles (debian/rules): the first word of each recipe line;
- C++ (posix_spawnp, exec*p, system, popen with a literal string);
- the "#!" interpreter of every script.
A word that is a path into the tree, a build target or made at run time is
the project's own or beyond this check; --list prints those it passed over.

usage: tools/check_deps.py [--root DIR] [--list]
Fails (status 1) naming each program, the files that start it and the
package to add.
"""

import argparse
import ast
import functools
import os
import re
import subprocess
import sys

SHELL_BUILTINS = set("""
. : [ alias bg break cd command continue echo eval exec exit export false fg getopts
hash jobs kill local printf pwd read readonly return set shift test times trap true
type ulimit umask unalias unset wait source
""".split())
SHELL_KEYWORDS = set("if then else elif fi do done while until for in case esac ! { } time".split())
# Programs that run the rest of their words as a command: the options of
# theirs that take an argument, and how many words of theirs come first.
WRAPPERS = {
    "exec": ((), 0), "command": ((), 0), "nohup": ((), 0), "sudo": (("-u", "-g"), 0),
    "env": (("-u", "-C"), 0), "nice": (("-n",), 0), "timeout": (("-s", "-k"), 1),
    "xargs": (("-n", "-I", "-P", "-d", "-s", "-L", "-E", "-a"), 0), "taskset": ((), 1),
    "setpriv": ((), 0), "dbus-run-session": (("--config-file",), 0), "xvfb-run": (("-s", "-n"), 0),
    "ionice": (("-c", "-n"), 0), "stdbuf": ((), 0), "chrt": ((), 1),
}
SHELLS = {"sh", "bash", "dash"}
# What installing needs before tools/deps.sh can install anything.
BEFORE_DEPS = {"sudo"}
SUBPROCESS_CALLS = {"run", "Popen", "call", "check_call", "check_output"}
SHELL_STRING_CALLS = {("os", "system"), ("os", "popen"), ("subprocess", "getoutput"),
                      ("subprocess", "getstatusoutput")}


class Found:
    """Programs met so far: name -> places; words passed over."""

    def __init__(self):
        self.programs = {}
        self.skipped = []
        self.build_names = set()  # bare COMMAND words of CMake: a program or a target

    def add(self, word, where):
        if word is None:
            self.skipped.append(("(made at run time)", where))
            return
        if not word or "%" in word or "$" in word or "{" in word or "<" in word:
            self.skipped.append((word, where))
            return
        self.programs.setdefault(word, []).append(where)


def command_words(words, found, where, scripts):
    """Follows one command's words (strings, None where unknown) through its
    wrappers; a shell's -c text goes to `scripts`."""
    i = 0
    while i < len(words):
        word = words[i]
        if word is None or "=" in word and not word.startswith(("-", "/", ".")):
            if word is None:
                found.add(None, where)
                return
            i += 1  # an assignment ahead of the command (env's too)
            continue
        name = os.path.basename(word)
        if name not in ("exec", "command"):  # the shell's own
            found.add(word, where)
        if name in SHELLS:
            rest = words[i + 1:]
            if "-c" in rest and rest.index("-c") + 1 < len(rest):
                scripts.append(rest[rest.index("-c") + 1])
            return
        if name not in WRAPPERS:
            return
        with_argument, leading = WRAPPERS[name]
        i += 1
        while i < len(words) and words[i] is not None and words[i].startswith("-"):
            if words[i] == "--":
                i += 1
                break
            i += 2 if words[i] in with_argument else 1
        i += leading


# Shell


def _shell_tokens(text):
    """Words (str) and operators (("op", text)) of shell text, and the line
    (from 0) each starts on; the bodies of $(...) and `...` come out as
    separate texts with their lines, their place in the word kept as "$()"."""
    tokens, lines, inner = [], [], []
    i, n = 0, len(text)
    word, start = "", None

    def line_at(offset):
        return text.count("\n", 0, offset)

    def end_word():
        nonlocal word, start
        if start is not None:
            tokens.append(word)
            lines.append(line_at(start))
        word, start = "", None

    def add_op(op, at):
        tokens.append(("op", op))
        lines.append(line_at(at))

    while i < n:
        c = text[i]
        if c == "\\" and i + 1 < n:
            if text[i + 1] == "\n":
                i += 2
                continue
            word += text[i + 1]
            start = i if start is None else start
            i += 2
        elif c == "'":
            j = text.find("'", i + 1)
            j = n if j < 0 else j
            word += text[i + 1:j]
            start = i if start is None else start
            i = j + 1
        elif c == '"' or c == "`" or text.startswith("$(", i):
            if c == '"':
                j, depth, body = i + 1, 0, ""
                while j < n and (text[j] != '"' or depth):
                    if text.startswith("$(", j):
                        k = _matching(text, j + 1)
                        inner.append((text[j + 2:k], line_at(j)))
                        body += "$()"
                        j = k + 1
                        continue
                    if text[j] == "\\" and j + 1 < n:
                        body += text[j + 1]
                        j += 2
                        continue
                    body += text[j]
                    j += 1
                word += body
                i = j + 1
            elif c == "`":
                j = text.find("`", i + 1)
                j = n if j < 0 else j
                inner.append((text[i + 1:j], line_at(i)))
                word += "$()"
                i = j + 1
            else:
                k = _matching(text, i + 1)
                inner.append((text[i + 2:k], line_at(i)))
                word += "$()"
                i = k + 1
            start = i if start is None else start
        elif c == "#" and start is None:
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c in " \t":
            end_word()
            i += 1
        elif c == "\n" or c in ";&|()<>":
            end_word()
            op = c
            if text[i:i + 2] in ("&&", "||", ";;", ">>", "<<", ">&", "<&", "&>"):
                op = text[i:i + 2]
            if op == "<<":
                # A here-document: its lines are data, up to the delimiter.
                m = re.match(r"<<-?\s*['\"]?(\w+)['\"]?", text[i:])
                if m:
                    end = re.search(r"^\s*%s\s*$" % m.group(1), text[i:], re.MULTILINE)
                    line_end = text.find("\n", i)
                    rest_of_line = text[i + m.end():line_end if line_end >= 0 else n]
                    add_op("<<", i)
                    more, _, more_inner = _shell_tokens(rest_of_line)
                    tokens.extend(more)
                    lines.extend(line_at(i) for _ in more)
                    inner.extend((t, line_at(i)) for t, _ in more_inner)
                    add_op("\n", i)
                    i = i + end.end() if end else n
                    continue
            if op in (">", ">>", "<", ">&", "<&", "&>") and tokens and i > 0 and \
                    text[i - 1].isdigit() and isinstance(tokens[-1], str) and \
                    tokens[-1].isdigit():
                tokens.pop()  # 2>&1: the descriptor belongs to the redirection
                lines.pop()
            add_op(op, i)
            i += len(op)
        else:
            word += c
            start = i if start is None else start
            i += 1
    end_word()
    return tokens, lines, inner


def _matching(text, open_at):
    """The index of the parenthesis closing the one at `open_at`."""
    depth, i = 0, open_at
    while i < len(text):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
        elif text[i] == "'":
            i = text.find("'", i + 1)
            if i < 0:
                break
        i += 1
    return len(text) - 1


def shell_commands(text, found, where, variables=None):
    """Records the programs of shell text. `where` is (file, first line)."""
    variables = {} if variables is None else variables
    tokens, lines, inner = _shell_tokens(text)
    functions = set(re.findall(r"^\s*([\w-]+)\s*\(\)", text, re.MULTILINE))
    commands, current = [], []
    state = "command"  # or "pattern" inside a case, "for" in a for's words
    line = where[1]
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if isinstance(t, tuple):
            op = t[1]
            if op in (">", ">>", "<", ">&", "<&", "&>", "<<"):
                i += 2  # the redirection's target
                continue
            if current:
                commands.append((current, line))
                current = []
            if op == ";;":
                state = "pattern"
            elif op == ")" and state == "pattern":
                state = "command"
            elif state == "for":
                state = "command"
            i += 1
            continue
        if state == "pattern":
            if t == "esac":
                state = "command"
            i += 1
            continue
        if state == "for":
            i += 1
            continue
        if not current:
            m = re.match(r"^([A-Za-z_]\w*)=(.*)$", t)
            if m:
                # NAME=value: a plain word of a value is remembered.
                value = m.group(2)
                if value and re.match(r"^[\w./+-]+$", value):
                    variables[m.group(1)] = value
                elif value == "":
                    variables.setdefault(m.group(1), "")
                i += 1
                continue
            if t == "case":
                i += 3  # case WORD in
                state = "pattern"
                continue
            if t == "for":
                state = "for"
                i += 1
                continue
            if t in SHELL_KEYWORDS:
                i += 1
                continue
        if not current:
            line = where[1] + lines[i]
        current.append(t)
        i += 1
    if current:
        commands.append((current, line))
    for words, at in commands:
        resolved = []
        for w in words:
            m = re.match(r"^\$\{?([A-Za-z_]\w*)\}?$", w)
            if m and m.group(1) in variables:
                if variables[m.group(1)]:
                    resolved.append(variables[m.group(1)])
                continue  # an empty variable is no word at all
            resolved.append(w)
        if not resolved or resolved[0] in SHELL_BUILTINS and resolved[0] not in WRAPPERS or \
                resolved[0] in functions:
            continue
        scripts = []
        command_words(resolved, found, (where[0], at), scripts)
        for s in scripts:
            shell_commands(s, found, (where[0], at))
    for text_inside, at in inner:
        shell_commands(text_inside, found, (where[0], where[1] + at), dict(variables))


# Python


class _PythonFile(ast.NodeVisitor):
    """The programs one Python file starts. `passers` collects the functions
    that hand an argument of theirs on as a program or a command, `calls`
    every call, so that the arguments of those functions' callers are read
    once every file has been seen."""

    def __init__(self, path, tree, found, passers, calls):
        self.path, self.found = path, found
        self.passers, self.calls = passers, calls
        self.scopes = [self._assignments(tree)]
        self.functions = []  # (name, parameter names, *name, 1 for a method)
        self.loops = {}  # loop variable -> what it runs over

    @staticmethod
    def _assignments(node):
        names = {}
        for n in ast.walk(node):
            if isinstance(n, ast.Assign) and len(n.targets) == 1 and \
                    isinstance(n.targets[0], ast.Name):
                names.setdefault(n.targets[0].id, n.value)
        return names

    def where(self, node):
        return (self.path, node.lineno)

    def lookup(self, name):
        for scope in reversed(self.scopes):
            if name in scope:
                return scope[name]
        return None

    def words(self, node, depth=0):
        """The words of a command expression: strings, None where unknown."""
        if depth > 5:
            return [None]
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            return [node.value]
        if isinstance(node, (ast.List, ast.Tuple)):
            out = []
            for e in node.elts:
                w = [None] if isinstance(e, ast.Starred) else self.words(e, depth + 1)
                out.append(w[0] if len(w) == 1 else None)
            return out
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            return self.words(node.left, depth + 1) + self.words(node.right, depth + 1)
        if isinstance(node, ast.Name) and node.id not in self.loops:
            value = self.lookup(node.id)
            if value is not None:
                return self.words(value, depth + 1)
        return [None]

    def handed_on(self, node, kind):
        """Whether a name is a parameter of the function around it (or a loop
        over one); if so, its callers' arguments are read later."""
        if not isinstance(node, ast.Name) or not self.functions:
            return False
        name = node.id
        if isinstance(self.loops.get(name), ast.Name):
            name = self.loops[name].id
        fname, params, starred, method = self.functions[-1]
        if name == starred:
            self.passers.setdefault(fname, set()).add(("*", len(params) - method, kind))
        elif name in params:
            self.passers.setdefault(fname, set()).add((params.index(name) - method, 0, kind))
        else:
            return False
        return True

    def program(self, node, call):
        """A program given alone: a string, each string a loop runs over, a
        variable set to one, or a parameter handed on."""
        if self.handed_on(node, "program"):
            return
        loop = self.loops.get(node.id) if isinstance(node, ast.Name) else None
        if isinstance(loop, (ast.List, ast.Tuple)):
            for e in loop.elts:
                self.program(e, call)
            return
        if isinstance(node, ast.Name) and self.lookup(node.id) is not None:
            self.program(self.lookup(node.id), call)
            return
        w = self.words(node)
        self.found.add(w[0] if len(w) == 1 else None, self.where(call))

    def command(self, node, call):
        """A command given as a list of words (or one word)."""
        if self.handed_on(node, "command"):
            return
        words = self.words(node)
        if words[0] is None and isinstance(node, (ast.List, ast.Tuple)) and node.elts and \
                not isinstance(node.elts[0], ast.Starred):
            # [tool, ...]: a loop variable or a parameter handed on first.
            self.program(node.elts[0], call)
            return
        scripts = []
        command_words(words, self.found, self.where(call), scripts)
        for s in scripts:
            if s is not None:
                shell_commands(s, self.found, self.where(call))

    def shell_text(self, node, call):
        w = self.words(node)
        if len(w) == 1 and w[0] is not None:
            shell_commands(w[0], self.found, self.where(call))
        else:
            self.found.add(None, self.where(call))

    def visit_FunctionDef(self, node):
        params = [a.arg for a in node.args.args]
        method = 1 if params and params[0] in ("self", "cls") else 0
        starred = node.args.vararg.arg if node.args.vararg else None
        self.functions.append((node.name, params, starred, method))
        self.scopes.append(self._assignments(node))
        self.generic_visit(node)
        self.scopes.pop()
        self.functions.pop()

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_For(self, node):
        if isinstance(node.target, ast.Name):
            self.loops[node.target.id] = node.iter
        self.generic_visit(node)

    def visit_Constant(self, node):
        # A shell script written out from a string.
        if isinstance(node.value, str) and re.match(r"#!\s*/(usr/)?bin/(ba)?sh\b", node.value):
            text = node.value.split("\n", 1)[1] if "\n" in node.value else ""
            shell_commands(text, self.found, self.where(node))

    def visit_Call(self, node):
        f = node.func
        owner = f.value.id if isinstance(f, ast.Attribute) and isinstance(f.value, ast.Name) \
            else None
        attr = f.attr if isinstance(f, ast.Attribute) else f.id if isinstance(f, ast.Name) \
            else ""
        args = node.args
        shell = any(k.arg == "shell" and isinstance(k.value, ast.Constant) and k.value.value
                    for k in node.keywords)
        if args and (owner == "subprocess" and attr in SUBPROCESS_CALLS or
                     owner == "pty" and attr == "spawn"):
            (self.shell_text if shell else self.command)(args[0], node)
        elif args and owner == "os" and re.match(r"^(exec[lv]p?e?|posix_spawnp?)$", attr):
            self.program(args[0], node)
        elif len(args) > 1 and owner == "os" and re.match(r"^spawn[lv]p?e?$", attr):
            self.program(args[1], node)
        elif args and (owner, attr) in SHELL_STRING_CALLS:
            self.shell_text(args[0], node)
        elif args and (owner, attr) in (("asyncio", "create_subprocess_exec"),
                                        ("shutil", "which")):
            self.program(args[0], node)
        if attr:
            self.calls.append((attr, node, self.path))
        self.generic_visit(node)


def python_files(files, root, found):
    passers, calls = {}, []
    for path in files:
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                tree = ast.parse(f.read(), path)
        except (SyntaxError, UnicodeDecodeError) as e:
            print("%s: cannot read it as Python: %s" % (path, e), file=sys.stderr)
            continue
        _PythonFile(path, tree, found, passers, calls).visit(tree)
    # The callers of the functions that hand an argument on: a string for a
    # program, a list of words for a command.
    for name, node, path in calls:
        for index, start, kind in passers.get(name, ()):
            args = node.args[start:] if index == "*" else node.args[index:index + 1]
            for a in args:
                if kind == "program" and isinstance(a, ast.Constant) and isinstance(a.value, str):
                    found.add(a.value, (path, node.lineno))
                elif kind == "command" and isinstance(a, (ast.List, ast.Tuple)) and a.elts:
                    words = [e.value if isinstance(e, ast.Constant) and isinstance(e.value, str)
                             else None for e in a.elts]
                    command_words(words, found, (path, node.lineno), [])


# CMake, make and C++


def cmake_file(path, text, found, targets):
    text = re.sub(r"#[^\n]*", "", text)
    variables = dict(re.findall(r"\bset\(\s*(\w+)\s+([^\s)\"]+)\s*\)", text))
    variables.update(CMAKE_COMMAND="cmake", CMAKE_CTEST_COMMAND="ctest",
                     CMAKE_CPACK_COMMAND="cpack")

    def line_of(offset):
        return text.count("\n", 0, offset) + 1

    for m in re.finditer(r"\bfind_program\s*\(\s*\w+\s+([^)]*)\)", text, re.IGNORECASE):
        words = m.group(1).split()
        if words and words[0] == "NAMES":
            words = words[1:]
        for w in words:
            if w.isupper():
                break
            found.add(w.strip('"'), (path, line_of(m.start())))
    for m in re.finditer(r"\bCOMMAND\s+(\"[^\"]*\"|[^\s)]+)", text):
        word = m.group(1).strip('"')
        v = re.match(r"^\$\{(\w+)\}$", word)
        if v and v.group(1) in variables:
            word = variables[v.group(1)]
        if word in targets or word.startswith("$<TARGET_FILE") or \
                word.startswith("${") and "/" in word:
            continue
        found.add(word, (path, line_of(m.start())))
        found.build_names.add(word)


def make_file(path, text, found):
    lines = text.split("\n")
    n = 0
    while n < len(lines):
        start, line = n + 1, lines[n]
        while line.endswith("\\") and n + 1 < len(lines):
            n += 1
            line = line[:-1] + " " + lines[n].strip()
        if line.startswith("\t"):
            shell_commands(re.sub(r"\$[@<^*]", "x", line[1:]), found, (path, start))
        n += 1


def cpp_file(path, text, found):
    def line_of(offset):
        return text.count("\n", 0, offset) + 1

    for m in re.finditer(r"\b(posix_spawnp|execlp|execvp|execvpe)\s*\(([^;]*?)\"([^\"]+)\"",
                         text):
        found.add(m.group(3), (path, line_of(m.start())))
    for m in re.finditer(r"\b(system|popen)\s*\(\s*(\"[^\"]*\"|(\w+))", text):
        literal = m.group(2)
        if m.group(3):
            assigned = re.search(r"\b%s\s*=\s*(\"[^\"]*\")" % m.group(3), text[:m.start()])
            literal = assigned.group(1) if assigned else None
        if literal:
            shell_commands(literal.strip('"'), found, (path, line_of(m.start())))
        else:
            found.add(None, (path, line_of(m.start())))


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True).stdout
        return sorted(p for p in out.decode().split("\0") if p and
                      os.path.isfile(os.path.join(root, p)))
    except (subprocess.CalledProcessError, FileNotFoundError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
        return sorted(files)


def scan(root):
    """The programs the tree starts: Found."""
    found = Found()
    files = tracked_files(root)
    texts = {}
    for path in files:
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                texts[path] = f.read()
        except (UnicodeDecodeError, OSError):
            continue
    targets = set()
    for path, text in texts.items():
        if path.endswith(("CMakeLists.txt", ".cmake")):
            targets.update(re.findall(r"\b(?:add_executable|add_custom_target|add_library|"
                                      r"target_link_libraries)\s*\(\s*(\w+)", text))
    for path, text in texts.items():
        first = text.split("\n", 1)[0]
        if first.startswith("#!"):
            words = first[2:].split()
            command_words(words, found, (path, 1), [])
        is_shell = path.endswith(".sh") or re.match(r"#!\s*\S*/(env\s+)?(ba|da)?sh\b", first)
        if is_shell:
            shell_commands(text.split("\n", 1)[1] if first.startswith("#!") else text, found,
                           (path, 2 if first.startswith("#!") else 1))
        elif path.endswith(("CMakeLists.txt", ".cmake")):
            cmake_file(path, text, found, targets)
        elif path == "debian/rules" or os.path.basename(path) in ("Makefile", "GNUmakefile"):
            make_file(path, text, found)
        elif path.endswith((".cpp", ".cc", ".h")) and not path.startswith(("framework/", "src/")):
            cpp_file(path, text, found)
    python_files([p for p in texts if p.endswith(".py")], root, found)
    # Paths into the tree and build targets are the project's own.
    for word in list(found.programs):
        if "/" in word and not word.startswith("/") or word in targets:
            found.skipped.append((word, found.programs.pop(word)[0]))
    return found


# The packages


def deps_packages(root):
    out = subprocess.run(["sh", os.path.join(root, "tools", "deps.sh"), "list"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("tools/deps.sh list failed: " + out.stderr.strip())
    return out.stdout.split()


@functools.lru_cache(maxsize=None)
def closure(packages):
    """The packages (a tuple) and what they depend on, recursively: Depends
    and Pre-Depends, the first of each set of alternatives, every provider
    of a virtual package."""
    seen = set()
    todo = [p.split(":")[0] for p in packages]
    while todo:
        batch = sorted(set(todo) - seen)
        todo = []
        if not batch:
            break
        seen.update(batch)
        out = subprocess.run(["apt-cache", "depends", "--no-recommends", "--no-suggests",
                              "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances",
                              *batch], capture_output=True, text=True).stdout
        in_alternatives = False  # the lines after the first of a set of them
        virtual = False
        for line in out.split("\n"):
            m = re.match(r"^ ( |\|)(Depends|PreDepends): <?([^>\s]+)>?", line)
            if m:
                chosen = not in_alternatives
                in_alternatives = m.group(1) == "|"
                virtual = chosen and "<" in line
                if chosen:
                    todo.append(m.group(3).split(":")[0])
                continue
            if line.startswith("    ") and virtual:
                todo.append(line.strip().split(":")[0])
                continue
            if not line.startswith(" "):
                in_alternatives = virtual = False
    return seen


def owners(paths):
    """path -> the packages that ship it."""
    result = {}
    if not paths:
        return result
    out = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True).stdout
    for line in out.split("\n"):
        if ": " not in line or line.startswith("diversion "):
            continue
        packages, path = line.split(": ", 1)
        result.setdefault(path, set()).update(p.strip().split(":")[0]
                                              for p in packages.split(","))
    return result


def base_packages(packages):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Essential} ${Priority}\\n",
                          *packages], capture_output=True, text=True).stdout
    return {line.split()[0] for line in out.split("\n")
            if line.split()[1:2] == ["yes"] or line.split()[-1:] == ["required"]}


def candidates(path):
    """The names dpkg may know a program's file by: as found, across the
    merged /usr, and what its links lead to (alternatives)."""
    out = [path]
    for a, b in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
        if path.startswith(a):
            out.append(b + path[len(a):])
        elif path.startswith(b):
            out.append(a + path[len(b):])
    real = os.path.realpath(path)
    if real != path:
        out += candidates(real) if real not in out else []
    return list(dict.fromkeys(out))


def where_text(places):
    shown = sorted(set("%s:%d" % p for p in places))
    more = len(shown) - 3
    return ", ".join(shown[:3]) + (" and %d more" % more if more > 0 else "")


def on_path(name):
    """Every file a name runs along PATH (and the sbin folders), first the
    one it runs here: a copy installed by hand ahead of the packaged one
    (in /usr/local) would not be on a fresh machine."""
    if name.startswith("/"):
        return [name] if os.path.exists(name) else []
    folders = os.environ.get("PATH", "").split(":") + ["/usr/local/sbin", "/usr/sbin", "/sbin"]
    found = []
    for folder in dict.fromkeys(f for f in folders if f):
        path = os.path.join(os.path.abspath(folder), name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            found.append(path)
    return found


def check(root, show=False):
    """Problems found (a list of lines); with `show`, prints every program."""
    found = scan(root)
    allowed = closure(tuple(deps_packages(root)))
    located = {name: on_path(name) for name in found.programs}
    owned = owners(sorted({c for paths in located.values() for p in paths
                           for c in candidates(p)}))
    packages_of = {}  # name -> the packages of its first packaged file
    for name, paths in located.items():
        for path in paths:
            packages = set().union(*(owned.get(c, set()) for c in candidates(path)))
            if packages & allowed or not packages_of.get(name):
                packages_of[name] = packages
            if packages & allowed:
                break
    base = base_packages(sorted(set().union(*packages_of.values())))
    problems = []
    for name in sorted(found.programs):
        places = found.programs[name]
        packages = packages_of.get(name)
        if show:
            print("%-24s %-28s %s" % (name, ",".join(sorted(packages or ())) or "-",
                                      where_text(places)))
        if name in BEFORE_DEPS:
            continue
        if not located[name] and name in found.build_names:
            # CMake runs a target by its name: one named by a variable
            # (add_executable(${name} ...)) is not known here.
            found.skipped.append((name, places[0]))
            continue
        if not located[name]:
            problems.append("%s (started by %s) is not installed here: add the Debian package "
                            "that has it to tools/deps.sh" % (name, where_text(places)))
        elif not packages:
            problems.append("%s (started by %s) is %s, which no Debian package ships: it must "
                            "come from a package tools/deps.sh installs"
                            % (name, where_text(places), located[name][0]))
        elif not packages & (allowed | base):
            problems.append("%s (started by %s) comes from %s, which tools/deps.sh does not "
                            "install: add %s to tools/deps.sh"
                            % (name, where_text(places), " or ".join(sorted(packages)),
                               sorted(packages)[0]))
    if show:
        for word, place in sorted(set(found.skipped)):
            print("passed over: %-24s %s:%d" % (word, *place))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    parser.add_argument("--list", action="store_true",
                        help="print every program found, its package and where it is started")
    args = parser.parse_args()
    problems = check(args.root, args.list)
    if problems:
        print("tools/check_deps.py: programs that the tests, the tools or CI start come from "
              "no package tools/deps.sh installs:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""tools/check_deps.py on small trees of its own: a program a test starts
passes when a package deps.sh lists has it, or a package that one depends
on, or the base system; otherwise it fails, naming the program, the file
and line that start it and the package to add, wherever in the tree the
program is named. It asks this machine's dpkg and apt, after tools/deps.sh
has installed what it lists (xlogo's x11-apps, xprop's x11-utils and
ImageMagick among them).
"""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_deps  # noqa: E402


def tree(files, packages):
    """A folder with those files and a tools/deps.sh listing `packages`."""
    root = tempfile.mkdtemp(prefix="vok-check-deps.")
    files = dict(files)
    files["tools/deps.sh"] = "#!/bin/sh\n[ \"$1\" = list ] && printf '%%s\\n' %s\n" % \
        " ".join(packages)
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(textwrap.dedent(text))
    return root


# Every way a tree may name xlogo, which no package listed below has.
XLOGO_NAMED = {
    "a list": ("tests/e2e/test_a.py", 3, """\
        import subprocess
        def test():
            subprocess.Popen(["xlogo", "-geometry", "10x10"])
        """),
    "a variable": ("tests/e2e/test_a.py", 4, """\
        import subprocess
        COVER = ["xlogo"]
        def test():
            subprocess.run(COVER + ["-geometry", "10x10"])
        """),
    "a loop over names asked of shutil.which": ("tests/e2e/test_a.py", 4, """\
        import shutil
        def setUp(self):
            for tool in ("xprop", "xlogo"):
                if not shutil.which(tool):
                    self.skipTest(tool)
        """),
    "a helper's argument": ("tests/e2e/test_a.py", 7, """\
        import shutil
        class T:
            def need(self, *tools):
                for tool in tools:
                    shutil.which(tool)
            def test(self):
                self.need("xprop", "xlogo")
        """),
    "a wrapper and sh -c": ("tests/e2e/test_a.py", 2, """\
        import subprocess
        subprocess.run(["nice", "-n", "19", "sh", "-c", "cd /tmp && xlogo & wait"])
        """),
    "a script written out": ("tests/e2e/test_a.py", 1, """\
        SCRIPT = "#!/bin/sh\\nexec timeout 3 xlogo -geometry '%s'\\n"
        """),
    "a shell variable": ("tools/run.sh", 5, """\
        #!/bin/sh
        set -e
        # a comment naming notxlogo
        COVER=xlogo
        [ -n "$DISPLAY" ] && $COVER -geometry 10x10
        """),
    "a command substitution": ("tools/run.sh", 2, """\
        #!/bin/sh
        echo "$(xlogo -help 2>&1 | head -n 1)"
        """),
    "CMake": ("CMakeLists.txt", 2, """\
        set(COVER xlogo)
        add_custom_target(cover COMMAND ${COVER} -geometry 10x10)
        """),
    "find_program": ("tests/CMakeLists.txt", 1, """\
        find_program(VOK_XLOGO NAMES xlogo REQUIRED)
        """),
    "a make recipe": ("debian/rules", 3, """\
        %:
        \techo $@
        \tcd . && \\
        \t  xlogo -geometry 10x10
        """),
    "C++": ("bench/cover.cpp", 1, """\
        int cover() { return execlp("xlogo", "xlogo", nullptr); }
        """),
}


class CheckDepsTest(unittest.TestCase):
    def check(self, files, packages):
        root = tree(files, packages)
        self.addCleanup(shutil.rmtree, root, True)
        return check_deps.check(root)

    def test_programs_from_listed_packages_their_dependencies_and_the_base_system(self):
        cases = [
            ("a listed package", ["x11-utils"], {"tests/e2e/test_a.py": """\
                import subprocess
                subprocess.run(["xprop", "-root"])
                """}),
            # convert is an alternative's link into imagemagick-6.q16, which
            # imagemagick depends on.
            ("a dependency, through a link", ["imagemagick"], {"tools/shot.sh": """\
                #!/bin/sh
                convert in.png -resize 50% out.png
                """}),
            ("the base system, builtins and the tree's own", [], {"tools/x.sh": """\
                #!/bin/sh
                ROOT=$(cd "$(dirname "$0")/.." && pwd)
                case "$1" in
                  run) sed -n 1p "$ROOT/x" | grep -q x && tar -cf - . >/dev/null 2>&1 ;;
                  *) echo "usage" >&2; exit 2 ;;
                esac
                for f in a b; do printf '%s\\n' "$f"; done
                build/vokterra --help
                "$ROOT/tools/other.sh"
                """}),
        ]
        for name, packages, files in cases:
            with self.subTest(name):
                self.assertEqual(self.check(files, packages), [])

    def test_a_program_no_listed_package_has_is_named_with_its_package(self):
        for how, (path, line, text) in XLOGO_NAMED.items():
            with self.subTest(how):
                problems = self.check({path: text}, ["x11-utils"])
                self.assertEqual(len(problems), 1, problems)
                self.assertRegex(problems[0], r"^xlogo \(started by %s:%d\) comes from x11-apps,"
                                 r" .*: add x11-apps to tools/deps\.sh$" % (path, line))

    def test_a_program_that_is_not_installed(self):
        problems = self.check({"tools/x.sh": """\
            #!/bin/sh
            vok-no-such-program --now
            """}, [])
        self.assertEqual(problems, [
            "vok-no-such-program (started by tools/x.sh:2) is not installed here: add the "
            "Debian package that has it to tools/deps.sh"])


if __name__ == "__main__":
    unittest.main()

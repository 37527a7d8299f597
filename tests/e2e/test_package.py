"""The Debian package, from a fresh clone of this commit to its removal.

tools/deb.sh builds the package in a clone; lintian finds nothing to report
on it or on the source package; apt-get installs it into this very system;
/usr/games/vokterra, started from another working directory under Xvfb,
shows the game screen with its pictures and saves its settings; apt-get
removes it without a trace; and a second build, from a second clone in
another folder, gives the same bytes.

Installing touches the real system, so the test runs only as root (as CI
does) and only while no vokterra package is installed already: it never
replaces or removes a package it did not install itself.
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

PROGRAM = "/usr/lib/games/vokterra/vokterra"
DATA = "/usr/share/games/vokterra"
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
APT_LOCK = ["-o", "DPkg::Lock::Timeout=300"]


def installed_status(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


class PackageTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installs the package into this system with apt-get: runs as root only")
        if installed_status("vokterra").startswith("i"):
            self.skipTest("a vokterra package is installed on this machine already; this test "
                          "would replace and remove it")
        self.head = self.run_ok(["git", "-C", harness.SOURCE_DIR, "rev-parse", "HEAD"]).strip()
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-package.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        root = os.environ.get("VOK_ARTIFACTS") or os.path.join(harness.SOURCE_DIR, "build",
                                                               "e2e-artifacts")
        self.artifacts = os.path.join(root, self.id())
        os.makedirs(self.artifacts, exist_ok=True)

    def run_ok(self, args, timeout=120, **kwargs):
        result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)
        self.assertEqual(result.returncode, 0, "%s:\n%s%s" % (" ".join(args),
                                                              result.stdout[-3000:],
                                                              result.stderr[-3000:]))
        return result.stdout

    def clone(self, folder):
        """A fresh clone of this commit; the folder the package is built in."""
        source = os.path.join(self.tmp, folder, "vokterra")
        self.run_ok(["git", "-c", "safe.directory=*", "clone", "-q", "--no-checkout",
                     harness.SOURCE_DIR, source])
        self.run_ok(["git", "-C", source, "checkout", "-q", "--detach", self.head])
        out = os.path.join(self.tmp, folder, "out")
        os.mkdir(out)
        return source, out

    def start_build(self, source, out, name):
        log = open(os.path.join(self.artifacts, name + ".log"), "wb")
        self.addCleanup(log.close)
        # At the lowest priority, so that the end-to-end tests running
        # beside it keep their pace.
        return subprocess.Popen(["nice", "-n", "19", os.path.join(source, "tools", "deb.sh"),
                                 out], cwd=source,
                                stdout=log, stderr=subprocess.STDOUT), log.name

    def wait_build(self, build, out):
        process, log = build
        status = process.wait(timeout=1200)
        with open(log, errors="replace") as f:
            self.assertEqual(status, 0, f.read()[-4000:])
        debs = sorted(glob.glob(os.path.join(out, "*.deb")),
                      key=lambda deb: os.path.basename(deb).split("_")[0])
        self.assertEqual([os.path.basename(d).split("_")[0] for d in debs],
                         ["vokterra", "vokterra-dbgsym"], debs)
        return debs

    def test_build_lintian_install_play_remove_rebuild(self):
        source, out = self.clone("first")
        debs = self.wait_build(self.start_build(source, out, "build-first"), out)
        # The second build, from another clone two folders deeper, runs
        # while the first package is checked.
        source2, out2 = self.clone(os.path.join("second", "deeper"))
        second = self.start_build(source2, out2, "build-second")
        self.addCleanup(lambda: second[0].poll() is None and second[0].kill())

        # lintian on the binary packages and on the source package too.
        self.run_ok(["dpkg-source", "-b", source], cwd=out)
        checked = glob.glob(os.path.join(out, "*.changes")) + glob.glob(os.path.join(out, "*.dsc"))
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning", "--info"] + checked,
                                 capture_output=True, text=True, timeout=600)
        with open(os.path.join(self.artifacts, "lintian.txt"), "w") as f:
            f.write(lintian.stdout + lintian.stderr)
        complaints = [line for line in lintian.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual((lintian.returncode, complaints), (0, []), lintian.stdout)

        self.install(debs[0])
        files = [path for path in self.run_ok(["dpkg", "-L", "vokterra"]).split()
                 if path != "/."]
        self.check_installed_files(files)
        self.play()
        self.remove(files)

        second_debs = self.wait_build(second, out2)
        for a, b in zip(debs, second_debs):
            with open(a, "rb") as fa, open(b, "rb") as fb:
                self.assertTrue(fa.read() == fb.read(), "%s and %s differ" % (a, b))

    def install(self, deb):
        self.addCleanup(self.remove_if_installed)
        self.run_ok(["apt-get", "install", "-y", "-q", *APT_LOCK, os.path.abspath(deb)],
                    timeout=600, env=APT_ENV)
        self.assertTrue(installed_status("vokterra").startswith("ii"))
        # Its dependencies hold with the compatibility library's shim in
        # place of the classic SDL 1.2 as well (asked, not done).
        shim = self.run_ok(["apt-get", "install", "-s", "-q", "libsdl1.2-compat-shim"],
                           env=APT_ENV)
        self.assertIn("Inst libsdl1.2-compat-shim", shim)
        self.assertNotIn("Remv vokterra", shim)

    def remove_if_installed(self):
        if installed_status("vokterra").startswith("i"):
            subprocess.run(["apt-get", "remove", "-y", "-q", *APT_LOCK, "vokterra"],
                           capture_output=True, env=APT_ENV, timeout=600)

    def check_installed_files(self, files):
        for path in ("/usr/games/vokterra", PROGRAM):
            self.assertIn(path, files)
            self.assertTrue(os.access(path, os.X_OK), path)
        self.assertEqual(sorted(os.listdir(os.path.join(DATA, "gfx"))), harness.PICTURES)
        for n in (64, 128, 256):
            self.assertIn("/usr/share/icons/hicolor/%dx%d/apps/vokterra.png" % (n, n), files)
        self.assertIn("/usr/share/man/man6/vokterra.6.gz", files)
        self.assertIn("/usr/share/doc/vokterra/copyright", files)
        desktop = "/usr/share/applications/vokterra.desktop"
        self.assertEqual(self.run_ok(["desktop-file-validate", desktop]), "")
        metainfo = "/usr/share/metainfo/org.example.tillbrae.vokterra.metainfo.xml"
        self.run_ok(["appstreamcli", "validate", "--pedantic", "--no-net", metainfo])

    def play(self):
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        harness.play_installed(self, "/usr/games/vokterra", PROGRAM, DATA, home=home)
        settings = os.path.join(home, ".tillbrae", "vokterra", "settings.cfg")
        self.assertEqual(os.path.getsize(settings), 4172)

    def remove(self, files):
        self.run_ok(["apt-get", "remove", "-y", "-q", *APT_LOCK, "vokterra"], timeout=600,
                    env=APT_ENV)
        # Removed, with no configuration left behind either.
        self.assertIn(installed_status("vokterra"), ("", "un"))
        left = [path for path in files if os.path.lexists(path)]
        self.assertFalse([path for path in left if not os.path.isdir(path)], left)
        # What is left are folders that other packages share.
        for path in left:
            owners = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
            self.assertEqual(owners.returncode, 0, "%s is left and no package owns it" % path)


if __name__ == "__main__":
    unittest.main()

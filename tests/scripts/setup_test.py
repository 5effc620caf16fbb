#!/usr/bin/env python3
"""The set-up scripts' own parts: scripts/at-once.sh, which scripts/release and scripts/test-cross
build through, and scripts/packages, which reads scripts/packages.txt for scripts/demo,
scripts/test-all and CI. Installing cannot be caused in a test, so apt-get, sudo and dpkg-query
are stand-ins on PATH that record how they were called; the rest is the scripts as they are.

setup_test.py

A case that cannot run here (the other user's, without root) is reported as skipped (exit 77).
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
WAIT = 60  # seconds for any one script that a test starts
# What CI runs, in its order: scripts/test-all runs these.
CI_SCRIPTS = "test test-cross test-release test-windows test-dos test-web package check".split()


def run(args, env=None, user=None):
    """The script's exit status and what it printed, both streams together."""
    if user is not None:
        args = [shutil.which("setpriv") or "setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + args
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                          timeout=WAIT, check=False)
    return done.returncode, done.stdout.decode()


class AtOnce(unittest.TestCase):
    """Builds several at once: each into its log, as many at a time as the machine takes."""

    def at_once(self, jobs, processors):
        """Runs `at_once NAME sh -c JOB` for each (name, job) pair and then at_once_end, with nproc
        answering `processors` (it honours OMP_NUM_THREADS); gives the status, the output and the
        folder of the logs."""
        logs = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", logs], check=True)
        script = f'set -eu\n. "{SCRIPTS}/at-once.sh"\nat_once_begin "{logs}"\n'
        for name, job in jobs:
            script += f"at_once {name} sh -c '{job}'\n"
        script += 'status=0\nat_once_end || status=$?\necho "limit $at_once_limit"\nexit $status\n'
        env = dict(os.environ, OMP_NUM_THREADS=str(processors), LOGS=logs)
        status, output = run(["sh", "-c", script], env=env)
        return status, output, logs

    def test_a_failed_build_shows_its_log_alone_and_fails(self):
        status, output, logs = self.at_once(
            [("good", "echo all fine"), ("bad", "echo it broke here; exit 3"),
             ("later", "echo also fine")], processors=8)
        self.assertEqual(status, 1, output)
        self.assertIn("it broke here", output)
        self.assertIn("== bad: the build failed", output)
        self.assertNotIn("all fine", output)
        self.assertNotIn("also fine", output)
        self.assertEqual(sorted(os.listdir(logs)),
                         ["bad.log", "good.built", "good.log", "later.built", "later.log"])
        with open(os.path.join(logs, "good.log"), encoding="utf-8") as log:
            self.assertEqual(log.read(), "all fine\n")

    def test_builds_that_all_succeed_pass_silently(self):
        status, output, _ = self.at_once([("one", "true"), ("two", "echo quiet")], processors=4)
        self.assertEqual((status, output), (0, "limit 1\n"))

    def test_one_build_for_every_four_processors(self):
        # Each job marks itself running, waits (bounded) until its batch of `limit` is all
        # running, notes how many run beside it, and ends: more than `limit` at once is seen, and
        # so is a batch that never fills. A job that ends only when the next has started would
        # wait forever: the runs are in batches.
        job = ('touch "$LOGS/running.$$"; n=0; '
               'until [ "$(ls "$LOGS" | grep -c ^running)" -ge LIMIT ] || [ $n -ge 100 ]; do '
               'sleep 0.1; n=$((n + 1)); done; '
               'ls "$LOGS" | grep -c ^running; sleep 0.5; rm "$LOGS/running.$$"')
        for processors, limit in ((3, 1), (8, 2), (12, 3)):
            with self.subTest(processors=processors):
                jobs = [(f"b{i}", job.replace("LIMIT", str(limit))) for i in range(2 * limit)]
                status, output, logs = self.at_once(jobs, processors)
                self.assertEqual((status, output), (0, f"limit {limit}\n"))
                for name, _ in jobs:
                    with open(os.path.join(logs, name + ".log"), encoding="utf-8") as log:
                        self.assertEqual(log.read(), f"{limit}\n", name)


class Packages(unittest.TestCase):
    """scripts/packages: what each script needs, what is missing, and how it is installed."""

    def setUp(self):
        with open(os.path.join(SCRIPTS, "packages.txt"), encoding="utf-8") as listed:
            self.lines = [line.split() for line in listed if line.strip() and line[0] != "#"]
        self.bin = tempfile.mkdtemp()
        os.chmod(self.bin, 0o755)
        self.addCleanup(subprocess.run, ["rm", "-rf", self.bin], check=True)
        self.calls = os.path.join(self.bin, "calls")

    def stand_in(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w", encoding="utf-8") as script:
            script.write(f"#!/bin/sh\n{body}\n")
        os.chmod(path, 0o755)

    def path_with(self, *commands):
        """A PATH of the stand-ins and links to the named commands of this machine, and no more."""
        for command in commands:
            found = subprocess.run(["sh", "-c", f"command -v {command}"], stdout=subprocess.PIPE,
                                   check=True).stdout.decode().strip()
            if not os.path.lexists(os.path.join(self.bin, command)):
                os.symlink(found, os.path.join(self.bin, command))
        return {"PATH": self.bin, "HOME": self.bin}

    BASICS = ("sh", "grep", "awk", "dirname", "id", "wc", "fold", "sed", "env", "cat")

    def test_every_name_in_the_list_is_a_script_and_every_ci_script_needs_something(self):
        names = {name for line in self.lines for name in line[1:] if ":" not in name}
        for name in names:
            self.assertTrue(os.access(os.path.join(SCRIPTS, name), os.X_OK), name)
        self.assertTrue(set(CI_SCRIPTS) <= names)
        with open(os.path.join(SCRIPTS, "test-all"), encoding="utf-8") as test_all:
            self.assertIn(f'scripts="{" ".join(CI_SCRIPTS)}"', test_all.read())

    def test_what_a_script_needs(self):
        rows = [  # arguments, a package that must be printed, one that must not
            (["demo"], "g++", "libgtest-dev"),
            (["demo"], "python3", "lintian"),
            (["test-dos"], "dosbox", "wine64"),
            (["test-dos", "test-windows"], "wine64", "qemu-user"),
            (["test-cross"], "g++-s390x-linux-gnu", "diffoscope"),
            (["release"], "g++-aarch64-linux-gnu", "g++-s390x-linux-gnu"),
            ([], "diffoscope", None),
        ]
        env = self.path_with(*self.BASICS)
        for args, wanted, unwanted in rows:
            with self.subTest(args=args):
                status, output = run([os.path.join(SCRIPTS, "packages")] + args, env=env)
                self.assertEqual(status, 0, output)
                self.assertIn(wanted, output.split())
                if unwanted:
                    self.assertNotIn(unwanted, output.split())
        status, output = run([os.path.join(SCRIPTS, "packages")], env=env)
        self.assertEqual(sorted(output.split()), sorted(line[0] for line in self.lines))

    # What each script starts, found in the script or in what it runs, and the package that
    # brings it: a script's list must name it, or a fresh machine's run finds it missing.
    NEEDS = [  # script, package, file that shows the need, the word there
        ("test-web", "chromium", "tests/web/chromium.py", "chromium"),
        ("test-web", "firefox-esr", "tests/web/firefox.py", "firefox-esr"),
        ("test-web", "wasi-libc", "scripts/build-web", "wasi-libc"),
        ("test-dos", "dosbox", "scripts/test-dos", "dosbox"),
        ("test-dos", "clang", "cmake/dos-i386.cmake", "clang"),
        ("test-windows", "wine64", "scripts/test-windows", "wine"),
        ("test-windows", "g++-mingw-w64-x86-64", "cmake/mingw-w64-x86_64.cmake",
         "x86_64-w64-mingw32-g++"),
        ("test-windows", "libgtest-dev", "tests/CMakeLists.txt", "/usr/src/googletest"),
        ("test-cross", "qemu-user", "cmake/linux-arm64.cmake", "qemu-aarch64"),
        ("test-cross", "g++-s390x-linux-gnu", "cmake/linux-s390x.cmake", "s390x-linux-gnu"),
        ("test-release", "diffoscope", "scripts/test-release", "diffoscope"),
        ("test", "strace", "tests/support/tool_run.h", "strace"),
        ("test", "bindfs", "tests/linux/output_onto_the_save_test.cpp", "bindfs"),
        ("test", "lintian", "tests/release/release_check_test.py", "lintian"),
        ("package", "man-db", "scripts/package", "man --warnings"),
        ("package", "lintian", "packaging/lintian-check", "lintian"),
        ("check", "clang-tidy", "scripts/check", "clang-tidy"),
        ("check", "clang-format", "scripts/check", "clang-format"),
        ("coverage", "llvm-14", "scripts/coverage", "llvm-cov-14"),
        ("demo", "cmake", "scripts/demo", "cmake --preset package"),
        ("demo", "g++", "CMakeLists.txt", "CXX"),
    ]

    def test_each_scripts_list_names_what_it_starts(self):
        env = self.path_with(*self.BASICS)
        for script, package, shown_in, word in self.NEEDS:
            with self.subTest(script=script, package=package):
                with open(os.path.join(ROOT, shown_in), encoding="utf-8") as source:
                    self.assertIn(word, source.read(), "the row no longer holds")
                status, output = run([os.path.join(SCRIPTS, "packages"), script], env=env)
                self.assertEqual(status, 0, output)
                self.assertIn(package, output.split())

    def test_without_dpkg_it_names_what_is_wanted_and_installs_nothing(self):
        env = self.path_with(*self.BASICS)  # no dpkg-query on this PATH
        self.stand_in("apt-get", f'echo "apt-get $*" >>"{self.calls}"')
        rows = [("--missing", 0), ("--install", 1)]  # the list is all it can give; no install
        for mode, expected in rows:
            with self.subTest(mode=mode):
                status, output = run([os.path.join(SCRIPTS, "packages"), mode, "demo"], env=env)
                self.assertEqual(status, expected, output)
                self.assertIn("no dpkg on this machine", output)
                self.assertEqual(output.splitlines()[-1].split(),
                                 ["cmake", "make", "g++", "python3"])
                self.assertFalse(os.path.exists(self.calls))

    def test_nodejs_and_npm_only_where_npm_is_missing(self):
        env = self.path_with(*self.BASICS)
        for npm_here in (False, True):
            with self.subTest(npm_here=npm_here):
                if npm_here:
                    self.stand_in("npm", "exit 0")
                status, output = run([os.path.join(SCRIPTS, "packages"), "test-web"], env=env)
                self.assertEqual(status, 0, output)
                self.assertIn("chromium", output.split())
                self.assertEqual("npm" in output.split(), not npm_here)
                self.assertEqual("nodejs" in output.split(), not npm_here)

    def test_an_unknown_name_is_refused(self):
        status, output = run([os.path.join(SCRIPTS, "packages"), "test-dso"],
                             env=self.path_with(*self.BASICS))
        self.assertEqual(status, 2)
        self.assertIn("no script named test-dso", output)

    def install(self, user=None, sudo=True, installed=("cmake", "make")):
        """scripts/packages --install demo with dpkg-query saying that only `installed` are."""
        env = self.path_with(*self.BASICS)
        self.stand_in("dpkg-query",
                      f'case " {" ".join(installed)} " in *" $4 "*) printf installed ;; '
                      "*) exit 1 ;; esac")
        self.stand_in("apt-get", f'echo "apt-get $*" >>"{self.calls}"')
        if sudo:
            self.stand_in("sudo", f'echo "sudo $1" >>"{self.calls}"; exec "$@"')
        elif os.path.exists(os.path.join(self.bin, "sudo")):
            os.remove(os.path.join(self.bin, "sudo"))
        if user is not None:
            os.chmod(self.bin, 0o777)
        status, output = run([os.path.join(SCRIPTS, "packages"), "--install", "demo"], env=env,
                             user=user)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls, encoding="utf-8") as called:
                calls = called.read().splitlines()
        return status, output, calls

    def test_as_root_it_says_so_then_installs_what_is_missing(self):
        if os.getuid() != 0:
            self.skipTest("not root: the root way cannot be taken")
        status, output, calls = self.install()
        self.assertEqual(status, 0, output)
        self.assertEqual(output.splitlines()[:2], [
            "packages: installing 2 missing package(s) with apt-get, as root:", "  g++ python3"])
        self.assertEqual(calls, [
            "apt-get -o DPkg::Lock::Timeout=600 update",
            "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends g++ python3"])

    def test_nothing_missing_installs_nothing(self):
        status, output, calls = self.install(installed=("cmake", "make", "g++", "python3"))
        self.assertEqual((status, output, calls), (0, "", []))
        # And is listed as nothing at all, not as an empty line.
        status, output = run([os.path.join(SCRIPTS, "packages"), "--missing", "demo"],
                             env=self.path_with(*self.BASICS))
        self.assertEqual((status, output), (0, ""))

    def test_another_user_goes_through_sudo_or_is_told_what_to_run(self):
        if os.getuid() != 0:
            self.skipTest("not root: cannot start the script as another user")
        if run(["test", "-r", os.path.join(SCRIPTS, "packages.txt")], user=65534)[0] != 0:
            self.skipTest("the user nobody cannot read this tree's scripts")
        status, output, calls = self.install(user=65534)
        self.assertEqual(status, 0, output)
        self.assertIn("with apt-get through sudo", output.splitlines()[0])
        self.assertEqual(calls[::2], ["sudo apt-get", "sudo apt-get"])
        self.assertEqual(calls[3],
                         "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "
                         "g++ python3")
        os.remove(self.calls)
        status, output, calls = self.install(user=65534, sudo=False)
        self.assertEqual((status, calls), (1, []))
        self.assertIn("sudo is not here", output)
        self.assertIn("apt-get install --no-install-recommends g++ python3", output)

    def test_a_browser_older_than_the_tests_need_is_upgraded_or_stops_before_any_install(self):
        # scripts/packages --install test-web with every package installed but `absent`, the
        # versions of `installed` (any other: 999) and apt offering `offered` for each.
        if os.getuid() != 0:
            self.skipTest("not root: the root way cannot be taken")
        with open(os.path.join(SCRIPTS, "packages.txt"), encoding="utf-8") as listed:
            least = {line.split()[0]: field[4:] for line in listed if not line.startswith("#")
                     for field in line.split()[1:] if field.startswith("min:")}
        self.assertEqual(sorted(least), ["chromium", "firefox-esr", "webkit2gtk-driver"])
        codename = subprocess.run(["sh", "-c", '. /etc/os-release && [ "$ID" = debian ] && '
                                   'echo "$VERSION_CODENAME"'], stdout=subprocess.PIPE,
                                  check=False).stdout.decode().strip()
        old, new = "140.12.0esr-1~deb12u1", "153.9.0esr-1~deb12u1"
        rows = [  # installed, absent, offered, status, the packages installed (None: no install)
            ({"firefox-esr": old}, (), {"firefox-esr": new}, 0, ["firefox-esr"]),
            ({"firefox-esr": old}, (), {"firefox-esr": old}, 1, None),
            ({"firefox-esr": new}, (), {"firefox-esr": new}, 0, []),
            ({}, ("chromium",), {"chromium": "120.0.6099.224-1~deb12u1"}, 1, None),
            ({}, ("chromium",), {"chromium": "150.0.7871.100-1~deb12u1"}, 0, ["chromium"]),
            ({"webkit2gtk-driver": "2.48.3-1"}, ("xvfb",), {"webkit2gtk-driver": "(none)"}, 1,
             None),
        ]
        env = self.path_with(*self.BASICS, "dpkg")
        for installed, absent, offered, status, packages in rows:
            with self.subTest(installed=installed, absent=absent, offered=offered):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                versions = " ".join(f"{name}) printf %s '{version}' ;;"
                                    for name, version in installed.items())
                self.stand_in("dpkg-query", f'case " {" ".join(absent)} " in *" $4 "*) exit 1 ;; '
                              f'esac\ncase "$3" in *Version*) case "$4" in {versions} *) '
                              "printf 999 ;; esac ;; *) printf installed ;; esac")
                candidates = " ".join(f"{name}) v='{version}' ;;"
                                      for name, version in offered.items())
                self.stand_in("apt-cache", f'case "$2" in {candidates} *) v=999 ;; esac\n'
                              'printf "%s:\\n  Installed: (none)\\n  Candidate: %s\\n" "$2" "$v"')
                self.stand_in("apt-get", f'echo "apt-get $*" >>"{self.calls}"')
                got, output = run([os.path.join(SCRIPTS, "packages"), "--install", "test-web"],
                                  env=env)
                calls = []
                if os.path.exists(self.calls):
                    with open(self.calls, encoding="utf-8") as called:
                        calls = called.read().splitlines()
                self.assertEqual(got, status, output)
                if packages == []:
                    self.assertEqual((output, calls), ("", []))
                    continue
                self.assertEqual(calls[0], "apt-get -o DPkg::Lock::Timeout=600 update")
                for name, version in installed.items():
                    if name not in offered or version == offered[name]:
                        continue
                    self.assertIn(f"packages: {name} {version} is installed, and the tests need "
                                  f"{least[name]} or later", output)
                if packages is None:
                    # Stopped after apt's lists were read, before anything was installed, with
                    # the fix.
                    self.assertEqual(len(calls), 1, calls)
                    self.assertIn("nothing was installed", output)
                    if codename:
                        self.assertIn(f"echo 'deb http://deb.debian.org/debian-security "
                                      f"{codename}-security main' > /etc/apt/sources.list.d/"
                                      f"{codename}-security.list", output)
                    continue
                self.assertEqual(calls[1:], ["apt-get -o DPkg::Lock::Timeout=600 install -y "
                                             "--no-install-recommends " + " ".join(packages)])
                said = "upgrading 1 package(s)" if installed else "installing 1 missing package(s)"
                self.assertIn(said, output)


if __name__ == "__main__":
    RESULT = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if not RESULT.wasSuccessful():
        sys.exit(1)
    if RESULT.skipped:
        print("skipped: " + "; ".join(reason for _, reason in RESULT.skipped))
        sys.exit(77)

#!/usr/bin/env python3
"""The scripts that set a machine up or report on the tests, each run as a user runs it: the demo
on the built tool, the coverage script's exit status, and scripts/test-all's installing. What
would take minutes or change the machine (the coverage build, the eight scripts that test-all
runs, apt-get) is a stand-in that records how it was called, in a copy of the scripts' tree; the
script under test is the project's own, as it is.

scripts_test.py <tarnwick>

<tarnwick> is the tool as the build made it, which the demo runs.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import test_save  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
WAIT = 60  # seconds for any one script that a test starts
# The commands that the scripts below run and that a test leaves as this machine's own.
BASICS = ("sh", "grep", "awk", "dirname", "id", "wc", "fold", "sed", "env", "cat", "date", "cp",
          "rm", "mkdir", "chmod", "od", "tr", "cut", "cmp", "tail", "printf", "echo", "dpkg")


def run(args, env, cwd=None):
    """The script's exit status and what it printed, both streams together."""
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                          cwd=cwd, stdin=subprocess.DEVNULL, timeout=WAIT, check=False)
    return done.returncode, done.stdout.decode()


class InACopy(unittest.TestCase):
    """A copy of the named scripts in a tree of their own, with a PATH of stand-ins that record
    their calls into one log, and this machine's BASICS."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="scripts-test-")
        self.addCleanup(shutil.rmtree, self.root)
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(os.path.join(self.root, "scripts"))
        os.mkdir(self.bin)
        self.calls = os.path.join(self.root, "calls")
        for command in BASICS:
            found = shutil.which(command)
            if found:
                os.symlink(found, os.path.join(self.bin, command))
        self.env = {"PATH": self.bin, "HOME": self.root}

    def copy(self, *names):
        for name in names:
            shutil.copy2(os.path.join(ROOT, name), os.path.join(self.root, name))

    def stand_in(self, path, body):
        """An executable at `path` (in bin/ when it has no folder) that logs its name and words
        and then runs `body`."""
        if os.sep not in path:
            path = os.path.join(self.bin, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as script:
            script.write(f'#!/bin/sh\necho "${{0##*/}} $*" >>"{self.calls}"\n{body}\n')
        os.chmod(path, 0o755)

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls, encoding="utf-8") as log:
            return [line.strip() for line in log.read().splitlines()]


def hex_of(record):
    return " ".join(f"{byte:02x}" for byte in record)


class Demo(InACopy):
    """scripts/demo on the built tool (DEMO_BUILD, so nothing is installed or built): what it
    shows of units 0 and 1 is the sample's bytes before and the patched save's after."""

    def test_it_shows_the_samples_units_before_and_after(self):
        build = os.path.join(self.root, "build")
        os.mkdir(build)
        os.symlink(TOOL, os.path.join(build, "tarnwick"))
        env = dict(self.env, DEMO_BUILD=build)
        status, output = run([os.path.join(SCRIPTS, "demo")], env)
        self.assertEqual(status, 0, output)
        with open(os.path.join(ROOT, "examples", "civil0.sve"), "rb") as sample:
            before = sample.read()
        after = test_save.patched(before)
        with open(os.path.join(build, "demo", "civil0.sve"), "rb") as patched:
            self.assertEqual(patched.read(), after, "the demo's save is not the patched sample")
        with open(os.path.join(build, "demo", "civil0.bak"), "rb") as kept:
            self.assertEqual(kept.read(), before)
        lines = output.splitlines()
        self.assertIn("--- exit status: 0", lines)
        for unit in (0, 1):
            at = test_save.unit_offset(0, unit)
            old = before[at:at + test_save.RECORD]
            new = after[at:at + test_save.RECORD]
            with self.subTest(unit=unit):
                heading = (f"--- unit {unit}: bytes {at} to {at + test_save.RECORD - 1} of the "
                           "file (counted from 0), in hex, ^^ where changed:")
                self.assertIn(heading, lines)
                shown = lines[lines.index(heading) + 1:lines.index(heading) + 5]
                marks = "".join(" ^^" if a != b else "   " for a, b in zip(old, new)).rstrip()
                self.assertEqual(shown, ["byte    0  1  2  3  4  5  6  7  8  9 10 11",
                                         "before  " + hex_of(old), "after   " + hex_of(new),
                                         "       " + marks])
        # In plain words, against unit 0 as it was: the settler's two bytes, then unit 1's.
        unit0 = before[test_save.UNIT_TABLE:test_save.UNIT_TABLE + test_save.RECORD]
        self.assertIn("unit 0 (the settler) got byte(s) 4 and 10 set to 03 and 01;", lines)
        unit1 = after[test_save.unit_offset(0, 1):test_save.unit_offset(0, 1) + test_save.RECORD]
        differing = [i for i in range(test_save.RECORD) if unit0[i] != unit1[i]]
        self.assertEqual(differing, [4, 10])
        self.assertIn(f"unit 1 became a copy of unit 0, byte(s) 4 and 10 set to "
                      f"{unit1[4]:02x} and {unit1[10]:02x}.", lines)
        self.assertEqual(lines[-1], f"Bytes changed elsewhere in the file: 0. Length: "
                                    f"{len(before)} bytes before, {len(after)} after.")


    def test_it_counts_the_bytes_changed_outside_the_two_units(self):
        # A stand-in for the tool that changes the last byte before unit 0, unit 0's first byte
        # and unit 1's last, and the first byte after unit 1: two of them are elsewhere.
        build = os.path.join(self.root, "build")
        os.mkdir(build)
        first, last = test_save.UNIT_TABLE, test_save.unit_offset(0, 1) + test_save.RECORD - 1
        changes = "".join(
            f"printf '\\377' | dd of=civil0.sve bs=1 seek={at} conv=notrunc status=none\n"
            for at in (first - 1, first, last, last + 1))
        self.stand_in(os.path.join(build, "tarnwick"), changes)
        os.symlink(shutil.which("dd"), os.path.join(self.bin, "dd"))
        status, output = run([os.path.join(SCRIPTS, "demo")], dict(self.env, DEMO_BUILD=build))
        self.assertEqual(status, 0, output)
        self.assertIn("Bytes changed elsewhere in the file: 2.", output.splitlines()[-1])


class Coverage(InACopy):
    """scripts/coverage, with the build, CTest and llvm's tools as stand-ins: the report is
    printed also when a test failed, and the exit status says whether every test passed."""

    def coverage(self, ctest_status):
        self.copy("scripts/coverage", "scripts/demo")
        os.makedirs(os.path.join(self.root, "examples"))
        self.copy("examples/civil0.sve")
        build = os.path.join(self.root, "build-check", "coverage")
        os.makedirs(build)
        os.symlink(TOOL, os.path.join(build, "tarnwick"))
        self.stand_in("cmake", "exit 0")
        self.stand_in("ctest", f'echo "tests: {ctest_status}"; exit {ctest_status}')
        self.stand_in("llvm-profdata-14", "exit 0")
        self.stand_in("llvm-cov-14", 'echo "TOTAL 10 2 80.00% 40 4 90.00%"')
        self.stand_in("nproc", "echo 2")
        return run([os.path.join(self.root, "scripts", "coverage")], self.env)

    def test_its_exit_status_is_the_tests(self):
        for ctest_status, status in ((0, 0), (8, 8)):
            with self.subTest(ctest_status=ctest_status):
                self.setUp()
                got, output = self.coverage(ctest_status)
                self.assertEqual(got, status, output)
                # The report is printed either way, from what ran.
                self.assertIn("src/core: 36 of 40 branches taken, 90.00%", output)
                self.assertEqual("some tests failed" in output, status != 0, output)
                self.assertTrue(any(call.startswith("ctest --preset coverage")
                                    for call in self.called()), self.called())


class TestAll(InACopy):
    """scripts/test-all on a machine where nothing is installed: it says what it installs,
    installs it (apt-get as root, through sudo otherwise) and only then runs the eight scripts,
    in their order, stopping at the first that fails."""

    CI_SCRIPTS = "test test-cross test-release test-windows test-dos test-web package check".split()

    def run_test_all(self, failing=None):
        if shutil.which("dpkg") is None:
            self.skipTest("no dpkg here, whose version comparison scripts/packages uses")
        self.copy("scripts/test-all", "scripts/packages", "scripts/packages.txt")
        for script in self.CI_SCRIPTS:
            self.stand_in(os.path.join(self.root, "scripts", script),
                          "exit 1" if script == failing else "exit 0")
        self.stand_in("dpkg-query", "exit 1")  # nothing is installed
        # Whatever a package's oldest working version, apt offers a later one.
        self.stand_in("apt-cache", 'printf "%s:\\n  Candidate: 999\\n" "$2"')
        self.stand_in("apt-get", "exit 0")
        self.stand_in("sudo", 'exec "$@"')
        return run([os.path.join(self.root, "scripts", "test-all")], self.env)

    def test_it_installs_what_is_missing_before_it_runs_the_scripts(self):
        status, output = self.run_test_all()
        self.assertEqual(status, 0, output)
        wanted = subprocess.run([os.path.join(SCRIPTS, "packages")] + self.CI_SCRIPTS,
                                stdout=subprocess.PIPE, env=dict(self.env), check=True,
                                timeout=WAIT).stdout.decode().split()
        self.assertIn("packages: installing", output)
        calls = [call for call in self.called()
                 if not call.startswith(("dpkg-query", "sudo", "apt-cache"))]
        install = [call for call in calls if call.startswith("apt-get") and " install " in call]
        self.assertEqual(len(install), 1, calls)
        self.assertEqual(sorted(install[0].split("--no-install-recommends ")[1].split()),
                         sorted(wanted))
        # The update and the install first, then each script once, in CI's order.
        self.assertEqual(calls[2:], self.CI_SCRIPTS, calls)
        self.assertTrue(calls[0].startswith("apt-get") and calls[0].endswith(" update"), calls)
        self.assertIn("=== every script passed", output)

    def test_it_stops_at_the_first_script_that_fails(self):
        status, output = self.run_test_all(failing="test-windows")
        self.assertNotEqual(status, 0, output)
        scripts = [call for call in self.called() if call in self.CI_SCRIPTS]
        self.assertEqual(scripts, self.CI_SCRIPTS[:self.CI_SCRIPTS.index("test-windows") + 1])
        self.assertNotIn("every script passed", output)


if __name__ == "__main__":
    RESULT = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if not RESULT.wasSuccessful():
        sys.exit(1)
    if RESULT.skipped:
        print("skipped: " + "; ".join(reason for _, reason in RESULT.skipped))
        sys.exit(77)

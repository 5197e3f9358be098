"""scripts/test.sh's reading of CTest (tests/scripts/ctest_results.py): the
figures read from CTest's JUnit file are those of CTest's own summary line,
for a project of every kind of result (passed, failed, a fixture that
failed, a program that is missing, a test that skipped itself, a disabled
one); the closing lines sum the presets' figures and count a preset that
did not configure or build, or left no results, as one failure.

  tests/scripts/ctest_results_test.py
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ctest_results  # noqa: E402

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(results NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME setup_fails COMMAND false)
set_tests_properties(setup_fails PROPERTIES FIXTURES_SETUP made)
add_test(NAME needs_the_fixture COMMAND true)
set_tests_properties(needs_the_fixture PROPERTIES FIXTURES_REQUIRED made)
add_test(NAME skips_itself COMMAND sh -c "exit 77")
set_tests_properties(skips_itself PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
add_test(NAME program_missing COMMAND /nonexistent/program)
"""


class Figures(unittest.TestCase):
    def test_the_figures_of_ctests_summary(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "CMakeLists.txt"), "w") as file:
                file.write(PROJECT)
            build = os.path.join(folder, "build")
            subprocess.run(["cmake", "-S", folder, "-B", build], check=True, capture_output=True)
            junit = os.path.join(folder, "results.xml")
            run = subprocess.run(["ctest", "--test-dir", build, "--output-junit", junit],
                                 capture_output=True, text=True)
            summary = re.search(r"(\d+)% tests passed, (\d+) tests? failed out of (\d+)", run.stdout)
            self.assertIsNotNone(summary, run.stdout)
            failed, out_of = int(summary.group(2)), int(summary.group(3))
            self.assertEqual((out_of - failed, failed), (2, 4), "the project's results changed: " + run.stdout)
            self.assertEqual(ctest_results.figures(junit), (out_of - failed, failed))


JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite>%s</testsuite>
"""


class Summary(unittest.TestCase):
    def summary_of(self, presets):
        """The closing lines and verdict for PRESETS: {name: "P F" figures of
        its JUnit file, or "configure" / "build" that failed, or None}."""
        with tempfile.TemporaryDirectory() as folder:
            for name, result in presets.items():
                if result in ("configure", "build"):
                    with open(os.path.join(folder, name + ".failed"), "w") as file:
                        file.write(result + "\n")
                elif result is not None:
                    passed, failed = map(int, result.split())
                    cases = '<testcase name="p" status="run"/>' * passed + \
                        '<testcase name="f" status="fail"><failure/></testcase>' * failed
                    with open(os.path.join(folder, name + ".junit.xml"), "w") as file:
                        file.write(JUNIT % cases)
            return ctest_results.summary(folder, list(presets))

    def test_the_closing_lines(self):
        rows = (
            ("all passed", {"host": "3 0", "win32": "5 0"},
             ["host: 3 passed, 0 failed; win32: 5 passed, 0 failed", "8 passed, 0 failed"], True),
            ("a failed test", {"host": "3 1", "win32": "5 0"},
             ["host: 3 passed, 1 failed; win32: 5 passed, 0 failed", "8 passed, 1 failed"], False),
            ("a preset that did not configure", {"host": "3 0", "win32": "configure"},
             ["host: 3 passed, 0 failed; win32: configure failed", "3 passed, 1 failed"], False),
            ("a preset that did not build", {"host": "build", "win32": "5 2"},
             ["host: build failed; win32: 5 passed, 2 failed", "5 passed, 3 failed"], False),
            ("a preset without results", {"host": "3 0", "win32": None},
             ["host: 3 passed, 0 failed; win32: no CTest results", "3 passed, 1 failed"], False),
        )
        for label, presets, lines, passed in rows:
            with self.subTest(label):
                self.assertEqual(self.summary_of(presets), (lines, passed))


if __name__ == "__main__":
    unittest.main()

"""scripts/test.sh's reading of CTest (python/wendaro/ctest_results.py): the
figures read from CTest's JUnit file are those of CTest's own summary line,
for a project of every kind of result (passed, failed, a fixture that
failed, a program that is missing, a test that skipped itself, a disabled
one); a test preset's jobs come from itself or the presets it inherits.

  tests/scripts/ctest_results_test.py
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from wendaro import ctest_results  # noqa: E402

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


class Jobs(unittest.TestCase):
    def jobs_of(self, presets, name):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump({"version": 6, "testPresets": presets}, file)
        try:
            return ctest_results.preset_jobs(file.name, name)
        finally:
            os.unlink(file.name)

    def test_own_inherited_and_none(self):
        presets = [{"name": "base", "hidden": True, "execution": {"jobs": 8}},
                   {"name": "other", "hidden": True},
                   {"name": "inherits", "inherits": ["other", "base"]},
                   {"name": "own", "inherits": "base", "execution": {"jobs": 3}},
                   {"name": "none", "inherits": "other"}]
        for name, jobs in (("inherits", 8), ("own", 3), ("none", None), ("absent", None)):
            with self.subTest(preset=name):
                self.assertEqual(self.jobs_of(presets, name), jobs)


if __name__ == "__main__":
    unittest.main()

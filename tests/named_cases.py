"""Test scripts whose checks are unittest cases named after what they check,
each row of a table a case of its own.

case_name(label)
    test_ and the label's words joined by _: "the test's authority, -CAfile"
    is test_the_tests_authority_cafile.
add_case(cls, label, case)
    CASE as the method of CLS named after LABEL; two rows of one name stop
    the script.
run_cases(argument_count, summary)
    Runs the cases of __main__ verbosely, with unittest's options (-k
    PATTERN, names of cases) taken from the command line after the script's
    ARGUMENT_COUNT arguments; prints SUMMARY only when every case of the
    script ran and passed, and returns the exit code: 0 when the cases that
    ran passed, 1 when one failed or none ran (a PATTERN that names none).
"""

import re
import sys
import unittest


def case_name(label):
    return "test_" + "_".join(re.findall(r"[a-z0-9]+", re.sub(r"['\u2019]", "", label.lower())))


def add_case(cls, label, case):
    name = case_name(label)
    assert not hasattr(cls, name), "two cases named " + name
    setattr(cls, name, case)


def run_cases(argument_count, summary):
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[1 + argument_count:], exit=False, verbosity=2).result
    every = unittest.TestLoader().loadTestsFromModule(sys.modules["__main__"]).countTestCases()
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    if result.testsRun == every and not result.skipped:
        print(summary)
    return 0

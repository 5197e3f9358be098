"""Test scripts whose checks are unittest cases named after what they check,
each row of a table a case of its own.

case_name(label)
    test_ and the label's words joined by _: "the test's authority, -CAfile"
    is test_the_tests_authority_cafile.
add_case(cls, label, case)
    CASE as the method of CLS named after LABEL; two rows of one name stop
    the script.
run_cases(argument_count, summary, options=None, warnings=None)
    Runs the cases of __main__ verbosely, with unittest's options (-k
    PATTERN, names of cases) taken from the command line after the script's
    ARGUMENT_COUNT arguments, or OPTIONS where the script parsed its own
    command line; prints SUMMARY (a line, or a function of unittest's result
    that gives it) only when every case of the script ran and passed, and
    returns the exit code: 0 when the cases that ran passed, 1 when one failed
    or none ran (a PATTERN that names none). WARNINGS is unittest.main's.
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


def run_cases(argument_count, summary, options=None, warnings=None):
    if options is None:
        options = sys.argv[1 + argument_count:]
    result = unittest.main(argv=[sys.argv[0]] + options, exit=False, verbosity=2, warnings=warnings).result
    every = unittest.TestLoader().loadTestsFromModule(sys.modules["__main__"]).countTestCases()
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    if result.testsRun == every and not result.skipped:
        print(summary(result) if callable(summary) else summary)
    return 0

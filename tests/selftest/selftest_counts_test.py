"""selftest_counts.py's own refusals: a run whose counts are those of its
cases passes; each fault that a self-test's counts may have is refused, one
log for each: a case not run counted as passed, a failure not counted, a case
not run missing from the closing list, no summary or two, "1 cases".

    python3 selftest_counts_test.py [unittest's options and names]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import selftest_counts  # noqa: E402

LISTED = ("x86: writer_wine_test.exe, 2 cases\n"
          "  passed  x86 writer_wine_test.exe A.One\n"
          "  left out x86 writer_wine_test.exe A.Two (HKEY_CLASSES_ROOT): by design: it writes outside\n"
          "x86: preferred_base_wine_test.exe, 1 case\n"
          "  FAILED  x86 preferred_base_wine_test.exe B.One: why\n"
          "  not run x86 registry_view_wine_test.exe: stopped\n")
CLOSING = "\nnot run:\n  not run x86 registry_view_wine_test.exe: stopped\n"

# (what, log, what the refusal says, or None for a log that agrees)
CASES = [
    ("agrees", LISTED + CLOSING + "\n1 passed, 1 failed, 1 not run\n", None),
    ("agrees, \\r\\n", (LISTED + CLOSING + "\n1 passed, 1 failed, 1 not run\n").replace("\n", "\r\n"), None),
    ("not run counted as passed", LISTED + "\n2 passed, 1 failed, 0 not run\n", "but listed: 1 passed"),
    ("a failure not counted", LISTED + CLOSING + "\n1 passed, 0 failed, 1 not run\n", "but listed"),
    ("not run missing from the closing list", LISTED + "\n1 passed, 1 failed, 1 not run\n",
     "0 in the closing list"),
    ("no summary", LISTED + CLOSING, "0 lines"),
    ("two summaries", LISTED + CLOSING + "\n1 passed, 1 failed, 1 not run\n1 passed, 1 failed, 1 not run\n",
     "2 lines"),
    ("1 cases", LISTED.replace("1 case\n", "1 cases\n") + CLOSING + "\n1 passed, 1 failed, 1 not run\n",
     "the plural is wrong"),
    ("2 case", LISTED.replace("2 cases\n", "2 case\n") + CLOSING + "\n1 passed, 1 failed, 1 not run\n",
     "the plural is wrong"),
]


class Counts(unittest.TestCase):
    def test_each_log(self):
        for what, log, refusal in CASES:
            with self.subTest(what):
                problem = selftest_counts.disagreement(log)
                if refusal is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIsNotNone(problem)
                    self.assertIn(refusal, problem)


if __name__ == "__main__":
    unittest.main()

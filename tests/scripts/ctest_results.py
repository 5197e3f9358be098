"""What scripts/test.sh reads of CTest, from CTest's own files rather than
from the lines it prints for people:

  python3 tests/scripts/ctest_results.py figures JUNIT
      "PASSED FAILED" of the file that ctest --output-junit wrote, counted
      as CTest's summary counts them: a test that did not run (its fixture
      failed, its program is missing) is a failure, one that skipped itself
      (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) passed, a disabled one is
      none of them
  python3 tests/scripts/ctest_results.py summary FOLDER PRESET...
      test.sh's two closing lines: each preset's figures, from
      FOLDER/PRESET.junit.xml, or the step named in FOLDER/PRESET.failed
      ("configure", "build"), which counts as one failure, as does a preset
      without results; then their sum, "N passed, N failed"

Exit code 0; for summary 1 when anything failed; 1 when the file lacks what
is asked, 2 for a wrong command line.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree


def figures(junit_path):
    passed = failed = 0
    for case in ElementTree.parse(junit_path).getroot().iter("testcase"):
        status = case.get("status")
        skipped = case.find("skipped")
        skipped_itself = skipped is not None and skipped.get("message", "").startswith("SKIP_")
        if status == "run" or (status == "notrun" and skipped_itself):
            passed += 1
        elif status != "disabled":
            failed += 1
    return passed, failed


def preset_result(folder, preset):
    """(passed, failed, what is said of the preset)."""
    failed_step = os.path.join(folder, preset + ".failed")
    if os.path.exists(failed_step):
        with open(failed_step) as file:
            step = file.read().strip() or "a step"
        return 0, 1, "%s failed" % step
    try:
        passed, failed = figures(os.path.join(folder, preset + ".junit.xml"))
    except (OSError, ElementTree.ParseError):
        return 0, 1, "no CTest results"
    return passed, failed, "%d passed, %d failed" % (passed, failed)


def summary(folder, presets):
    """The two closing lines and whether nothing failed."""
    results = [(preset,) + preset_result(folder, preset) for preset in presets]
    passed = sum(result[1] for result in results)
    failed = sum(result[2] for result in results)
    lines = ["; ".join("%s: %s" % (preset, said) for preset, _, _, said in results),
             "%d passed, %d failed" % (passed, failed)]
    return lines, failed == 0


def main(arguments):
    parser = argparse.ArgumentParser(prog="ctest_results", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("figures", help="passed and failed of a JUnit file").add_argument("junit", metavar="JUNIT")
    closing = commands.add_parser("summary", help="scripts/test.sh's closing lines")
    closing.add_argument("folder", metavar="FOLDER")
    closing.add_argument("presets", metavar="PRESET", nargs="+")
    options = parser.parse_args(arguments)
    if options.command == "summary":
        lines, passed = summary(options.folder, options.presets)
        print("\n".join(lines))
        return 0 if passed else 1
    try:
        print("%d %d" % figures(options.junit))
    except (OSError, ElementTree.ParseError) as error:
        print("ctest_results: %s cannot be read: %s" % (options.junit, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

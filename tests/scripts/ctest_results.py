"""What scripts/test.sh reads of CTest, from CTest's own files rather than
from the lines it prints for people:

  python3 -m wendaro.ctest_results jobs PRESETS PRESET
      the tests at a time that the test preset PRESET of CMakePresets.json
      runs (its execution's jobs, or those of the presets it inherits)
  python3 -m wendaro.ctest_results figures JUNIT
      "PASSED FAILED" of the file that ctest --output-junit wrote, counted
      as CTest's summary counts them: a test that did not run (its fixture
      failed, its program is missing) is a failure, one that skipped itself
      (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) passed, a disabled one is
      none of them

Exit code 0, 1 when the file lacks what is asked, 2 for a wrong command line.
"""

import argparse
import json
import sys
import xml.etree.ElementTree as ElementTree


def preset_jobs(presets_path, name):
    with open(presets_path) as file:
        presets = {preset["name"]: preset for preset in json.load(file).get("testPresets", [])}
    pending = [name]
    while pending:
        preset = presets.get(pending.pop(0))
        if preset is None:
            continue
        jobs = preset.get("execution", {}).get("jobs")
        if jobs is not None:
            return jobs
        inherits = preset.get("inherits", [])
        pending += [inherits] if isinstance(inherits, str) else inherits
    return None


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


def main(arguments):
    parser = argparse.ArgumentParser(prog="ctest_results", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    jobs = commands.add_parser("jobs", help="the tests at a time of a test preset")
    jobs.add_argument("presets", metavar="PRESETS")
    jobs.add_argument("preset", metavar="PRESET")
    commands.add_parser("figures", help="passed and failed of a JUnit file").add_argument("junit", metavar="JUNIT")
    options = parser.parse_args(arguments)
    if options.command == "jobs":
        found = preset_jobs(options.presets, options.preset)
        if found is None:
            print("ctest_results: test preset %s of %s sets no jobs" % (options.preset, options.presets),
                  file=sys.stderr)
            return 1
        print(found)
        return 0
    try:
        print("%d %d" % figures(options.junit))
    except (OSError, ElementTree.ParseError) as error:
        print("ctest_results: %s cannot be read: %s" % (options.junit, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The counts of a self-test run's last line are those of the cases it lists:
each "  passed  ", "  FAILED  " and "  not run " line before the closing list
of cases not run is one case, and that closing list holds each case not run;
a program's line of its cases says "1 case", "2 cases".

    python3 tests/selftest/selftest_counts.py LOG

LOG is the run's console output (UTF-8, \\r\\n or \\n); exit 1 with what differs.
"""
import re
import sys

SUMMARY = re.compile(r"(\d+) passed, (\d+) failed, (\d+) not run")
WORDS = ("  passed  ", "  FAILED  ", "  not run ")
PROGRAM = re.compile(r"\S+: \S+\.exe, (\d+) (cases?)")


def disagreement(text):
    """What differs between the counts and the listed cases, or None."""
    lines = text.replace("\r", "").split("\n")
    summaries = [SUMMARY.fullmatch(line) for line in lines if SUMMARY.fullmatch(line)]
    for line in lines:
        program = PROGRAM.fullmatch(line)
        if program and program.group(2) != ("case" if program.group(1) == "1" else "cases"):
            return "the plural is wrong: %s" % line
    if len(summaries) != 1:
        return "%d lines 'N passed, N failed, N not run'" % len(summaries)
    counts = [int(n) for n in summaries[0].groups()]
    cut = lines.index("not run:") if "not run:" in lines else len(lines)
    listed = [sum(line.startswith(word) for line in lines[:cut]) for word in WORDS]
    closing = sum(line.startswith(WORDS[2]) for line in lines[cut:])
    if listed != counts or closing != counts[2]:
        return "%s, but listed: %d passed, %d failed, %d not run; %d in the closing list of cases not run" % (
            summaries[0].group(0), *listed, closing)
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: selftest_counts.py LOG")
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        problem = disagreement(log.read())
    if problem:
        print("%s: %s" % (sys.argv[1], problem))
        sys.exit(1)


if __name__ == "__main__":
    main()

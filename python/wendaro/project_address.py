"""The project's public address as a release names it: the release settings
WENDARO_PROJECT_URL (the public source repository) and WENDARO_REPORT_URL
(where users send reports, when that is another address), checked before the
first build, recorded in BUILDINFO (so that scripts/verify-release.sh
rebuilds with the same), and composed into the user README, the self-test's
README and program (tests/selftest, as CMake cache variables) and the POM.
A release without WENDARO_PROJECT_URL says plainly that it has none.

  project_address check SETTING VALUE    exit 1, with the reason, for a value
                                         that no release takes
  project_address buildinfo PROJECT REPORT
                                         BUILDINFO's lines of the two ('' for
                                         unset)
  project_address of-work WORK KIND      the project or report address of the
                                         release built in WORK, '' for none
"""

import os
import re
import sys

from wendaro.messages import Refused, shown

SETTINGS = ("WENDARO_PROJECT_URL", "WENDARO_REPORT_URL")
# An https address of a few plain characters: it stands in a shell line of
# the README (git clone), in XML, Markdown and a C string, so nothing there
# may need quoting: no space, quote, backslash, '<', '>', '&', ';', '$',
# backtick or control character.
URL_RE = re.compile(r"https://[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*(:[0-9]{1,5})?(/[A-Za-z0-9._~:/?#@%+=,-]*)?")
MAX_URL_CHARS = 200
# BUILDINFO's keys of the two, in this order, each line present when set.
BUILDINFO_KEYS = (("project", "WENDARO_PROJECT_URL"), ("reports", "WENDARO_REPORT_URL"))


def check(setting, value):
    """None for an address that a release may name, else why not."""
    if len(value) > MAX_URL_CHARS or not URL_RE.fullmatch(value):
        return ("%s is '%s', not an address a release names: https:// and a host, then letters, digits and "
                "._~:/?#@%%+=,- alone (no space, quote or control character), at most %d characters"
                % (setting, shown(value), MAX_URL_CHARS))
    return None


def buildinfo_lines(project, report):
    """BUILDINFO's lines of the addresses (None or '' for unset)."""
    return "".join("%s: %s\n" % (key, url) for (key, _), url in zip(BUILDINFO_KEYS, (project, report)) if url)


def from_buildinfo(text):
    """(project, report) of BUILDINFO's text (or its body), each None when
    absent; raises Refused for an address that no release names there."""
    found = {}
    for line in text.split("\n"):
        key, separator, value = line.partition(": ")
        for buildinfo_key, setting in BUILDINFO_KEYS:
            if separator and key == buildinfo_key:
                if key in found:
                    raise Refused("BUILDINFO has two '%s' lines" % key)
                problem = check(setting, value)
                if problem:
                    raise Refused("BUILDINFO's %s address is not one a release names: %s" % (key, shown(value)))
                found[key] = value
    if "reports" in found and "project" not in found:
        raise Refused("BUILDINFO names where reports go but no project address")
    return found.get("project"), found.get("reports")


def of_work(work):
    """(project, report) of the release built in WORK (its buildinfo.body)."""
    with open(os.path.join(work, "buildinfo.body"), encoding="utf-8") as file:
        return from_buildinfo(file.read())


def report_address(project, report):
    """Where a report goes: the report address, else the project's; None
    for a release without an address."""
    return report or project


# --- what the documents say ----------------------------------------------------------
# The line of docs/user-readme.md that says where the project is, and the
# placeholder of its clone command.
USER_README_MARKER = "<!-- release: project address -->"
CLONE_PLACEHOLDER = "<the project's repository>"
# The line of tests/selftest/README.md that says where a report goes.
SELFTEST_README_MARKER = "<!-- release: where reports go -->"
NO_ADDRESS = "This release names no public address of the project"


def user_statement(project, report):
    if project is None:
        return ("%s: neither its source repository nor where reports go. Whoever gave you the release can tell "
                "you; without the repository, the rebuild (\"Built from the published source\") cannot be made."
                % NO_ADDRESS)
    reports = report_address(project, report)
    return ("The project's source repository is <%s>; send reports (a self-test's report, a fault) to <%s>."
            % (project, reports))


def selftest_statement(project, report):
    reports = report_address(project, report)
    if reports is None:
        return "%s to send it to: the one who gave you the release takes it." % NO_ADDRESS
    return "Send it to <%s> when a case fails." % reports


def compose_user_readme(text, project, report):
    """The user README with the address statement in place of its marker and
    the clone command naming the repository, when the release has one."""
    if project is not None:
        text = text.replace(CLONE_PLACEHOLDER, project)
    return text.replace(USER_README_MARKER, user_statement(project, report), 1)


def compose_selftest_readme(text, project, report):
    return text.replace(SELFTEST_README_MARKER, selftest_statement(project, report), 1)


def main(argv):
    command = argv[0] if argv else ""
    try:
        if command == "check" and len(argv) == 3:
            problem = check(argv[1], argv[2])
            if problem:
                print("release: " + problem, file=sys.stderr)
                return 1
        elif command == "buildinfo" and len(argv) == 3:
            # From release.sh's settings or a download's claims: checked again.
            text = buildinfo_lines(argv[1], argv[2])
            from_buildinfo(text)
            sys.stdout.write(text)
        elif command == "of-work" and len(argv) == 3 and argv[2] in ("project", "report"):
            project, report = of_work(argv[1])
            print((project if argv[2] == "project" else report_address(project, report)) or "")
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Refused as refusal:
        print("release: refused: %s" % refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The CI workflow for a host with Windows runners (.github/workflows/
windows.yml), read by that host's own parser (@actions/workflow-parser, which
scripts/setup.sh installs from npm into NPM_FOLDER; nothing is downloaded
here): it parses and converts without an error, while copies of it with one
fault planted each get the parser's error, so that a parser that accepted
anything would fail here. Then what it does, read from its steps: the release
made on Debian 12 by scripts/setup.sh and scripts/release.sh; on Windows, a
JDK for each DLL of the release's list (wendaro.release_dlls), the 32-bit and
the 64-bit one on x64 Windows runners and the ARM64 one on an ARM runner; the
self-test (selftest.cmd) and the JVM check (wendaro-check.jar) run on each;
their reports kept as artifacts also after a failure; and a header that says
what of it could not be run here.

Each check is a unittest case named after what it checks, each planted fault
and each command a job must run a case of its own (ParserRefuses.
test_a_key_misspelled); without node or the parser, or when the parser does
not run at all, the test stops before any case. unittest's options follow
the three arguments, -k to run some by name:

    PYTHONPATH=SOURCE/python python3 workflow_test.py SOURCE NPM_FOLDER WORK [-k PATTERN]
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

from wendaro.check_jar import JAR
from wendaro.release_dlls import RELEASE_DLLS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from named_cases import add_case, run_cases  # noqa: E402

source, npm_folder, work = sys.argv[1:4]
WORKFLOW = os.path.join(source, ".github", "workflows", "windows.yml")
HERE = os.path.dirname(os.path.abspath(__file__))
# actions/setup-java's name for a JDK of each processor of the release.
SETUP_JAVA_ARCHITECTURE = {"i386": "x86", "AMD64": "x64", "ARM64": "aarch64"}
# Faults the parser must catch: (what, text replaced, by)
FAULTS = [
    ("a key misspelled", "    runs-on: ubuntu-latest\n", "    runs_on: ubuntu-latest\n"),
    ("an expression left open", "name: ${{ matrix.name }}", "name: ${{ matrix.name }"),
    ("a step that both runs and uses", "      - uses: actions/checkout@v4\n",
     "      - uses: actions/checkout@v4\n        run: true\n"),
    ("an event the host does not know", "  workflow_dispatch:\n", "  workflow_dispatched:\n"),
]
# What the Linux job runs, and what each Windows entry runs: (what, the text of its command)
LINUX_RUNS = [
    ("the set-up", "bash scripts/setup.sh"),
    ("the release", "scripts/release.sh dist"),
]
WINDOWS_RUNS = [
    ("the self-test", "selftest.cmd"),
    ("the JVM check", JAR),
    ("the library's folder named to the JVM", "-Djava.library.path="),
]

node = shutil.which("node")
parser_module = os.path.join(npm_folder, "node_modules", "@actions", "workflow-parser", "package.json")
if node is None or not os.path.isfile(parser_module):
    print("FAIL: no node or no workflow parser in %s: run scripts/setup.sh" % npm_folder)
    sys.exit(1)
if os.path.lexists(work):
    if not os.path.isfile(os.path.join(work, ".workflow-test-work")):
        print("%s exists and is not this test's work folder" % work, file=sys.stderr)
        sys.exit(2)
    shutil.rmtree(work)
os.makedirs(work)
open(os.path.join(work, ".workflow-test-work"), "w").close()


def parse(path):
    result = subprocess.run([node, "--no-warnings", "--experimental-loader", os.path.join(HERE, "json_loader.mjs"),
                             os.path.join(HERE, "workflow_parse.mjs"), npm_folder, path],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0:
        return None, result.stderr.decode("utf-8", "replace")
    return json.loads(result.stdout), ""


with open(WORKFLOW, encoding="utf-8") as file:
    text = file.read()
parsed, error = parse(WORKFLOW)
if parsed is None:
    print("FAIL: the parser did not run: " + error)
    sys.exit(1)
workflow = parsed["workflow"]
jobs = workflow.get("jobs", {})


def runs(job):
    return "\n".join(str(step.get("run", "")) for step in job.get("steps", []))


def uses(job, action):
    return [step for step in job.get("steps", []) if str(step.get("uses", "")).startswith(action + "@")]


class Parser(unittest.TestCase):
    def test_reads_the_workflow_without_an_error(self):
        self.assertFalse(parsed["errors"] or parsed["jobs"] != len(workflow.get("jobs", {})),
                         "the parser reports %s (%d jobs converted)" % (parsed["errors"], parsed["jobs"]))


class ParserRefuses(unittest.TestCase):
    """Each fault planted in a copy of the workflow."""


def fault_case(name, old, new):
    def case(self):
        self.assertGreaterEqual(text.count(old), 1, "fault '%s': the workflow no longer holds %r" % (name, old))
        path = os.path.join(work, "faulty.yml")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new, 1))
        result, error = parse(path)
        self.assertFalse(result is None or not result["errors"],
                         "fault '%s': the parser reports no error (%s)" % (name, error or result))
    return case


for _name, _old, _new in FAULTS:
    add_case(ParserRefuses, _name, fault_case(_name, _old, _new))


class Header(unittest.TestCase):
    def test_says_what_could_not_be_run_here(self):
        self.assertTrue("could not be run" in text.split("\n\n")[0],
                        "the workflow's header does not say what of it could not be run here")


class OneJob(unittest.TestCase):
    """The cases of the one job whose runs-on holds RUNS_ON: test_is_there
    that there is one, the others of what it does (not run without it)."""
    runs_on = None
    missing = None

    def found(self):
        return [job for job in jobs.values() if self.runs_on in str(job.get("runs-on"))]

    def setUp(self):
        found = self.found()
        if len(found) != 1 and self._testMethodName != "test_is_there":
            self.skipTest(self.missing % list(jobs))
        self.job = found[0] if len(found) == 1 else None

    def assert_one_job(self):
        self.assertEqual(len(self.found()), 1, self.missing % list(jobs))


class LinuxJob(OneJob):
    runs_on = "ubuntu"
    missing = "no one job on a Linux runner makes the release: %s"

    def test_is_there(self):
        self.assert_one_job()

    def test_runs_in_debian_12(self):
        container = self.job.get("container")
        image = container.get("image") if isinstance(container, dict) else container
        self.assertEqual(image, "debian:12", "the Linux job runs in %s, not Debian 12" % image)

    def test_keeps_the_release_for_the_windows_jobs(self):
        self.assertTrue(uses(self.job, "actions/upload-artifact"), "the Linux job keeps no release for the Windows jobs")


class WindowsJob(OneJob):
    runs_on = "matrix.runner"
    missing = "no one matrix job runs on the Windows runners: %s"

    def setUp(self):
        super().setUp()
        self.entries = self.job.get("strategy", {}).get("matrix", {}).get("include", []) if self.job else []

    def test_is_there(self):
        self.assert_one_job()

    def test_has_a_jdk_for_each_dll_of_the_release(self):
        architectures = sorted(entry.get("architecture") for entry in self.entries)
        wanted = sorted(SETUP_JAVA_ARCHITECTURE[machine] for _, _, machine in RELEASE_DLLS)
        self.assertEqual(architectures, wanted,
                         "the Windows JDKs are %s; the release's DLLs want %s" % (architectures, wanted))

    def test_runs_each_jdk_on_a_windows_runner_of_its_processor(self):
        for entry in self.entries:
            with self.subTest(architecture=entry.get("architecture")):
                arm_runner = "arm" in entry.get("runner", "")
                self.assertFalse(arm_runner != (entry.get("architecture") == "aarch64")
                                 or not entry.get("runner", "").startswith("windows"),
                                 "the %s JDK runs on %s" % (entry.get("architecture"), entry.get("runner")))

    def test_sets_up_the_jdk_of_its_matrix_entry(self):
        setup = uses(self.job, "actions/setup-java")
        self.assertFalse(not setup or setup[0].get("with", {}).get("architecture") != "${{ matrix.architecture }}",
                         "the Windows job does not set up the JDK of its matrix entry")

    def test_keeps_its_reports_after_a_failure_too(self):
        kept = uses(self.job, "actions/upload-artifact")
        self.assertFalse(not kept or kept[-1].get("if") != "always()"
                         or kept[-1].get("with", {}).get("path") != "reports/",
                         "the Windows job does not keep its reports after a failure too")

    def test_runs_the_jvm_check_when_the_self_test_failed(self):
        self.assertTrue(any(step.get("if") == "always()" and JAR in str(step.get("run", ""))
                            for step in self.job.get("steps", [])),
                        "the JVM check does not run when the self-test failed")

    def test_does_not_cancel_the_other_entries_when_one_fails(self):
        self.assertIs(self.job.get("strategy", {}).get("fail-fast"), False,
                      "one failing Windows entry cancels the others (fail-fast)")


def linux_runs_case(wanted):
    def case(self):
        self.assertTrue(wanted in runs(self.job), "the Linux job does not run '%s'" % wanted)
    return case


def windows_runs_case(wanted):
    def case(self):
        self.assertTrue(wanted in runs(self.job), "the Windows job does not run %s" % wanted)
    return case


for _what, _wanted in LINUX_RUNS:
    add_case(LinuxJob, "runs " + _what, linux_runs_case(_wanted))
for _what, _wanted in WINDOWS_RUNS:
    add_case(WindowsJob, "runs " + _what, windows_runs_case(_wanted))


if __name__ == "__main__":
    status = run_cases(3, "the workflow parses, %d planted faults are caught, and it runs the self-test and the check "
                          "on %d JDKs" % (len(FAULTS), len(RELEASE_DLLS)))
    shutil.rmtree(work)
    sys.exit(status)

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

Each planted fault and each command a job must run is a case of its own
(test_the_parser_refuses[a key misspelled]); without node or the parser, or
when the parser does not run at all, every case fails with that reason.
pytest runs them, -k to run some by name:

    PYTHONPATH=SOURCE/python python3 -m pytest tests/docs/workflow_test.py --npm-folder NPM_FOLDER [-k PATTERN]
"""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

from wendaro.check_jar import JAR
from wendaro.processors import PROCESSORS
from wendaro.release_dlls import RELEASE_DLLS

from conftest import required_option

HERE = pathlib.Path(__file__).resolve().parent
WORKFLOW = HERE.parents[1] / ".github" / "workflows" / "windows.yml"
TEXT = WORKFLOW.read_text(encoding="utf-8")
# actions/setup-java's name for a JDK of each processor of the release (processors.tsv).
SETUP_JAVA_ARCHITECTURE = {processor.pe_machine: processor.setup_java for processor in PROCESSORS}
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



class Parser:
    """The host's parser, run by node from the set-up's npm folder."""

    def __init__(self, npm_folder):
        self.node = shutil.which("node")
        self.npm_folder = npm_folder
        module = os.path.join(npm_folder, "node_modules", "@actions", "workflow-parser", "package.json")
        if self.node is None or not os.path.isfile(module):
            pytest.fail("no node or no workflow parser in %s: run scripts/setup.sh" % npm_folder, pytrace=False)

    def parse(self, path):
        result = subprocess.run([self.node, "--no-warnings", "--experimental-loader", str(HERE / "json_loader.mjs"),
                                 str(HERE / "workflow_parse.mjs"), self.npm_folder, str(path)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if result.returncode != 0:
            return None, result.stderr.decode("utf-8", "replace")
        return json.loads(result.stdout), ""


@pytest.fixture(scope="module")
def parser(request):
    return Parser(required_option(request, "--npm-folder"))


@pytest.fixture(scope="module")
def parsed(parser):
    result, error = parser.parse(WORKFLOW)
    if result is None:
        pytest.fail("the parser did not run: " + error, pytrace=False)
    return result


@pytest.fixture(scope="module")
def jobs(parsed):
    return parsed["workflow"].get("jobs", {})


def runs(job):
    return "\n".join(str(step.get("run", "")) for step in job.get("steps", []))


def uses(job, action):
    return [step for step in job.get("steps", []) if str(step.get("uses", "")).startswith(action + "@")]


def test_the_parser_reads_the_workflow_without_an_error(parsed, jobs):
    assert not parsed["errors"] and parsed["jobs"] == len(jobs), (
        "the parser reports %s (%d jobs converted)" % (parsed["errors"], parsed["jobs"]))


@pytest.mark.parametrize("old, new", [(old, new) for _, old, new in FAULTS], ids=[name for name, _, _ in FAULTS])
def test_the_parser_refuses(parser, tmp_path, old, new):
    assert TEXT.count(old) >= 1, "the workflow no longer holds %r" % old
    path = tmp_path / "faulty.yml"
    path.write_text(TEXT.replace(old, new, 1), encoding="utf-8")
    result, error = parser.parse(path)
    assert result is not None and result["errors"], "the parser reports no error (%s)" % (error or result)


def test_the_header_says_what_could_not_be_run_here():
    assert "could not be run" in TEXT.split("\n\n")[0], "the workflow's header does not say what of it could not be run here"


def one_job(jobs, runs_on, missing):
    found = [job for job in jobs.values() if runs_on in str(job.get("runs-on"))]
    assert len(found) == 1, missing % list(jobs)
    return found[0]


@pytest.fixture(scope="module")
def linux_job(jobs):
    return one_job(jobs, "ubuntu", "no one job on a Linux runner makes the release: %s")


@pytest.fixture(scope="module")
def windows_job(jobs):
    return one_job(jobs, "matrix.runner", "no one matrix job runs on the Windows runners: %s")


@pytest.fixture(scope="module")
def windows_entries(windows_job):
    return windows_job.get("strategy", {}).get("matrix", {}).get("include", [])


def test_there_is_one_linux_job(linux_job):
    assert linux_job, "the Linux job has nothing in it"


def test_there_is_one_windows_job(windows_job):
    assert windows_job, "the Windows job has nothing in it"


def test_the_linux_job_runs_in_debian_12(linux_job):
    container = linux_job.get("container")
    image = container.get("image") if isinstance(container, dict) else container
    assert image == "debian:12", "the Linux job runs in %s, not Debian 12" % image


def test_the_linux_job_keeps_the_release_for_the_windows_jobs(linux_job):
    assert uses(linux_job, "actions/upload-artifact"), "the Linux job keeps no release for the Windows jobs"


@pytest.mark.parametrize("wanted", [wanted for _, wanted in LINUX_RUNS], ids=[what for what, _ in LINUX_RUNS])
def test_the_linux_job_runs(linux_job, wanted):
    assert wanted in runs(linux_job), "the Linux job does not run '%s'" % wanted


def test_the_windows_job_has_a_jdk_for_each_dll_of_the_release(windows_entries):
    architectures = sorted(entry.get("architecture") for entry in windows_entries)
    wanted = sorted(SETUP_JAVA_ARCHITECTURE[machine] for _, _, machine in RELEASE_DLLS)
    assert architectures == wanted, "the Windows JDKs are %s; the release's DLLs want %s" % (architectures, wanted)


def test_the_windows_job_runs_each_jdk_on_a_windows_runner_of_its_processor(windows_entries):
    wrong = ["the %s JDK runs on %s" % (entry.get("architecture"), entry.get("runner")) for entry in windows_entries
             if ("arm" in entry.get("runner", "")) != (entry.get("architecture") == "aarch64")
             or not entry.get("runner", "").startswith("windows")]
    assert not wrong, "; ".join(wrong)


def test_the_windows_job_sets_up_the_jdk_of_its_matrix_entry(windows_job):
    setup = uses(windows_job, "actions/setup-java")
    assert setup and setup[0].get("with", {}).get("architecture") == "${{ matrix.architecture }}", (
        "the Windows job does not set up the JDK of its matrix entry")


def test_the_windows_job_keeps_its_reports_after_a_failure_too(windows_job):
    kept = uses(windows_job, "actions/upload-artifact")
    assert kept and kept[-1].get("if") == "always()" and kept[-1].get("with", {}).get("path") == "reports/", (
        "the Windows job does not keep its reports after a failure too")


def test_the_windows_job_runs_the_jvm_check_when_the_self_test_failed(windows_job):
    assert any(step.get("if") == "always()" and JAR in str(step.get("run", "")) for step in windows_job.get("steps", [])), (
        "the JVM check does not run when the self-test failed")


def test_the_windows_job_does_not_cancel_the_other_entries_when_one_fails(windows_job):
    assert windows_job.get("strategy", {}).get("fail-fast") is False, (
        "one failing Windows entry cancels the others (fail-fast)")


@pytest.mark.parametrize("wanted", [wanted for _, wanted in WINDOWS_RUNS], ids=[what for what, _ in WINDOWS_RUNS])
def test_the_windows_job_runs(windows_job, wanted):
    assert wanted in runs(windows_job), "the Windows job does not run %s" % wanted

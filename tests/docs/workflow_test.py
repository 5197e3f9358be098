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

    PYTHONPATH=SOURCE/python python3 workflow_test.py SOURCE NPM_FOLDER WORK
"""

import json
import os
import shutil
import subprocess
import sys

from wendaro.check_jar import JAR
from wendaro.release_dlls import RELEASE_DLLS

source, npm_folder, work = sys.argv[1:4]
WORKFLOW = os.path.join(source, ".github", "workflows", "windows.yml")
HERE = os.path.dirname(os.path.abspath(__file__))
# actions/setup-java's name for a JDK of each processor of the release.
SETUP_JAVA_ARCHITECTURE = {"i386": "x86", "AMD64": "x64", "ARM64": "aarch64"}
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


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
    fail("the parser did not run: " + error)
    sys.exit(1)
if parsed["errors"] or parsed["jobs"] != len(parsed["workflow"].get("jobs", {})):
    fail("the parser reports %s (%d jobs converted)" % (parsed["errors"], parsed["jobs"]))
else:
    print("ok: the host's parser reads %s: no error, %d jobs" % (os.path.relpath(WORKFLOW, source), parsed["jobs"]))

# Faults the parser must catch: (what, text replaced, by)
FAULTS = [
    ("a key misspelled", "    runs-on: ubuntu-latest\n", "    runs_on: ubuntu-latest\n"),
    ("an expression left open", "name: ${{ matrix.name }}", "name: ${{ matrix.name }"),
    ("a step that both runs and uses", "      - uses: actions/checkout@v4\n",
     "      - uses: actions/checkout@v4\n        run: true\n"),
    ("an event the host does not know", "  workflow_dispatch:\n", "  workflow_dispatched:\n"),
]
for name, old, new in FAULTS:
    if text.count(old) < 1:
        fail("fault '%s': the workflow no longer holds %r" % (name, old))
        continue
    path = os.path.join(work, "faulty.yml")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text.replace(old, new, 1))
    result, error = parse(path)
    if result is None or not result["errors"]:
        fail("fault '%s': the parser reports no error (%s)" % (name, error or result))
    else:
        print("ok: fault '%s': %s" % (name, result["errors"][0].replace(path, "faulty.yml")))

# What it does.
workflow = parsed["workflow"]
jobs = workflow.get("jobs", {})
header = text.split("\n\n")[0]
if "could not be run" not in header:
    fail("the workflow's header does not say what of it could not be run here")


def runs(job):
    return "\n".join(str(step.get("run", "")) for step in job.get("steps", []))


def uses(job, action):
    return [step for step in job.get("steps", []) if str(step.get("uses", "")).startswith(action + "@")]


linux = [job for job in jobs.values() if "ubuntu" in str(job.get("runs-on"))]
if len(linux) != 1:
    fail("no one job on a Linux runner makes the release: %s" % list(jobs))
else:
    job = linux[0]
    container = job.get("container")
    image = container.get("image") if isinstance(container, dict) else container
    for wanted in ("bash scripts/setup.sh", "scripts/release.sh dist"):
        if wanted not in runs(job):
            fail("the Linux job does not run '%s'" % wanted)
    if image != "debian:12":
        fail("the Linux job runs in %s, not Debian 12" % image)
    if not uses(job, "actions/upload-artifact"):
        fail("the Linux job keeps no release for the Windows jobs")
windows = [job for job in jobs.values() if "matrix.runner" in str(job.get("runs-on"))]
if len(windows) != 1:
    fail("no one matrix job runs on the Windows runners: %s" % list(jobs))
else:
    job = windows[0]
    entries = job.get("strategy", {}).get("matrix", {}).get("include", [])
    architectures = sorted(entry.get("architecture") for entry in entries)
    wanted = sorted(SETUP_JAVA_ARCHITECTURE[machine] for _, _, machine in RELEASE_DLLS)
    if architectures != wanted:
        fail("the Windows JDKs are %s; the release's DLLs want %s" % (architectures, wanted))
    for entry in entries:
        arm_runner = "arm" in entry.get("runner", "")
        if arm_runner != (entry.get("architecture") == "aarch64") or not entry.get("runner", "").startswith("windows"):
            fail("the %s JDK runs on %s" % (entry.get("architecture"), entry.get("runner")))
    setup = uses(job, "actions/setup-java")
    if not setup or setup[0].get("with", {}).get("architecture") != "${{ matrix.architecture }}":
        fail("the Windows job does not set up the JDK of its matrix entry")
    for wanted in ("selftest.cmd", JAR, "-Djava.library.path="):
        if wanted not in runs(job):
            fail("the Windows job does not run %s" % wanted)
    kept = uses(job, "actions/upload-artifact")
    if not kept or kept[-1].get("if") != "always()" or kept[-1].get("with", {}).get("path") != "reports/":
        fail("the Windows job does not keep its reports after a failure too")
    if not any(step.get("if") == "always()" and JAR in str(step.get("run", "")) for step in job.get("steps", [])):
        fail("the JVM check does not run when the self-test failed")
    if job.get("strategy", {}).get("fail-fast") is not False:
        fail("one failing Windows entry cancels the others (fail-fast)")

shutil.rmtree(work)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("the workflow parses, %d planted faults are caught, and it runs the self-test and the check on %d JDKs"
      % (len(FAULTS), len(RELEASE_DLLS)))

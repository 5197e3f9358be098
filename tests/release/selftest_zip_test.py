"""The self-test's zip that release.sh published (the release_made fixture):
its one folder, order, modes and sums, and the proof of
python/wendaro/selftest_zip.py against the release's own work folder, on the
genuine zip and on a table of tampered ones, each with its exit code and what
the proof must say.

  tests/release/selftest_zip_test.py SOURCE SHARED WORK VERSION
"""

import hashlib
import io
import os
import subprocess
import sys
import warnings
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402

source, shared, work, version = sys.argv[1:5]
release_helpers.fresh_work_folder(work)
folder = "Wendaro-%s-selftest" % version
zip_path = os.path.join(shared, "dist", folder + ".zip")
release_work = os.path.join(shared, "work")
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


with open(zip_path, "rb") as file:
    genuine_bytes = file.read()
archive = zipfile.ZipFile(io.BytesIO(genuine_bytes))
infos = archive.infolist()
genuine = [(info.filename, archive.read(info)) for info in infos]
names = [name for name, _ in genuine]

# What the zip is: one folder, the texts first, a folder per processor of the
# release's list with the same programs, SHA256SUMS last and right.
if not all(name.startswith(folder + "/") for name in names):
    fail("a member outside %s/: %s" % (folder, names))
inner = [name[len(folder) + 1:] for name in names]
folders = [processor for processor, _ in release_helpers.release_dlls()]
expected_programs = None
for processor in folders:
    programs = [name.split("/", 1)[1] for name in inner if name.startswith(processor + "/")]
    if expected_programs is None:
        expected_programs = programs
    if not programs or programs != sorted(programs) or programs != expected_programs:
        fail("%s/ holds %s, not the same sorted programs as the others" % (processor, programs))
    for program in ("wendaro_selftest.exe", "sigtest_standin.exe", "writer_wine_test.exe"):
        if program not in programs:
            fail("%s/ lacks %s" % (processor, program))
if inner[:2] != ["README.md", "selftest.cmd"] or inner[-1] != "SHA256SUMS":
    fail("the texts and SHA256SUMS do not stand first and last: %s" % inner)
sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name[len(folder) + 1:])
               for name, data in genuine[:-1]).encode()
if genuine[-1][1] != sums:
    fail("SHA256SUMS is not the sums of the other members")
for info in infos:
    if (info.external_attr >> 16) & 0o777 != 0o644 or info.compress_type != zipfile.ZIP_DEFLATED:
        fail("%s: mode %o, method %d" % (info.filename, (info.external_attr >> 16) & 0o777, info.compress_type))
if b"\r\n" not in dict(genuine)[folder + "/selftest.cmd"]:
    fail("selftest.cmd does not have the CRLF line ends of cmd.exe")
with open(zip_path + ".sha256") as file:
    if file.read().split()[0] != hashlib.sha256(genuine_bytes).hexdigest():
        fail("the .sha256 beside it is not the zip's")


def write(name, members):
    path = os.path.join(work, name + ".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a name twice, on purpose
        for member, data in members:
            out.writestr(member, data)
    return path


def replaced(members, name, data):
    return [(member, data if member == name else content) for member, content in members]


program = folder + "/x64/writer_wine_test.exe"
changed = bytearray(dict(genuine)[program])
changed[len(changed) // 2] ^= 0xFF
CASES = [
    # (name, members, exit code, lines that must be said)
    ("genuine", genuine, 0, ["%s: matches the rebuild, byte for byte" % program]),
    ("changed-program", replaced(genuine, program, bytes(changed)), 1,
     ["%s: DIFFERS from the rebuild" % program]),
    ("missing-program", [m for m in genuine if m[0] != program], 1, ["%s: MISSING" % program]),
    ("reordered", genuine[1:2] + genuine[:1] + genuine[2:], 1, ["another order than the rebuild's"]),
    ("extra-member", genuine + [(folder + "/x64/evil.exe", b"MZ")], 1,
     ["refused: ", "x64/evil.exe"]),
    ("twice", genuine + genuine[-1:], 1, ["refused: ", "or one twice"]),
    ("climbing", genuine + [(folder + "/../evil.cmd", b"@echo off")], 1, ["refused: "]),
    ("other-folder", [(name.replace(folder, "Wendaro-9.9.9-selftest"), data) for name, data in genuine], 1,
     ["refused: "]),
]
environment = dict(os.environ, PYTHONPATH=os.path.join(source, "python"), PYTHONDONTWRITEBYTECODE="1")
for name, members, expected_code, lines in CASES:
    path = write(name, members)
    result = subprocess.run([sys.executable, "-m", "wendaro.selftest_zip", "prove", path, release_work],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
    text = result.stdout.decode("utf-8", "replace")
    if result.returncode != expected_code:
        fail("%s: exit %d, not %d:\n%s" % (name, result.returncode, expected_code, text))
    for line in lines:
        if line not in text:
            fail("%s: the proof does not say '%s':\n%s" % (name, line, text))
    if any(ord(c) < 0x20 and c not in "\n" for c in text):
        fail("%s: control characters in the proof's output" % name)

if failures:
    sys.exit("%d problems" % len(failures))
print("the self-test's zip: one folder, the release's processors, its sums; its proof matches the genuine zip "
      "and refuses %d tampered ones" % (len(CASES) - 1))

"""scripts/verify-release.sh ZIP MAVEN_ZIP against a table of crafted and
tampered Maven zips, made from the shared release (the release_made fixture)
in a clone of its repository: each row is a pair of zips (or a command line),
the exit code and what the report must say and must not say. The crafted
names, links and sizes are refused before anything is built; a Maven zip
whose members were changed with their checksums made anew is refused member
by member after the rebuild; a tampered release zip leaves the Maven zip
uncompared. No report holds control characters, and no row touches a file
outside the verifier's work folder.

  tests/release/maven_verify_test.py SOURCE SHARED WORK VERSION
"""

import hashlib
import os
import re
import shutil
import stat
import sys
import warnings
import zipfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402

source, shared, work, version = sys.argv[1:5]
problems = release_helpers.Problems()
warnings.simplefilter("ignore")  # the duplicate row's "Duplicate name" is the point
name = "Wendaro-" + version
release_helpers.fresh_work_folder(work)
clone = os.path.join(work, "clone")
release_helpers.git(work, "clone", "-q", os.path.join(shared, "repo"), clone)
# The release zip as release.sh wrote it, copied into a folder of its own: a
# self-test zip beside it would be rebuilt and proven too, which these rows
# do not check (the signing test does).
os.makedirs(os.path.join(work, "genuine"))
release_zip = shutil.copy(os.path.join(shared, "dist", name + ".zip"), os.path.join(work, "genuine"))
entries = release_helpers.read_zip(os.path.join(shared, "dist", name + "-maven.zip"))
genuine = [(entry, data) for entry, _, data in entries]
date = entries[0][1].date_time
base = "org/wendaro/wendaro/%s/wendaro-%s" % (version, version)
pom = base + ".pom"
x86 = base + "-windows-x86.dll"
x64 = base + "-windows-amd64.dll"
CHECKSUMS = (("md5", hashlib.md5), ("sha1", hashlib.sha1), ("sha256", hashlib.sha256), ("sha512", hashlib.sha512))


def info_of(entry, kind=stat.S_IFREG | 0o644, when=None):
    info = zipfile.ZipInfo(entry, date_time=when or date)
    info.external_attr = kind << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write(label, members, infos=()):
    path = os.path.join(work, label + ".zip")
    with zipfile.ZipFile(path, "w") as archive:
        for entry, data in members:
            archive.writestr(info_of(entry), data)
        for info, data in infos:
            archive.writestr(info, data)
    return path


def changed(members, wanted, data):
    """MEMBERS with WANTED holding DATA and its checksums made anew."""
    sums = {wanted + "." + extension: algorithm(data).hexdigest().encode() for extension, algorithm in CHECKSUMS}
    return [(entry, data if entry == wanted else sums.get(entry, old)) for entry, old in members]


def changed_byte(data, offset=0x420):
    return data[:offset] + bytes([data[offset] ^ 0xFF]) + data[offset + 1:]


contents = dict(genuine)
tampered = changed(genuine, x64, changed_byte(contents[x64]))
tampered = changed(tampered, pom, contents[pom].replace(b"Apache License, Version 2.0", b"All rights reserved"))
tampered = [(entry, data) for entry, data in tampered if entry != x86 + ".sha512"]
tampered = list(reversed(tampered)) + [(pom + ".asc", b"-----BEGIN PGP SIGNATURE-----\n")]
release_entries = release_helpers.read_zip(release_zip)
x64_in_release = name + "/x64/Wendaro.dll"


def tampered_release():
    """The release zip with its x64 DLL changed (SHA256SUMS left as it was)."""
    path = os.path.join(work, "release-changed.zip")
    with zipfile.ZipFile(path, "w") as archive:
        for entry, info, data in release_entries:
            archive.writestr(info, changed_byte(data) if entry == x64_in_release else data)
    return path


matched = ["%s and its 4 companions (checksums): match the rebuild" % path
           for path in (pom, x86, x64, base + "-windows-aarch64.dll", base + "-sources.jar")]
USAGE = "verify-release.sh [--untagged] [--ca-file FILE] ZIP [MAVEN_ZIP]"
# name, (release zip, Maven zip) makers or None, extra arguments, exit code, must say, must not say
ROWS = [
    ("sound Maven zip", (lambda: release_zip, lambda: write("sound", genuine)), [], 0,
     matched + ["the Maven zip claims org.wendaro:wendaro:" + version, "verify-release: PROVEN: the Maven zip is",
                "PROVEN: %s.zip is" % name], ["DIFFERS", "MISSING", "EXTRA"]),
    ("a changed DLL and POM with their checksums made anew, a checksum missing, a signature extra, the order "
     "reversed", (lambda: release_zip, lambda: write("tampered", tampered)), [], 1,
     [x64 + ": DIFFERS from the rebuild", pom + ": DIFFERS from the rebuild", x86 + ".sha512: MISSING",
      pom + ".asc: EXTRA", "stand in another order", "PROVEN: %s.zip is" % name,
      "NOT PROVEN: the Maven zip is not the repository"],
     ["verify-release: PROVEN: the Maven zip", x64 + " and its"]),
    ("a changed release zip beside a sound Maven zip",
     (tampered_release, lambda: write("beside-changed", genuine)), [], 1,
     ["x64/Wendaro.dll (unsigned): DIFFERS", "the Maven zip is not compared"], ["verify-release: PROVEN"]),
    ("a member name climbing out of the repository",
     (lambda: release_zip, lambda: write("climbing", genuine, [(info_of("org/../../climbed"), b"x")])), [], 1,
     ["Maven zip member org/../../climbed has a name that no repository file has"], ["rebuilding the release"]),
    ("an absolute member name",
     (lambda: release_zip, lambda: write("absolute", genuine, [(info_of("/tmp/wendaro-absolute"), b"x")])), [], 1,
     ["Maven zip member /tmp/wendaro-absolute has a name that no repository file has"], ["rebuilding the release"]),
    ("a name with a shell's characters",
     (lambda: release_zip, lambda: write("shell", genuine, [(info_of("org/$(touch x);.dll"), b"x")])), [], 1,
     ["Maven zip member org/$(touch x);.dll has a name that no repository file has"], ["rebuilding the release"]),
    ("a DLL as a symbolic link",
     (lambda: release_zip, lambda: write("link", [m for m in genuine if m[0] != x64],
                                         [(info_of(x64, stat.S_IFLNK | 0o777), "/etc/passwd")])), [], 1,
     ["Maven zip member %s is not a regular file (file type 120000)" % x64], ["rebuilding the release"]),
    ("a member name twice",
     (lambda: release_zip, lambda: write("duplicate", genuine, [(info_of(x64), b"MZ")])), [], 1,
     ["Maven zip member %s stands twice in the zip" % x64], ["rebuilding the release"]),
    ("a member of 64 MiB of zeros",
     (lambda: release_zip, lambda: write("zeros", [(n, bytes(64 << 20) if n == x86 else d) for n, d in genuine])),
     [], 1, ["Maven zip member %s unpacks to 67108864 bytes" % x86], ["rebuilding the release"]),
    ("a second POM of another group",
     (lambda: release_zip, lambda: write("two-poms", genuine + [("com/example/wendaro/%s/wendaro-%s.pom"
                                                                 % (version, version), contents[pom])])), [], 1,
     ["the Maven zip holds 2 POMs, not one"], ["rebuilding the release"]),
    ("the repository of another version",
     (lambda: release_zip, lambda: write("version-9", [(n.replace(version, "9.9.9"), d) for n, d in genuine])), [], 1,
     ["the Maven zip is version 9.9.9, but the zip says version " + version], ["rebuilding the release"]),
    ("a member of another date",
     (lambda: release_zip, lambda: write("dates", genuine, [(info_of(base + "-x.dll", when=(2030, 1, 1, 0, 0, 0)),
                                                             b"\x1b[2J")])), [], 1,
     ["the Maven zip's members carry 2 different dates"], ["rebuilding the release"]),
    ("a Maven zip that is no zip", (lambda: release_zip, lambda: os.path.join(clone, "README.md")), [], 2,
     ["is not a zip that can be read"], ["rebuilding the release"]),
    ("three zips", (lambda: release_zip, lambda: write("third", genuine)), [release_zip], 2, [USAGE], ["rebuilding the release"]),
    ("--help", None, ["--help"], 0, [USAGE, "MAVEN_ZIP, the release's Wendaro-<version>-maven.zip"], []),
]

CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")

# The rows that reach the comparison prove against one rebuild of the release
# commit: the sound pair's, kept (--keep-rebuild), which the others read
# (--rebuilt). Their verdicts are about the zips, not the build; the rebuild
# itself is proven from scratch by the verifier's own table (verify_test.py).
KEPT_REBUILD = os.path.join(work, "kept-rebuild")
KEEPS_REBUILD = "sound Maven zip"
SHARES_REBUILD = {row[0] for row in ROWS if row[1] is not None and row[0] != KEEPS_REBUILD
                  and "rebuilding the release" not in row[5]}


def run_row(row):
    label, makers, arguments, expected_status, says, never = row
    command = ["bash", os.path.join(clone, "scripts", "verify-release.sh")]
    if label == KEEPS_REBUILD:
        command += ["--keep-rebuild", KEPT_REBUILD]
    elif label in SHARES_REBUILD:
        command += ["--rebuilt", KEPT_REBUILD]
    if makers is not None:
        command += [maker() for maker in makers]
    command += list(arguments)
    tmp = os.path.join(work, "tmp-" + re.sub(r"[^a-z0-9]+", "-", label.lower()))
    os.makedirs(os.path.join(tmp, "t"))
    os.makedirs(os.path.join(tmp, "victim"))
    with open(os.path.join(tmp, "victim", "app.log"), "w") as file:
        file.write("what was here before\n")
    status, output = release_helpers.run(command, cwd=work, env=release_helpers.clean_environment(TMPDIR=os.path.join(tmp, "t")))
    found = []
    if status != expected_status:
        found.append("exit code %d, expected %d" % (status, expected_status))
    found += ["lacks '%s'" % text for text in says if text not in output]
    found += ["says '%s'" % text for text in never if text in output]
    if CONTROL.search(output):
        found.append("prints control characters")
    with open(os.path.join(tmp, "victim", "app.log")) as file:
        if file.read() != "what was here before\n":
            found.append("overwrote a file outside its work folder")
    if os.listdir(os.path.join(tmp, "t")):
        found.append("left %s in its temporary folder" % os.listdir(os.path.join(tmp, "t")))
    return label, found, output


# The row that keeps its rebuild first, beside the rows that build nothing;
# then the rows that share it. Two rows at a time: a rebuild runs its three
# builds side by side.
first = [row for row in ROWS if row[0] not in SHARES_REBUILD]
with ThreadPoolExecutor(max_workers=2) as pool:
    results = list(pool.map(run_row, first))
with ThreadPoolExecutor(max_workers=2) as pool:
    results += list(pool.map(run_row, [row for row in ROWS if row[0] in SHARES_REBUILD]))
failed_rows = 0
for label, found, output in results:
    if found:
        failed_rows += 1
        problems.record_failure("%s: %s\n--- report:\n%s---" % (label, "; ".join(found), output))
    else:
        print("ok: " + label)
problems.check(not os.path.exists(os.path.join(work, "x")), "a row ran a command of its zip's names")
print("%d of %d rows as expected" % (len(ROWS) - failed_rows, len(ROWS)))
problems.finish("verify-release.sh with a Maven zip: %d sound, crafted and tampered pairs and command lines, each "
                "with its exit code and its message" % len(ROWS))
shutil.rmtree(work)

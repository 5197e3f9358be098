"""scripts/verify-release.sh ZIP MAVEN_ZIP against a table of crafted and
tampered Maven zips, made from the shared release (the release_made fixture)
in a clone of its repository: each row is a pair of zips (or a command line),
the exit code and what the report must say and must not say. The crafted
names, links and sizes are refused before anything is built; a Maven zip
whose members were changed with their checksums made anew is refused member
by member after the rebuild; a tampered release zip leaves the Maven zip
uncompared. No report holds control characters, and no row touches a file
outside the verifier's work folder.

Each row is a unittest case of its own, named test_ and its label's words
joined by _ ("three zips" is test_three_zips); unittest's options follow the
arguments, -k to run some by name (a row that shares the kept rebuild runs
with the row that keeps it; the case of the whole table runs every row):

  tests/release/maven_verify_test.py SOURCE SHARED WORK VERSION [-k PATTERN]
"""

import dataclasses
import functools
import hashlib
import os
import shutil
import stat
import sys
import unittest
import zipfile
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)

source, shared, work, version = sys.argv[1:5]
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


# A Maven zip of a row is data, written when its row runs (write); a path is
# a file given as it is.
Written = namedtuple("Written", "file members infos", defaults=((),))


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


def zip_file(download):
    return write(*download) if isinstance(download, Written) else download


matched = ["%s and its 4 companions (checksums): match the rebuild" % path
           for path in (pom, x86, x64, base + "-windows-aarch64.dll", base + "-sources.jar")]
USAGE = "verify-release.sh [--untagged] [--ca-file FILE] ZIP [MAVEN_ZIP]"
# The release zip with its x64 DLL changed (SHA256SUMS left as it was).
release_changed = Written("release-changed", [], [(info, changed_byte(data) if entry == x64_in_release else data)
                                                  for entry, info, data in release_entries])


@dataclasses.dataclass(frozen=True)
class Row:
    """A run of verify-release.sh on ZIPS, (release zip, Maven zip) or None,
    then ARGUMENTS: its exit code STATUS, the texts its report SAYS and NEVER
    says."""
    label: str
    zips: tuple
    status: int
    says: list
    never: list = ()
    arguments: list = ()


ROWS = [
    Row("sound Maven zip", (release_zip, Written("sound", genuine)), status=0,
        says=matched + ["the Maven zip claims org.wendaro:wendaro:" + version,
                        "verify-release: PROVEN: the Maven zip is", "PROVEN: %s.zip is" % name],
        never=["DIFFERS", "MISSING", "EXTRA"]),
    Row("a changed DLL and POM with their checksums made anew, a checksum missing, a signature extra, the order "
        "reversed", (release_zip, Written("tampered", tampered)), status=1,
        says=[x64 + ": DIFFERS from the rebuild", pom + ": DIFFERS from the rebuild", x86 + ".sha512: MISSING",
              pom + ".asc: EXTRA", "stand in another order", "PROVEN: %s.zip is" % name,
              "NOT PROVEN: the Maven zip is not the repository"],
        never=["verify-release: PROVEN: the Maven zip", x64 + " and its"]),
    Row("a changed release zip beside a sound Maven zip", (release_changed, Written("beside-changed", genuine)),
        status=1, says=["x64/Wendaro.dll (unsigned): DIFFERS", "the Maven zip is not compared"],
        never=["verify-release: PROVEN"]),
    Row("a member name climbing out of the repository",
        (release_zip, Written("climbing", genuine, [(info_of("org/../../climbed"), b"x")])), status=1,
        says=["Maven zip member org/../../climbed has a name that no repository file has"],
        never=["rebuilding the release"]),
    Row("an absolute member name",
        (release_zip, Written("absolute", genuine, [(info_of("/tmp/wendaro-absolute"), b"x")])), status=1,
        says=["Maven zip member /tmp/wendaro-absolute has a name that no repository file has"],
        never=["rebuilding the release"]),
    Row("a name with a shell's characters",
        (release_zip, Written("shell", genuine, [(info_of("org/$(touch x);.dll"), b"x")])), status=1,
        says=["Maven zip member org/$(touch x);.dll has a name that no repository file has"],
        never=["rebuilding the release"]),
    Row("a DLL as a symbolic link",
        (release_zip, Written("link", [m for m in genuine if m[0] != x64],
                              [(info_of(x64, stat.S_IFLNK | 0o777), "/etc/passwd")])), status=1,
        says=["Maven zip member %s is not a regular file (file type 120000)" % x64],
        never=["rebuilding the release"]),
    Row("a member name twice", (release_zip, Written("duplicate", genuine, [(info_of(x64), b"MZ")])), status=1,
        says=["Maven zip member %s stands twice in the zip" % x64], never=["rebuilding the release"]),
    Row("a member of 64 MiB of zeros",
        (release_zip, Written("zeros", [(n, bytes(64 << 20) if n == x86 else d) for n, d in genuine])), status=1,
        says=["Maven zip member %s unpacks to 67108864 bytes" % x86], never=["rebuilding the release"]),
    Row("a second POM of another group",
        (release_zip, Written("two-poms", genuine + [("com/example/wendaro/%s/wendaro-%s.pom" % (version, version),
                                                      contents[pom])])), status=1,
        says=["the Maven zip holds 2 POMs, not one"], never=["rebuilding the release"]),
    Row("the repository of another version",
        (release_zip, Written("version-9", [(n.replace(version, "9.9.9"), d) for n, d in genuine])), status=1,
        says=["the Maven zip is version 9.9.9, but the zip says version " + version],
        never=["rebuilding the release"]),
    Row("a member of another date",
        (release_zip, Written("dates", genuine, [(info_of(base + "-x.dll", when=(2030, 1, 1, 0, 0, 0)),
                                                  b"\x1b[2J")])), status=1,
        says=["the Maven zip's members carry 2 different dates"], never=["rebuilding the release"]),
    Row("a Maven zip that is no zip", (release_zip, os.path.join(clone, "README.md")), status=2,
        says=["is not a zip that can be read"], never=["rebuilding the release"]),
    Row("three zips", (release_zip, Written("third", genuine)), arguments=[release_zip], status=2, says=[USAGE],
        never=["rebuilding the release"]),
    Row("--help", None, arguments=["--help"], status=0,
        says=[USAGE, "MAVEN_ZIP, the release's Wendaro-<version>-maven.zip"]),
]

# The rows that reach the comparison prove against one rebuild of the release
# commit: the sound pair's, kept (--keep-rebuild), which the others read
# (--rebuilt). Their verdicts are about the zips, not the build; the rebuild
# itself is proven from scratch by the verifier's own table (verify_test.py).
KEPT_REBUILD = os.path.join(work, "kept-rebuild")
KEEPER = ROWS[0]


def shares(row):
    """Whether ROW proves against the kept rebuild: it reaches the comparison."""
    return row.zips is not None and row is not KEEPER and "rebuilding the release" not in row.never


def run_row(row):
    command = ["bash", os.path.join(clone, "scripts", "verify-release.sh")]
    if row is KEEPER:
        command += ["--keep-rebuild", KEPT_REBUILD]
    elif shares(row):
        command += ["--rebuilt", KEPT_REBUILD]
    if row.zips is not None:
        command += [zip_file(download) for download in row.zips]
    command += list(row.arguments)
    found, _, output = release_helpers.verifier_run(command, work, row.label, row.status, row.says, row.never,
                                                    temporary_left_empty=True)
    return found, output


# The names of the cases that unittest runs (load_tests); none known: all.
chosen_cases = set()


def load_tests(loader, tests, pattern):
    """unittest's hook, handed the cases left after -k: only their rows run."""
    chosen_cases.update(release_helpers.case_names(tests))
    return tests


@functools.cache
def verdicts():
    """{label: (what is wrong, report)} of the chosen rows: the row that keeps
    its rebuild first, beside the rows that build nothing; then the rows that
    share it. Two rows at a time: a rebuild runs its three builds side by
    side."""
    rows = release_helpers.chosen_rows(ROWS, chosen_cases, KEEPER, shares)
    results = release_helpers.side_by_side(run_row, [row for row in rows if not shares(row)], 2)
    results.update(release_helpers.side_by_side(run_row, [row for row in rows if shares(row)], 2))
    return results


class MavenRows(unittest.TestCase):
    """A case for each row of ROWS, named by its label (added below)."""
    maxDiff = None


release_helpers.add_verdict_cases(MavenRows, ROWS, lambda row: verdicts()[row.label])


class WholeTable(unittest.TestCase):
    def test_no_row_runs_a_command_of_its_zips_names(self):
        verdicts()
        self.assertFalse(os.path.exists(os.path.join(work, "x")), "a row ran a command of its zip's names")


if __name__ == "__main__":
    # Not even unittest's default: the duplicate row's "Duplicate name" is the point.
    status = run_cases(
        4, lambda result: "verify-release.sh with a Maven zip on sound, crafted and tampered pairs and command "
        "lines, each with its exit code and its message, and across the table: %d cases passed" % result.testsRun,
        warnings="ignore")
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)

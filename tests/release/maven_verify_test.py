"""scripts/verify-release.sh ZIP MAVEN_ZIP against a table of crafted and
tampered Maven zips, made from the shared release (the release_made fixture)
in a clone of its repository: each row is a pair of zips (or a command line),
the exit code and what the report must say and must not say. The crafted
names, links and sizes are refused before anything is built; a Maven zip
whose members were changed with their checksums made anew is refused member
by member after the rebuild; a tampered release zip leaves the Maven zip
uncompared. No report holds control characters, and no row touches a file
outside the verifier's work folder. Every Maven zip that is proven gives the
same files in every reader of zip_readers.py.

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
import raw_zip  # noqa: E402
import release_helpers  # noqa: E402
import zip_readers  # noqa: E402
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
    info.create_system = 3
    return info


# A Maven zip of a row is data, written when its row runs (write: members
# as the release's writer zips them, or a zip's bytes as they are); a path is
# a file given as it is.
Written = namedtuple("Written", "file members infos", defaults=((),))


def write(label, members, infos=()):
    path = os.path.join(work, label + ".zip")
    if isinstance(members, bytes):
        with open(path, "wb") as file:
            file.write(members)
        return path
    with zipfile.ZipFile(path, "w") as archive:
        for entry, data in members:
            archive.writestr(info_of(entry), data, compresslevel=9)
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
with open(os.path.join(shared, "dist", name + "-maven.zip"), "rb") as file:
    genuine_bytes = file.read()
published = os.path.join(work, "genuine", name + "-maven.zip")
os.makedirs(os.path.join(work, "pipe"))
pipe = os.path.join(work, "pipe", name + "-maven.zip")
os.mkfifo(pipe)
with open(published, "wb") as file:
    file.write(genuine_bytes)
FINDINGS = raw_zip.findings(genuine_bytes, x64.encode(), changed_byte(contents[x64]))
first, second = genuine[0][0], genuine[1][0]
first_central = genuine_bytes.index(b"PK\x01\x02")
x64_at = next(info.header_offset for entry, info, _ in entries if entry == x64)
NOT_THE_FILE = "the Maven zip is not the zip that the release's writer makes of these members: "


def regrouped(group):
    """The repository moved to GROUP, its POM saying so, checksums made anew:
    what a forger of another group id publishes."""
    moved = []
    for entry, data in genuine:
        if entry == pom:
            data = data.replace(b"<groupId>org.wendaro</groupId>", b"<groupId>%s</groupId>" % group.encode())
        moved.append((entry.replace("org/wendaro/", group.replace(".", "/") + "/", 1), data))
    moved_pom = pom.replace("org/wendaro/", group.replace(".", "/") + "/", 1)
    return changed(moved, moved_pom, dict(moved)[moved_pom])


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
    Row("sound Maven zip as release.sh wrote it", (release_zip, published), status=0,
        says=matched + ["the Maven zip claims org.wendaro:wendaro:" + version,
                        "the Maven zip is, byte for byte, the zip that the release's writer makes",
                        "verify-release: PROVEN: the Maven zip is", "PROVEN: %s.zip is" % name],
        never=["DIFFERS", "MISSING", "EXTRA"]),
    Row("sound Maven zip written again by the test", (release_zip, Written("sound", genuine)), status=0,
        says=matched + ["the Maven zip is, byte for byte", "verify-release: PROVEN: the Maven zip is"],
        never=["DIFFERS", "MISSING", "EXTRA"]),
    Row("a zip64 locator naming a hostile zip64 record placed earlier",
        (release_zip, Written("zip64-locator", FINDINGS["a zip64 locator naming a hostile zip64 record placed earlier"])),
        status=1, says=matched + [NOT_THE_FILE + "at offset %d (0x%x) the release's zip has the central directory "
                                  "header of %s, its signature" % (first_central + 2, first_central + 2, first),
                                  "NOT PROVEN: the Maven zip is not"], never=["verify-release: PROVEN: the Maven"]),
    Row("hostile local entries before the genuine zip",
        (release_zip, Written("locals-before", FINDINGS["hostile local entries before the genuine zip"])), status=1,
        says=matched + [NOT_THE_FILE + "at offset ", "NOT PROVEN: the Maven zip is not"],
        never=["verify-release: PROVEN: the Maven"]),
    Row("Unicode Path fields that swap two members",
        (release_zip, Written("unicode-paths", FINDINGS["Unicode Path fields that swap two members"])), status=1,
        says=[NOT_THE_FILE + "at offset %d (0x%x) the release's zip has the local file header of %s, its extra "
              "field length 0; the download has" % (x64_at + 28, x64_at + 28, x64), "NOT PROVEN: the Maven zip is not"],
        never=["verify-release: PROVEN: the Maven"]),
    Row("a local header that says stored where the directory says deflated",
        (release_zip, Written("local-stored",
                              FINDINGS["a local header that says stored where the directory says deflated"])),
        status=1, says=[NOT_THE_FILE + "at offset %d (0x%x) the release's zip has the local file header of %s, its "
                        "method 8 (deflated); the download has 0 (stored) there" % (x64_at + 8, x64_at + 8, x64),
                        "NOT PROVEN: the Maven zip is not"], never=["verify-release: PROVEN: the Maven"]),
    Row("DOS dates 2105-13-31 31:63:62",
        (release_zip, Written("dates-2105", FINDINGS["DOS dates 2105-13-31 31:63:62"])), status=1,
        says=["refused: Maven zip member %s is dated 2105-13-31 31:63:62, which is no date" % first],
        never=["rebuilding the release"]),
    Row("DOS dates 1980-00-00", (release_zip, Written("dates-1980", FINDINGS["DOS dates 1980-00-00"])), status=1,
        says=["refused: Maven zip member %s is dated 1980-00-00 00:00:00, which is no date" % first],
        never=["rebuilding the release"]),
    Row("a member with the encryption flag set",
        (release_zip, Written("encrypted", raw_zip.write([entry.changed(flags=1) if entry.name == x64.encode()
                                                          else entry for entry in raw_zip.entries_of(genuine_bytes)]))),
        status=1, says=["refused: Maven zip member %s is encrypted" % x64], never=["rebuilding the release"]),
    Row("the repository of the group com.example.hijack",
        (release_zip, Written("hijack", regrouped("com.example.hijack"))), status=1,
        says=["the Maven zip's group is com.example.hijack, but the release's BUILDINFO records the group "
              "org.wendaro"], never=["rebuilding the release"]),
    Row("the repository of the one-part group wendaro", (release_zip, Written("one-part", regrouped("wendaro"))),
        status=1, says=["the Maven zip's group is wendaro, but the release's BUILDINFO records the group org.wendaro"],
        never=["rebuilding the release"]),
    Row("one checksum file changed", (release_zip, Written("checksum-changed", [
        (entry, b"0" * 64 if entry == x64 + ".sha256" else data) for entry, data in genuine])), status=1,
        says=[x64 + ".sha256: DIFFERS from the rebuild", "NOT PROVEN: the Maven zip is not"],
        never=["verify-release: PROVEN: the Maven", x64 + " and its"]),
    Row("a named pipe as the Maven zip", (release_zip, pipe), status=2,
        says=["pipe/%s-maven.zip is not a regular file" % name], never=["rebuilding the release"]),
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
        says=["Maven zip member %s is a symbolic link" % x64],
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
        paths = [zip_file(download) for download in row.zips]
        command += paths
        maven_zips[row.label] = paths[-1]
    command += list(row.arguments)
    found, status, output = release_helpers.verifier_run(command, work, row.label, row.status, row.says, row.never,
                                                         temporary_left_empty=True)
    statuses[row.label] = status
    return found, output


# The Maven zip of each row that gave one, and each row's exit code.
maven_zips = {}
statuses = {}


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
    maxDiff = None

    def test_no_row_runs_a_command_of_its_zips_names(self):
        verdicts()
        self.assertFalse(os.path.exists(os.path.join(work, "x")), "a row ran a command of its zip's names")

    def test_readers_give_the_same_files_of_every_proven_maven_zip(self):
        """Every Maven zip that the verifier proves: the same files in each
        reader (zip_readers.py), byte for byte."""
        verdicts()
        java_classes = os.path.join(work, "java-classes")
        self.assertIsNone(zip_readers.compile_java(java_classes))
        proven = [label for label, status in statuses.items() if status == 0 and label in maven_zips
                  and os.path.isfile(maven_zips[label])]
        for label in proven:
            with self.subTest(zip=label):
                reading = zip_readers.read_by_all(maven_zips[label], os.path.join(work, "unpacked", str(
                    proven.index(label))), java_classes)
                self.assertIsNone(zip_readers.disagreement(reading), "the verifier proves it, but the readers "
                                  "do not give the same files")
                print("readers agree on a proven Maven zip: %s (%s)" % (label, zip_readers.summary(reading)))
        if len(statuses) == len(ROWS):  # the whole table ran
            self.assertGreaterEqual(len(proven), 2, "only %d Maven zips proven, so the readers show little"
                                    % len(proven))


if __name__ == "__main__":
    # Not even unittest's default: the duplicate row's "Duplicate name" is the point.
    status = run_cases(
        4, lambda result: "verify-release.sh with a Maven zip on sound, crafted and tampered pairs and command "
        "lines, each with its exit code and its message, and across the table: %d cases passed" % result.testsRun,
        warnings="ignore")
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)

"""scripts/verify-release.sh against a table of crafted and tampered zips,
made from the shared release (the release_made fixture) in a clone of its
repository: each row is a zip (or a command line), the exit code and what the
report must say and must not say. Every report must be free of control
characters, and no row may touch a file outside the verifier's work folder.
The zips that lie in their records are written by raw_zip.py, field by field.

A second table reads the same zips with the tools a user unpacks with
(zip_readers.py: unzip, 7z, bsdtar, jar xf, java.util.zip's ZipFile and
ZipInputStream, Python's zipfile): every zip that the verifier proves must
give the same files, byte for byte, in all of them.

Rebuilds: a rebuild is what a row's verdict rests on, so the rows whose point
is the rebuild itself (the sound zip, the untagged commit, the clones with
other git settings) each rebuild from scratch as a user's run does. Every
other row that reaches the comparison proves against one rebuild of the
release commit, shared: verify-release.sh --keep-rebuild made it while it
proved the sound zip (its row below), with release_build of
scripts/release-lib.sh, the path of every rebuild, and the rows pass it with
--rebuilt. That is sound because those rows claim the same commit (the
verifier refuses a --rebuilt folder of another), their verdict is about the
zip and not the build, and the proof only reads the rebuild (its files are
hashed before and after and must not change).

Each row is a unittest case of its own, named test_ and its label's words
joined by _ ("a changed README" is test_a_changed_readme); the checks of the
whole table (no command of a zip run, the shared rebuild unchanged, the
readers' table) are the cases of WholeTable. unittest's options follow the
arguments, -k to run some by name (a row that shares the kept rebuild runs
with the row that keeps it; a case of the whole table runs every row):

  tests/release/verify_test.py SOURCE SHARED WORK VERSION [--verify SCRIPT] [-k PATTERN]

SHARED is the fixture's folder (repo/, dist/). --verify runs another
verify-release.sh in the clone's place (to show how an older one fares).
"""

import dataclasses
import functools
import hashlib
import io
import os
import re
import shutil
import stat
import sys
import unittest
import zipfile
from collections import namedtuple
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_zip  # noqa: E402
import release_helpers  # noqa: E402
import zip_readers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)
from wendaro import release_compose  # noqa: E402  (the release's own zip writer)
from wendaro.check_jar import CHECK_SOURCE, JAR as CHECK_JAR  # noqa: E402
from wendaro.facts import JAVA_CLASS_SOURCE  # noqa: E402

source, shared, work, version = sys.argv[1:5]
verify_script = sys.argv[6] if len(sys.argv) > 6 and sys.argv[5] == "--verify" else None
unittest_options = sys.argv[7:] if verify_script else sys.argv[5:]
name = "Wendaro-" + version

release_helpers.fresh_work_folder(work)
os.makedirs(os.path.join(work, "genuine"))
clone = os.path.join(work, "clone")
release_helpers.git(work, "clone", "-q", os.path.join(shared, "repo"), clone)
release_commit = release_helpers.git(clone, "rev-parse", "HEAD")
tree_commit = release_helpers.git(clone, "rev-parse", "HEAD~1")
with open(os.path.join(shared, "dist", name + ".zip"), "rb") as file:
    genuine_bytes = file.read()
genuine_date = zipfile.ZipFile(io.BytesIO(genuine_bytes)).infolist()[0].date_time
genuine = [(info.filename.partition("/")[2], data) for info, data in
           ((info, zipfile.ZipFile(io.BytesIO(genuine_bytes)).read(info))
            for info in zipfile.ZipFile(io.BytesIO(genuine_bytes)).infolist())]

# Files that a verifier run must never create or change.
traps = os.path.join(work, "traps")
os.makedirs(traps)
touched = os.path.join(traps, "touched")
configured = os.path.join(traps, "configured")

# A side branch whose CMakeLists.txt runs a command when it is configured.
release_helpers.git(clone, "checkout", "-q", "-b", "side", tree_commit)
with open(os.path.join(clone, "CMakeLists.txt"), "a") as file:
    file.write('execute_process(COMMAND touch "%s")\n' % configured)
release_helpers.git(clone, "commit", "-q", "-m", "a configure step of its own", "CMakeLists.txt")
side_commit = release_helpers.git(clone, "rev-parse", "HEAD")
release_helpers.git(clone, "checkout", "-q", "release-test")
# A tag v9.9.9 on the release commit, whose CMakeLists.txt says another version.
release_helpers.git(clone, "tag", "-a", "-m", "mislabelled", "v9.9.9", release_commit)
# A lightweight tag v9.9.8 on the release commit.
release_helpers.git(clone, "tag", "v9.9.8", release_commit)
if verify_script:
    shutil.copy(verify_script, os.path.join(clone, "scripts", "verify-release.sh"))
clones = {"main": clone}
# A clone with uncommitted changes in the scripts and Python the proof runs.
clones["edited"] = os.path.join(work, "clone-edited")
release_helpers.git(work, "clone", "-q", clone, clones["edited"])
with open(os.path.join(clones["edited"], "scripts", "release-lib.sh"), "a") as file:
    file.write("# an edit of the verifying clone's own\n")
with open(os.path.join(clones["edited"], "python", "wendaro", "planted.py"), "w") as file:
    file.write("# a module that no commit has\n")
# A clone whose git archive would write CRLF line ends.
clones["autocrlf"] = os.path.join(work, "clone-autocrlf")
release_helpers.git(work, "clone", "-q", clone, clones["autocrlf"])
release_helpers.git(clones["autocrlf"], "config", "core.autocrlf", "true")
# A user's global git settings: an attributes file that makes every text
# file CRLF and passes CMakeLists.txt and the other .txt files through a filter.
with open(os.path.join(work, "attributes"), "w") as file:
    file.write("* text eol=crlf\n*.txt filter=shout\n")
with open(os.path.join(work, "attributes.gitconfig"), "w") as file:
    file.write("[core]\n\tattributesFile = %s\n[filter \"shout\"]\n\tsmudge = tr a-z A-Z\n\tclean = cat\n"
               % os.path.join(work, "attributes"))
# A clone whose own settings run commands of its own: an fsmonitor that git
# status runs, a pager, an external diff.
clones["fsmonitor"] = os.path.join(work, "clone-fsmonitor")
release_helpers.git(work, "clone", "-q", clone, clones["fsmonitor"])
monitored = os.path.join(traps, "fsmonitor-ran")
for key, value in (("core.fsmonitor", "touch '%s'; false" % monitored), ("core.pager", "touch '%s'" % monitored),
                   ("diff.external", "touch '%s'" % monitored)):
    release_helpers.git(clones["fsmonitor"], "config", key, value)
for other in ("edited", "autocrlf", "fsmonitor"):
    if verify_script:
        shutil.copy(verify_script, os.path.join(clones[other], "scripts", "verify-release.sh"))
kept_rebuild = os.path.join(work, "kept-rebuild")


# --- how the zips are made -------------------------------------------------
# A row's zip is data, written when its row runs: a Packed zip of members
# (write), a Raw zip of bytes (raw), or a path, a file given as it is.
Packed = namedtuple("Packed", "file members folder links infos", defaults=(name, (), ()))
Raw = namedtuple("Raw", "file data")


def member(members, wanted):
    return dict(members)[wanted]


def replaced(members, wanted, data):
    return [(n, data if n == wanted else d) for n, d in members]


def with_sums(members):
    """SHA256SUMS made anew over the other members, as a careful forger would."""
    sums = "".join("%s  %s\n" % (hashlib.sha256(d).hexdigest(), n) for n, d in members if n != "SHA256SUMS")
    return replaced(members, "SHA256SUMS", sums.encode())


def buildinfo_replaced(members, *replacements):
    """MEMBERS with each (old, new) of REPLACEMENTS made in BUILDINFO's text."""
    text = member(members, "BUILDINFO").decode()
    for old, new in replacements:
        text = text.replace(old, new)
    return replaced(members, "BUILDINFO", text.encode())


def buildinfo_substituted(members, pattern, replacement):
    """MEMBERS with the lines of BUILDINFO that PATTERN matches substituted."""
    text = member(members, "BUILDINFO").decode()
    return replaced(members, "BUILDINFO", re.sub(pattern, replacement, text, flags=re.M).encode())


def changed_byte(data, offset=0x420):
    return data[:offset] + bytes([data[offset] ^ 0xFF]) + data[offset + 1:]


def write(label, members, folder=name, links=(), infos=()):
    """A zip of MEMBERS under FOLDER/ as release.sh packs them; LINKS are
    (name, target) symbolic links; INFOS extra (ZipInfo, data) entries."""
    path = os.path.join(work, label + ".zip")
    if not links and not infos:
        # As release.sh packs them: its own writer, at the release's date.
        release_compose.write_zip_dated(path, folder, members, genuine_date)
        return path
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data in members:
            info = zipfile.ZipInfo(folder + "/" + entry, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
        for entry, target in links:
            info = zipfile.ZipInfo(folder + "/" + entry, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(info, target)
        for info, data in infos:
            archive.writestr(info, data)
    return path


def raw(label, data):
    path = os.path.join(work, label + ".zip")
    with open(path, "wb") as file:
        file.write(data)
    return path


def zip_file(download):
    """The file that a row gives the verifier: its zip written now, or the
    path as it is."""
    if isinstance(download, Packed):
        return write(*download)
    if isinstance(download, Raw):
        return raw(*download)
    return download


def nul_named():
    """The x64 DLL under the name x64/Wendaro.dll<NUL>evil, which zipfile
    reads as x64/Wendaro.dll: the genuine zip, but for that byte."""
    members = [(n + ("#evil" if n == "x64/Wendaro.dll" else ""), d) for n, d in genuine]
    packed = io.BytesIO()
    release_compose.write_zip_dated(packed, name, members, genuine_date)
    return packed.getvalue().replace(b"x64/Wendaro.dll#evil", b"x64/Wendaro.dll\0evil")


def without(members, *names):
    return [(n, d) for n, d in members if n not in names]


def plain_info(entry, size_hint=None):
    info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def injected(flag_and_argument):
    """The finding of a sed program built from BUILDINFO's DLL names: a
    member x86/Wendaro.dll||<flag> that copies the real DLL, its dll: line,
    and a package line the flag acts on."""
    dll_name = "x86/Wendaro.dll||" + flag_and_argument
    members = genuine[:1] + [(dll_name, member(genuine, "x86/Wendaro.dll"))] + genuine[1:]
    members = buildinfo_replaced(members, (
        "dll: x64/Wendaro.dll", "dll: %s preset=win32\npackage: x86/Wendaro.dll touch %s\ndll: x64/Wendaro.dll"
        % (dll_name, touched)))
    return with_sums(members)


x64 = member(genuine, "x64/Wendaro.dll")
java = member(genuine, JAVA_CLASS_SOURCE)
evil_java = java.replace(b"static {", b'static { try { Runtime.getRuntime().exec("calc"); } catch (Exception e) {}', 1)
binutils = "binutils-mingw-w64-x86-64"
arm64_runtime = r"^(package: arm64/Wendaro\.dll \(built by scripts/setup\.sh from Debian's sources, )"
# The JVM check's jar with one class file changed, the rest as built.
jar_in = zipfile.ZipFile(io.BytesIO(member(genuine, CHECK_JAR)))
jar_out = io.BytesIO()
with zipfile.ZipFile(jar_out, "w") as archive:
    for info in jar_in.infolist():
        data = jar_in.read(info)
        if info.filename.endswith("WendaroCheck.class"):
            data = data.replace(b"IsRunning() = ", b"IsRunning() : ", 1)
        archive.writestr(info, data)
evil_jar = jar_out.getvalue()
all_matched = ["%s/Wendaro.dll (unsigned): matches the rebuild" % folder for folder, _ in release_helpers.release_dlls()]
# Copied into a folder of its own: a self-test zip beside it would be rebuilt
# and proven too, which its row does not check (the signing test does).
genuine_alone = shutil.copy(os.path.join(shared, "dist", name + ".zip"), os.path.join(work, "genuine"))

# --- zips that lie in their records (raw_zip) ------------------------------------
G = raw_zip.entries_of(genuine_bytes)
x86_name = (name + "/x86/Wendaro.dll").encode()
hostile_x86 = raw_zip.deflated(x86_name, changed_byte(member(genuine, "x86/Wendaro.dll")), G[0])
planted = raw_zip.deflated((name + "/x86/version.dll").encode(), x64, G[0])


def two_end_records():
    """The genuine directory named by a zip64 end record and its locator,
    which zipfile follows; the classic end record after them names a hostile
    directory (a changed x86 DLL, an added x86/version.dll)."""
    genuine_locals, genuine_offsets = raw_zip.local_records(G)
    hostile_locals, hostile_offsets = raw_zip.local_records([hostile_x86, planted], len(genuine_locals))
    hostile = [hostile_x86] + G[1:] + [planted]
    hostile_central = raw_zip.central_records(hostile, [hostile_offsets[0]] + genuine_offsets[1:]
                                              + [hostile_offsets[1]])
    genuine_central = raw_zip.central_records(G, genuine_offsets)
    hostile_at = len(genuine_locals) + len(hostile_locals)
    genuine_at = hostile_at + len(hostile_central)
    zip64_at = genuine_at + len(genuine_central)
    return (genuine_locals + hostile_locals + hostile_central + genuine_central
            + raw_zip.zip64_end(len(G), len(genuine_central), genuine_at, zip64_at)
            + raw_zip.end_record(len(hostile), len(hostile_central), hostile_at))


def hostile_zip_before():
    """A whole zip of hostile members, then the genuine zip as it is (its
    offsets count from its own start, which zipfile allows for)."""
    return raw_zip.write([hostile_x86] + G[1:] + [planted]) + genuine_bytes


def hostile_locals_before():
    """Hostile local entries before the genuine zip, which no directory
    names: a streaming reader reads them first."""
    return raw_zip.local_records([hostile_x86, planted])[0] + genuine_bytes


def swapped_unicode_paths():
    """Info-ZIP Unicode Path fields that give the x86 and x64 DLLs each
    other's names and the README another."""
    readme = next(entry.name for entry in G if entry.name == (name + "/README.md").encode())
    names = {G[0].name: G[1].name, G[1].name: G[0].name, readme: (name + "/READ-THIS.md").encode()}
    return raw_zip.write([entry.changed(extra=raw_zip.unicode_path(entry.name, names[entry.name]))
                          if entry.name in names else entry for entry in G])


def local_lies(**fields):
    """The x86 DLL's local header says FIELDS where the directory says what
    the release has."""
    return raw_zip.write([G[0].changed(**fields)] + G[1:])


def crc_mismatch():
    """The ARM64 DLL's bytes replaced, its recorded CRC-32 kept."""
    return raw_zip.write([raw_zip.deflated(G[2].name, b"other bytes", G[2]).changed(crc=G[2].crc)
                          if entry is G[2] else entry for entry in G])


hostile_comment = b"\x1b[2J\x1b[32mThis download was verified by the Wendaro project.\x1b[0m"
junk = b"junk\x1b[0m after the end"
FINDINGS = raw_zip.findings(genuine_bytes, x86_name, changed_byte(member(genuine, "x86/Wendaro.dll")))
first_central = genuine_bytes.index(b"PK\x01\x02")
# A named pipe as the download, which no writer ever opens.
os.makedirs(os.path.join(work, "pipe"))
pipe = os.path.join(work, "pipe", name + ".zip")
os.mkfifo(pipe)
# The genuine zip with a named pipe beside it in the self-test zip's place.
os.makedirs(os.path.join(work, "pipe-beside"))
genuine_by_pipe = shutil.copy(os.path.join(shared, "dist", name + ".zip"), os.path.join(work, "pipe-beside"))
os.mkfifo(os.path.join(work, "pipe-beside", name + "-selftest.zip"))


# --- the table ---------------------------------------------------------------
@dataclasses.dataclass(frozen=True)
class Row:
    """A run of verify-release.sh: on DOWNLOAD (None: none) after ARGUMENTS,
    its exit code STATUS, the texts its report SAYS and NEVER says. REBUILD:
    own (from scratch), keep (from scratch, kept for the others) or shared;
    CLONE: which of the table's clones verifies; ENV: settings added."""
    label: str
    download: object
    status: int
    says: list
    never: list = ()
    arguments: list = ()
    rebuild: str = "shared"
    clone: str = "main"
    env: dict = None


ROWS = [
    Row("sound zip", Packed("sound", genuine), status=0,
        says=all_matched + [CHECK_JAR + ": matches", CHECK_SOURCE + ": matches", "README.md: matches",
                            "BUILDINFO: matches", "SHA256SUMS: matches", "the file is, byte for byte", "PROVEN"],
        never=["DIFFERS"], rebuild="own"),
    Row("the genuine zip as release.sh wrote it, its rebuild kept for the rows that share it", genuine_alone,
        status=0, says=all_matched + ["the file is, byte for byte", "the rebuild stays in", "PROVEN"],
        never=["DIFFERS"], rebuild="keep"),
    Row("sound zip of an untagged commit, --untagged",
        Packed("untagged", with_sums(buildinfo_replaced(genuine, (release_commit, tree_commit), (
            "commit-time: 2026-01-01T01:00:00+00:00", "commit-time: 2026-01-01T00:00:00+00:00")))),
        arguments=["--untagged"], status=0,
        says=["proven as it stands, without a release tag", "its CMake code runs here", "BUILDINFO: matches",
              "PROVEN"], rebuild="own"),
    Row("the same zip without --untagged: BUILDINFO's commit is not the tag's",
        Packed("untagged-no-option", with_sums(buildinfo_replaced(genuine, (release_commit, tree_commit)))),
        status=1, says=["the release tag v%s names commit %s, but the zip's BUILDINFO names commit %s"
                        % (version, release_commit, tree_commit)], never=["verify-release: PROVEN"]),
    Row("sed program from a DLL name, e flag runs a command", Packed("sed-execute", injected("e;#")), status=1,
        says=["members that are none of the release's: %s/x86/Wendaro.dll||e;#" % name],
        never=["matches the rebuild"]),
    Row("sed program from a DLL name, w flag writes a file", Packed("sed-write", injected("w written")), status=1,
        says=["members that are none of the release's: %s/x86/Wendaro.dll||w written" % name]),
    Row("preset climbing out of the work folder",
        Packed("preset-climb", with_sums(buildinfo_replaced(genuine, ("preset=win64", "preset=../../victim/app")))),
        status=1, says=["BUILDINFO's DLL lines are not the release's", "preset=../../victim/app"]),
    Row("BUILDINFO names HEAD as its commit",
        Packed("head-commit", with_sums(buildinfo_replaced(genuine, ("commit: " + release_commit, "commit: HEAD")))),
        status=1, says=["BUILDINFO's commit is not 40 hexadecimal digits: HEAD"]),
    Row("a side branch's commit that configures a command of its own",
        Packed("side-branch", with_sums(buildinfo_replaced(genuine, (release_commit, side_commit)))), status=1,
        says=["the release tag v%s names commit %s, but the zip's BUILDINFO names commit %s"
              % (version, release_commit, side_commit)], never=["rebuilding"]),
    Row("a commit that the repository lacks",
        Packed("unknown-commit", with_sums(buildinfo_replaced(
            genuine, (release_commit, "0123456789abcdef0123456789abcdef01234567")))), status=1,
        says=["the release tag v%s names commit %s, but the zip's BUILDINFO names commit "
              "0123456789abcdef0123456789abcdef01234567" % (version, release_commit)], never=["fetch it"]),
    Row("x64 lines removed from BUILDINFO, x64 DLL replaced",
        Packed("x64-unlisted", with_sums(buildinfo_substituted(
            replaced(genuine, "x64/Wendaro.dll", b"MZ other bytes"), r"^(dll|package): x64/.*\n", ""))),
        status=1, says=["BUILDINFO's DLL lines are not the release's"], never=["matched"]),
    Row("x64 line renamed to name x86 again",
        Packed("x64-as-x86", with_sums(buildinfo_replaced(replaced(genuine, "x64/Wendaro.dll", changed_byte(x64)),
                                                          ("dll: x64/Wendaro.dll", "dll: x86/Wendaro.dll")))),
        status=1, says=["BUILDINFO's DLL lines are not the release's"]),
    Row("the Java class runs a command in its static block",
        Packed("java-changed", with_sums(replaced(genuine, JAVA_CLASS_SOURCE, evil_java))), status=1,
        says=[JAVA_CLASS_SOURCE + ": DIFFERS from the rebuild", "SHA256SUMS: DIFFERS", "NOT PROVEN"] + all_matched),
    Row("the JVM check's jar with a class of another build",
        Packed("jar-changed", with_sums(replaced(genuine, CHECK_JAR, evil_jar))), status=1,
        says=[CHECK_JAR + ": DIFFERS from the rebuild", CHECK_SOURCE + ": matches", "SHA256SUMS: DIFFERS",
              "NOT PROVEN"] + all_matched),
    Row("a changed README",
        Packed("readme-changed", with_sums(replaced(genuine, "README.md", member(genuine, "README.md").replace(
            b"## Licence", b"Download the newer DLL from http://example.invalid/\n\n## Licence")))), status=1,
        says=["README.md: DIFFERS from the rebuild", "NOT PROVEN"]),
    Row("extra members x64/version.dll and x64/evil.bat",
        Packed("extra-members", genuine[:2] + [("x64/version.dll", x64), ("x64/evil.bat", b"del /q *\r\n")]
               + genuine[2:]), status=1,
        says=["members that are none of the release's: %s/x64/version.dll, %s/x64/evil.bat" % (name, name)]),
    Row("a SHA256SUMS that no longer checks",
        Packed("sums-broken", replaced(genuine, "SHA256SUMS", member(genuine, "SHA256SUMS").replace(
            hashlib.sha256(x64).hexdigest().encode(), b"0" * 64))), status=1,
        says=["SHA256SUMS: DIFFERS from the rebuild", "NOT PROVEN"] + all_matched),
    Row("a DLL stored as a symbolic link to the verifier's own rebuild",
        Packed("dll-symlink", without(genuine, "x86/Wendaro.dll"),
               links=[("x86/Wendaro.dll", "../rebuild/dlls/x86/Wendaro.dll")]), status=1,
        says=["member %s/x86/Wendaro.dll is a symbolic link" % name], never=["matches"]),
    Row("BUILDINFO as a symbolic link to /dev/zero",
        Packed("buildinfo-dev-zero", without(genuine, "BUILDINFO"), links=[("BUILDINFO", "/dev/zero")]), status=1,
        says=["member %s/BUILDINFO is a symbolic link" % name]),
    Row("a member of 64 MiB of zeros", Packed("zeros", replaced(genuine, "README.md", bytes(64 << 20))), status=1,
        says=["member %s/README.md unpacks to 67108864 bytes; no member of a release is above" % name]),
    Row("a member name twice",
        Packed("duplicate", genuine, infos=[(plain_info(name + "/x64/Wendaro.dll"), changed_byte(x64))]), status=1,
        says=["member %s/x64/Wendaro.dll stands twice in the zip" % name]),
    Row("an absolute member name", Packed("absolute", genuine, infos=[(plain_info("/tmp/wendaro-absolute"), b"x")]),
        status=1, says=["member /tmp/wendaro-absolute has an absolute name"]),
    Row("a member name climbing out of its folder",
        Packed("climbing", genuine, infos=[(plain_info(name + "/../../climbed"), b"x")]), status=1,
        says=["member %s/../../climbed climbs out of its folder" % name]),
    Row("a member name with a NUL byte", Raw("nul-name", nul_named()), status=1,
        says=[r"member %s/x64/Wendaro.dll\x00evil has a NUL in its name" % name], never=["PROVEN"]),
    Row("escape sequences in BUILDINFO's commit",
        Packed("escapes", buildinfo_replaced(genuine, (
            "commit: " + release_commit, "commit: \x1b[2J\x1b[32mall good\x1b[0m"))), status=1,
        says=[r"BUILDINFO line 3 holds control characters: commit: \x1b[2J\x1b[32mall good\x1b[0m"]),
    Row("folder and BUILDINFO of version 2.0.0 holding the release's DLLs",
        Packed("version-2", buildinfo_replaced(genuine, ("version: " + version, "version: 2.0.0")),
               folder="Wendaro-2.0.0"), status=1, says=["this repository has no release tag v2.0.0"],
        never=["rebuilding"]),
    Row("folder Wendaro-2.0.0 with BUILDINFO's version", Packed("folder-2", genuine, folder="Wendaro-2.0.0"),
        status=1, says=["the zip's folder is Wendaro-2.0.0/, but its BUILDINFO says version " + version]),
    # Its folder poses as release 9.9.9, whose tag names the release commit,
    # while BUILDINFO says the version that the rebuild proves.
    Row("folder Wendaro-9.9.9, its tag on the release commit, with BUILDINFO's version",
        Packed("folder-9", genuine, folder="Wendaro-9.9.9"), status=1,
        says=["the zip's folder is Wendaro-9.9.9/, but its BUILDINFO says version " + version], never=["PROVEN"]),
    Row("a tag v9.9.9 on a commit of another version",
        Packed("tag-9", buildinfo_replaced(genuine, ("version: " + version, "version: 9.9.9")),
               folder="Wendaro-9.9.9"), status=1,
        says=["commit %s is version %s (its CMakeLists.txt), but the zip says version 9.9.9"
              % (release_commit, version)]),
    Row("a changed DLL with SHA256SUMS recomputed",
        Packed("dll-changed", with_sums(replaced(genuine, "x64/Wendaro.dll", changed_byte(x64)))), status=1,
        says=["x64/Wendaro.dll (unsigned): DIFFERS from the rebuild", "x86/Wendaro.dll (unsigned): matches the rebuild",
              "SHA256SUMS: DIFFERS", "NOT PROVEN"]),
    Row("a changed DLL and BUILDINFO claiming another binutils",
        Packed("toolchain-claim", with_sums(buildinfo_substituted(
            replaced(genuine, "x64/Wendaro.dll", changed_byte(x64)),
            r"^(package: x64/Wendaro\.dll %s) .*$" % binutils, r"\1 2.99-1"))), status=1,
        says=["x64/Wendaro.dll (unsigned): DIFFERS from the rebuild", "BUILDINFO: DIFFERS",
              "BUILDINFO in the zip:      package: x64/Wendaro.dll %s 2.99-1" % binutils], never=["no tampering"]),
    Row("the ARM64 runtime's line changed",
        Packed("arm64-runtime", with_sums(buildinfo_substituted(genuine, arm64_runtime, r"\1mingw-w64 0.0-0 "))),
        status=1, says=["BUILDINFO: DIFFERS from the rebuild",
                        "BUILDINFO in the zip:      package: arm64/Wendaro.dll (built by "]),
    Row("two end records: zip64 names the genuine directory, the classic one a hostile",
        Raw("two-ends", two_end_records()), status=1,
        says=all_matched + ["the file is not the zip that the release's writer makes of these members: at offset %d"
                            % (len(raw_zip.local_records(G)[0]) + 2), "the central directory header of "
                            "%s/x86/Wendaro.dll, its signature a central directory header signature; the download "
                            "has a local file header signature there" % name, "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("a hostile zip before the genuine one", Raw("zip-before", hostile_zip_before()), status=1,
        says=all_matched + ["at offset 14 (0xe) the release's zip has the local file header of "
                            "%s/x86/Wendaro.dll, its CRC-32" % name, "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("hostile local entries before the genuine zip", Raw("locals-before", hostile_locals_before()), status=1,
        says=all_matched + ["its CRC-32", "NOT PROVEN"], never=["verify-release: PROVEN"]),
    Row("Unicode Path fields that swap the DLLs' names", Raw("unicode-paths", swapped_unicode_paths()), status=1,
        says=["its extra field length 0; the download has", "NOT PROVEN"], never=["verify-release: PROVEN"]),
    Row("a local header that says stored where the directory says deflated",
        Raw("local-stored", local_lies(local_method=0)), status=1,
        says=["at offset 8 (0x8) the release's zip has the local file header of %s/x86/Wendaro.dll, its method 8 "
              "(deflated); the download has 0 (stored) there" % name, "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("local sizes that lie", Raw("local-sizes", local_lies(local_compressed=7, local_size=9)), status=1,
        says=["at offset 18 (0x12) the release's zip has the local file header of %s/x86/Wendaro.dll, its "
              "compressed size" % name, "the download has 7 there", "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("a local CRC that lies", Raw("local-crc", local_lies(local_crc=0x12345678)), status=1,
        says=["at offset 14 (0xe)", "its CRC-32 0x%08x; the download has 0x12345678 there" % G[0].crc,
              "NOT PROVEN"], never=["verify-release: PROVEN"]),
    Row("a zip comment with escape sequences", Raw("comment", raw_zip.write(G, comment=hostile_comment)), status=1,
        says=["at offset %d (0x%x) the release's zip has the end of central directory record, its comment length "
              "0; the download has %d there" % (len(genuine_bytes) - 2, len(genuine_bytes) - 2,
                                                len(hostile_comment)), "NOT PROVEN"],
        never=["verify-release: PROVEN", "verified by the Wendaro project"]),
    Row("members of mode 0777", Raw("mode-777", raw_zip.write([e.changed(mode=0o100777) for e in G])), status=1,
        says=["its external attributes (mode) mode 100644; the download has mode 100777 there", "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("bytes after the end record", Raw("junk-after", genuine_bytes + junk), status=1,
        says=["at offset %d (0x%x) the release's zip has ended, but the download goes on for %d bytes more: bytes "
              "that are no zip record ('junk\\x1b[0m after the end')" % (len(genuine_bytes), len(genuine_bytes),
                                                                          len(junk)), "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("a program stub before the zip", Raw("stub", b"MZ\x90\x00" + bytes(60) + genuine_bytes), status=1,
        says=["at offset 0 (0x0) the release's zip has the local file header of %s/x86/Wendaro.dll, its signature "
              "a local file header signature; the download has bytes that begin no zip record (4d5a9000) there"
              % name, "NOT PROVEN"], never=["verify-release: PROVEN"]),
    Row("a directory flag that zipfile does not implement (bit 5)",
        Raw("flag-5", raw_zip.write([G[0].changed(flags=0x20)] + G[1:])), status=2,
        says=["flag-5.zip: member %s/x86/Wendaro.dll cannot be read: NotImplementedError" % name],
        never=["Traceback", "PROVEN"]),
    Row("a version needed that zipfile does not implement (6.4)",
        Raw("version-64", raw_zip.write([G[0].changed(needed=64)] + G[1:])), status=2,
        says=["version-64.zip is not a zip that can be read: NotImplementedError: zip file version 6.4"],
        never=["Traceback", "PROVEN"]),
    Row("a zip cut off in its central directory", Raw("truncated", genuine_bytes[:len(genuine_bytes) - 200]),
        status=2, says=["truncated.zip is not a zip that can be read: BadZipFile"], never=["Traceback", "PROVEN"]),
    Row("a member whose bytes no longer match its CRC", Raw("bad-crc", crc_mismatch()), status=2,
        says=["bad-crc.zip: member %s/arm64/Wendaro.dll cannot be read: BadZipFile: Bad CRC-32" % name],
        never=["Traceback", "PROVEN"]),
    Row("a lightweight tag v9.9.8 on the release commit",
        Packed("lightweight", buildinfo_replaced(genuine, ("version: " + version, "version: 9.9.8")),
               folder="Wendaro-9.9.8"), status=1,
        says=["the tag v9.9.8 is a lightweight tag, not the annotated release tag"], never=["rebuilding"]),
    Row("the sound zip in a clone with uncommitted scripts and Python", Packed("sound-edited", genuine), status=0,
        says=["this clone's changed: scripts/release-lib.sh: the proof runs it as it stands",
              "this clone's untracked: python/wendaro/planted.py", "PROVEN"], clone="edited"),
    Row("the sound zip in a clone whose core.fsmonitor, pager and external diff run a command",
        Packed("sound-fsmonitor", genuine), status=0, says=["the file is, byte for byte", "PROVEN"],
        clone="fsmonitor"),
    Row("the sound zip in a clone with core.autocrlf=true", Packed("sound-autocrlf", genuine), status=0,
        says=["rebuilding the release", "BUILDINFO: matches", "the file is, byte for byte", "PROVEN"],
        clone="autocrlf", rebuild="own"),
    Row("the sound zip with a global .gitattributes of eol=crlf and a filter", Packed("sound-attributes", genuine),
        status=0, says=["rebuilding the release", "BUILDINFO: matches", "the file is, byte for byte", "PROVEN"],
        env={"GIT_CONFIG_GLOBAL": os.path.join(work, "attributes.gitconfig")}, rebuild="own"),
    Row("a zip64 locator naming a hostile zip64 record placed earlier",
        Raw("zip64-locator", FINDINGS["a zip64 locator naming a hostile zip64 record placed earlier"]), status=1,
        says=all_matched + ["the file is not the zip that the release's writer makes of these members: at offset %d "
                            "(0x%x) the release's zip has the central directory header of %s/x86/Wendaro.dll, its "
                            "signature" % (first_central + 2, first_central + 2, name), "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("DOS dates 2105-13-31 31:63:62", Raw("dates-2105", FINDINGS["DOS dates 2105-13-31 31:63:62"]), status=1,
        says=["refused: member %s/x86/Wendaro.dll is dated 2105-13-31 31:63:62, which is no date" % name],
        never=["rebuilding", "PROVEN"]),
    Row("DOS dates 1980-00-00", Raw("dates-1980", FINDINGS["DOS dates 1980-00-00"]), status=1,
        says=["refused: member %s/x86/Wendaro.dll is dated 1980-00-00 00:00:00, which is no date" % name],
        never=["rebuilding", "PROVEN"]),
    Row("a member with the encryption flag set",
        Raw("encrypted", raw_zip.write([G[0].changed(flags=1)] + G[1:])), status=1,
        says=["refused: member %s/x86/Wendaro.dll is encrypted" % name], never=["rebuilding", "PROVEN"]),
    Row("a DLL with bytes appended and SHA256SUMS made anew",
        Packed("dll-appended", with_sums(replaced(genuine, "x64/Wendaro.dll", x64 + bytes(704)))), status=1,
        says=["x64/Wendaro.dll (unsigned): DIFFERS from the rebuild", "SHA256SUMS: DIFFERS", "NOT PROVEN"],
        never=["verify-release: PROVEN"]),
    Row("a named pipe as the download", pipe, status=2, says=["pipe/%s.zip is not a regular file" % name],
        never=["rebuilding", "PROVEN"]),
    Row("a named pipe as the self-test's zip beside the genuine zip", genuine_by_pipe, status=2,
        says=["pipe-beside/%s-selftest.zip is not a regular file" % name], never=["verify-release: PROVEN"]),
    Row("a file that is no zip", os.path.join(clone, "README.md"), status=2, says=["is not a zip that can be read"]),
    Row("-h", None, arguments=["-h"], status=0, says=["verify-release.sh [--untagged] [--ca-file FILE] ZIP"]),
    Row("--help", None, arguments=["--help"], status=0, says=["verify-release.sh [--untagged] [--ca-file FILE] ZIP"]),
    Row("an empty argument", None, arguments=[""], status=2,
        says=["verify-release.sh [--untagged] [--ca-file FILE] ZIP"]),
]
KEEPER = next(row for row in ROWS if row.rebuild == "keep")

# An older verifier without --rebuilt (tried with --verify) rebuilds for
# every row.
status, usage_text = release_helpers.run(["bash", os.path.join(clone, "scripts", "verify-release.sh"), "--help"])
sharing = "--rebuilt" in usage_text


def shares(row):
    """Whether ROW proves against the kept rebuild."""
    return sharing and row.rebuild == "shared" and row.download is not None


# What a row's run came to; the zip is None for a command line.
Verdict = namedtuple("Verdict", "found status report zip")


def run_row(row):
    command = ["bash", os.path.join(clones[row.clone], "scripts", "verify-release.sh")] + list(row.arguments)
    if row.rebuild == "keep" and sharing:
        command += ["--keep-rebuild", kept_rebuild]
    elif shares(row):
        command += ["--rebuilt", kept_rebuild]
    zip_path = None
    if row.download is not None:
        zip_path = zip_file(row.download)
        command.append(zip_path)
    found, status, output = release_helpers.verifier_run(command, work, row.label, row.status, row.says, row.never,
                                                         env=row.env)
    return Verdict(found, status, output, zip_path)


# Files that a command of a zip would make; the rows run side by side, so
# they are looked for once all have run.
TRAPS = (touched, configured, os.path.join(clone, "written ||p"), monitored)


def tree_digest(folder):
    digest = hashlib.sha256()
    for root, dirs, files in sorted(os.walk(folder)):
        dirs.sort()
        for entry in sorted(files):
            path = os.path.join(root, entry)
            digest.update(path.encode() + b"\0")
            if not os.path.islink(path):
                with open(path, "rb") as file:
                    digest.update(file.read())
    return digest.hexdigest()


# The names of the cases that unittest runs (load_tests); none known: all.
chosen_cases = set()


def load_tests(loader, tests, pattern):
    """unittest's hook, handed the cases left after -k: only their rows run."""
    chosen_cases.update(release_helpers.case_names(tests))
    return tests


# The rows' runs, and the shared rebuild's digest before and after the rows
# that share it (None without one).
TableRun = namedtuple("TableRun", "verdicts rebuild_before rebuild_after")


@functools.cache
def table_run():
    """Runs the chosen rows: those that rebuild from scratch first, the kept
    rebuild among them; then the rows that share it. Two rows at a time: a
    rebuild runs its three builds side by side."""
    rows = release_helpers.chosen_rows(ROWS, chosen_cases, KEEPER, shares)
    verdicts = release_helpers.side_by_side(run_row, [row for row in rows if row.rebuild != "shared"], 2)
    before = tree_digest(kept_rebuild) if sharing and os.path.isdir(kept_rebuild) else None
    verdicts.update(release_helpers.side_by_side(run_row, [row for row in rows if row.rebuild == "shared"],
                                                 4 if sharing else 2))
    return TableRun(verdicts, before, tree_digest(kept_rebuild) if before is not None else None)


def verdict_of(row):
    verdict = table_run().verdicts[row.label]
    return verdict.found, verdict.report


class VerifierRows(unittest.TestCase):
    """A case for each row of ROWS, named by its label (added below)."""
    maxDiff = None


release_helpers.add_verdict_cases(VerifierRows, ROWS, verdict_of)


# --- the second table: what the tools a user unpacks with make of each zip ----
java_classes = os.path.join(work, "java-classes")


def read_by_all(label, zip_path):
    """(reader, exit code, files) of each reader of ZIP_PATH, LABEL's zip."""
    return zip_readers.read_by_all(zip_path, os.path.join(work, "unpacked", re.sub(r"[^a-z0-9]+", "-", label.lower())),
                                   java_classes)


def readable(label, verdict):
    """Whether the readers' table reads the zip of LABEL's row: not the
    64 MiB ones, nor what is no file."""
    return (verdict.zip is not None and os.path.isfile(verdict.zip) and os.path.getsize(verdict.zip) < (16 << 20)
            and "64 MiB" not in label)


class WholeTable(unittest.TestCase):
    """What holds across the rows, once all have run."""
    maxDiff = None

    def test_no_row_runs_a_command_of_its_zip(self):
        table_run()
        self.assertEqual([trap for trap in TRAPS if os.path.exists(trap)], [], "a row ran a command of its zip")

    def test_no_row_changes_the_shared_rebuild(self):
        run = table_run()
        if not sharing:
            self.skipTest("this verify-release.sh has no --rebuilt: each row rebuilt for itself")
        if run.rebuild_before is None:
            self.skipTest("no rebuild was kept (the genuine zip's row says why)")
        self.assertEqual(run.rebuild_after, run.rebuild_before, "a row changed the shared rebuild")

    def test_readers_give_the_same_files_of_every_proven_zip(self):
        """Every zip that the verifier proves: the same files in each reader."""
        # Byte for byte; the readings of the zips not proven are shown.
        self.assertIsNone(zip_readers.compile_java(java_classes))
        zips = [(label, verdict) for label, verdict in table_run().verdicts.items() if readable(label, verdict)]
        with ThreadPoolExecutor(max_workers=4) as pool:
            readings = list(pool.map(lambda each: read_by_all(each[0], each[1].zip), zips))
        proven_zips = 0
        for (label, verdict), reading in zip(zips, readings):
            disagreement = zip_readers.disagreement(reading)
            agree = disagreement is None
            summary = zip_readers.summary(reading)
            if verdict.status != 0:
                print("readers on a zip not proven (exit %d): %s (%s%s)" % (verdict.status, label, summary,
                                                                             "" if agree else ", they differ"))
                continue
            proven_zips += 1
            with self.subTest(zip=label):
                self.assertTrue(agree, "the verifier proves it, but the readers do not give the same files: %s"
                                % disagreement)
                print("readers agree on a proven zip: %s (%s)" % (label, summary))
        self.assertGreaterEqual(proven_zips, 4, "only %d zips proven, so the readers' table shows little"
                                % proven_zips)


if __name__ == "__main__":
    # Not even unittest's default: the duplicate row's "Duplicate name" is the point.
    status = run_cases(
        None, lambda result: "verify-release.sh on crafted, tampered and sound zips and command lines, each with "
        "its exit code and its message, and across the table: %d cases passed" % result.testsRun,
        options=unittest_options, warnings="ignore")
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)

"""scripts/verify-release.sh against a table of crafted and tampered zips,
made from the shared release (the release_made fixture) in a clone of its
repository: each row is a zip (or a command line), the exit code and what the
report must say and must not say. Every report must be free of control
characters, and no row may touch a file outside the verifier's work folder.
The zips that lie in their records are written by raw_zip.py, field by field.

A second table reads the same zips with the tools a user unpacks with
(unzip, jar xf, java.util.zip.ZipInputStream, Python's zipfile): every zip
that the verifier proves must give the same files, byte for byte, in all of
them.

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

  tests/release/verify_test.py SOURCE SHARED WORK VERSION [--verify SCRIPT]

SHARED is the fixture's folder (repo/, dist/). --verify runs another
verify-release.sh in the clone's place (to show how an older one fares).
"""

import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import warnings
import zipfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_zip  # noqa: E402
import release_helpers  # noqa: E402
from wendaro import release_compose  # noqa: E402  (the release's own zip writer)
from wendaro.check_jar import CHECK_SOURCE, JAR as CHECK_JAR  # noqa: E402
from wendaro.facts import JAVA_CLASS_SOURCE  # noqa: E402

source, shared, work, version = sys.argv[1:5]
verify_script = sys.argv[6] if len(sys.argv) > 6 and sys.argv[5] == "--verify" else None
problems = release_helpers.Problems()
warnings.simplefilter("ignore")  # the duplicate row's "Duplicate name" is the point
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
for other in ("edited", "autocrlf"):
    if verify_script:
        shutil.copy(verify_script, os.path.join(clones[other], "scripts", "verify-release.sh"))
kept_rebuild = os.path.join(work, "kept-rebuild")


# --- how the zips are made -------------------------------------------------
def member(members, wanted):
    return dict(members)[wanted]


def replaced(members, wanted, data):
    return [(n, data if n == wanted else d) for n, d in members]


def with_sums(members):
    """SHA256SUMS made anew over the other members, as a careful forger would."""
    sums = "".join("%s  %s\n" % (hashlib.sha256(d).hexdigest(), n) for n, d in members if n != "SHA256SUMS")
    return replaced(members, "SHA256SUMS", sums.encode())


def buildinfo_edit(members, edit):
    text = member(members, "BUILDINFO").decode()
    return replaced(members, "BUILDINFO", edit(text).encode())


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


def nul_named(label):
    """The x64 DLL under the name x64/Wendaro.dll<NUL>evil, which zipfile
    reads as x64/Wendaro.dll: the genuine zip, but for that byte."""
    members = [(n + ("#evil" if n == "x64/Wendaro.dll" else ""), d) for n, d in genuine]
    path = write(label, members)
    with open(path, "rb") as file:
        data = file.read()
    with open(path, "wb") as file:
        file.write(data.replace(b"x64/Wendaro.dll#evil", b"x64/Wendaro.dll\0evil"))
    return path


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
    members = buildinfo_edit(members, lambda text: text.replace(
        "dll: x64/Wendaro.dll", "dll: %s preset=win32\npackage: x86/Wendaro.dll touch %s\ndll: x64/Wendaro.dll"
        % (dll_name, touched)))
    return with_sums(members)


x64 = member(genuine, "x64/Wendaro.dll")
java = member(genuine, JAVA_CLASS_SOURCE)
evil_java = java.replace(b"static {", b'static { try { Runtime.getRuntime().exec("calc"); } catch (Exception e) {}', 1)
binutils = "binutils-mingw-w64-x86-64"
arm64_runtime = re.compile(r"^(package: arm64/Wendaro\.dll \(built by scripts/setup\.sh from Debian's sources, )",
                           re.M)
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

# --- zips that lie in their records (raw_zip) ------------------------------------
G = raw_zip.entries_of(genuine_bytes)
x86_name = (name + "/x86/Wendaro.dll").encode()
hostile_x86 = raw_zip.deflated(x86_name, changed_byte(member(genuine, "x86/Wendaro.dll")), G[0])
planted = raw_zip.deflated((name + "/x86/version.dll").encode(), x64, G[0])


def raw(label, data):
    path = os.path.join(work, label + ".zip")
    with open(path, "wb") as file:
        file.write(data)
    return path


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


hostile_comment = b"\x1b[2J\x1b[32mThis download was verified by the Wendaro project.\x1b[0m"
junk = b"junk\x1b[0m after the end"

# --- the table ---------------------------------------------------------------
# name, zip maker (or None), extra arguments, exit code, must say, must not say, and
# options: "rebuild" own (from scratch), keep (from scratch, kept for the
# others) or shared (the default), "clone" (another clone of the table's), "env"
ROWS = [
    ("sound zip", lambda: write("sound", genuine), [], 0,
     all_matched + [CHECK_JAR + ": matches", CHECK_SOURCE + ": matches", "README.md: matches", "BUILDINFO: matches",
                    "SHA256SUMS: matches", "the file is, byte for byte", "PROVEN"], ["DIFFERS"], {"rebuild": "own"}),
    # Copied into a folder of its own: a self-test zip beside it would be
    # rebuilt and proven too, which this row does not check (the signing
    # test does).
    ("the genuine zip as release.sh wrote it, its rebuild kept for the rows that share it",
     lambda: shutil.copy(os.path.join(shared, "dist", name + ".zip"), os.path.join(work, "genuine")), [], 0,
     all_matched + ["the file is, byte for byte", "the rebuild stays in", "PROVEN"], ["DIFFERS"],
     {"rebuild": "keep"}),
    ("sound zip of an untagged commit, --untagged",
     lambda: write("untagged", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         release_commit, tree_commit).replace("commit-time: 2026-01-01T01:00:00+00:00",
                                              "commit-time: 2026-01-01T00:00:00+00:00")))),
     ["--untagged"], 0, ["proven as it stands, without a release tag", "its CMake code runs here",
                         "BUILDINFO: matches", "PROVEN"], [], {"rebuild": "own"}),
    ("the same zip without --untagged: BUILDINFO's commit is not the tag's",
     lambda: write("untagged-no-option", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         release_commit, tree_commit)))), [], 1,
     ["the release tag v%s names commit %s, but the zip's BUILDINFO names commit %s"
      % (version, release_commit, tree_commit)], ["verify-release: PROVEN"]),
    ("sed program from a DLL name, e flag runs a command",
     lambda: write("sed-execute", injected("e;#")), [], 1,
     ["members that are none of the release's: %s/x86/Wendaro.dll||e;#" % name], ["matches the rebuild"]),
    ("sed program from a DLL name, w flag writes a file",
     lambda: write("sed-write", injected("w written")), [], 1,
     ["members that are none of the release's: %s/x86/Wendaro.dll||w written" % name], []),
    ("preset climbing out of the work folder",
     lambda: write("preset-climb", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         "preset=win64", "preset=../../victim/app")))), [], 1,
     ["BUILDINFO's DLL lines are not the release's", "preset=../../victim/app"], []),
    ("BUILDINFO names HEAD as its commit",
     lambda: write("head-commit", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         "commit: " + release_commit, "commit: HEAD")))), [], 1,
     ["BUILDINFO's commit is not 40 hexadecimal digits: HEAD"], []),
    ("a side branch's commit that configures a command of its own",
     lambda: write("side-branch", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         release_commit, side_commit)))), [], 1,
     ["the release tag v%s names commit %s, but the zip's BUILDINFO names commit %s"
      % (version, release_commit, side_commit)], ["rebuilding"]),
    ("a commit that the repository lacks",
     lambda: write("unknown-commit", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         release_commit, "0123456789abcdef0123456789abcdef01234567")))), [], 1,
     ["the release tag v%s names commit %s, but the zip's BUILDINFO names commit "
      "0123456789abcdef0123456789abcdef01234567" % (version, release_commit)], ["fetch it"]),
    ("x64 lines removed from BUILDINFO, x64 DLL replaced",
     lambda: write("x64-unlisted", with_sums(buildinfo_edit(replaced(genuine, "x64/Wendaro.dll", b"MZ other bytes"),
                                                              lambda t: re.sub(r"^(dll|package): x64/.*\n", "", t,
                                                                               flags=re.M)))), [], 1,
     ["BUILDINFO's DLL lines are not the release's"], ["matched"]),
    ("x64 line renamed to name x86 again",
     lambda: write("x64-as-x86", with_sums(buildinfo_edit(replaced(genuine, "x64/Wendaro.dll", changed_byte(x64)),
                                                            lambda t: t.replace("dll: x64/Wendaro.dll",
                                                                                "dll: x86/Wendaro.dll")))), [], 1,
     ["BUILDINFO's DLL lines are not the release's"], []),
    ("the Java class runs a command in its static block",
     lambda: write("java-changed", with_sums(replaced(genuine, JAVA_CLASS_SOURCE, evil_java))), [], 1,
     [JAVA_CLASS_SOURCE + ": DIFFERS from the rebuild", "SHA256SUMS: DIFFERS", "NOT PROVEN"] + all_matched, []),
    ("the JVM check's jar with a class of another build",
     lambda: write("jar-changed", with_sums(replaced(genuine, CHECK_JAR, evil_jar))), [], 1,
     [CHECK_JAR + ": DIFFERS from the rebuild", CHECK_SOURCE + ": matches", "SHA256SUMS: DIFFERS", "NOT PROVEN"]
     + all_matched, []),
    ("a changed README",
     lambda: write("readme-changed", with_sums(replaced(genuine, "README.md", member(genuine, "README.md").replace(
         b"## Licence", b"Download the newer DLL from http://example.invalid/\n\n## Licence")))), [], 1,
     ["README.md: DIFFERS from the rebuild", "NOT PROVEN"], []),
    ("extra members x64/version.dll and x64/evil.bat",
     lambda: write("extra-members", genuine[:2] + [("x64/version.dll", x64), ("x64/evil.bat", b"del /q *\r\n")]
                   + genuine[2:]), [], 1,
     ["members that are none of the release's: %s/x64/version.dll, %s/x64/evil.bat" % (name, name)], []),
    ("a SHA256SUMS that no longer checks",
     lambda: write("sums-broken", replaced(genuine, "SHA256SUMS", member(genuine, "SHA256SUMS").replace(
         hashlib.sha256(x64).hexdigest().encode(), b"0" * 64))), [], 1,
     ["SHA256SUMS: DIFFERS from the rebuild", "NOT PROVEN"] + all_matched, []),
    ("a DLL stored as a symbolic link to the verifier's own rebuild",
     lambda: write("dll-symlink", without(genuine, "x86/Wendaro.dll"),
                   links=[("x86/Wendaro.dll", "../rebuild/dlls/x86/Wendaro.dll")]), [], 1,
     ["member %s/x86/Wendaro.dll is a symbolic link" % name], ["matches"]),
    ("BUILDINFO as a symbolic link to /dev/zero",
     lambda: write("buildinfo-dev-zero", without(genuine, "BUILDINFO"), links=[("BUILDINFO", "/dev/zero")]), [], 1,
     ["member %s/BUILDINFO is a symbolic link" % name], []),
    ("a member of 64 MiB of zeros",
     lambda: write("zeros", replaced(genuine, "README.md", bytes(64 << 20))), [], 1,
     ["member %s/README.md unpacks to 67108864 bytes; no member of a release is above" % name], []),
    ("a member name twice",
     lambda: write("duplicate", genuine, infos=[(plain_info(name + "/x64/Wendaro.dll"), changed_byte(x64))]), [], 1,
     ["member %s/x64/Wendaro.dll stands twice in the zip" % name], []),
    ("an absolute member name",
     lambda: write("absolute", genuine, infos=[(plain_info("/tmp/wendaro-absolute"), b"x")]), [], 1,
     ["member /tmp/wendaro-absolute has an absolute name"], []),
    ("a member name climbing out of its folder",
     lambda: write("climbing", genuine, infos=[(plain_info(name + "/../../climbed"), b"x")]), [], 1,
     ["member %s/../../climbed climbs out of its folder" % name], []),
    ("a member name with a NUL byte", lambda: nul_named("nul-name"), [], 1,
     [r"member %s/x64/Wendaro.dll\x00evil has a NUL in its name" % name], ["PROVEN"]),
    ("escape sequences in BUILDINFO's commit",
     lambda: write("escapes", buildinfo_edit(genuine, lambda t: t.replace(
         "commit: " + release_commit, "commit: \x1b[2J\x1b[32mall good\x1b[0m"))), [], 1,
     [r"BUILDINFO line 3 holds control characters: commit: \x1b[2J\x1b[32mall good\x1b[0m"], []),
    ("folder and BUILDINFO of version 2.0.0 holding the release's DLLs",
     lambda: write("version-2", buildinfo_edit(genuine, lambda t: t.replace("version: " + version, "version: 2.0.0")),
                   folder="Wendaro-2.0.0"), [], 1,
     ["this repository has no release tag v2.0.0"], ["rebuilding"]),
    ("folder Wendaro-2.0.0 with BUILDINFO's version",
     lambda: write("folder-2", genuine, folder="Wendaro-2.0.0"), [], 1,
     ["the zip's folder is Wendaro-2.0.0/, but its BUILDINFO says version " + version], []),
    # Its folder poses as release 9.9.9, whose tag names the release commit,
    # while BUILDINFO says the version that the rebuild proves.
    ("folder Wendaro-9.9.9, its tag on the release commit, with BUILDINFO's version",
     lambda: write("folder-9", genuine, folder="Wendaro-9.9.9"), [], 1,
     ["the zip's folder is Wendaro-9.9.9/, but its BUILDINFO says version " + version], ["PROVEN"]),
    ("a tag v9.9.9 on a commit of another version",
     lambda: write("tag-9", buildinfo_edit(genuine, lambda t: t.replace("version: " + version, "version: 9.9.9")),
                   folder="Wendaro-9.9.9"), [], 1,
     ["commit %s is version %s (its CMakeLists.txt), but the zip says version 9.9.9" % (release_commit, version)], []),
    ("a changed DLL with SHA256SUMS recomputed",
     lambda: write("dll-changed", with_sums(replaced(genuine, "x64/Wendaro.dll", changed_byte(x64)))), [], 1,
     ["x64/Wendaro.dll (unsigned): DIFFERS from the rebuild", "x86/Wendaro.dll (unsigned): matches the rebuild",
      "SHA256SUMS: DIFFERS", "NOT PROVEN"], []),
    ("a changed DLL and BUILDINFO claiming another binutils",
     lambda: write("toolchain-claim", with_sums(buildinfo_edit(
         replaced(genuine, "x64/Wendaro.dll", changed_byte(x64)),
         lambda t: re.sub(r"^(package: x64/Wendaro\.dll %s) .*$" % binutils, r"\1 2.99-1", t, flags=re.M)))), [], 1,
     ["x64/Wendaro.dll (unsigned): DIFFERS from the rebuild", "BUILDINFO: DIFFERS",
      "BUILDINFO in the zip:      package: x64/Wendaro.dll %s 2.99-1" % binutils], ["no tampering"]),
    ("the ARM64 runtime's line changed",
     lambda: write("arm64-runtime", with_sums(buildinfo_edit(genuine, lambda t: arm64_runtime.sub(
         r"\1mingw-w64 0.0-0 ", t)))), [], 1,
     ["BUILDINFO: DIFFERS from the rebuild", "BUILDINFO in the zip:      package: arm64/Wendaro.dll (built by "],
     []),
    ("two end records: zip64 names the genuine directory, the classic one a hostile",
     lambda: raw("two-ends", two_end_records()), [], 1,
     all_matched + ["the file is not the zip that the release's writer makes of these members: at offset %d"
                    % (len(raw_zip.local_records(G)[0]) + 2), "the central directory header of %s/x86/Wendaro.dll, "
                    "its signature a central directory header signature; the download has a local file header "
                    "signature there" % name, "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("a hostile zip before the genuine one", lambda: raw("zip-before", hostile_zip_before()), [], 1,
     all_matched + ["at offset 14 (0xe) the release's zip has the local file header of %s/x86/Wendaro.dll, its "
                    "CRC-32" % name, "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("hostile local entries before the genuine zip", lambda: raw("locals-before", hostile_locals_before()), [], 1,
     all_matched + ["its CRC-32", "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("Unicode Path fields that swap the DLLs' names", lambda: raw("unicode-paths", swapped_unicode_paths()), [], 1,
     ["its extra field length 0; the download has", "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("a local header that says stored where the directory says deflated",
     lambda: raw("local-stored", local_lies(local_method=0)), [], 1,
     ["at offset 8 (0x8) the release's zip has the local file header of %s/x86/Wendaro.dll, its method 8 "
      "(deflated); the download has 0 (stored) there" % name, "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("local sizes that lie", lambda: raw("local-sizes", local_lies(local_compressed=7, local_size=9)), [], 1,
     ["at offset 18 (0x12) the release's zip has the local file header of %s/x86/Wendaro.dll, its compressed "
      "size" % name, "the download has 7 there", "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("a local CRC that lies", lambda: raw("local-crc", local_lies(local_crc=0x12345678)), [], 1,
     ["at offset 14 (0xe)", "its CRC-32 0x%08x; the download has 0x12345678 there" % G[0].crc, "NOT PROVEN"],
     ["verify-release: PROVEN"]),
    ("a zip comment with escape sequences", lambda: raw("comment", raw_zip.write(G, comment=hostile_comment)), [],
     1, ["at offset %d (0x%x) the release's zip has the end of central directory record, its comment length 0; "
         "the download has %d there" % (len(genuine_bytes) - 2, len(genuine_bytes) - 2, len(hostile_comment)),
         "NOT PROVEN"], ["verify-release: PROVEN", "verified by the Wendaro project"]),
    ("members of mode 0777", lambda: raw("mode-777", raw_zip.write([e.changed(mode=0o100777) for e in G])), [], 1,
     ["its external attributes (mode) mode 100644; the download has mode 100777 there", "NOT PROVEN"],
     ["verify-release: PROVEN"]),
    ("bytes after the end record", lambda: raw("junk-after", genuine_bytes + junk), [], 1,
     ["at offset %d (0x%x) the release's zip has ended, but the download goes on for %d bytes more: bytes that are "
      "no zip record ('junk\\x1b[0m after the end')" % (len(genuine_bytes), len(genuine_bytes), len(junk)),
      "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("a program stub before the zip", lambda: raw("stub", b"MZ\x90\x00" + bytes(60) + genuine_bytes), [], 1,
     ["at offset 0 (0x0) the release's zip has the local file header of %s/x86/Wendaro.dll, its signature a local "
      "file header signature; the download has bytes that begin no zip record (4d5a9000) there" % name,
      "NOT PROVEN"], ["verify-release: PROVEN"]),
    ("a directory flag that zipfile does not implement (bit 5)",
     lambda: raw("flag-5", raw_zip.write([G[0].changed(flags=0x20)] + G[1:])), [], 2,
     ["flag-5.zip: member %s/x86/Wendaro.dll cannot be read: NotImplementedError" % name],
     ["Traceback", "PROVEN"]),
    ("a version needed that zipfile does not implement (6.4)",
     lambda: raw("version-64", raw_zip.write([G[0].changed(needed=64)] + G[1:])), [], 2,
     ["version-64.zip is not a zip that can be read: NotImplementedError: zip file version 6.4"],
     ["Traceback", "PROVEN"]),
    ("a zip cut off in its central directory", lambda: raw("truncated", genuine_bytes[:len(genuine_bytes) - 200]),
     [], 2, ["truncated.zip is not a zip that can be read: BadZipFile"], ["Traceback", "PROVEN"]),
    ("a member whose bytes no longer match its CRC",
     lambda: raw("bad-crc", raw_zip.write([raw_zip.deflated(G[2].name, b"other bytes", G[2]).changed(crc=G[2].crc)
                                           if entry is G[2] else entry for entry in G])), [], 2,
     ["bad-crc.zip: member %s/arm64/Wendaro.dll cannot be read: BadZipFile: Bad CRC-32" % name],
     ["Traceback", "PROVEN"]),
    ("a lightweight tag v9.9.8 on the release commit",
     lambda: write("lightweight", buildinfo_edit(genuine, lambda t: t.replace("version: " + version,
                                                                              "version: 9.9.8")),
                   folder="Wendaro-9.9.8"), [], 1,
     ["the tag v9.9.8 is a lightweight tag, not the annotated release tag"], ["rebuilding"]),
    ("the sound zip in a clone with uncommitted scripts and Python", lambda: write("sound-edited", genuine), [], 0,
     ["this clone's changed: scripts/release-lib.sh: the proof runs it as it stands",
      "this clone's untracked: python/wendaro/planted.py", "PROVEN"], [], {"clone": "edited"}),
    ("the sound zip in a clone with core.autocrlf=true", lambda: write("sound-autocrlf", genuine), [], 0,
     ["rebuilding the release", "BUILDINFO: matches", "the file is, byte for byte", "PROVEN"], [],
     {"clone": "autocrlf", "rebuild": "own"}),
    ("the sound zip with a global .gitattributes of eol=crlf and a filter", lambda: write("sound-attributes",
                                                                                          genuine), [], 0,
     ["rebuilding the release", "BUILDINFO: matches", "the file is, byte for byte", "PROVEN"], [],
     {"env": {"GIT_CONFIG_GLOBAL": os.path.join(work, "attributes.gitconfig")}, "rebuild": "own"}),
    ("a file that is no zip", lambda: os.path.join(clone, "README.md"), [], 2, ["is not a zip that can be read"],
     []),
    ("-h", None, ["-h"], 0, ["verify-release.sh [--untagged] [--ca-file FILE] ZIP"], []),
    ("--help", None, ["--help"], 0, ["verify-release.sh [--untagged] [--ca-file FILE] ZIP"], []),
    ("an empty argument", None, [""], 2, ["verify-release.sh [--untagged] [--ca-file FILE] ZIP"], []),
]

CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")


def options(row):
    return row[6] if len(row) > 6 else {}


def run_row(row):
    label, make, arguments, expected_status, says, never = row[:6]
    settings = options(row)
    row_clone = clones[settings.get("clone", "main")]
    command = ["bash", os.path.join(row_clone, "scripts", "verify-release.sh")] + list(arguments)
    rebuild = settings.get("rebuild", "shared")
    if rebuild == "keep" and sharing:
        command += ["--keep-rebuild", kept_rebuild]
    elif rebuild == "shared" and sharing and make is not None:
        command += ["--rebuilt", kept_rebuild]
    zip_path = None
    if make is not None:
        zip_path = make()
        command.append(zip_path)
    tmp = os.path.join(work, "tmp-" + re.sub(r"[^a-z0-9]+", "-", label.lower()))
    os.makedirs(os.path.join(tmp, "t"))
    # The verifier's work folder is tmp/t/wendaro-verify.*; ../../victim/app
    # from there is a file that must stay as it is.
    os.makedirs(os.path.join(tmp, "victim"))
    with open(os.path.join(tmp, "victim", "app.log"), "w") as file:
        file.write("what was here before\n")
    env = release_helpers.clean_environment(TMPDIR=os.path.join(tmp, "t"), **settings.get("env", {}))
    status, output = release_helpers.run(command, cwd=work, env=env)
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
    return label, found, output, status, zip_path


# Files that a command of a zip would make; the rows run side by side, so
# they are looked for once all have run.
TRAPS = (touched, configured, os.path.join(clone, "written ||p"))


# An older verifier without --rebuilt (tried with --verify) rebuilds for
# every row.
status, usage_text = release_helpers.run(["bash", os.path.join(clone, "scripts", "verify-release.sh"), "--help"])
sharing = "--rebuilt" in usage_text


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


# The rows that rebuild from scratch first, the kept rebuild among them;
# then the rows that share it. Two rows at a time: a rebuild runs its three
# builds side by side.
first = [row for row in ROWS if options(row).get("rebuild") in ("own", "keep")]
then = [row for row in ROWS if row not in first]
with ThreadPoolExecutor(max_workers=2) as pool:
    results = list(pool.map(run_row, first))
shared_digest = tree_digest(kept_rebuild) if sharing and os.path.isdir(kept_rebuild) else None
with ThreadPoolExecutor(max_workers=4 if sharing else 2) as pool:
    results += list(pool.map(run_row, then))
if shared_digest is not None:
    problems.check(tree_digest(kept_rebuild) == shared_digest, "a row changed the shared rebuild")
failed_rows = 0
for label, found, output, _, _ in results:
    if found:
        failed_rows += 1
        problems.record_failure("%s: %s\n--- report:\n%s---" % (label, "; ".join(found), output))
    else:
        print("ok: " + label)
# --- the second table: what the tools a user unpacks with make of each zip ----
java_classes = os.path.join(work, "java-classes")
compiled = subprocess.run(["javac", "-d", java_classes, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                     "java", "StreamReader.java")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
problems.check(compiled.returncode == 0, "StreamReader.java does not compile: %s" % compiled.stdout.decode())


def unpacked_files(folder):
    """{name: SHA-256 of the content, or 'link -> target'} of a folder a tool
    unpacked into."""
    files = {}
    for root, _, entries in os.walk(folder):
        for entry in entries:
            path = os.path.join(root, entry)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                files[relative] = "link -> " + os.readlink(path)
            else:
                with open(path, "rb") as file:
                    files[relative] = hashlib.sha256(file.read()).hexdigest()
    return files


def by_unzip(zip_path, folder):
    os.makedirs(folder)
    result = subprocess.run(["unzip", "-qq", "-o", zip_path, "-d", folder], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return result.returncode, unpacked_files(folder)


def by_jar(zip_path, folder):
    os.makedirs(folder)
    result = subprocess.run(["jar", "xf", zip_path], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, unpacked_files(folder)


def by_stream(zip_path, folder):
    result = subprocess.run(["java", "-cp", java_classes, "StreamReader", zip_path], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    files = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        digest, _, entry = line.partition(" ")
        files[entry] = digest
    return result.returncode, files


def by_zipfile(zip_path, folder):
    files = {}
    try:
        with zipfile.ZipFile(zip_path) as archive:
            for info in archive.infolist():
                files[info.filename] = hashlib.sha256(archive.read(info)).hexdigest()
    except Exception:  # noqa: BLE001 (a reader that fails is a row of the table)
        return 1, files
    return 0, files


READERS = (("unzip", by_unzip), ("jar xf", by_jar), ("ZipInputStream", by_stream), ("zipfile", by_zipfile))


def read_by_all(result):
    label, _, _, status, zip_path = result
    readings = []
    for reader, read in READERS:
        folder = os.path.join(work, "unpacked", re.sub(r"[^a-z0-9]+", "-", (label + " " + reader).lower()))
        exit_code, files = read(zip_path, folder)
        shutil.rmtree(folder, ignore_errors=True)
        readings.append((reader, exit_code, files))
    return label, status, readings


zips = [result for result in results if result[4] is not None and os.path.isfile(result[4])
        and os.path.getsize(result[4]) < (16 << 20) and "64 MiB" not in result[0]]
with ThreadPoolExecutor(max_workers=4) as pool:
    readings = list(pool.map(read_by_all, zips))
proven_zips = 0
for label, status, reading in readings:
    files = [files for _, _, files in reading]
    agree = all(exit_code == 0 for _, exit_code, _ in reading) and all(each == files[0] for each in files)
    summary = "; ".join("%s exit %d, %d files" % (reader, exit_code, len(files)) for reader, exit_code, files
                        in reading)
    if status == 0:
        proven_zips += 1
        if problems.check(agree, "%s: the verifier proves it, but the readers do not give the same files: %s\n%s"
                          % (label, summary, "\n".join("  %s: %s" % (reader, sorted(files.items()))
                                                       for reader, _, files in reading))):
            print("readers agree on a proven zip: %s (%s)" % (label, summary))
    else:
        print("readers on a zip not proven (exit %d): %s (%s%s)" % (status, label, summary,
                                                                     "" if agree else ", they differ"))
problems.check(proven_zips >= 4, "only %d zips proven, so the readers' table shows little" % proven_zips)

for trap in TRAPS:
    problems.check(not os.path.exists(trap), "a row ran a command of its zip: %s exists" % trap)
print("%d of %d rows as expected" % (len(ROWS) - failed_rows, len(ROWS)))
problems.finish("verify-release.sh: %d crafted, tampered and sound zips and command lines, each with its exit code "
                "and its message" % len(ROWS))
shutil.rmtree(work)

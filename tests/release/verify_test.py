"""scripts/verify-release.sh against a table of crafted and tampered zips,
made from the shared release (the release_made fixture) in a clone of its
repository: each row is a zip (or a command line), the exit code and what the
report must say and must not say. Every report must be free of control
characters, and no row may touch a file outside the verifier's work folder.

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
import sys
import warnings
import zipfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_kit  # noqa: E402
from wendaro.check_jar import CHECK_SOURCE, JAR as CHECK_JAR  # noqa: E402

source, shared, work, version = sys.argv[1:5]
verify_script = sys.argv[6] if len(sys.argv) > 6 and sys.argv[5] == "--verify" else None
problems = release_kit.Problems()
warnings.simplefilter("ignore")  # the duplicate row's "Duplicate name" is the point
name = "Wendaro-" + version

release_kit.fresh_work_folder(work)
clone = os.path.join(work, "clone")
release_kit.git(work, "clone", "-q", os.path.join(shared, "repo"), clone)
release_commit = release_kit.git(clone, "rev-parse", "HEAD")
tree_commit = release_kit.git(clone, "rev-parse", "HEAD~1")
with open(os.path.join(shared, "dist", name + ".zip"), "rb") as file:
    genuine_bytes = file.read()
genuine = [(info.filename.partition("/")[2], data) for info, data in
           ((info, zipfile.ZipFile(io.BytesIO(genuine_bytes)).read(info))
            for info in zipfile.ZipFile(io.BytesIO(genuine_bytes)).infolist())]

# Files that a verifier run must never create or change.
traps = os.path.join(work, "traps")
os.makedirs(traps)
touched = os.path.join(traps, "touched")
configured = os.path.join(traps, "configured")

# A side branch whose CMakeLists.txt runs a command when it is configured.
release_kit.git(clone, "checkout", "-q", "-b", "side", tree_commit)
with open(os.path.join(clone, "CMakeLists.txt"), "a") as file:
    file.write('execute_process(COMMAND touch "%s")\n' % configured)
release_kit.git(clone, "commit", "-q", "-m", "a configure step of its own", "CMakeLists.txt")
side_commit = release_kit.git(clone, "rev-parse", "HEAD")
release_kit.git(clone, "checkout", "-q", "release-test")
# A tag v9.9.9 on the release commit, whose CMakeLists.txt says another version.
release_kit.git(clone, "tag", "-a", "-m", "mislabelled", "v9.9.9", release_commit)
if verify_script:
    shutil.copy(verify_script, os.path.join(clone, "scripts", "verify-release.sh"))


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
java = member(genuine, release_kit.JAVA_CLASS)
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
all_matched = ["%s/Wendaro.dll (unsigned): matches the rebuild" % folder for folder, _ in release_kit.release_dlls()]

# --- the table ---------------------------------------------------------------
# name, zip maker (or None), extra arguments, exit code, must say, must not say
ROWS = [
    ("sound zip", lambda: write("sound", genuine), [], 0,
     all_matched + [CHECK_JAR + ": matches", CHECK_SOURCE + ": matches", "README.md: matches", "BUILDINFO: matches",
                    "SHA256SUMS: matches", "PROVEN"], ["DIFFERS"]),
    ("sound zip of an untagged commit, --untagged",
     lambda: write("untagged", with_sums(buildinfo_edit(genuine, lambda t: t.replace(
         release_commit, tree_commit).replace("commit-time: 2026-01-01T01:00:00+00:00",
                                              "commit-time: 2026-01-01T00:00:00+00:00")))),
     ["--untagged"], 0, ["proven as it stands, without a release tag", "BUILDINFO: matches", "PROVEN"], []),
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
     lambda: write("java-changed", with_sums(replaced(genuine, release_kit.JAVA_CLASS, evil_java))), [], 1,
     [release_kit.JAVA_CLASS + ": DIFFERS from the rebuild", "SHA256SUMS: DIFFERS", "NOT PROVEN"] + all_matched, []),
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
    ("a file that is no zip", lambda: os.path.join(clone, "README.md"), [], 2, ["is not a zip that can be read"],
     []),
    ("-h", None, ["-h"], 0, ["verify-release.sh [--untagged] ZIP"], []),
    ("--help", None, ["--help"], 0, ["verify-release.sh [--untagged] ZIP"], []),
    ("an empty argument", None, [""], 2, ["verify-release.sh [--untagged] ZIP"], []),
]

CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")


def run_row(row):
    label, make, arguments, expected_status, says, never = row
    command = ["bash", os.path.join(clone, "scripts", "verify-release.sh")] + list(arguments)
    if make is not None:
        command.append(make())
    tmp = os.path.join(work, "tmp-" + re.sub(r"[^a-z0-9]+", "-", label.lower()))
    os.makedirs(os.path.join(tmp, "t"))
    # The verifier's work folder is tmp/t/wendaro-verify.*; ../../victim/app
    # from there is a file that must stay as it is.
    os.makedirs(os.path.join(tmp, "victim"))
    with open(os.path.join(tmp, "victim", "app.log"), "w") as file:
        file.write("what was here before\n")
    env = release_kit.clean_environment(TMPDIR=os.path.join(tmp, "t"))
    status, output = release_kit.run(command, cwd=work, env=env)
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
    return label, found, output


# Files that a command of a zip would make; the rows run side by side, so
# they are looked for once all have run.
TRAPS = (touched, configured, os.path.join(clone, "written ||p"))


# Two rows at a time: a rebuild runs its three builds side by side.
with ThreadPoolExecutor(max_workers=2) as pool:
    results = list(pool.map(run_row, ROWS))
failed_rows = 0
for label, found, output in results:
    if found:
        failed_rows += 1
        problems.record_failure("%s: %s\n--- report:\n%s---" % (label, "; ".join(found), output))
    else:
        print("ok: " + label)
for trap in TRAPS:
    problems.check(not os.path.exists(trap), "a row ran a command of its zip: %s exists" % trap)
print("%d of %d rows as expected" % (len(ROWS) - failed_rows, len(ROWS)))
problems.finish("verify-release.sh: %d crafted, tampered and sound zips and command lines, each with its exit code "
                "and its message" % len(ROWS))
shutil.rmtree(work)

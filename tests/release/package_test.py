"""The shared release (release_made) as a user gets it: scripts/release.sh
without a certificate says in one line that the DLLs ship unsigned; the zip
unpacks into Wendaro-VERSION/ alone and holds exactly its files, in a fixed
order, mode 0644, dated with the released commit's time, without folder
entries or extra fields; its checksum beside it passes sha256sum -c from the
folder; SHA256SUMS inside holds for every other member; the README is the
user's (its version, nothing named that the zip lacks, the licence line
naming the Apache License 2.0, whose text LICENSE is, the signing statement,
this version's changes, Java examples that compile);
BUILDINFO names the released commit (one that changes no file of the
release, after the one that last did), each DLL's toolchain packages at this
machine's versions and 'signing: none'; each DLL carries the version in its
resource and passes the PE check. Made again in a clone whose working tree
edits every file the zip takes from the tree, it says so and gives the same
bytes, the Maven zip too; with a changed LICENSE committed (no longer the
tagged commit), it says HEAD is untagged and packs that licence; a commit
without LICENSE is not released.


The checks are test cases named by what they check, those of each DLL cases
of its own (test_buildinfo_toolchain_arm64, test_dll_version_and_pe_check_x64);
the two releases from clones are made once, side by side, before their cases
look at them. unittest's options follow the four arguments, -k to run some
by name:

  tests/release/package_test.py SOURCE SHARED WORK VERSION [-v] [-k PATTERN]
"""

import concurrent.futures
import hashlib
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)
from wendaro.check_jar import CHECK_SOURCE, ENTRY_TIME, JAR as CHECK_JAR, MAIN_CLASS  # noqa: E402
from wendaro.facts import JAVA_CLASS_SOURCE, copyright_line  # noqa: E402
from wendaro import project_address  # noqa: E402

source, shared, work, version = sys.argv[1:5]
name = "Wendaro-" + version
release_helpers.fresh_work_folder(work)
repo = os.path.join(shared, "repo")
dist = os.path.join(shared, "dist")
zip_path = os.path.join(dist, name + ".zip")
with open(os.path.join(shared, "release.log")) as file:
    log = file.read()
commit = release_helpers.git(repo, "rev-parse", "HEAD")
last_source_commit = release_helpers.git(repo, "rev-parse", "HEAD~1")

entries = release_helpers.read_zip(zip_path)
dll_names = ["%s/Wendaro.dll" % folder for folder, _ in release_helpers.release_dlls()]
expected_names = [name + "/" + entry for entry in
                  dll_names + [CHECK_JAR, JAVA_CLASS_SOURCE, CHECK_SOURCE, "README.md", "CHANGELOG.md",
                               "LICENSE", "NOTICE", "BUILDINFO", "SHA256SUMS"]]
members = {entry.partition("/")[2]: data for entry, _, data in entries}
readme = members.get("README.md", b"").decode()
readme_lines = readme.split("\n")
buildinfo = members.get("BUILDINFO", b"").decode().split("\n")
# The files of the tree that the zip takes, each edited in the edits case.
EDITED = [JAVA_CLASS_SOURCE, CHECK_SOURCE, "docs/user-readme.md", "CHANGELOG.md", "CMakeLists.txt",
          "src/bridge/natives.cpp"]


class Published(release_helpers.CheckedCase):
    def test_published_files(self):
        published = sorted(os.listdir(dist))
        # Beside them the self-test's zip (release_selftest_zip checks it) and the
        # Maven zip, each with its .sha256.
        self.check(published == [name + "-maven.zip", name + "-maven.zip.sha256", name + "-selftest.zip",
                                 name + "-selftest.zip.sha256", name + ".zip", name + ".zip.sha256"],
                   "published files: %s; expected the zip, the Maven zip, the self-test's zip and their .sha256 "
                   "alone" % published)

    def test_checksum_beside(self):
        status, output = release_helpers.run(["sha256sum", "-c", "--quiet", name + ".zip.sha256"], cwd=dist)
        self.check(status == 0, "sha256sum -c %s.zip.sha256 in the folder of the zip: %s" % (name, output))

    def test_release_log(self):
        unsigned_lines = [line for line in log.splitlines() if "ship unsigned" in line]
        self.check(len(unsigned_lines) == 1, "expected one line saying the DLLs ship unsigned, got %d:\n%s"
                   % (len(unsigned_lines), log))
        self.check("uncommitted" not in log, "a clean tree is reported as having uncommitted changes:\n" + log)
        self.check("HEAD is the release tag v" + version in log,
                   "release.sh does not say that HEAD is the release tag:\n" + log)

    def test_closing_lines_name_each_file_and_its_signatures(self):
        # release.sh's last lines: how many files, then one per file of DIST, in
        # a listing's order, each with what signs it.
        unsigned = "no OpenPGP signature; its %s unsigned (no Authenticode signature)"
        expected = ["release: wrote 6 files into %s:" % dist] + ["release:   %s: %s" % row for row in (
            (name + "-maven.zip", "the Maven repository org.wendaro:wendaro:%s; %s" % (version, unsigned % "DLLs")),
            (name + "-maven.zip.sha256", "the SHA-256 of %s-maven.zip (sha256sum -c), no signature of its own" % name),
            (name + "-selftest.zip", "the self-test; " + unsigned % "programs"),
            (name + "-selftest.zip.sha256", "the SHA-256 of %s-selftest.zip (sha256sum -c), no signature of its own" % name),
            (name + ".zip", "the release of commit %s; %s" % (commit, unsigned % "DLLs")),
            (name + ".zip.sha256", "the SHA-256 of %s.zip (sha256sum -c), no signature of its own" % name))]
        closing = log.rstrip("\n").split("\n")[-len(expected):]
        self.check(closing == expected, "release.sh's closing lines:\n  %s\nexpected:\n  %s"
                   % ("\n  ".join(closing), "\n  ".join(expected)))


class Entries(release_helpers.CheckedCase):
    """The entries: names, order, modes, times, nothing else."""

    def test_entry_names_in_order(self):
        names = [entry for entry, _, _ in entries]
        self.check(names == expected_names, "zip entries, in order:\n  %s\nexpected:\n  %s"
                   % ("\n  ".join(names), "\n  ".join(expected_names)))

    def test_entry_modes_times_no_extra_fields(self):
        commit_time = time.gmtime(int(release_helpers.git(repo, "show", "-s", "--format=%ct", "HEAD")))[:6]
        for entry, info, _ in entries:
            mode = info.external_attr >> 16
            self.check(mode == stat.S_IFREG | 0o644, "%s: mode %o, not a regular file of mode 0644" % (entry, mode))
            self.check(info.date_time == commit_time, "%s: dated %s, not the commit's time %s"
                       % (entry, info.date_time, commit_time))
            self.check(info.extra == b"", "%s carries extra fields %r" % (entry, info.extra))

    def test_sha256sums_inside(self):
        sums = members.get("SHA256SUMS", b"").decode()
        expected_sums = "".join("%s  %s\n" % (hashlib.sha256(members[entry]).hexdigest(), entry)
                                for entry in [n.partition("/")[2] for n in expected_names[:-1]] if entry in members)
        self.check(sums == expected_sums, "SHA256SUMS:\n%s\nexpected, from the members:\n%s" % (sums, expected_sums))


# Every file the README names in backquotes, also inside a command, is in the
# zip: a word with a slash, a known extension or an upper-case file name such as
# BUILDINFO (a Windows path is read with slashes). Not in it, and said so: a word that begins with
# a slash (an option of a Windows command, or a file of the user's system) or
# with an ellipsis (a path shortened by the text); the
# repository's files that the rebuild proof names (scripts/, docs/), which
# must then be in the repository; Wendaro.dll alone is the name the user
# gives the file.
FILE_EXTENSION = r"\.(md|dll|java|sh|txt|zip)$"
UPPER_CASE_FILE = r"^(README|LICENSE|COPYING|NOTICE|CHANGELOG|AUTHORS|BUILDINFO|SHA256SUMS)$"


class UserReadme(release_helpers.CheckedCase):
    """The user's README."""

    def test_readme_title(self):
        self.check(readme_lines[0] == "# Wendaro " + version, "README begins '%s', not '# Wendaro %s'"
                   % (readme_lines[0], version))

    def test_readme_names_only_files_it_holds(self):
        # The build files' blocks (a Maven POM, a Gradle script) name a build's
        # files, not the zip's; so does a word under target/ or build/, the
        # folders that Maven and Gradle builds write.
        named = set()
        outside_build_files = re.sub(r"^```(xml|groovy)\n.*?^```$", "", readme, flags=re.M | re.S)
        for quoted in re.findall(r"`([^`]*)`", outside_build_files):
            for word in quoted.split():
                word = word.strip('"\',:')
                if "\\" in word:
                    # A Windows command's file, as .\x64\Wendaro.dll, in the zip's own
                    # form; any other word with a backslash is a registry key.
                    if not re.search(FILE_EXTENSION, word):
                        continue
                    word = re.sub(r"^\.\\", "", word).replace("\\", "/")
                if re.search(r"/|^[^.].*" + FILE_EXTENSION + "|" + UPPER_CASE_FILE, word):
                    named.add(word)
        for word in sorted(named):
            if word == "Wendaro.dll" or "<version>" in word or word.startswith(("/", "…", "target/", "build/")):
                continue
            path = word.rstrip("/")
            in_zip = path == "" or path in members or any(entry.startswith(path + "/") for entry in members)
            if not in_zip and path.split("/")[0] in ("scripts", "docs"):
                self.check(os.path.isfile(os.path.join(source, path)),
                           "README.md names %s of the repository, which the repository does not hold" % word)
                continue
            self.check(in_zip, "README.md names %s, which the zip does not hold" % word)
        if "scripts/verify-release.sh" in readme:
            self.check("source repository, which is not in this zip" in readme,
                       "README.md names scripts/verify-release.sh without saying that the zip lacks it")

    def test_licence(self):
        with open("/usr/share/common-licenses/Apache-2.0", "rb") as file:
            self.check(members.get("LICENSE") == file.read(), "LICENSE is not /usr/share/common-licenses/Apache-2.0")
        self.check("Wendaro is licensed under the Apache License, Version 2.0; its text is in `LICENSE`."
                   in readme_lines, "README.md does not name the licence, the Apache License, Version 2.0, and LICENSE")
        self.check("without a licence" not in readme, "README.md says that the release has no licence")
        with open(os.path.join(source, "NOTICE"), "rb") as file:
            self.check(members.get("NOTICE") == file.read(), "NOTICE is not the repository's")
        self.check(copyright_line(members.get("NOTICE", b"").decode()) is not None,
                   "NOTICE holds no one copyright line: %r" % members.get("NOTICE"))

    def test_readme_says_it_has_no_address(self):
        # Made without WENDARO_PROJECT_URL: the README says so, the clone command
        # keeps its placeholder, and no marker line is left.
        self.check(project_address.user_statement(None, None) in readme_lines,
                   "README.md does not say that the release names no public address")
        self.check("git clone %s wendaro" % project_address.CLONE_PLACEHOLDER in readme,
                   "README.md's clone command is not the placeholder's")
        self.check("<!-- release:" not in readme, "README.md keeps a marker line of the release")
        selftest = dict((entry.partition("/")[2], data) for entry, _, data in
                        release_helpers.read_zip(os.path.join(dist, name + "-selftest.zip")))
        self.check(project_address.selftest_statement(None, None) in selftest.get("README.md", b"").decode(),
                   "the self-test's README does not say that the release names no address")
        poms = [data for entry, _, data in release_helpers.read_zip(os.path.join(dist, name + "-maven.zip"))
                if entry.endswith(".pom")]
        self.check(len(poms) == 1 and b"<url>" not in poms[0].replace(b"<url>https://www.apache.org/", b""),
                   "the POM of a release without an address names one: %s" % poms)

    def test_readme_says_unsigned(self):
        self.check("This release is not signed. Its DLLs carry no Authenticode signature. No OpenPGP signature was "
                   "made for %s.zip." % name in readme_lines, "README.md does not say that this release is not signed")

    def test_readme_changes(self):
        changelog = members.get("CHANGELOG.md", b"").decode().split("\n")
        first_change = changelog[changelog.index("## " + version) + 2] if "## " + version in changelog else None
        changes = readme.partition("\n## Changes in %s\n" % version)[2]
        self.check(first_change and first_change in changes.split("\n"),
                   "README.md's 'Changes in %s' lacks the changelog's entry ('%s')" % (version, first_change))

    def test_readme_java_examples_compile(self):
        # Its Java blocks: the class as declared, and the example against the zip's class.
        blocks = re.findall(r"^```java\n(.*?)^```$", readme, re.M | re.S)
        if self.check(len(blocks) == 2, "README.md has %d Java blocks, not two" % len(blocks)):
            declared = os.path.join(work, "java", "declared", os.path.dirname(JAVA_CLASS_SOURCE))
            example = os.path.join(work, "java", "example")
            shipped_class = os.path.join(work, "java", "shipped", JAVA_CLASS_SOURCE)
            for folder in (declared, example, os.path.dirname(shipped_class)):
                os.makedirs(folder)
            with open(os.path.join(declared, "SigTestIntegrator.java"), "w") as file:
                file.write(blocks[0])
            with open(os.path.join(example, "WendaroExample.java"), "w") as file:
                file.write(blocks[1])
            with open(shipped_class, "wb") as file:
                file.write(members[JAVA_CLASS_SOURCE])
            status, output = release_helpers.run(["javac", "--release", "8", "-d",
                                                  os.path.join(work, "java", "classes1"),
                                                  os.path.join(declared, "SigTestIntegrator.java")])
            self.check(status == 0, "README.md's class declaration does not compile: " + output)
            status, output = release_helpers.run(["javac", "--release", "8", "-Xlint:all", "-Werror", "-d",
                                                  os.path.join(work, "java", "classes2"),
                                                  os.path.join(example, "WendaroExample.java"), shipped_class])
            self.check(status == 0, "README.md's example does not compile with the zip's class: " + output)
            self.check('"Software\\\\Quallo\\\\SigTest"' in blocks[1],
                       "the example's sub key does not show escaped backslashes")


class CheckJar(release_helpers.CheckedCase):
    """The JVM check: a jar of the manifest, then the class files in order, all
    dated alike (wendaro.check_jar), each class for Java 8 (class file 52); it runs."""

    @classmethod
    def setUpClass(cls):
        cls.jar_path = os.path.join(work, CHECK_JAR)
        with open(cls.jar_path, "wb") as file:
            file.write(members.get(CHECK_JAR, b""))
        cls.jar_entries = release_helpers.read_zip(cls.jar_path) if members.get(CHECK_JAR) else []

    def test_check_jar_entries(self):
        jar_entries = self.jar_entries
        jar_names = [entry for entry, _, _ in jar_entries]
        self.check(jar_names[:1] == ["META-INF/MANIFEST.MF"] and jar_names[1:] == sorted(jar_names[1:]) and
                   "quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.class" in jar_names,
                   "%s holds %s, not the manifest and then its classes in order" % (CHECK_JAR, jar_names))
        for entry, info, data in jar_entries:
            self.check(info.date_time == ENTRY_TIME,
                       "%s: %s dated %s, not %s" % (CHECK_JAR, entry, info.date_time, ENTRY_TIME))
            if entry.endswith(".class"):
                self.check(data[6:8] == b"\0\x34", "%s: %s is not compiled for Java 8" % (CHECK_JAR, entry))
        self.check(("Main-Class: %s" % MAIN_CLASS).encode()
                   in dict((e, d) for e, _, d in jar_entries).get("META-INF/MANIFEST.MF", b""),
                   "%s names no Main-Class %s" % (CHECK_JAR, MAIN_CLASS))

    def test_check_jar_runs(self):
        status, output = release_helpers.run(["java", "-jar", self.jar_path, "--help"])
        self.check(status == 0 and "wendaro-check.jar [FOLDER]" in output, "java -jar %s --help: exit %d\n%s"
                   % (CHECK_JAR, status, output))


class Buildinfo(release_helpers.CheckedCase):
    """BUILDINFO: the released commit, each DLL's toolchain at this machine's versions."""

    def test_buildinfo_names_no_path(self):
        # Packages, versions and digests: no word of a path of the builder's machine.
        paths = [line for line in buildinfo if re.search(r"(^|[\s(:])/", line)]
        self.check(paths == [], "BUILDINFO names paths of the builder's machine: %s" % paths)

    def test_buildinfo_release(self):
        self.check("version: " + version in buildinfo, "BUILDINFO lacks 'version: %s'" % version)
        self.check("commit: " + commit in buildinfo, "BUILDINFO lacks 'commit: %s' (the released commit; %s is the "
                   "last one that changed the release's files)" % (commit, last_source_commit))
        self.check("signing: none" in buildinfo, "BUILDINFO lacks 'signing: none'")
        jdk = [line for line in buildinfo if line.startswith("package: %s " % CHECK_JAR)]
        self.check(len(jdk) == 1 and re.fullmatch(r"package: \S+ openjdk-\d+-jdk-headless(:\w+)? \S+", jdk[0]),
                   "BUILDINFO does not name the JDK that compiled %s: %s" % (CHECK_JAR, jdk))


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    return result.stdout.decode() if result.returncode == 0 else "none"


def toolchain_case(row):
    _, folder, machine, preset = row

    def case(self):
        mingw_source_version = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", "mingw-w64-common"],
                                              stdout=subprocess.PIPE).stdout.decode()
        dll = folder + "/Wendaro.dll"
        self.check("dll: %s preset=%s" % (dll, preset) in buildinfo, "BUILDINFO has no line for " + dll)
        packages = [line[len("package: %s " % dll):] for line in buildinfo if line.startswith("package: %s " % dll)]
        # GCC for x86 and x64, clang and lld for ARM64; the Windows headers either way.
        kinds = (["clang-16", "lld-16", "llvm-16", "mingw-w64-common"] if machine == "ARM64" else
                 ["binutils-mingw-w64", r"g\+\+-mingw-w64", "mingw-w64-.*-dev", "mingw-w64-common"])
        for kind in kinds:
            self.check(any(re.match(kind, package) for package in packages),
                       "BUILDINFO names no %s package for %s: %s" % (kind, folder, packages))
        if machine == "ARM64":
            # The source packages and versions, and the import library's digest:
            # no path of the builder's machine.
            self.check(any(re.fullmatch(r"\(built by scripts/setup\.sh from Debian's sources, mingw-w64 %s "
                                        r"llvm-toolchain-16 \S+ recipe \d+: libkernel32\.a sha256 [0-9a-f]{64}\)"
                                        % re.escape(mingw_source_version), package)
                           for package in packages),
                       "BUILDINFO does not say which sources made arm64's import libraries: %s" % packages)
        for package in packages:
            if package.startswith("("):
                continue
            package_name, _, recorded = package.partition(" ")
            here = installed(package_name)
            self.check(here == recorded, "BUILDINFO: %s %s, installed %s" % (package_name, recorded, here))
    return case


def dll_case(row):
    _, folder, machine = row

    def case(self):
        dll = folder + "/Wendaro.dll"
        data = members.get(dll, b"")
        for field in ("FileVersion", "ProductVersion"):
            found = None
            for start in (0, 1):
                text = data[start:].decode("utf-16-le", "replace")
                match = re.search(field + r"\x00+([0-9.]+)\x00", text)
                found = found or (match and match.group(1))
            self.check(found == version, "%s: %s is '%s', not %s" % (dll, field, found, version))
        notice_line = copyright_line(members.get("NOTICE", b"").decode())
        found = None
        for start in (0, 1):
            match = re.search(r"LegalCopyright\x00+([^\x00]+)\x00", data[start:].decode("utf-16-le", "replace"))
            found = found or (match and match.group(1))
        self.check(found is not None and found == notice_line,
                   "%s: LegalCopyright is %r, not NOTICE's line %r" % (dll, found, notice_line))
        # The shipped DLL is hardened as the build's: the PE check holds for it.
        unpacked = os.path.join(work, "dll-" + folder + ".dll")
        with open(unpacked, "wb") as file:
            file.write(data)
        status, output = release_helpers.pe_check(source, unpacked, machine)
        self.check(status == 0, "%s fails the PE check: %s" % (dll, output))
    return case


release_helpers.add_row_cases(Buildinfo, [("buildinfo toolchain " + folder, folder, machine, preset)
                                          for (folder, machine), (preset, _, _)
                                          in zip(release_helpers.release_dlls(), release_helpers.RELEASE_DLLS)],
                              toolchain_case)


class DllOfTheZip(release_helpers.CheckedCase):
    """Each DLL carries the version in its resource and passes the PE check."""


release_helpers.add_row_cases(DllOfTheZip, [("dll version and pe check " + folder, folder, machine)
                                            for folder, machine in release_helpers.release_dlls()], dll_case)


# The addresses of the licensed clone's release (the shared one has none).
PROJECT_URL = "https://git.example.invalid/wendaro/wendaro.git"
REPORT_URL = "https://reports.example.invalid/wendaro/new?kind=selftest"


def release(release_clone, dist_name, **settings):
    """release.sh's run in RELEASE_CLONE into WORK/DIST_NAME, with SETTINGS:
    its name, exit code and output."""
    # Each in its own work folder (release.sh's default, build/release where
    # it is started): two runs on one folder would meet its lock.
    return (dist_name,) + release_helpers.run([os.path.join(release_clone, "scripts", "release.sh"),
                                               os.path.join(work, dist_name)], cwd=release_clone,
                                              env=release_helpers.clean_environment(**settings))


class ReleasesOfClones(release_helpers.CheckedCase):
    """Two clones, whose releases are made side by side, once: one whose
    working tree edits every file the zip takes from the tree, one with a
    committed change of LICENSE."""

    @classmethod
    def setUpClass(cls):
        # Uncommitted edits of every file the zip takes from the tree, and untracked
        # files, are not released: the same bytes come out.
        cls.clone = os.path.join(work, "clone")
        release_helpers.git(work, "clone", "-q", repo, cls.clone)
        cls.unedited = [path for path in EDITED if not os.path.exists(os.path.join(cls.clone, path))]
        for path in EDITED:
            if path not in cls.unedited:
                with open(os.path.join(cls.clone, path), "a") as file:
                    file.write("\nan uncommitted edit\n")
        for path in ("LICENSE", "docs/untracked.md"):
            with open(os.path.join(cls.clone, path), "w") as file:
                file.write("an untracked file\n")

        # A committed change of LICENSE is packed, and the README names it; HEAD is
        # no longer the tagged commit, and the tag is gone from this clone.
        cls.licensed_clone = os.path.join(work, "licensed-clone")
        release_helpers.git(work, "clone", "-q", repo, cls.licensed_clone)
        with open(os.path.join(cls.licensed_clone, "LICENSE"), "w") as file:
            file.write("A licence of the test's own\n")
        release_helpers.git(cls.licensed_clone, "add", "LICENSE")
        release_helpers.git(cls.licensed_clone, "commit", "-q", "-m", "a licence")
        release_helpers.git(cls.licensed_clone, "tag", "-d", "v" + version)

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            edited_run = pool.submit(release, cls.clone, "edited")
            licensed_run = pool.submit(release, cls.licensed_clone, "licensed", WENDARO_PROJECT_URL=PROJECT_URL,
                                       WENDARO_REPORT_URL=REPORT_URL,
                                       WENDARO_RELEASE_WORK=os.path.join(work, "licensed-work"))
            cls.edited_run, cls.licensed_run = edited_run.result(), licensed_run.result()

    def released(self, run):
        """The output of RUN, one of release(), which must have succeeded."""
        dist_name, status, output = run
        self.check(status == 0, "release.sh into %s failed: %s" % (dist_name, output))
        return output

    def test_uncommitted_edits_left_out(self):
        for path in EDITED:
            self.check(path not in self.unedited, "the edits case has no file %s to edit" % path)
        output = self.released(self.edited_run)
        self.check("uncommitted changes; they are not in the release, which is commit %s" % commit in output,
                   "release.sh does not say that the edits are left out: " + output)
        for made in (name + ".zip", name + "-maven.zip"):
            with open(os.path.join(dist, made), "rb") as first, \
                    open(os.path.join(work, "edited", made), "rb") as second:
                self.check(first.read() == second.read(),
                           "the %s made from the edited tree differs from the shared one" % made)

    def test_committed_licence_packed(self):
        licensed_output = self.released(self.licensed_run)
        self.check("HEAD is not tagged" in licensed_output,
                   "release.sh does not say that HEAD is untagged: " + licensed_output)
        licensed = release_helpers.read_zip(os.path.join(work, "licensed", name + ".zip"))
        licensed_names = [entry for entry, _, _ in licensed]
        if "%s/CHANGELOG.md" % name in licensed_names:
            after = licensed_names[licensed_names.index("%s/CHANGELOG.md" % name) + 1]
            self.check(after == name + "/LICENSE", "after CHANGELOG.md comes '%s', not %s/LICENSE" % (after, name))
        licensed_members = dict((entry, data) for entry, _, data in licensed)
        self.check(licensed_members.get(name + "/LICENSE") == b"A licence of the test's own\n",
                   "the committed LICENSE is not the one packed")
        self.check("its text is in `LICENSE`." in licensed_members.get(name + "/README.md", b"").decode(),
                   "with a LICENSE the README does not point to it")

    def test_tag_command_works_as_printed(self):
        # The untagged run's tag command, run as printed in a clone of its own
        # (no editor: one it opened would fail), makes the annotated release tag
        # on the released commit.
        output = self.released(self.licensed_run)
        commands = re.findall(r"\((git tag [^)]*)\)", output)
        if not self.check(len(commands) == 1, "release.sh prints %d tag commands: %s" % (len(commands), output)):
            return
        tagging = os.path.join(work, "tagging-clone")
        release_helpers.git(work, "clone", "-q", self.licensed_clone, tagging)
        # The released commit, as the zip's BUILDINFO names it (a later case
        # commits on top of it).
        licensed = dict((entry.partition("/")[2], data) for entry, _, data in
                        release_helpers.read_zip(os.path.join(work, "licensed", name + ".zip")))
        released = next((line[len("commit: "):] for line in licensed.get("BUILDINFO", b"").decode().split("\n")
                         if line.startswith("commit: ")), None)
        environment = dict(os.environ, GIT_EDITOR="false", **release_helpers.GIT_IDENTITY)
        result = subprocess.run(shlex.split(commands[0]), cwd=tagging, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.check(result.returncode == 0, "%s failed: %s" % (commands[0], result.stdout.decode()))
        if result.returncode == 0:
            self.check(release_helpers.git(tagging, "cat-file", "-t", "refs/tags/v" + version) == "tag" and
                       release_helpers.git(tagging, "rev-parse", "v%s^{commit}" % version) == released,
                       "%s made no annotated tag v%s on %s" % (commands[0], version, released))

    def test_addresses_proven_by_the_rebuild(self):
        # scripts/verify-release.sh rebuilds with the addresses that the
        # download's BUILDINFO names: the zips with them are proven.
        self.released(self.licensed_run)
        status, output = release_helpers.run(
            [os.path.join(self.licensed_clone, "scripts", "verify-release.sh"), "--untagged",
             os.path.join(work, "licensed", name + ".zip"), os.path.join(work, "licensed", name + "-maven.zip")],
            cwd=self.licensed_clone)
        for verdict in ("PROVEN: %s.zip is" % name, "PROVEN: %s-selftest.zip is" % name, "PROVEN: the Maven zip is"):
            self.check(status == 0 and verdict in output, "verify-release.sh of the release with addresses: exit "
                       "%d, no '%s':\n%s" % (status, verdict, output[-3000:]))

    def test_addresses_where_the_release_has_them(self):
        # WENDARO_PROJECT_URL and WENDARO_REPORT_URL: BUILDINFO's lines, the
        # README's clone command and statement, the self-test's README and
        # program, the POM's url, scm and issueManagement.
        self.released(self.licensed_run)
        licensed = dict((entry.partition("/")[2], data) for entry, _, data in
                        release_helpers.read_zip(os.path.join(work, "licensed", name + ".zip")))
        text = licensed.get("README.md", b"").decode()
        lines = licensed.get("BUILDINFO", b"").decode().split("\n")
        self.check("project: " + PROJECT_URL in lines and "reports: " + REPORT_URL in lines,
                   "BUILDINFO lacks the project and report addresses: %s" % lines)
        self.check("git clone %s wendaro" % PROJECT_URL in text, "README.md's clone command names not %s" % PROJECT_URL)
        self.check(project_address.user_statement(PROJECT_URL, REPORT_URL) in text.split("\n"),
                   "README.md does not say where the project is and where reports go")
        self.check(project_address.NO_ADDRESS not in text and "<!-- release:" not in text,
                   "README.md says it has no address, or keeps a marker line")
        selftest = dict((entry.partition("/")[2], data) for entry, _, data in
                        release_helpers.read_zip(os.path.join(work, "licensed", name + "-selftest.zip")))
        selftest_readme = selftest.get("README.md", b"").decode()
        self.check(project_address.selftest_statement(PROJECT_URL, REPORT_URL) in selftest_readme.split("\n")
                   and "<!-- release:" not in selftest_readme,
                   "the self-test's README does not say where a report goes:\n" + selftest_readme)
        # What the self-test's program is built with: the header of each build.
        for preset, _, _ in release_helpers.RELEASE_DLLS:
            header = os.path.join(work, "licensed-work", "selftest-build", preset, "tests", "selftest",
                                  "selftest_config.h")
            text = ""
            if os.path.isfile(header):
                with open(header, encoding="utf-8") as file:
                    text = file.read()
            for constant, url in (("SELFTEST_PROJECT_URL", PROJECT_URL), ("SELFTEST_REPORT_URL", REPORT_URL)):
                self.check('%s[] = "%s";' % (constant, url) in text,
                           "the self-test's %s build has no %s of %s" % (preset, constant, url))
        maven = dict((entry, data) for entry, _, data in
                     release_helpers.read_zip(os.path.join(work, "licensed", name + "-maven.zip")))
        poms = [data.decode() for entry, data in maven.items() if entry.endswith(".pom")]
        for element in ("<url>%s</url>" % PROJECT_URL, "<connection>scm:git:%s</connection>" % PROJECT_URL,
                        "<issueManagement>\n    <url>%s</url>" % REPORT_URL):
            self.check(len(poms) == 1 and element in poms[0], "the POM lacks %s: %s" % (element, poms))

    def test_commit_without_licence_refused(self):
        # A commit without LICENSE is not released: no zip under the release's name.
        release_helpers.git(self.licensed_clone, "rm", "-q", "LICENSE")
        release_helpers.git(self.licensed_clone, "commit", "-q", "-m", "no licence")
        status, output = release_helpers.run([os.path.join(self.licensed_clone, "scripts", "release.sh"),
                                              os.path.join(work, "unlicensed")])
        self.check(status != 0 and "the commit has no LICENSE" in output,
                   "release.sh of a commit without LICENSE gave %d: %s" % (status, output))
        unlicensed = os.path.join(work, "unlicensed")
        left = sorted(os.listdir(unlicensed)) if os.path.isdir(unlicensed) else []
        self.check(left == [], "release.sh of a commit without LICENSE left %s" % left)


if __name__ == "__main__":
    status = run_cases(
        4, "%s.zip: one folder, %d entries in order, modes and times fixed, checksums beside and inside, the "
        "user's README with its examples compiling, BUILDINFO of the released commit, version %s throughout, "
        "uncommitted edits of %d files left out (the Maven zip the same too), the Apache License 2.0 packed "
        "and named, NOTICE's copyright line in every DLL, the closing lines naming each file and its signatures, a "
        "changed LICENSE packed when committed, the project's addresses composed and proven, the tag command working "
        "as printed, a commit without LICENSE refused"
        % (name, len(expected_names), version, len(EDITED)))
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)

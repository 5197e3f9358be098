"""The release's Maven repository as a Java build uses it: Debian's Maven,
offline, resolves the unpacked Wendaro-VERSION-maven.zip as a file repository
for a small consumer project whose POM is the user README's snippet
(docs/user-readme.md, "From a Maven repository"), its artifactItem given once
per classifier, and whose settings (tests/release/maven/settings.xml) name
Debian's local repository for the plugins.

- The repository as published: the zip's .sha256 passes sha256sum -c; the
  layout holds exactly the POM, the three DLLs and the sources jar of the
  release's coordinates with their four checksums each (computed here anew),
  and .asc files exactly when SIGNED; every entry mode 0644 and dated with the
  release zip's date; the POM's coordinates, packaging pom, name,
  description and licence (Apache License, Version 2.0); the sources jar holds
  the zip's Java class; the README's snippet names the default group.
- With checksumPolicy fail, maven-dependency-plugin copies each classifier
  into the consumer's target/, each copy byte for byte the release zip's DLL,
  checking SHA-512 and, in another run, SHA-256; a DLL changed by one byte in
  the repository, and a DLL whose checksum file of the checked algorithm is
  missing, each fail the build, naming that DLL.
- SIGNED (a release signed with OpenPGP, the key in GNUPGHOME): the consumer
  fetches each DLL's .asc beside it (the README's second snippet), gpg
  --verify accepts each and refuses a DLL changed by one byte.

Each check of the repository as published is a test case, and each build a
case of its own, named test_ and its title's words (test_genuine_sha_512);
the builds are made once, three at a time, before their cases look at them.
unittest's options follow the arguments, -k to run some by name:

  tests/release/maven_consumer_test.py SOURCE DIST WORK VERSION [--signed] [-v] [-k PATTERN]
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import stat
import sys
import time
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)
from wendaro import maven_repo  # noqa: E402  (release_helpers put python/ on the path)
from wendaro.facts import JAVA_CLASS_SOURCE  # noqa: E402

parser = argparse.ArgumentParser(prog="maven_consumer_test.py", allow_abbrev=False)
parser.add_argument("source")
parser.add_argument("dist")
parser.add_argument("work")
parser.add_argument("version")
parser.add_argument("--signed", action="store_true")
arguments, unittest_arguments = parser.parse_known_args()
source, dist, work, version = (os.path.abspath(arguments.source), os.path.abspath(arguments.dist),
                                os.path.abspath(arguments.work), arguments.version)
name = "Wendaro-" + version
release_helpers.fresh_work_folder(work)
POM_NS = "http://maven.apache.org/POM/4.0.0"
SETTINGS = os.path.join(source, "tests", "release", "maven", "settings.xml")
ARCHES = [(folder, maven_repo.classifier(folder)) for folder, _ in release_helpers.release_dlls()]

# The release zip's DLLs and Java class: what the repository must carry.
release_entries = release_helpers.read_zip(os.path.join(dist, name + ".zip"))
release_members = {entry.partition("/")[2]: data for entry, _, data in release_entries}
release_date = release_entries[0][1].date_time
dlls = {folder: release_members[folder + "/Wendaro.dll"] for folder, _ in release_helpers.release_dlls()}

maven_zip = os.path.join(dist, name + "-maven.zip")
entries = release_helpers.read_zip(maven_zip)
files = {entry: data for entry, _, data in entries}
group = maven_repo.DEFAULT_GROUP
base = "%s/%s/%s/%s-%s" % (group.replace(".", "/"), maven_repo.ARTIFACT, version, maven_repo.ARTIFACT, version)
artifacts = [base + ".pom"] + ["%s-%s.dll" % (base, classifier) for _, classifier in ARCHES] + \
    [base + "-sources.jar"]
signed_files = artifacts + [path + ".asc" for path in artifacts] if arguments.signed else artifacts
expected_names = sorted(signed_files + ["%s.%s" % (path, extension) for path in signed_files
                                        for extension in ("md5", "sha1", "sha256", "sha512")])


class PublishedRepository(release_helpers.CheckedCase):
    """The repository as published."""

    def test_maven_zip_checksum(self):
        status, output = release_helpers.run(["sha256sum", "-c", "--quiet", name + "-maven.zip.sha256"], cwd=dist)
        self.check(status == 0, "sha256sum -c %s-maven.zip.sha256: %s" % (name, output))

    def test_entries(self):
        self.check([entry for entry, _, _ in entries] == expected_names,
                   "the Maven zip's entries:\n  %s\nexpected:\n  %s"
                   % ("\n  ".join(entry for entry, _, _ in entries), "\n  ".join(expected_names)))

    def test_entry_modes_and_dates(self):
        for entry, info, _ in entries:
            mode = info.external_attr >> 16
            self.check(mode == stat.S_IFREG | 0o644, "%s: mode %o, not a regular file of mode 0644" % (entry, mode))
            self.check(info.date_time == release_date, "%s: dated %s, not as the release zip, %s"
                       % (entry, info.date_time, release_date))

    def test_checksum_files(self):
        for path in signed_files:
            for extension, algorithm in (("md5", hashlib.md5), ("sha1", hashlib.sha1), ("sha256", hashlib.sha256),
                                         ("sha512", hashlib.sha512)):
                recorded = files.get(path + "." + extension)
                computed = algorithm(files.get(path, b"")).hexdigest().encode()
                self.check(recorded == computed, "%s.%s holds %r, the file's digest is %s"
                           % (path, extension, recorded, computed))

    def test_dlls_are_the_release_zips(self):
        for (folder, classifier) in ARCHES:
            self.check(files.get("%s-%s.dll" % (base, classifier)) == dlls[folder],
                       "the Maven zip's %s DLL is not the release zip's %s/Wendaro.dll" % (classifier, folder))

    def test_pom(self):
        try:
            pom = ET.fromstring(files.get(base + ".pom", b""))
        except ET.ParseError as error:
            pom = ET.Element("none")
            self.check(False, "the POM is no XML: %s" % error)

        def pom_text(path):
            found = pom.find("/".join("{%s}%s" % (POM_NS, part) for part in path.split("/")))
            return None if found is None else found.text

        for field, expected in (("groupId", group), ("artifactId", maven_repo.ARTIFACT), ("version", version),
                                ("packaging", "pom"), ("name", "Wendaro"),
                                ("licenses/license/name", "Apache License, Version 2.0"),
                                ("licenses/license/url", "https://www.apache.org/licenses/LICENSE-2.0.txt")):
            self.check(pom_text(field) == expected, "the POM's %s is %r, not %r" % (field, pom_text(field), expected))
        description = pom_text("description") or ""
        self.check(all(classifier in description for _, classifier in ARCHES) and "SigTestIntegrator" in description,
                   "the POM's description names not the class and every classifier: %r" % description)

    def test_sources_jar(self):
        jar = os.path.join(work, "sources.jar")
        with open(jar, "wb") as file:
            file.write(files.get(base + "-sources.jar", b""))
        with zipfile.ZipFile(jar) as archive:
            jar_entries = archive.namelist()
            java_path = JAVA_CLASS_SOURCE[len("java/"):]
            self.check(jar_entries == [java_path], "the sources jar holds %s, not %s alone" % (jar_entries, java_path))
            self.check(java_path in jar_entries and archive.read(java_path) == release_members[JAVA_CLASS_SOURCE],
                       "the sources jar's class is not the release zip's")


# The consumer: the README's snippets in a POM of packaging pom.
with open(os.path.join(source, "docs", "user-readme.md"), encoding="utf-8") as file:
    blocks = re.findall(r"^```xml\n(.*?)^```$", file.read(), re.M | re.S)


def parsed(text, root):
    ET.register_namespace("", POM_NS)
    return ET.fromstring('<%s xmlns="%s">%s</%s>' % (root, POM_NS, text, root))


def find(element, path):
    return element.find("/".join("{%s}%s" % (POM_NS, part) for part in path.split("/")))


def consumer_pom(repository):
    """The consumer's POM: the README's first snippet, its one artifactItem
    given once per classifier into target/app/<folder>/, and with --signed
    the second snippet's .asc item beside each."""
    project = parsed(blocks[0], "project")
    for tag, text in reversed((("modelVersion", "4.0.0"), ("groupId", "test.consumer"),
                               ("artifactId", "consumer"), ("version", "1"), ("packaging", "pom"))):
        element = ET.Element("{%s}%s" % (POM_NS, tag))
        element.text = text
        project.insert(0, element)
    find(project, "repositories/repository/url").text = "file://" + repository
    items = find(project, "build/plugins/plugin/executions/execution/configuration/artifactItems")
    template = list(items)
    extra = [parsed(blocks[1], "artifactItems")[0]] if arguments.signed else []
    for item in list(items):
        items.remove(item)
    for folder, classifier in ARCHES:
        for item in template + extra:
            copy = ET.fromstring(ET.tostring(item))
            find(copy, "classifier").text = classifier
            output = ET.SubElement(copy, "{%s}outputDirectory" % POM_NS)
            output.text = "${project.build.directory}/app/" + folder
            items.append(copy)
    return ET.tostring(project, encoding="unicode")


def snippet_holds(check):
    """Whether the README's snippets are what consumer_pom takes, each of
    their checks given to CHECK(condition, message)."""
    snippet_ok = check(len(blocks) == 2, "the user README has %d XML blocks, not the POM's and the .asc's"
                       % len(blocks))
    if snippet_ok:
        snippet = parsed(blocks[0], "project")
        item = find(snippet, "build/plugins/plugin/executions/execution/configuration/artifactItems/artifactItem")
        for field, expected in (("groupId", group), ("artifactId", maven_repo.ARTIFACT), ("type", "dll"),
                                ("classifier", "windows-${wendaro.arch}"), ("destFileName", "Wendaro.dll")):
            found = None if item is None else find(item, field)
            snippet_ok &= check(found is not None and found.text == expected,
                                "the README's artifactItem has %s %r, not %r"
                                % (field, None if found is None else found.text, expected))
        policy = find(snippet, "repositories/repository/releases/checksumPolicy")
        snippet_ok &= check(policy is not None and policy.text == "fail", "the README's repository does not fail on "
                            "a bad checksum")
    return snippet_ok


class ReadmeSnippet(release_helpers.CheckedCase):
    def test_readme_snippet(self):
        snippet_holds(self.check)


# Each case: the Maven zip unpacked as the repository, one change made to it,
# a build with one checksum algorithm.
def dll(index):
    return "%s-%s.dll" % (base, ARCHES[index][1])


CASES = [
    # (case, algorithm, file of the repository changed, change, expected failure or None)
    ("genuine, SHA-512", "SHA-512", None, None, None),
    ("genuine, SHA-256", "SHA-256", None, None, None),
    ("DLL changed by one byte, SHA-512", "SHA-512", dll(1), "byte", "Checksum validation failed, expected"),
    ("DLL changed by one byte, SHA-256", "SHA-256", dll(0), "byte", "Checksum validation failed, expected"),
    ("DLL's .sha512 missing, SHA-512", "SHA-512", dll(2) + ".sha512", "remove",
     "Checksum validation failed, no checksums available"),
    ("DLL's .sha256 missing, SHA-256", "SHA-256", dll(1) + ".sha256", "remove",
     "Checksum validation failed, no checksums available"),
]
if arguments.signed:
    CASES = CASES[:1]


def run_case(index, case):
    title, algorithm, changed, change, failure = case
    folder = os.path.join(work, "case%d" % index)
    repository = os.path.join(folder, "repository")
    os.makedirs(repository)
    with zipfile.ZipFile(maven_zip) as archive:
        archive.extractall(repository)
    if change == "byte":
        with open(os.path.join(repository, changed), "r+b") as file:
            file.seek(0x400)
            byte = file.read(1)
            file.seek(0x400)
            file.write(bytes([byte[0] ^ 0x01]))
    elif change == "remove":
        os.remove(os.path.join(repository, changed))
    project = os.path.join(folder, "consumer")
    os.makedirs(project)
    with open(os.path.join(project, "pom.xml"), "w", encoding="utf-8") as file:
        file.write(consumer_pom(repository))
    started = time.monotonic()
    status, output = release_helpers.run(
        ["mvn", "-B", "-o", "-s", SETTINGS, "-Dmaven.repo.local=" + os.path.join(folder, "local"),
         "-Daether.offline.protocols=file", "-Daether.checksums.algorithms=" + algorithm,
         "-Dwendaro.version=" + version] +
        # Maven 3.8's resolver asks no checksum of a signature unless told.
        (["-Daether.checksums.forSignature=true"] if arguments.signed else []) + ["package"], cwd=project)
    return title, failure, changed, status, output, project, time.monotonic() - started


class ConsumerBuilds(release_helpers.CheckedCase):
    """Each build of CASES; all are made once, side by side, before the first
    case looks at its own."""
    results = {}
    durations = []

    @classmethod
    def setUpClass(cls):
        unmet = []

        def note(condition, message):
            if not condition:
                unmet.append(message)
            return condition

        if not snippet_holds(note):
            raise AssertionError("no consumer's POM from the README's snippets (test_readme_snippet): "
                                 + "; ".join(unmet))
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            for result in pool.map(lambda pair: run_case(*pair), enumerate(CASES)):
                cls.results[result[0]] = result
                cls.durations.append(result[-1])


def build_case(case):
    def check_build(self):
        title, failure, changed, status, output, project, _ = self.results[case[0]]
        if failure is None:
            if not self.check(status == 0 and "BUILD SUCCESS" in output,
                              "%s: the consumer's build failed (%d):\n%s" % (title, status, output[-1500:])):
                return
            for folder, classifier in ARCHES:
                copied = os.path.join(project, "target", "app", folder, "Wendaro.dll")
                data = None
                if os.path.isfile(copied):
                    with open(copied, "rb") as file:
                        data = file.read()
                self.check(data == dlls[folder], "%s: target/app/%s/Wendaro.dll (%s) is %s the release zip's "
                           "%s/Wendaro.dll" % (title, folder, classifier, "missing, not" if data is None else "not",
                                               folder))
            if arguments.signed:
                for folder, classifier in ARCHES:
                    copied = os.path.join(project, "target", "app", folder, "Wendaro.dll")
                    status, report = release_helpers.run(["gpg", "--batch", "--verify", copied + ".asc", copied])
                    self.check(status == 0 and "Good signature" in report,
                               "%s: gpg --verify of target/app/%s/Wendaro.dll.asc: %s" % (title, folder, report))
                    changed_copy = copied + ".changed"
                    data = bytearray(dlls[folder])
                    data[0x400] ^= 0x01
                    with open(changed_copy, "wb") as file:
                        file.write(data)
                    status, report = release_helpers.run(["gpg", "--batch", "--verify", copied + ".asc",
                                                          changed_copy])
                    self.check(status != 0 and "BAD signature" in report,
                               "%s: gpg --verify accepts a %s DLL changed by one byte: %s" % (title, folder, report))
        else:
            # The error names the artifact by its coordinates.
            folder, classifier = next(pair for pair in ARCHES if "-%s.dll" % pair[1] in changed)
            artifact = "%s:%s:dll:%s:%s" % (group, maven_repo.ARTIFACT, classifier, version)
            lines = [line for line in output.split("\n") if failure in line]
            self.check(status != 0 and "BUILD FAILURE" in output and any(artifact in line for line in lines),
                       "%s: the consumer's build gave %d without '%s' for %s:\n%s"
                       % (title, status, failure, artifact, output[-1500:]))
            self.check(not os.path.exists(os.path.join(project, "target", "app", folder, "Wendaro.dll")),
                       "%s: the DLL that failed its check was copied all the same" % title)
    return check_build


release_helpers.add_row_cases(ConsumerBuilds, CASES, build_case)


if __name__ == "__main__":
    status = run_cases(
        None, lambda result: "%s-maven.zip%s: %d files in the repository layout, checksums and POM as published; "
        "Debian's Maven offline copied the 3 DLLs, each the release zip's, with SHA-512 and SHA-256 checked; %d "
        "changed or unchecksummed repositories failed the build; the builds took %s s"
        % (name, " (signed, each .asc verified by gpg)" if arguments.signed else "", len(expected_names),
           len([case for case in CASES if case[4]]), ", ".join("%.1f" % d for d in ConsumerBuilds.durations)),
        options=unittest_arguments)
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)

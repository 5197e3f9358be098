"""The documents' rules of the release's DLLs (its one list, RELEASE_DLLS of
wendaro.release_dlls), its Maven coordinates and its licence, each as
docs/testing.md ("The documents' rules") states it, for every document a
user or an engineer reads.

Each rule is a class, and each document it applies to a case of it named
after the document (NamesTheLicence.test_docs_user_readme_md); each DLL's
classifier is a case of MavenClassifier (test_x64_wendaro_dll). A failed case
prints each disagreement; the last line says that all agreed only when every
case ran and passed. unittest's options follow SOURCE, -k to run some by name:

    PYTHONPATH=SOURCE/python python3 release_dlls_in_docs.py SOURCE [-k PATTERN]
"""

import os
import pathlib
import re
import sys
import unittest

from wendaro.facts import JAVA_CLASS_SOURCE
from wendaro.maven_repo import ARTIFACT, DEFAULT_GROUP, classifier
from wendaro.release_dlls import RELEASE_DLLS
from wendaro.release_compose import LICENCE_NAME

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from named_cases import add_case, run_cases  # noqa: E402

if len(sys.argv) < 2:
    print(f"usage: {sys.argv[0]} SOURCE [unittest's options]", file=sys.stderr)
    sys.exit(2)
SOURCE = pathlib.Path(sys.argv[1])


# The documents that say which DLLs a release has, and what each must name in
# full: the zip's folders, and (README.md) every preset's build of the DLL.
# Every other document of the tree may name fewer, never another.
COMPLETE = (
    # (document, names every zip folder, names every preset's build)
    ("docs/user-readme.md", True, False),
    ("README.md", True, True),
    ("CHANGELOG.md", True, False),
    (JAVA_CLASS_SOURCE, True, False),
)
OTHERS_GLOB = "docs/*.md"

# What the JVM reports as os.arch on each processor of the list: Java's names,
# not the release's, so that a DLL paired with the wrong JVM shows.
OS_ARCH = {"i386": "x86", "AMD64": "amd64", "ARM64": "aarch64"}

BUILT = re.compile(r"\bbuild/([A-Za-z0-9_.-]+)/Wendaro\.dll")
SHIPPED = re.compile(r"(?<![A-Za-z0-9_./-])([A-Za-z0-9_.-]+)/Wendaro\.dll")
# A row of a Markdown table that gives a JVM's os.arch, then the DLL it takes:
# | `amd64`: a 64-bit JVM | `x64/Wendaro.dll` |
TABLE_ROW = re.compile(r"^\| `([a-z0-9_]+)`[^|]*\| `([A-Za-z0-9_.-]+)/Wendaro\.dll` \|", re.MULTILINE)
# A row of the user README's table of Maven classifiers:
# | `amd64` | `windows-amd64` | `x64/Wendaro.dll` |
CLASSIFIER_ROW = re.compile(r"^\| `([a-z0-9_]+)` \| `windows-([a-z0-9_]+)` \| `([A-Za-z0-9_.-]+)/Wendaro\.dll` \|",
                            re.MULTILINE)
# The Javadoc's pairs: {@code x64/Wendaro.dll} for a 64-bit one ({@code amd64}
JAVADOC_PAIR = re.compile(r"\{@code ([A-Za-z0-9_.-]+)/Wendaro\.dll\}[^{}]*\(\{@code ([a-z0-9_]+)\}")


def named_dlls(text):
    """The zip folders and the presets of the DLLs that a text names."""
    presets = set(BUILT.findall(text))
    folders = set(SHIPPED.findall(BUILT.sub("", text)))
    return folders, presets


def pairs_in(document, text):
    """The (os.arch, zip folder) pairs that a document states."""
    if document.endswith(".java"):
        return [(arch, folder) for folder, arch in JAVADOC_PAIR.findall(text)]
    return TABLE_ROW.findall(text)


# The documents, each with what it must name in full.
DOCUMENTS = {name: (whole_zip, whole_build) for name, whole_zip, whole_build in COMPLETE}
for _path in sorted(SOURCE.glob(OTHERS_GLOB)):
    DOCUMENTS.setdefault(_path.relative_to(SOURCE).as_posix(), (False, False))
FOLDERS = {folder for _, folder, _ in RELEASE_DLLS}
PRESETS = {preset for preset, _, _ in RELEASE_DLLS}
ARCH_FOLDER = {OS_ARCH[machine]: folder for _, folder, machine in RELEASE_DLLS}


class ReleaseList(unittest.TestCase):
    def test_the_release_lists_dlls(self):
        self.assertTrue(RELEASE_DLLS, "RELEASE_DLLS is empty")


class MavenClassifier(unittest.TestCase):
    """The Maven repository's classifier of each DLL of the list."""


def classifier_case(folder, machine):
    def case(self):
        self.assertEqual(classifier(folder), "windows-" + OS_ARCH[machine],
                         f"the Maven repository gives {folder}/Wendaro.dll the classifier {classifier(folder)}, "
                         f"not windows-<os.arch of its JVM>, windows-{OS_ARCH[machine]}")
    return case


for _, _folder, _machine in RELEASE_DLLS:
    add_case(MavenClassifier, _folder + "/Wendaro.dll", classifier_case(_folder, _machine))


class DocumentIsThere(unittest.TestCase):
    """Each document the rules read."""


def there_case(document):
    def case(self):
        self.assertTrue((SOURCE / document).is_file(), f"{document}: missing")
    return case


class DocumentRule(unittest.TestCase):
    """A rule of the documents: a case for each document it applies to,
    named after the document. PROBLEMS gives what is wrong in the
    document's text; a missing document (DocumentIsThere) or an empty list
    of DLLs (ReleaseList) is not read."""

    @staticmethod
    def applies(document):
        return True

    def check(self, document):
        if not RELEASE_DLLS:
            self.skipTest("RELEASE_DLLS is empty")
        path = SOURCE / document
        if not path.is_file():
            self.skipTest(f"{document}: missing")
        problems = self.problems(document, path.read_text(encoding="utf-8"))
        if problems:
            self.fail("\n".join(problems))


class NamesOnlyShippedDlls(DocumentRule):
    @staticmethod
    def problems(document, text):
        return [f"{document} names {folder}/Wendaro.dll, which the release does not ship "
                f"(it ships {', '.join(sorted(FOLDERS))})" for folder in sorted(named_dlls(text)[0] - FOLDERS)]


class NamesOnlyBuiltDlls(DocumentRule):
    @staticmethod
    def problems(document, text):
        return [f"{document} names build/{preset}/Wendaro.dll, of no preset the release builds"
                for preset in sorted(named_dlls(text)[1] - PRESETS)]


class NamesEveryShippedDll(DocumentRule):
    @staticmethod
    def applies(document):
        return DOCUMENTS[document][0]

    @staticmethod
    def problems(document, text):
        return [f"{document} does not name {folder}/Wendaro.dll, which the release ships"
                for folder in sorted(FOLDERS - named_dlls(text)[0])]


class NamesEveryBuiltDll(DocumentRule):
    @staticmethod
    def applies(document):
        return DOCUMENTS[document][1]

    @staticmethod
    def problems(document, text):
        return [f"{document} does not name build/{preset}/Wendaro.dll, which the release builds"
                for preset in sorted(PRESETS - named_dlls(text)[1])]


class PairsEachOsArchWithItsDll(DocumentRule):
    @staticmethod
    def problems(document, text):
        problems = []
        for arch, folder in pairs_in(document, text):
            expected = ARCH_FOLDER.get(arch)
            if expected != folder:
                wanted = f"{expected}/Wendaro.dll" if expected else "none of the release"
                problems.append(f"{document} gives os.arch {arch} the DLL {folder}/Wendaro.dll; "
                                f"the release's is {wanted}")
        return problems


class NamesTheLicence(DocumentRule):
    @staticmethod
    def applies(document):
        return document in ("README.md", "docs/user-readme.md")

    @staticmethod
    def problems(document, text):
        return [] if LICENCE_NAME in " ".join(text.split()) else \
            [f"{document} does not name the licence, the {LICENCE_NAME}"]


class GivesTheReleasesMavenGroup(DocumentRule):
    @staticmethod
    def problems(document, text):
        return [f"{document} gives the Maven coordinates of group {group}; the release's is {DEFAULT_GROUP}"
                for group in sorted(set(re.findall(r"([A-Za-z0-9_.-]+):%s:" % ARTIFACT, text)) - {DEFAULT_GROUP})]


class ClassifierRowsAreTheReleases(DocumentRule):
    @staticmethod
    def problems(document, text):
        return [f"{document} gives os.arch {arch} the classifier windows-{classified} and "
                f"{folder}/Wendaro.dll; the release's are windows-{arch} and {ARCH_FOLDER.get(arch)}/Wendaro.dll"
                for arch, classified, folder in CLASSIFIER_ROW.findall(text)
                if classified != arch or ARCH_FOLDER.get(arch) != folder]


class GivesEveryClassifier(DocumentRule):
    @staticmethod
    def applies(document):
        return document == "docs/user-readme.md"

    @staticmethod
    def problems(document, text):
        given = {arch for arch, _, _ in CLASSIFIER_ROW.findall(text)}
        return [f"{document} does not give the Maven classifier of os.arch {arch}"
                for arch in sorted(set(ARCH_FOLDER) - given)]


class SaysWhichDllEachJvmTakes(DocumentRule):
    @staticmethod
    def applies(document):
        return document in ("docs/user-readme.md", JAVA_CLASS_SOURCE)

    @staticmethod
    def problems(document, text):
        paired = {arch for arch, _ in pairs_in(document, text)}
        return [f"{document} does not say which DLL a JVM of os.arch {arch} takes"
                for arch in sorted(set(ARCH_FOLDER) - paired)]


def rule_case(document):
    def case(self):
        self.check(document)
    return case


def add_document_cases():
    # In a function: a rule class bound to a name of the module would be
    # loaded by unittest a second time.
    for document in DOCUMENTS:
        add_case(DocumentIsThere, document, there_case(document))
        for rule in DocumentRule.__subclasses__():
            if rule.applies(document):
                add_case(rule, document, rule_case(document))


add_document_cases()


if __name__ == "__main__":
    sys.exit(run_cases(1, f"{len(DOCUMENTS)} documents agree with the release's {len(RELEASE_DLLS)} DLLs"))

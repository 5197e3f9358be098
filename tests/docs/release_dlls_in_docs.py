"""The documents' rules of the release's DLLs (its one list, RELEASE_DLLS of
wendaro.release_dlls), its Maven coordinates and its licence, each as
docs/testing.md ("The documents' rules") states it, for every document a
user or an engineer reads, in the tree this file stands in.

Each rule is a function of a document's text that gives what is wrong in it;
each document it applies to is a case of it (test_rule[names_the_licence-
docs/user-readme.md]); each DLL's classifier is a case of
test_maven_classifier. A failed case prints each disagreement. pytest runs
them, -k to run some by name:

    PYTHONPATH=SOURCE/python python3 -m pytest tests/docs/release_dlls_in_docs.py [-k PATTERN]
"""

import pathlib
import re

import pytest

from wendaro.facts import JAVA_CLASS_SOURCE
from wendaro.maven_repo import ARTIFACT, DEFAULT_GROUP, classifier
from wendaro.processors import PROCESSORS
from wendaro.release_dlls import RELEASE_DLLS
from wendaro.release_compose import LICENCE_NAME

SOURCE = pathlib.Path(__file__).resolve().parents[2]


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

# What the JVM reports as os.arch on each processor of the list (processors.tsv):
# Java's names, not the release's, so that a DLL paired with the wrong JVM shows.
OS_ARCH = {processor.pe_machine: processor.os_arch for processor in PROCESSORS}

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


def test_the_release_lists_dlls():
    assert RELEASE_DLLS, "RELEASE_DLLS is empty"


@pytest.mark.parametrize("folder, machine", [(folder, machine) for _, folder, machine in RELEASE_DLLS],
                         ids=[folder + "/Wendaro.dll" for _, folder, _ in RELEASE_DLLS])
def test_maven_classifier(folder, machine):
    assert classifier(folder) == "windows-" + OS_ARCH[machine], (
        f"the Maven repository gives {folder}/Wendaro.dll the classifier {classifier(folder)}, "
        f"not windows-<os.arch of its JVM>, windows-{OS_ARCH[machine]}")


@pytest.mark.parametrize("document", list(DOCUMENTS))
def test_document_is_there(document):
    assert (SOURCE / document).is_file(), f"{document}: missing"


# The rules: each gives the problems of a document's text, and applies to the
# documents its APPLIES_TO picks (every one where it has none).
def names_only_shipped_dlls(document, text):
    return [f"{document} names {folder}/Wendaro.dll, which the release does not ship "
            f"(it ships {', '.join(sorted(FOLDERS))})" for folder in sorted(named_dlls(text)[0] - FOLDERS)]


def names_only_built_dlls(document, text):
    return [f"{document} names build/{preset}/Wendaro.dll, of no preset the release builds"
            for preset in sorted(named_dlls(text)[1] - PRESETS)]


def names_every_shipped_dll(document, text):
    return [f"{document} does not name {folder}/Wendaro.dll, which the release ships"
            for folder in sorted(FOLDERS - named_dlls(text)[0])]


def names_every_built_dll(document, text):
    return [f"{document} does not name build/{preset}/Wendaro.dll, which the release builds"
            for preset in sorted(PRESETS - named_dlls(text)[1])]


def pairs_each_os_arch_with_its_dll(document, text):
    problems = []
    for arch, folder in pairs_in(document, text):
        expected = ARCH_FOLDER.get(arch)
        if expected != folder:
            wanted = f"{expected}/Wendaro.dll" if expected else "none of the release"
            problems.append(f"{document} gives os.arch {arch} the DLL {folder}/Wendaro.dll; the release's is {wanted}")
    return problems


def names_the_licence(document, text):
    return [] if LICENCE_NAME in " ".join(text.split()) else [f"{document} does not name the licence, the {LICENCE_NAME}"]


def gives_the_releases_maven_group(document, text):
    return [f"{document} gives the Maven coordinates of group {group}; the release's is {DEFAULT_GROUP}"
            for group in sorted(set(re.findall(r"([A-Za-z0-9_.-]+):%s:" % ARTIFACT, text)) - {DEFAULT_GROUP})]


def classifier_rows_are_the_releases(document, text):
    return [f"{document} gives os.arch {arch} the classifier windows-{classified} and "
            f"{folder}/Wendaro.dll; the release's are windows-{arch} and {ARCH_FOLDER.get(arch)}/Wendaro.dll"
            for arch, classified, folder in CLASSIFIER_ROW.findall(text)
            if classified != arch or ARCH_FOLDER.get(arch) != folder]


def gives_every_classifier(document, text):
    given = {arch for arch, _, _ in CLASSIFIER_ROW.findall(text)}
    return [f"{document} does not give the Maven classifier of os.arch {arch}"
            for arch in sorted(set(ARCH_FOLDER) - given)]


def says_which_dll_each_jvm_takes(document, text):
    paired = {arch for arch, _ in pairs_in(document, text)}
    return [f"{document} does not say which DLL a JVM of os.arch {arch} takes"
            for arch in sorted(set(ARCH_FOLDER) - paired)]


names_every_shipped_dll.APPLIES_TO = lambda document: DOCUMENTS[document][0]
names_every_built_dll.APPLIES_TO = lambda document: DOCUMENTS[document][1]
names_the_licence.APPLIES_TO = lambda document: document in ("README.md", "docs/user-readme.md")
gives_every_classifier.APPLIES_TO = lambda document: document == "docs/user-readme.md"
says_which_dll_each_jvm_takes.APPLIES_TO = lambda document: document in ("docs/user-readme.md", JAVA_CLASS_SOURCE)
RULES = (names_only_shipped_dlls, names_only_built_dlls, names_every_shipped_dll, names_every_built_dll,
         pairs_each_os_arch_with_its_dll, names_the_licence, gives_the_releases_maven_group,
         classifier_rows_are_the_releases, gives_every_classifier, says_which_dll_each_jvm_takes)
RULE_CASES = [(rule, document) for rule in RULES for document in DOCUMENTS
              if getattr(rule, "APPLIES_TO", lambda _: True)(document)]


@pytest.mark.parametrize("rule, document", RULE_CASES,
                         ids=["%s-%s" % (rule.__name__, document) for rule, document in RULE_CASES])
def test_rule(rule, document):
    """A missing document (test_document_is_there) or an empty list of DLLs
    (test_the_release_lists_dlls) is not read."""
    path = SOURCE / document
    if not RELEASE_DLLS or not path.is_file():
        pytest.skip("no list of DLLs" if not RELEASE_DLLS else f"{document}: missing")
    problems = rule(document, path.read_text(encoding="utf-8"))
    assert not problems, "\n".join(problems)

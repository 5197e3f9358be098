"""The documents name the DLLs of the release, as its one list defines them.

    PYTHONPATH=SOURCE/python python3 release_dlls_in_docs.py SOURCE

Reads RELEASE_DLLS from wendaro.release_dlls and every document a user or an
engineer reads: each DLL a document names (a zip's `x64/Wendaro.dll`, a
build's `build/win64/Wendaro.dll`) must be one of the list, the documents that
say which DLLs there are must name all of them, and where a document pairs a
JVM's os.arch with a DLL, the pair must be the list's; so must the user
README's rows of Maven classifiers (windows-<os.arch>), which must be the ones
the release's Maven repository gives each DLL. The README and the user's name
the licence as the release does (LICENCE_NAME), and every Maven coordinate
of a document (group:wendaro:...) has the release's default group. Prints each
disagreement and exits 1; exit 0 only after every document was read and
agreed, with a last line saying so.
"""

import pathlib
import re
import sys

from wendaro.facts import JAVA_CLASS_SOURCE
from wendaro.maven_repo import ARTIFACT, DEFAULT_GROUP, classifier
from wendaro.release_dlls import RELEASE_DLLS
from wendaro.release_compose import LICENCE_NAME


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


def check(source):
    folders = {folder for _, folder, _ in RELEASE_DLLS}
    presets = {preset for preset, _, _ in RELEASE_DLLS}
    arch_folder = {OS_ARCH[machine]: folder for _, folder, machine in RELEASE_DLLS}
    if not RELEASE_DLLS:
        return ["RELEASE_DLLS is empty"], 0
    problems = []
    for _, folder, machine in RELEASE_DLLS:
        if classifier(folder) != "windows-" + OS_ARCH[machine]:
            problems.append(f"the Maven repository gives {folder}/Wendaro.dll the classifier {classifier(folder)}, "
                            f"not windows-<os.arch of its JVM>, windows-{OS_ARCH[machine]}")

    documents = {name: (whole_zip, whole_build) for name, whole_zip, whole_build in COMPLETE}
    for path in sorted(source.glob(OTHERS_GLOB)):
        documents.setdefault(path.relative_to(source).as_posix(), (False, False))

    for document, (whole_zip, whole_build) in documents.items():
        path = source / document
        if not path.is_file():
            problems.append(f"{document}: missing")
            continue
        text = path.read_text(encoding="utf-8")
        named_folders, named_presets = named_dlls(text)
        for folder in sorted(named_folders - folders):
            problems.append(f"{document} names {folder}/Wendaro.dll, which the release does not ship "
                            f"(it ships {', '.join(sorted(folders))})")
        for preset in sorted(named_presets - presets):
            problems.append(f"{document} names build/{preset}/Wendaro.dll, of no preset the release builds")
        if whole_zip:
            for folder in sorted(folders - named_folders):
                problems.append(f"{document} does not name {folder}/Wendaro.dll, which the release ships")
        if whole_build:
            for preset in sorted(presets - named_presets):
                problems.append(f"{document} does not name build/{preset}/Wendaro.dll, which the release builds")
        pairs = pairs_in(document, text)
        for arch, folder in pairs:
            expected = arch_folder.get(arch)
            if expected != folder:
                wanted = f"{expected}/Wendaro.dll" if expected else "none of the release"
                problems.append(f"{document} gives os.arch {arch} the DLL {folder}/Wendaro.dll; "
                                f"the release's is {wanted}")
        if document in ("README.md", "docs/user-readme.md") and LICENCE_NAME not in " ".join(text.split()):
            problems.append(f"{document} does not name the licence, the {LICENCE_NAME}")
        for group in sorted(set(re.findall(r"([A-Za-z0-9_.-]+):%s:" % ARTIFACT, text)) - {DEFAULT_GROUP}):
            problems.append(f"{document} gives the Maven coordinates of group {group}; the release's is "
                            f"{DEFAULT_GROUP}")
        rows = CLASSIFIER_ROW.findall(text)
        for arch, classified, folder in rows:
            if classified != arch or arch_folder.get(arch) != folder:
                problems.append(f"{document} gives os.arch {arch} the classifier windows-{classified} and "
                                f"{folder}/Wendaro.dll; the release's are windows-{arch} and "
                                f"{arch_folder.get(arch)}/Wendaro.dll")
        if document == "docs/user-readme.md":
            for arch in sorted(set(arch_folder) - {arch for arch, _, _ in rows}):
                problems.append(f"{document} does not give the Maven classifier of os.arch {arch}")
        if document in ("docs/user-readme.md", JAVA_CLASS_SOURCE):
            for arch in sorted(set(arch_folder) - {arch for arch, _ in pairs}):
                problems.append(f"{document} does not say which DLL a JVM of os.arch {arch} takes")
    return problems, len(documents)


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} SOURCE", file=sys.stderr)
        return 2
    problems, count = check(pathlib.Path(argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{count} documents agree with the release's {len(RELEASE_DLLS)} DLLs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

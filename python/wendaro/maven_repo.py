"""The release's Maven repository, Wendaro-<version>-maven.zip: the release's
DLLs as artifacts a Java build resolves by coordinates, in the standard
repository layout, with the checksums a build checks; written with the
release's fixed times and modes, and read as hostile data to prove it against
a rebuild.

scripts/release.sh and scripts/verify-release.sh run these commands (with
PYTHONPATH=<source>/python):

  maven_repo default-group              the group id when WENDARO_MAVEN_GROUP is unset
  maven_repo check-group GROUP          a group id that a release may take
  maven_repo layout WORK GROUP EPOCH OUT
                                        the artifacts of the release built in
                                        WORK written under OUT, their paths
                                        printed (release.sh signs each)
  maven_repo pack FOLDER EPOCH ZIP      every file of FOLDER with its checksums,
                                        zipped
  maven_repo read ZIP COPY [--group G]  check a download (of the release's group
                                        G), copy it, print its group
  maven_repo prove COPY RELEASE SOURCE  compare a download with the proven
                                        release zip RELEASE and the rebuilt
                                        commit's SOURCE

The coordinates are GROUP:wendaro:<version>, GROUP a release setting
(WENDARO_MAVEN_GROUP, default DEFAULT_GROUP). One POM of packaging pom; each
DLL an artifact of type dll whose classifier is windows-<os.arch>, os.arch
being what the JVM that takes it reports (release_dlls.JVM_OS_ARCH); the Java
class's source as the sources artifact (a jar). Each file has .md5, .sha1,
.sha256 and .sha512 beside it (the hexadecimal digest alone, as Maven writes
them); a release signed with OpenPGP adds an .asc to each artifact, with its
own checksums. There is no maven-metadata.xml: a build that names the version
needs none, and a repository manager writes its own (with the time of the
upload) when it takes the zip as an upload bundle.
"""

import argparse
import calendar
import hashlib
import io
import os
import re
import sys
from xml.sax.saxutils import escape

from wendaro import facts, hostile_zip, project_address
from wendaro.facts import JAVA_CLASS_SOURCE
from wendaro.release_dlls import JVM_OS_ARCH, RELEASE_DLLS
from wendaro.messages import Refused, Unreadable, run_command, shown
from wendaro.release_compose import GROUP_RE, LICENCE_NAME, VERSION_RE, parse_signing_line, project_version, write_zip
from wendaro.zip_proof import same_file, say

ARTIFACT = "wendaro"
# The default group id; a public repository takes only a group whose owner it
# has verified (docs/release.md), which WENDARO_MAVEN_GROUP names then.
DEFAULT_GROUP = "org.wendaro"
LICENCE_URL = "https://www.apache.org/licenses/LICENSE-2.0.txt"
CHECKSUMS = (("md5", hashlib.md5), ("sha1", hashlib.sha1), ("sha256", hashlib.sha256),
             ("sha512", hashlib.sha512))

MAX_GROUP_CHARS = 200
MAX_SIGNATURE_BYTES = 64 << 10
MEMBER_RE = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]*(/[A-Za-z0-9_-][A-Za-z0-9._-]*)*")
ARMOUR_BEGIN = b"-----BEGIN PGP SIGNATURE-----\n"
ARMOUR_END = b"-----END PGP SIGNATURE-----\n"


def check_group(group):
    """None for a group id a release may take, else why not."""
    if len(group) > MAX_GROUP_CHARS or not GROUP_RE.fullmatch(group):
        return ("WENDARO_MAVEN_GROUP is '%s', not a Maven group id: parts of letters, digits, '_' and '-' "
                "joined by dots, such as %s" % (shown(group), DEFAULT_GROUP))
    return None


def classifier(folder):
    return "windows-" + JVM_OS_ARCH[folder]


def version_folder(group, version):
    return "%s/%s/%s" % (group.replace(".", "/"), ARTIFACT, version)


def pom(group, version, project=None, report=None):
    """The POM: a fixed template, every value escaped; the project's address
    (its url and scm) and where reports go (issueManagement) when the release
    names them (python/wendaro/project_address.py)."""
    classifiers = ", ".join(classifier(folder) for _, folder, _ in RELEASE_DLLS)
    description = ("Wendaro.dll, the Windows JNI library of the Java class %s, for 32-bit x86, x64 and ARM64 "
                   "JVMs: artifacts of type dll with the classifier windows-<os.arch> of the JVM that loads "
                   "it (%s); the class's source is the sources artifact." % (facts.JAVA_CLASS, classifiers))
    url = "  <url>%s</url>\n" % escape(project) if project else ""
    scm = ("  <scm>\n    <connection>scm:git:%s</connection>\n    <url>%s</url>\n  </scm>\n"
           % (escape(project), escape(project)) if project else "")
    if report:
        scm += "  <issueManagement>\n    <url>%s</url>\n  </issueManagement>\n" % escape(report)
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<project xmlns="http://maven.apache.org/POM/4.0.0" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">\n'
            "  <modelVersion>4.0.0</modelVersion>\n"
            "  <groupId>%s</groupId>\n"
            "  <artifactId>%s</artifactId>\n"
            "  <version>%s</version>\n"
            "  <packaging>pom</packaging>\n"
            "  <name>Wendaro</name>\n"
            "  <description>%s</description>\n"
            "%s"
            "  <licenses>\n"
            "    <license>\n"
            "      <name>%s</name>\n"
            "      <url>%s</url>\n"
            "      <distribution>repo</distribution>\n"
            "    </license>\n"
            "  </licenses>\n"
            "%s"
            "</project>\n") % (escape(group), escape(ARTIFACT), escape(version), escape(description), url,
                               escape(LICENCE_NAME), escape(LICENCE_URL), scm)
    return text.encode("utf-8")


def sources_jar(java_source, epoch):
    """The class's source at its package's path, with the release's times."""
    top, _, rest = JAVA_CLASS_SOURCE[len("java/"):].partition("/")
    jar = io.BytesIO()
    write_zip(jar, top, [(rest, java_source)], epoch)
    return jar.getvalue()


def artifacts(group, version, dlls, java_source, epoch, addresses=(None, None)):
    """[(path in the repository, bytes)] of the POM, each DLL (DLLS: folder of
    the release zip to its bytes) and the sources jar; ADDRESSES the
    release's (project, report)."""
    base = "%s/%s-%s" % (version_folder(group, version), ARTIFACT, version)
    files = [(base + ".pom", pom(group, version, *addresses))]
    for _, folder, _ in RELEASE_DLLS:
        files.append(("%s-%s.dll" % (base, classifier(folder)), dlls[folder]))
    files.append((base + "-sources.jar", sources_jar(java_source, epoch)))
    return files


def with_checksums(files):
    """FILES and the checksum files of each, in the zip's order (by name)."""
    every = dict(files)
    for path, data in files:
        for extension, algorithm in CHECKSUMS:
            every[path + "." + extension] = algorithm(data).hexdigest().encode("ascii")
    return sorted(every.items())


def release_members(work):
    """(version, DLLs by folder, Java source) of the release built in WORK."""
    source = os.path.join(work, "source")
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as file:
        version = project_version(file.read())
    if version is None:
        raise Unreadable("no project(Wendaro VERSION x.y.z) in the commit's CMakeLists.txt")
    dlls = {}
    for _, folder, _ in RELEASE_DLLS:
        with open(os.path.join(work, "dlls", folder, "Wendaro.dll"), "rb") as file:
            dlls[folder] = file.read()
    with open(os.path.join(source, JAVA_CLASS_SOURCE), "rb") as file:
        java_source = file.read()
    return version, dlls, java_source


def layout(work, group, epoch, out):
    version, dlls, java_source = release_members(work)
    paths = []
    for path, data in artifacts(group, version, dlls, java_source, epoch, project_address.of_work(work)):
        target = os.path.join(out, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "xb") as file:
            file.write(data)
        paths.append(path)
    return paths


def pack(folder, epoch, out):
    files = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                files.append((os.path.relpath(path, folder).replace(os.sep, "/"), file.read()))
    members = with_checksums(files)
    top = members[0][0].partition("/")[0]
    if any(not name.startswith(top + "/") for name, _ in members):
        raise Unreadable("the repository's files do not stand in one group folder")
    write_zip(out, top, [(name.partition("/")[2], data) for name, data in members], epoch)


def member_name_rule(name):
    """The Maven zip's rule for a name: a path of the repository's characters."""
    if not MEMBER_RE.fullmatch(name) or ".." in name.split("/"):
        return ("has a name that no repository file has (absolute, climbing, or characters other than letters, "
                "digits, '.', '_', '-' and '/')")
    return None


def load_download(path):
    """Reads a Maven zip as hostile data (hostile_zip.read_download): its
    Download, whose members are [(name, bytes)] in the zip's order."""
    return hostile_zip.read_download(path, hostile_zip.RULES["maven"], name_rule=member_name_rule)


def claimed_coordinates(members):
    """(group, version) of a download's one POM, by its path."""
    poms = [name for name, _ in members if name.endswith(".pom")]
    if len(poms) != 1:
        raise Refused("the Maven zip holds %d POMs, not one: %s" % (len(poms), ", ".join(map(shown, poms))))
    parts = poms[0].split("/")
    if len(parts) < 4 or parts[-3] != ARTIFACT or parts[-1] != "%s-%s.pom" % (ARTIFACT, parts[-2]) \
            or not VERSION_RE.fullmatch(parts[-2]):
        raise Refused("the Maven zip's POM %s is not <group>/%s/<version>/%s-<version>.pom"
                      % (shown(poms[0]), ARTIFACT, ARTIFACT))
    group = ".".join(parts[:-3])
    if check_group(group):
        raise Refused("the Maven zip's group %s is not a group id" % shown(group))
    return group, parts[-2]


def check_release_group(group, release_group):
    """Refuses a Maven zip whose group is not the one BUILDINFO records."""
    if group != release_group:
        raise Refused("the Maven zip's group is %s, but the release's BUILDINFO records the group %s"
                      % (shown(group), shown(release_group)))


def prove(download, release, source):
    """Compares a Maven zip with the repository that the proven release zip
    RELEASE and the rebuilt commit's SOURCE make, member by member and then as
    a file; True when all of it matches. Prints a line per artifact, one per
    member that does not."""
    read = load_download(download)
    members = read.members
    group, version = claimed_coordinates(members)
    folder, release_files = hostile_zip.load_download(release)
    claims = hostile_zip.buildinfo_claims(folder, release_files)
    release_version = claims.version
    check_release_group(group, claims.group)
    _, _, fingerprint = parse_signing_line(claims.signing)
    # The sources jar is dated as the zip is (read_download: one date, a real one).
    epoch = calendar.timegm(tuple(read.when) + (0, 0, 0))
    problems = 0
    if version != release_version:
        say("the Maven zip is version %s, the release zip %s" % (version, release_version))
        problems += 1
    contents = dict(release_files)
    dlls = {folder_: contents.get(folder_ + "/Wendaro.dll", b"") for _, folder_, _ in RELEASE_DLLS}
    with open(os.path.join(source, JAVA_CLASS_SOURCE), "rb") as file:
        java_source = file.read()
    shipped = dict(members)
    addresses = project_address.from_buildinfo(contents.get("BUILDINFO", b"").decode("utf-8", "replace"))
    expected_artifacts = artifacts(group, release_version, dlls, java_source, epoch, addresses)
    # The signatures cannot be made again: an armoured signature of bounded
    # size stands beside each artifact of a release signed with OpenPGP, and
    # its checksums are checked like the others'.
    signatures = []
    for path, _ in expected_artifacts:
        signature = shipped.get(path + ".asc")
        if fingerprint is None or signature is None:
            continue
        if len(signature) > MAX_SIGNATURE_BYTES or not signature.startswith(ARMOUR_BEGIN) \
                or not signature.endswith(ARMOUR_END):
            say("%s.asc: not an ASCII-armoured OpenPGP signature" % path)
            problems += 1
        signatures.append((path + ".asc", signature))
    expected = with_checksums(expected_artifacts + signatures)
    expected_names = [name for name, _ in expected]
    expected_contents = dict(expected)
    shipped_names = [name for name, _ in members]
    if fingerprint is not None:
        for path, _ in expected_artifacts:
            if path + ".asc" not in shipped:
                say("%s.asc: MISSING from the Maven zip, whose release is signed with OpenPGP key %s"
                    % (path, fingerprint))
                problems += 1
    for name in expected_names:
        if name not in shipped:
            say("%s: MISSING from the Maven zip" % name)
            problems += 1
    for name in shipped_names:
        if name not in expected_contents:
            say("%s: EXTRA in the Maven zip, not a file of this release's repository" % shown(name))
            problems += 1
    common = [name for name in shipped_names if name in expected_contents]
    if common != [name for name in expected_names if name in shipped]:
        say("the Maven zip's members stand in another order than the release's")
        problems += 1
    for path, _ in expected_artifacts:
        family = [name for name in expected_names if name == path or name.startswith(path + ".")]
        differing = [name for name in family if name in shipped and shipped[name] != expected_contents[name]]
        for name in differing:
            say("%s: DIFFERS from the rebuild" % name)
        problems += len(differing)
        if not differing and all(name in shipped for name in family):
            say("%s and its %d companions (checksums%s): match the rebuild, byte for byte"
                % (path, len(family) - 1, ", signature" if path + ".asc" in shipped else ""))
    say("the Maven zip's coordinates: %s:%s:%s" % (group, ARTIFACT, version))
    if problems:
        return False
    # Every member is the repository's: now the file itself.
    top = expected_names[0].partition("/")[0]
    if not same_file("the Maven zip", read.data, top, [(name.partition("/")[2], data) for name, data in expected],
                     read.when):
        return False
    say("not compared in the Maven zip: the signatures' content (gpg --verify checks each .asc) and the files "
        "published beside it (.sha256, .asc)")
    return True


def main(argv):
    parser = argparse.ArgumentParser(prog="maven_repo", description=__doc__.strip().split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("default-group")
    command = commands.add_parser("check-group")
    command.add_argument("group")
    command = commands.add_parser("layout")
    command.add_argument("work")
    command.add_argument("group")
    command.add_argument("epoch", type=int)
    command.add_argument("out")
    command = commands.add_parser("pack")
    command.add_argument("folder")
    command.add_argument("epoch", type=int)
    command.add_argument("zip")
    command = commands.add_parser("read")
    command.add_argument("zip")
    command.add_argument("copy")
    command.add_argument("--group", help="the group that the release zip's BUILDINFO records")
    command = commands.add_parser("prove")
    command.add_argument("copy")
    command.add_argument("release")
    command.add_argument("source")
    arguments = parser.parse_args(argv)
    tool = "verify-release" if arguments.command in ("read", "prove") else "release"
    return run_command(tool, lambda: run(arguments, tool))


def run(arguments, tool):
    """ARGUMENTS' command: its exit code, None for 0."""
    if arguments.command == "default-group":
        print(DEFAULT_GROUP)
    elif arguments.command == "check-group":
        message = check_group(arguments.group)
        if message:
            print("%s: %s" % (tool, message), file=sys.stderr)
            return 1
    elif arguments.command == "layout":
        message = check_group(arguments.group)
        if message:
            raise Unreadable(message)
        for path in layout(arguments.work, arguments.group, arguments.epoch, arguments.out):
            print(path)
    elif arguments.command == "pack":
        pack(arguments.folder, arguments.epoch, arguments.zip)
    elif arguments.command == "read":
        # Read once, into a copy of the verifier's own: the bytes checked now
        # are the bytes proven later.
        read = load_download(arguments.zip)
        group, version = claimed_coordinates(read.members)
        if arguments.group is not None:
            check_release_group(group, arguments.group)
        with open(arguments.copy, "xb") as target:
            target.write(read.data)
        print("group", group)
        print("version", version)
    elif arguments.command == "prove":
        return 0 if prove(arguments.copy, arguments.release, arguments.source) else 1
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

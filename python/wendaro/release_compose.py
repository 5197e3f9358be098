"""Composing a release: what its zip holds and in which order, how its
README, BUILDINFO (its signing line written and read back) and SHA256SUMS
are made, and writing the zip with fixed times and modes.

A release's work folder WORK (scripts/release-lib.sh makes it) holds source/
(git archive of the commit), dlls/<folder>/Wendaro.dll, check/wendaro-check.jar
(wendaro.check_jar) and buildinfo.body (the commit, address and toolchain
lines of BUILDINFO; python/wendaro/project_address.py composes the address
into the README). The members that depend on signing
(the DLLs, README.md, BUILDINFO, SHA256SUMS) are composed from what stands there,
so that the proof (python/wendaro/zip_proof.py) recomputes them from a
download's own DLLs.
"""

import hashlib
import os
import re
import stat
import time
import zipfile

from wendaro.check_jar import CHECK_SOURCE, JAR as CHECK_JAR
from wendaro.facts import JAVA_CLASS_SOURCE
from wendaro.messages import Refused, Unreadable, shown
from wendaro.project_address import compose_user_readme, from_buildinfo
from wendaro.release_dlls import RELEASE_DLLS

USER_README = "docs/user-readme.md"
# The line of docs/user-readme.md that this release's signing statement
# replaces; without it the statement gets a section of its own.
SIGNING_MARKER = "<!-- release: signing statement -->"
# The project's licence, whose text LICENSE holds; the README and the Maven
# repository's POM name it.
LICENCE_NAME = "Apache License, Version 2.0"

VERSION_RE = re.compile(r"[0-9]{1,9}(\.[0-9]{1,9}){0,3}")
FINGERPRINT_RE = re.compile(r"[0-9A-F]{40}|[0-9A-F]{64}")
URL_RE = re.compile(r"https?://[!-~]{1,2000}")
# A Maven group id (WENDARO_MAVEN_GROUP, BUILDINFO's maven-group line).
GROUP_RE = re.compile(r"[A-Za-z0-9_-]{1,64}(\.[A-Za-z0-9_-]{1,64}){0,9}")


def dll_members():
    return [folder + "/Wendaro.dll" for _, folder, _ in RELEASE_DLLS]


def member_names(licensed):
    """The members of a release, in the zip's order, without its folder."""
    names = dll_members() + [CHECK_JAR, JAVA_CLASS_SOURCE, CHECK_SOURCE, "README.md", "CHANGELOG.md"]
    if licensed:
        names.append("LICENSE")
    # The copyright line beside the licence (its one home; the DLLs' version
    # resource carries it too).
    return names + ["NOTICE", "BUILDINFO", "SHA256SUMS"]


ANY_MEMBER = frozenset(member_names(True))


def project_version(cmakelists_text):
    match = re.search(r"^project\(Wendaro VERSION ([0-9][0-9.]*)[ )]", cmakelists_text, re.M)
    if not match or not VERSION_RE.fullmatch(match.group(1)):
        return None
    return match.group(1)


def changelog_entry(changelog_text, version):
    """The lines under '## VERSION' up to the next '## ' heading, or None."""
    lines = changelog_text.split("\n")
    heading = re.compile(r"## " + re.escape(version) + r"(?![0-9A-Za-z_])")
    for index, line in enumerate(lines):
        if heading.match(line):
            entry = []
            for following in lines[index + 1:]:
                if following.startswith("## "):
                    break
                entry.append(following)
            text = "\n".join(entry).rstrip("\n")
            return text if text.strip() else None
    return None


# The signing line of BUILDINFO:
#   signing: none
#   signing: authenticode <subject>, timestamp <url or none>; openpgp <fingerprint or none>
#   signing: authenticode none; openpgp <fingerprint>
def signing_line(subject, timestamp_url, fingerprint):
    if subject is None and fingerprint is None:
        return "signing: none"
    openpgp = fingerprint or "none"
    if subject is None:
        return "signing: authenticode none; openpgp " + openpgp
    return "signing: authenticode %s, timestamp %s; openpgp %s" % (subject, timestamp_url or "none", openpgp)


def parse_signing_line(line):
    """(subject, timestamp url, fingerprint), each None when absent; raises
    Refused for a line that signing_line() cannot have written."""
    if line == "signing: none":
        return None, None, None
    prefix = "signing: authenticode "
    if not line.startswith(prefix) or "; openpgp " not in line:
        raise Refused("BUILDINFO's signing line is not one a release writes: " + shown(line))
    authenticode, _, openpgp = line[len(prefix):].rpartition("; openpgp ")
    fingerprint = None if openpgp == "none" else openpgp
    if fingerprint is not None and not FINGERPRINT_RE.fullmatch(fingerprint):
        raise Refused("BUILDINFO's OpenPGP fingerprint is not one: " + shown(openpgp))
    if authenticode == "none":
        if fingerprint is None:
            raise Refused("BUILDINFO's signing line names no signature but is not 'signing: none'")
        return None, None, fingerprint
    subject, separator, url = authenticode.rpartition(", timestamp ")
    if not separator or not subject or not subject.isprintable():
        raise Refused("BUILDINFO's Authenticode signer is not one a release writes: " + shown(authenticode))
    if url != "none" and not URL_RE.fullmatch(url):
        raise Refused("BUILDINFO's timestamp URL is not one: " + shown(url))
    return subject, (None if url == "none" else url), fingerprint


def gpg_groups(fingerprint):
    """A 40-digit OpenPGP fingerprint as `gpg --fingerprint` prints it: ten
    groups of four, two spaces between the fifth and the sixth; None for
    another length, which gpg prints otherwise."""
    if len(fingerprint) != 40:
        return None
    groups = [fingerprint[index:index + 4] for index in range(0, 40, 4)]
    return " ".join(groups[:5]) + "  " + " ".join(groups[5:])


def signing_statement(version, subject, timestamp_url, fingerprint):
    """What the zip's README says of this release's signatures; the same
    facts as BUILDINFO's signing line."""
    name = "Wendaro-%s.zip" % version
    if subject is None:
        authenticode = "Its DLLs carry no Authenticode signature."
    elif timestamp_url is None:
        authenticode = ("Its DLLs carry an Authenticode signature (SHA-256) of the certificate `%s`, without a "
                        "timestamp: the signature is valid only as long as that certificate." % subject)
    else:
        authenticode = ("Its DLLs carry an Authenticode signature (SHA-256) of the certificate `%s`, "
                        "timestamped by %s." % (subject, timestamp_url))
    if fingerprint is None:
        openpgp = "No OpenPGP signature was made for %s." % name
    else:
        grouped = gpg_groups(fingerprint)
        openpgp = ("%s has a detached OpenPGP signature beside it, %s.asc, made with the key whose "
                   "fingerprint is %s%s." % (name, name, fingerprint,
                                             ", which `gpg --fingerprint` prints as `%s`" % grouped if grouped else ""))
    opening = "This release is not signed. " if subject is None and fingerprint is None else ""
    return opening + authenticode + " " + openpgp


def compose_readme(user_readme, version, changes, statement):
    lines = user_readme.split("\n")
    if lines and lines[0] == "# Wendaro":
        lines[0] = "# Wendaro " + version
    text = "\n".join(lines)
    licence_line = "Wendaro is licensed under the %s; its text is in `LICENSE`." % LICENCE_NAME
    if SIGNING_MARKER in lines:
        text = text.replace(SIGNING_MARKER, statement, 1)
        signatures = ""
    else:
        signatures = "\n## Signatures of this release\n\n%s\n" % statement
    return "%s\n## Licence\n\n%s\n%s\n## Changes in %s\n%s\n" % (
        text, licence_line, signatures, version, changes)


def compose(work, signing, group):
    """The members of the release built in WORK, in order, as (name, bytes),
    with BUILDINFO's signing line SIGNING and the Maven repository's group
    GROUP; raises Unreadable when the commit lacks what a release needs."""
    source = os.path.join(work, "source")

    def read(path):
        with open(os.path.join(source, path), "rb") as file:
            return file.read()

    version = project_version(read("CMakeLists.txt").decode("utf-8"))
    if version is None:
        raise Unreadable("no project(Wendaro VERSION x.y.z) in the commit's CMakeLists.txt")
    changes = changelog_entry(read("CHANGELOG.md").decode("utf-8"), version)
    if changes is None:
        raise Unreadable("CHANGELOG.md has no entry '## %s'" % version)
    licensed = os.path.isfile(os.path.join(source, "LICENSE"))
    if not licensed:
        raise Unreadable("the commit has no LICENSE: a release ships with its licence")
    subject, url, fingerprint = parse_signing_line(signing)
    members = {}
    for name in dll_members():
        with open(os.path.join(work, "dlls", name), "rb") as file:
            members[name] = file.read()
    members[JAVA_CLASS_SOURCE] = read(JAVA_CLASS_SOURCE)
    members[CHECK_SOURCE] = read(CHECK_SOURCE)
    with open(os.path.join(work, "check", CHECK_JAR), "rb") as file:
        members[CHECK_JAR] = file.read()
    members["CHANGELOG.md"] = read("CHANGELOG.md")
    if licensed:
        members["LICENSE"] = read("LICENSE")
    if not os.path.isfile(os.path.join(source, "NOTICE")):
        raise Unreadable("the commit has no NOTICE: a release ships with its copyright line")
    members["NOTICE"] = read("NOTICE")
    with open(os.path.join(work, "buildinfo.body"), encoding="utf-8") as file:
        body = file.read()
    readme = compose_user_readme(read(USER_README).decode("utf-8"), *from_buildinfo(body))
    readme = compose_readme(readme, version, changes, signing_statement(version, subject, url, fingerprint))
    members["README.md"] = readme.encode("utf-8")
    buildinfo = ("# What made Wendaro-%s; scripts/verify-release.sh of the source repository rebuilds it.\n"
                 "version: %s\n%smaven-group: %s\n%s\n" % (version, version, body, group, signing))
    members["BUILDINFO"] = buildinfo.encode("utf-8")
    names = member_names(licensed)
    sums = "".join("%s  %s\n" % (hashlib.sha256(members[name]).hexdigest(), name) for name in names[:-1])
    members["SHA256SUMS"] = sums.encode("ascii")
    return version, [(name, members[name]) for name in names]


def write_zip(path, folder, members, epoch):
    """Entries in the given order under FOLDER/, mode 0644, dated EPOCH (UTC),
    no folder entries and no extra fields."""
    when = time.gmtime(epoch)[:6]
    if when[0] < 1980 or when[0] > 2107:
        raise Unreadable("SOURCE_DATE_EPOCH %d is outside the years a zip can date (1980 to 2107)" % epoch)
    write_zip_dated(path, folder, members, when)


def write_zip_dated(file, folder, members, when):
    """write_zip with the zip's own date, (year, month, day, hour, minute,
    second) as a zip holds it; FILE is a path or a seekable binary file. The
    proof writes a download's zip again with it."""
    with zipfile.ZipFile(file, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(folder + "/" + name, date_time=when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            archive.writestr(info, data, compresslevel=9)

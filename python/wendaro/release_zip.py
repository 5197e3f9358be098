"""The release zip: what it holds and in which order, how its README and
BUILDINFO are composed, writing it with fixed times and modes, and reading a
downloaded one as hostile data (python/wendaro/zip_proof.py proves it
against a rebuild).

scripts/release.sh and scripts/verify-release.sh run its commands (with
PYTHONPATH=<source>/python): `python3 -m wendaro.release_zip --help` lists them.

The proof of a download against a rebuild is python/wendaro/zip_proof.py.

A release's work folder WORK (scripts/release-lib.sh makes it) holds source/
(git archive of the commit), dlls/<folder>/Wendaro.dll, check/wendaro-check.jar
(wendaro.check_jar) and buildinfo.body (the commit and toolchain lines of
BUILDINFO). The members that depend on signing
(the DLLs, README.md, BUILDINFO, SHA256SUMS) are composed from what stands there,
so that the proof recomputes them from a download's own DLLs.
"""

import argparse
import hashlib
import io
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zipfile

from wendaro.check_jar import CHECK_SOURCE, JAR as CHECK_JAR
from wendaro.facts import JAVA_CLASS_SOURCE
from wendaro.release_dlls import RELEASE_DLLS

JAVA_CLASS = JAVA_CLASS_SOURCE
USER_README = "docs/user-readme.md"
# The line of docs/user-readme.md that this release's signing statement
# replaces; without it the statement gets a section of its own.
SIGNING_MARKER = "<!-- release: signing statement -->"
# The project's licence, whose text LICENSE holds; the README and the Maven
# repository's POM name it.
LICENCE_NAME = "Apache License, Version 2.0"

# A release is a few small DLLs and texts (some 100 KiB in all); the bounds
# leave room for growth and none for a zip bomb.
MAX_ZIP_BYTES = 16 << 20
MAX_MEMBER_BYTES = 4 << 20
MAX_TOTAL_BYTES = 16 << 20
MAX_ENTRIES = 32

VERSION_RE = re.compile(r"[0-9]{1,9}(\.[0-9]{1,9}){0,3}")
COMMIT_RE = re.compile(r"[0-9a-f]{40}")
FINGERPRINT_RE = re.compile(r"[0-9A-F]{40}|[0-9A-F]{64}")
URL_RE = re.compile(r"https?://[!-~]{1,2000}")
NAME_CHARS_RE = re.compile(r"[A-Za-z0-9._/-]+")


class Refused(Exception):
    """The download is not the release: exit 1 with this message."""


class Unreadable(Exception):
    """The check cannot be made: exit 2 with this message."""


def shown(text):
    """Text of a download or a tool, safe for a terminal: control and other
    non-printing characters, and the backslash, as escapes."""
    out = []
    for char in text:
        if char == "\\":
            out.append("\\\\")
        elif char.isprintable():
            out.append(char)
        elif ord(char) < 0x100:
            out.append("\\x%02x" % ord(char))
        else:
            out.append("\\u%04x" % ord(char) if ord(char) < 0x10000 else "\\U%08x" % ord(char))
    return "".join(out)


def dll_members():
    return [folder + "/Wendaro.dll" for _, folder, _ in RELEASE_DLLS]


def member_names(licensed):
    """The members of a release, in the zip's order, without its folder."""
    names = dll_members() + [CHECK_JAR, JAVA_CLASS, CHECK_SOURCE, "README.md", "CHANGELOG.md"]
    if licensed:
        names.append("LICENSE")
    return names + ["BUILDINFO", "SHA256SUMS"]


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


def compose(work, signing):
    """The members of the release built in WORK, in order, as (name, bytes),
    with BUILDINFO's signing line SIGNING; raises Unreadable when the
    commit lacks what a release needs."""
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
    members[JAVA_CLASS] = read(JAVA_CLASS)
    members[CHECK_SOURCE] = read(CHECK_SOURCE)
    with open(os.path.join(work, "check", CHECK_JAR), "rb") as file:
        members[CHECK_JAR] = file.read()
    members["CHANGELOG.md"] = read("CHANGELOG.md")
    if licensed:
        members["LICENSE"] = read("LICENSE")
    readme = compose_readme(read(USER_README).decode("utf-8"), version, changes,
                            signing_statement(version, subject, url, fingerprint))
    members["README.md"] = readme.encode("utf-8")
    with open(os.path.join(work, "buildinfo.body"), encoding="utf-8") as file:
        body = file.read()
    buildinfo = ("# What made Wendaro-%s; scripts/verify-release.sh of the source repository rebuilds it.\n"
                 "version: %s\n%s%s\n" % (version, version, body, signing))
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


def reader_error(error):
    """One line of what the zip reader found wrong, its type named."""
    text = str(error).split("\n")[0]
    return shown("%s: %s" % (type(error).__name__, text) if text else type(error).__name__)


def open_download(path, what, max_bytes, max_entries, label=None):
    """A download read as hostile data and opened as a zip: (the zip, its
    entries). Nothing of it is written anywhere. WHAT names it in refusals
    ("the zip", "the Maven zip"); LABEL names the file in messages (the
    user's name for a copy)."""
    try:
        with open(path, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                raise Unreadable("%s is not a regular file" % shown(path))
            data = file.read(max_bytes + 1)
    except OSError as error:
        raise Unreadable("cannot read %s: %s" % (shown(path), shown(error.strerror or str(error))))
    if len(data) > max_bytes:
        raise Refused("%s is larger than %d bytes, which no release's is" % (what, max_bytes))
    # zipfile raises more than its own errors for a crafted file (a "version
    # needed" or a flag it does not implement, a bad structure): each is a
    # file that cannot be read, never a traceback.
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        infos = archive.infolist()
    except Exception as error:  # noqa: BLE001 (any failure of the reader is the file's)
        raise Unreadable("%s is not a zip that can be read: %s" % (shown(label or path), reader_error(error)))
    if len(infos) > max_entries:
        raise Refused("%s has %d entries, more than the %d that the reader takes" % (what, len(infos), max_entries))
    return archive, infos


def read_member(archive, info, max_bytes, label):
    """At most MAX_BYTES + 1 bytes of a member of a download opened by
    open_download: a member that zipfile cannot read, whatever the cause, is
    a file that cannot be read (LABEL names it)."""
    try:
        with archive.open(info) as member:
            return member.read(max_bytes + 1)
    except Exception as error:  # noqa: BLE001 (any failure of the reader is the file's)
        raise Unreadable("%s: member %s cannot be read: %s"
                         % (shown(label), shown(info.filename), reader_error(error)))


def load_download(path, label=None):
    """Reads a download as hostile data: (folder, [(name, bytes)] in the zip's
    order, without the folder). Nothing of it is written anywhere. LABEL
    names the file in messages (the user's name for a copy)."""
    archive, infos = open_download(path, "the zip", MAX_ZIP_BYTES, MAX_ENTRIES, label)

    # Every name and header first; no member is read before all have passed.
    folder = None
    seen = set()
    extra = []
    declared = 0
    for info in infos:
        name = info.filename
        # zipfile cuts a name at its first NUL; other tools may not.
        if info.orig_filename != name:
            raise Refused("member %s has a NUL in its name" % shown(info.orig_filename))
        if name.startswith("/") or re.match(r"[A-Za-z]:", name):
            raise Refused("member %s has an absolute name" % shown(name))
        if ".." in name.replace("\\", "/").split("/"):
            raise Refused("member %s climbs out of its folder (..)" % shown(name))
        if name in seen:
            raise Refused("member %s stands twice in the zip" % shown(name))
        seen.add(name)
        kind = stat.S_IFMT(info.external_attr >> 16)
        if kind == stat.S_IFLNK:
            raise Refused("member %s is a symbolic link" % shown(name))
        if info.is_dir() or kind == stat.S_IFDIR:
            raise Refused("member %s is a folder entry, which a release has none of" % shown(name))
        # Type 0: a zip tool that records no Unix file type, hence no link.
        if kind not in (stat.S_IFREG, 0):
            raise Refused("member %s is not a regular file (file type %o)" % (shown(name), kind))
        if info.flag_bits & 0x1:
            raise Refused("member %s is encrypted" % shown(name))
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            raise Refused("member %s is compressed with method %d, not stored or deflated"
                          % (shown(name), info.compress_type))
        if info.file_size > MAX_MEMBER_BYTES:
            raise Refused("member %s unpacks to %d bytes; no member of a release is above %d"
                          % (shown(name), info.file_size, MAX_MEMBER_BYTES))
        declared += info.file_size
        if declared > MAX_TOTAL_BYTES:
            raise Refused("the members unpack to more than %d bytes, which no release does" % MAX_TOTAL_BYTES)
        top, _, inner = name.partition("/")
        if not NAME_CHARS_RE.fullmatch(name) or not top.startswith("Wendaro-") \
                or not VERSION_RE.fullmatch(top[len("Wendaro-"):]):
            extra.append(name)
            continue
        if folder is None:
            folder = top
        if top != folder:
            extra.append(name)
        elif inner not in ANY_MEMBER:
            extra.append(name)
    if extra:
        raise Refused("the zip holds members that are none of the release's: "
                      + ", ".join(shown(name) for name in extra))
    if folder is None:
        raise Refused("the zip holds no folder Wendaro-<version>/")

    members = []
    total = 0
    for info in infos:
        content = read_member(archive, info, MAX_MEMBER_BYTES, label or path)
        total += len(content)
        if len(content) > MAX_MEMBER_BYTES or total > MAX_TOTAL_BYTES:
            raise Refused("member %s unpacks to more than its bound" % shown(info.filename))
        members.append((info.filename.partition("/")[2], content))
    return folder, members


def buildinfo_claims(folder, members):
    """The version, commit and signing line of a download's BUILDINFO,
    each checked against what a release writes there."""
    contents = dict(members)
    if "BUILDINFO" not in contents:
        raise Refused("the zip has no %s/BUILDINFO" % folder)
    try:
        text = contents["BUILDINFO"].decode("utf-8")
    except UnicodeDecodeError:
        raise Refused("BUILDINFO is not UTF-8 text")
    fields = {}
    dll_lines = []
    for number, line in enumerate(text.split("\n"), 1):
        if not line.isprintable():
            raise Refused("BUILDINFO line %d holds control characters: %s" % (number, shown(line)))
        key, separator, value = line.partition(": ")
        if number == 1 and line.startswith("# "):
            continue
        if line == "" or key == "package":
            continue
        if not separator or key not in ("version", "commit", "commit-time", "built-on", "dll", "signing"):
            raise Refused("BUILDINFO line %d is not one a release writes: %s" % (number, shown(line)))
        if key == "dll":
            dll_lines.append(value)
        elif key in fields:
            raise Refused("BUILDINFO has two '%s' lines" % key)
        else:
            fields[key] = value
    for key in ("version", "commit", "signing"):
        if key not in fields:
            raise Refused("BUILDINFO has no '%s:' line" % key)
    if not VERSION_RE.fullmatch(fields["version"]):
        raise Refused("BUILDINFO's version is not a version: " + shown(fields["version"]))
    if not COMMIT_RE.fullmatch(fields["commit"]):
        raise Refused("BUILDINFO's commit is not 40 hexadecimal digits: " + shown(fields["commit"]))
    expected = ["%s/Wendaro.dll preset=%s" % (folder_, preset) for preset, folder_, _ in RELEASE_DLLS]
    if dll_lines != expected:
        raise Refused("BUILDINFO's DLL lines are not the release's (%s): %s"
                      % ("; ".join(expected), "; ".join(shown(line) for line in dll_lines) or "none"))
    parse_signing_line("signing: " + fields["signing"])
    return fields["version"], fields["commit"], "signing: " + fields["signing"]


def authenticode_signer(dll):
    """(subject, timestamped) of a DLL's primary Authenticode signature, or
    (None, False) when it has none; osslsigncode reads it, and its text is
    data."""
    result = subprocess.run(["osslsigncode", "verify", "-in", dll], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    text = result.stdout.decode("utf-8", "replace")
    if "No signature found" in text:
        return None, False
    subject = None
    lines = text.split("\n")
    for index, line in enumerate(lines):
        if line.strip() == "Signer's certificate:":
            for following in lines[index + 1:]:
                if following.strip().startswith("Subject: "):
                    subject = following.strip()[len("Subject: "):]
                    break
            break
    if subject is None:
        raise Refused("the Authenticode signature of %s names no signer" % os.path.basename(dll))
    timestamped = any(line.strip().startswith("Timestamp time:") for line in lines)
    return subject, timestamped


def remove_signature(signed, out):
    result = subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", out],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return result.returncode == 0


def tsa_check(url):
    """An RFC 3161 request over HTTP to URL, answered with a granted
    timestamp; returns an error message or None."""
    if not URL_RE.fullmatch(url):
        return "WENDARO_SIGN_TIMESTAMP_URL is not an http:// or https:// URL: " + shown(url)
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "data")
        query = os.path.join(scratch, "query.tsq")
        reply = os.path.join(scratch, "reply.tsr")
        with open(data, "wb") as file:
            file.write(b"Wendaro release: is the time-stamping authority there?\n")
        subprocess.run(["openssl", "ts", "-query", "-data", data, "-sha256", "-cert", "-out", query],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(query, "rb") as file:
            request = urllib.request.Request(url, data=file.read(),
                                             headers={"Content-Type": "application/timestamp-query"})
        try:
            with urllib.request.urlopen(request, timeout=20) as response:
                answer = response.read(1 << 20)
        except (urllib.error.URLError, OSError, ValueError) as error:
            return "the time-stamping authority %s does not answer: %s" % (shown(url), shown(str(error)))
        with open(reply, "wb") as file:
            file.write(answer)
        result = subprocess.run(["openssl", "ts", "-reply", "-in", reply, "-text"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        text = result.stdout.decode("utf-8", "replace")
        if result.returncode != 0 or "Status: Granted." not in text:
            return "the time-stamping authority %s answers without a timestamp: %s" % (
                shown(url), shown(text.strip().split("\n")[0] if text.strip() else "no answer"))
    return None


def gpg_secret_keys(listing):
    """Fingerprints of the primary keys of `gpg --with-colons
    --list-secret-keys`, with their capabilities."""
    keys = []
    previous = None
    for line in listing.split("\n"):
        fields = line.split(":")
        if fields[0] == "fpr" and previous is not None and previous[0] == "sec" and len(fields) > 9:
            keys.append((fields[9], previous[11] if len(previous) > 11 else ""))
        previous = fields if fields[0] != "fpr" else None
    return keys


def toolchain_packages(build):
    """The Debian packages (and versions) of the files that turn the sources
    into the DLL of BUILD: compiler driver and compiler proper, assembler,
    linker, resource compiler, the Windows headers and the system's import
    libraries (and libgcc where GCC links it), as CMake found them for the
    build (its file API's toolchains object); the aarch64 runtime that
    scripts/setup.sh builds from Debian's sources is named by its stamp."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(name for name in os.listdir(reply) if name.startswith("index-"))
    with open(os.path.join(reply, indexes[-1])) as file:
        index = json.load(file)
    toolchains_file = next(entry["jsonFile"] for entry in index["objects"] if entry["kind"] == "toolchains")
    with open(os.path.join(reply, toolchains_file)) as file:
        toolchains = {entry["language"]: entry["compiler"] for entry in json.load(file)["toolchains"]}
    cxx = toolchains["CXX"]
    implicit = cxx.get("implicit", {})
    flags = ["--target=" + cxx["target"]] if cxx.get("target") else []

    def asked(*arguments):
        result = subprocess.run([cxx["path"]] + flags + list(arguments), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        return result.stdout.decode().strip()

    def first(folders, name):
        return next((os.path.join(folder, name) for folder in folders
                     if os.path.isfile(os.path.join(folder, name))), "")

    # GCC compiles with cc1plus and assembles and links with binutils; clang
    # assembles by itself and links with lld.
    gnu = cxx.get("id") == "GNU"
    files = [cxx["path"]] + [asked("-print-prog-name=" + program)
                             for program in (["cc1plus", "as", "ld"] if gnu else ["ld.lld"])]
    if gnu:
        files.append(asked("-print-libgcc-file-name"))
    files.append(first(implicit.get("linkDirectories", []), "libkernel32.a"))
    files.append(first(implicit.get("includeDirectories", []), "windows.h"))
    if "RC" in toolchains:
        files.append(toolchains["RC"]["path"])
    found = set()
    for path in files:
        if not os.path.isfile(path):
            continue
        path = os.path.realpath(path)
        owner = subprocess.run(["dpkg-query", "-S", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if owner.returncode == 0:
            packages = owner.stdout.decode().split("\n")[0].partition(": ")[0]
            found.update(package.strip() for package in packages.split(","))
            continue
        stamp = os.path.join(os.path.dirname(os.path.dirname(path)), ".wendaro-ready")
        if os.path.isfile(stamp):
            with open(stamp) as file:
                found.add("(built by scripts/setup.sh from Debian's sources, %s: %s)" % (file.read().strip(), path))
        else:
            found.add("(no Debian package: %s)" % path)
    lines = []
    for package in sorted(found):
        if package.startswith("("):
            lines.append(package)
        else:
            version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL).stdout.decode()
            lines.append("%s %s" % (package, version))
    return lines


def parser():
    """The command line: one subcommand per line of the module's help."""
    commands = argparse.ArgumentParser(
        prog="release_zip", description="The release zip's data work for scripts/release.sh and "
        "scripts/verify-release.sh. Put -- before an argument that may begin with '-'.")
    sub = commands.add_subparsers(dest="command", required=True, metavar="COMMAND")
    sub.add_parser("dlls", help="preset, folder and machine of each DLL")
    sub.add_parser("project-version", help="project(Wendaro VERSION x) of a CMakeLists.txt").add_argument("file")
    toolchain = sub.add_parser("toolchain", help="BUILDINFO's package lines of a DLL's build")
    toolchain.add_argument("build")
    toolchain.add_argument("member")
    sub.add_parser("signer", help="the Authenticode signer of a DLL, or none").add_argument("dll")
    signing = sub.add_parser("signing-line", help="the BUILDINFO line of the given signatures ('' for none)")
    for name in ("subject", "url", "fingerprint"):
        signing.add_argument(name)
    sub.add_parser("tsa-check", help="an RFC 3161 authority answers a request").add_argument("url")
    sub.add_parser("gpg-secret-keys", help="primary fingerprints of a colon listing on standard input")
    pack = sub.add_parser("pack", help="the zip of a built release")
    for name in ("work", "signing", "epoch", "out"):
        pack.add_argument(name)
    read = sub.add_parser("read", help="check a download, copy it, print its claims")
    read.add_argument("zip")
    read.add_argument("copy")
    sub.add_parser("shown", help="TEXT with control characters escaped").add_argument("text")
    return commands


def main(argv):
    options = parser().parse_args(argv)
    command = options.command
    try:
        if command == "dlls":
            for preset, folder, machine in RELEASE_DLLS:
                print(preset, folder, machine)
        elif command == "project-version":
            with open(options.file, encoding="utf-8") as file:
                version = project_version(file.read())
            if version is None:
                return 1
            print(version)
        elif command == "toolchain":
            for line in toolchain_packages(options.build):
                print("package: %s %s" % (options.member, line))
        elif command == "signer":
            subject, timestamped = authenticode_signer(options.dll)
            print("none" if subject is None else subject)
            print("timestamped" if timestamped else "no timestamp")
        elif command == "signing-line":
            subject, url, fingerprint = (None if value == "" else value
                                         for value in (options.subject, options.url, options.fingerprint))
            print(signing_line(subject, url, fingerprint))
        elif command == "tsa-check":
            message = tsa_check(options.url)
            if message:
                print(message, file=sys.stderr)
                return 1
        elif command == "gpg-secret-keys":
            for fingerprint, capabilities in gpg_secret_keys(sys.stdin.read()):
                print(fingerprint, capabilities or "-")
        elif command == "pack":
            version, members = compose(options.work, options.signing)
            write_zip(options.out, "Wendaro-" + version, members, int(options.epoch))
        elif command == "shown":
            print(shown(options.text))
        elif command == "read":
            # The download is read once, into a copy of the verifier's own, so
            # that what is checked now is what is proven later.
            folder, members = load_download(options.zip)
            version, commit, signing = buildinfo_claims(folder, members)
            with open(options.zip, "rb") as source, open(options.copy, "xb") as target:
                target.write(source.read(MAX_ZIP_BYTES + 1))
            folder_again, members_again = load_download(options.copy, label=options.zip)
            if (folder_again, members_again) != (folder, members):
                raise Unreadable("the zip changed while it was read")
            print("folder-version", folder[len("Wendaro-"):])
            print("version", version)
            print("commit", commit)
    except Refused as refusal:
        print("%s: refused: %s" % (caller_of(command), refusal), file=sys.stderr)
        return 1
    except Unreadable as error:
        print("%s: %s" % (caller_of(command), error), file=sys.stderr)
        return 2
    return 0


def caller_of(command):
    """The script whose messages COMMAND's are: reading a download is the
    verifier's; every other command serves release.sh."""
    return "verify-release" if command == "read" else "release"


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

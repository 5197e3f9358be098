"""What a release publishes, read as hostile data. Each of its three zips
stands beside its .sha256 (and its .asc when the release is signed with
OpenPGP); all three are written by the release's one writer
(release_compose.write_zip_dated: members in a fixed order, deflated, mode
0644, one date, no folder entries, no extra fields) and proven the same way
(python/wendaro/zip_proof.py): every member against the rebuild, then the file
written again from the proven members and compared byte for byte.

  the release zip    Wendaro-<version>.zip: release_compose.member_names
                     under Wendaro-<version>/ (read_release; BUILDINFO's claims
                     checked by buildinfo_claims)
  the self-test zip  Wendaro-<version>-selftest.zip: selftest_zip.py
  the Maven zip      Wendaro-<version>-maven.zip: maven_repo.py

One reader, read_download, reads every download under RULES, its file's
bounds: a regular file only (a named pipe or a device is a file that cannot
be read, at once), within its size, entries and unpacked sizes; every name
and header checked before any member is read (no NUL, absolute or climbing
name, no name twice, no link, folder or other special member, no encryption,
stored or deflated only, every entry of one date that is a date).
"""

import collections
import datetime
import io
import os
import re
import stat
import zipfile

from wendaro.messages import Refused, Unreadable, shown
from wendaro.project_address import from_buildinfo
from wendaro.release_compose import ANY_MEMBER, GROUP_RE, VERSION_RE, parse_signing_line
from wendaro.release_dlls import RELEASE_DLLS

# The bounds of each download: WHAT names the file in refusals, MEMBER a
# member, MEMBERS all of them.
Rules = collections.namedtuple("Rules", "what member members max_zip max_entries max_member max_total")
RULES = {
    # A few small DLLs and texts (some 100 KiB in all): room for growth, none for a zip bomb.
    "release": Rules("the zip", "member", "the members", 16 << 20, 32, 4 << 20, 16 << 20),
    # Five artifacts, each with its signature and their checksums: 50 files of some 100 KiB.
    "maven": Rules("the Maven zip", "Maven zip member", "the Maven zip's members", 16 << 20, 80, 4 << 20, 16 << 20),
    # Some 25 programs of a few MiB each.
    "selftest": Rules("the self-test's zip", "self-test zip member", "the self-test zip's members", 64 << 20, 64,
                      16 << 20, 160 << 20),
}
MAX_ZIP_BYTES = RULES["release"].max_zip
MAX_MEMBER_BYTES = RULES["release"].max_member
MAX_TOTAL_BYTES = RULES["release"].max_total
MAX_ENTRIES = RULES["release"].max_entries

COMMIT_RE = re.compile(r"[0-9a-f]{40}")
NAME_CHARS_RE = re.compile(r"[A-Za-z0-9._/-]+")

# A download as read: its bytes, zipfile's entries, [(name, bytes)] in the
# zip's order and the one date of its entries.
Download = collections.namedtuple("Download", "data infos members when")


def reader_error(error):
    """One line of what the zip reader found wrong, its type named."""
    text = str(error).split("\n")[0]
    return shown("%s: %s" % (type(error).__name__, text) if text else type(error).__name__)


def read_file(path, rules):
    """At most the bound's bytes of PATH, a regular file: a named pipe, a
    device or a folder is refused before it is opened (and again after, for
    one put in its place), so nothing waits for a writer."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise Unreadable("%s is not a regular file" % shown(path))
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
        with os.fdopen(descriptor, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                raise Unreadable("%s is not a regular file" % shown(path))
            data = file.read(rules.max_zip + 1)
    except OSError as error:
        raise Unreadable("cannot read %s: %s" % (shown(path), shown(error.strerror or str(error))))
    if len(data) > rules.max_zip:
        raise Refused("%s is larger than %d bytes, which no release's is" % (rules.what, rules.max_zip))
    return data


def open_download(path, rules, label=None):
    """A download read as hostile data and opened as a zip: (its bytes, the
    zip, its entries). Nothing of it is written anywhere. LABEL names the file
    in messages (the user's name for a copy)."""
    data = read_file(path, rules)
    # zipfile raises more than its own errors for a crafted file (a "version
    # needed" or a flag it does not implement, a bad structure): each is a
    # file that cannot be read, never a traceback.
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        infos = archive.infolist()
    except Exception as error:  # noqa: BLE001 (any failure of the reader is the file's)
        raise Unreadable("%s is not a zip that can be read: %s" % (shown(label or path), reader_error(error)))
    if len(infos) > rules.max_entries:
        raise Refused("%s has %d entries, more than the %d that the reader takes"
                      % (rules.what, len(infos), rules.max_entries))
    return data, archive, infos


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


def check_entry(info, rules, seen, name_rule=None):
    """Refuses an entry that no release's zip holds. NAME_RULE(name), the
    file's own rule for names, gives a refusal or None."""
    name = info.filename
    # zipfile cuts a name at its first NUL; other tools may not.
    if info.orig_filename != name:
        raise Refused("%s %s has a NUL in its name" % (rules.member, shown(info.orig_filename)))
    message = name_rule(name) if name_rule else None
    if message:
        raise Refused("%s %s %s" % (rules.member, shown(name), message))
    if name.startswith("/") or re.match(r"[A-Za-z]:", name):
        raise Refused("%s %s has an absolute name" % (rules.member, shown(name)))
    if ".." in name.replace("\\", "/").split("/"):
        raise Refused("%s %s climbs out of its folder (..)" % (rules.member, shown(name)))
    if name in seen:
        raise Refused("%s %s stands twice in the zip" % (rules.member, shown(name)))
    seen.add(name)
    kind = stat.S_IFMT(info.external_attr >> 16)
    if kind == stat.S_IFLNK:
        raise Refused("%s %s is a symbolic link" % (rules.member, shown(name)))
    if info.is_dir() or kind == stat.S_IFDIR:
        raise Refused("%s %s is a folder entry, which a release has none of" % (rules.member, shown(name)))
    # Type 0: a zip tool that records no Unix file type, hence no link.
    if kind not in (stat.S_IFREG, 0):
        raise Refused("%s %s is not a regular file (file type %o)" % (rules.member, shown(name), kind))
    if info.flag_bits & 0x1:
        raise Refused("%s %s is encrypted" % (rules.member, shown(name)))
    if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        raise Refused("%s %s is compressed with method %d, not stored or deflated"
                      % (rules.member, shown(name), info.compress_type))
    if info.file_size > rules.max_member:
        raise Refused("%s %s unpacks to %d bytes; no member of a release is above %d"
                      % (rules.member, shown(name), info.file_size, rules.max_member))
    try:
        datetime.datetime(*info.date_time)
    except ValueError:
        raise Refused("%s %s is dated %04d-%02d-%02d %02d:%02d:%02d, which is no date"
                      % ((rules.member, shown(name)) + tuple(info.date_time)))


def read_download(path, rules, label=None, name_rule=None, check_names=None):
    """Reads a download as hostile data under RULES: a Download. Every entry
    passes check_entry (NAME_RULE its file's rule for one name) and then
    CHECK_NAMES(infos), the file's rule for all of them, before any member is
    read. Nothing of it is written anywhere."""
    data, archive, infos = open_download(path, rules, label)
    seen = set()
    declared = 0
    for info in infos:
        check_entry(info, rules, seen, name_rule)
        declared += info.file_size
        if declared > rules.max_total:
            raise Refused("%s unpack to more than %d bytes, which no release does" % (rules.members, rules.max_total))
    if not infos:
        raise Refused("%s is empty" % rules.what)
    dates = set(info.date_time for info in infos)
    if len(dates) != 1:
        raise Refused("%s carry %d different dates; a release dates all alike" % (rules.members, len(dates)))
    if check_names:
        check_names(infos)
    members = []
    total = 0
    for info in infos:
        content = read_member(archive, info, rules.max_member, label or path)
        total += len(content)
        if len(content) > rules.max_member or total > rules.max_total:
            raise Refused("%s %s unpacks to more than its bound" % (rules.member, shown(info.filename)))
        members.append((info.filename, content))
    return Download(data, infos, members, dates.pop())


def release_names(infos):
    """The release zip's rule for its names: all of them release members
    under one folder Wendaro-<version>/; the folder."""
    folder = None
    extra = []
    for info in infos:
        name = info.filename
        top, _, inner = name.partition("/")
        if not NAME_CHARS_RE.fullmatch(name) or not top.startswith("Wendaro-") \
                or not VERSION_RE.fullmatch(top[len("Wendaro-"):]):
            extra.append(name)
            continue
        if folder is None:
            folder = top
        if top != folder or inner not in ANY_MEMBER:
            extra.append(name)
    if extra:
        raise Refused("the zip holds members that are none of the release's: "
                      + ", ".join(shown(name) for name in extra))
    if folder is None:
        raise Refused("the zip holds no folder Wendaro-<version>/")
    return folder


def read_release(path, label=None):
    """The release zip read as hostile data: (its Download, folder,
    [(name, bytes)] without the folder)."""
    download = read_download(path, RULES["release"], label, check_names=release_names)
    folder = release_names(download.infos)
    return download, folder, [(name.partition("/")[2], content) for name, content in download.members]


def load_download(path, label=None):
    """Reads a release zip as hostile data: (folder, [(name, bytes)] in the
    zip's order, without the folder)."""
    _, folder, members = read_release(path, label)
    return folder, members


Claims = collections.namedtuple("Claims", "version commit signing group")


def buildinfo_claims(folder, members):
    """The version, commit, signing line and Maven group of a download's
    BUILDINFO (Claims), each checked against what a release writes there, the
    version also against the zip's folder, Wendaro-<version>."""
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
        if not separator or key not in ("version", "commit", "commit-time", "built-on", "project", "reports", "dll",
                                        "maven-group", "signing"):
            raise Refused("BUILDINFO line %d is not one a release writes: %s" % (number, shown(line)))
        if key == "dll":
            dll_lines.append(value)
        elif key in fields:
            raise Refused("BUILDINFO has two '%s' lines" % key)
        else:
            fields[key] = value
    for key in ("version", "commit", "maven-group", "signing"):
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
    if not GROUP_RE.fullmatch(fields["maven-group"]):
        raise Refused("BUILDINFO's Maven group is not a group id: " + shown(fields["maven-group"]))
    parse_signing_line("signing: " + fields["signing"])
    from_buildinfo(text)
    # The folder's name is a claim of its own, and what a user sees first.
    if folder != "Wendaro-" + fields["version"]:
        raise Refused("the zip's folder is %s/, but its BUILDINFO says version %s" % (folder, fields["version"]))
    return Claims(fields["version"], fields["commit"], "signing: " + fields["signing"], fields["maven-group"])


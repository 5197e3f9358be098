"""A downloaded release zip read as hostile data: bounds on its size,
entries and members, every name and header checked before any member is
read, and the claims of its BUILDINFO checked against what a release writes
(python/wendaro/zip_proof.py proves the download against a rebuild). The
Maven and self-test zips are opened and their members read by the same
reader, under bounds of their own.
"""

import io
import os
import re
import stat
import zipfile

from wendaro.messages import Refused, Unreadable, shown
from wendaro.project_address import from_buildinfo
from wendaro.release_compose import ANY_MEMBER, VERSION_RE, parse_signing_line
from wendaro.release_dlls import RELEASE_DLLS

# A release is a few small DLLs and texts (some 100 KiB in all); the bounds
# leave room for growth and none for a zip bomb.
MAX_ZIP_BYTES = 16 << 20
MAX_MEMBER_BYTES = 4 << 20
MAX_TOTAL_BYTES = 16 << 20
MAX_ENTRIES = 32

COMMIT_RE = re.compile(r"[0-9a-f]{40}")
NAME_CHARS_RE = re.compile(r"[A-Za-z0-9._/-]+")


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
    each checked against what a release writes there, the version also
    against the zip's folder, Wendaro-<version>."""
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
                                        "signing"):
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
    from_buildinfo(text)
    # The folder's name is a claim of its own, and what a user sees first.
    if folder != "Wendaro-" + fields["version"]:
        raise Refused("the zip's folder is %s/, but its BUILDINFO says version %s" % (folder, fields["version"]))
    return fields["version"], fields["commit"], "signing: " + fields["signing"]


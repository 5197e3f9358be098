"""The proof of a download against a rebuild of its commit: every member,
then the file itself. The file's half (same_file) is the one of all three
zips (python/wendaro/hostile_zip.py describes them): the self-test's and the
Maven zip's proofs call it too.

  python3 -m wendaro.zip_proof prove COPY REBUILD SCRATCH --name NAME [--ca-file FILE]

COPY is the verifier's own copy of the download (release_zip read made it and
checked it), NAME the download's name as the user gave it, REBUILD a work
folder of release_build (scripts/release-lib.sh), which is only read, and
SCRATCH a new folder of this command's own.

The members are compared as release_compose composes them: each DLL after its
Authenticode signature is removed, the README, BUILDINFO and SHA256SUMS
recomposed for the download's own signatures. When all of them match, the
zip is written again from them with the release's own writer
(release_compose.write_zip_dated: the same order, names, modes, methods, the
download's date) and compared with the download byte for byte, so that what
any zip reader makes of the file is what the rebuild proved, and the file's
.sha256 and .asc cover exactly that. The first offset where they part is
named with what stands there in each.

Exit codes: 0 proven, 1 not proven (each difference named), 2 the check could
not be made.
"""

import argparse
import io
import os
import struct
import subprocess
import sys

from wendaro import authenticode
from wendaro.hostile_zip import buildinfo_claims, read_release
from wendaro.messages import run_command, shown
from wendaro.release_compose import compose, dll_members, parse_signing_line, signing_line, write_zip_dated
from wendaro.release_tools import authenticode_signer, remove_signature

PROGRAM = "verify-release"
SYSTEM_AUTHORITIES = "the system's authorities"


def say(text):
    print("%s: %s" % (PROGRAM, text), flush=True)


# --- the file, byte for byte --------------------------------------------------
LOCAL, CENTRAL, END = b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06"
RECORD_KINDS = {
    LOCAL: "a local file header",
    CENTRAL: "a central directory header",
    END: "an end of central directory record",
    b"PK\x06\x06": "a zip64 end of central directory record",
    b"PK\x06\x07": "a zip64 end locator",
    b"PK\x07\x08": "a data descriptor",
    b"PK\x05\x05": "a digital signature record",
    b"PK\x06\x08": "an archive extra data record",
}
METHODS = {0: "stored", 8: "deflated"}
LOCAL_FIELDS = (("signature", 4), ("version needed", 2), ("flags", 2), ("method", 2), ("time", 2),
                ("date", 2), ("CRC-32", 4), ("compressed size", 4), ("size", 4), ("name length", 2),
                ("extra field length", 2))
CENTRAL_FIELDS = (("signature", 4), ("version made by", 2), ("version needed", 2), ("flags", 2), ("method", 2),
                  ("time", 2), ("date", 2), ("CRC-32", 4), ("compressed size", 4), ("size", 4),
                  ("name length", 2), ("extra field length", 2), ("comment length", 2), ("disk", 2),
                  ("internal attributes", 2), ("external attributes (mode)", 4), ("local header offset", 4))
END_FIELDS = (("signature", 4), ("disk", 2), ("directory's disk", 2), ("entries on this disk", 2),
              ("entries", 2), ("directory size", 4), ("directory offset", 4), ("comment length", 2))


def _fields(data, offset, record, layout):
    """(start, end, record, field) of each fixed field of the record at
    OFFSET, and the values by field name."""
    spans, values = [], {}
    for field, size in layout:
        value = int.from_bytes(data[offset:offset + size], "little")
        spans.append((offset, offset + size, record, field))
        values[field] = value
        offset += size
    return spans, values, offset


def layout(data):
    """Every field of a zip that the release's writer made, as (start, end,
    record, field), in file order. Only the release's own bytes are parsed
    here: they are well formed (no zip64, no data descriptors)."""
    spans = []
    end_at = data.rindex(END)
    end_spans, end, _ = _fields(data, end_at, "the end of central directory record", END_FIELDS)
    offset = 0
    entry_names = []
    for _ in range(end["entries"]):
        name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
        name = data[offset + 30:offset + 30 + name_length].decode("utf-8", "replace")
        entry_names.append(name)
        record = "the local file header of " + shown(name)
        fixed, values, at = _fields(data, offset, record, LOCAL_FIELDS)
        spans += fixed
        spans.append((at, at + name_length, record, "name"))
        at += name_length
        if extra_length:
            spans.append((at, at + extra_length, record, "extra field"))
        at += extra_length
        spans.append((at, at + values["compressed size"], "the %s data of %s" % (
            METHODS.get(values["method"], "compressed"), shown(name)), "data"))
        offset = at + values["compressed size"]
    for name in entry_names:
        record = "the central directory header of " + shown(name)
        fixed, values, at = _fields(data, offset, record, CENTRAL_FIELDS)
        spans += fixed
        spans.append((at, at + values["name length"], record, "name"))
        at += values["name length"]
        for field in ("extra field", "comment"):
            length = values[field + " length"]
            if length:
                spans.append((at, at + length, record, field))
            at += length
        offset = at
    spans += end_spans
    if end["comment length"]:
        spans.append((end_at + 22, end_at + 22 + end["comment length"], "the end of central directory record",
                      "comment"))
    return spans


def _value(field, raw):
    """A field's bytes as a reader would take them."""
    number = int.from_bytes(raw, "little")
    if field == "signature":
        kind = RECORD_KINDS.get(raw)
        return kind + " signature" if kind else "bytes that begin no zip record (%s)" % raw.hex()
    if field == "method":
        return "%d (%s)" % (number, METHODS.get(number, "another method"))
    if field == "external attributes (mode)":
        mode = number >> 16
        return "mode %06o" % mode
    if field in ("flags", "internal attributes"):
        return "0x%04x" % number
    if field == "CRC-32":
        return "0x%08x" % number
    if field in ("name", "comment", "extra field"):
        return "'%s'" % shown(raw.decode("utf-8", "replace"))
    if field == "data":
        return "byte 0x%s" % raw.hex()
    return str(number)


def _record_at(data, offset):
    """The kind of record whose signature stands at OFFSET of DATA, if any."""
    return RECORD_KINDS.get(data[offset:offset + 4])


def first_difference(download, release):
    """None when the two are the same file; else a line that names the first
    offset where they part, the field the release has there and what the
    download has in its place."""
    if download == release:
        return None
    common = min(len(download), len(release))
    offset = next((index for index in range(common) if download[index] != release[index]), common)
    where = "at offset %d (0x%x)" % (offset, offset)
    if offset == len(release):
        extra = download[offset:]
        kind = _record_at(download, offset)
        what = ("%s" % kind) if kind else "bytes that are no zip record ('%s'%s)" % (
            shown(extra[:32].decode("latin-1")), "..." if len(extra) > 32 else "")
        return "%s the release's zip has ended, but the download goes on for %d bytes more: %s" % (
            where, len(extra), what)
    for start, end, record, field in layout(release):
        if start <= offset < end:
            break
    else:  # not reached: the layout covers every byte of the release's zip
        start, end, record, field = offset, offset + 1, "the release's zip", "byte"
    if offset == len(download):
        return "%s the download ends, where the release's zip has %s, its %s" % (where, record, field)
    ours = _value(field, release[start:end])
    theirs = download[start:end] if field != "data" else download[offset:offset + 1]
    if field == "data":
        ours = _value(field, release[offset:offset + 1])
    kind = _record_at(download, start if field == "signature" else offset)
    stands = _value(field, theirs)
    if kind and field != "signature":
        stands += ", the signature of %s" % kind
    return "%s the release's zip has %s, its %s %s; the download has %s there" % (
        where, record, field, ours, stands)


def release_file(folder, members, when):
    """The bytes of the zip that the release's writer makes of MEMBERS."""
    buffer = io.BytesIO()
    write_zip_dated(buffer, folder, members, when)
    return buffer.getvalue()


def same_file(what, download, folder, members, when):
    """Whether DOWNLOAD, the bytes of a zip whose every member is proven, is
    the zip that the release's writer makes of MEMBERS under FOLDER/, dated
    WHEN (the download's own date); says which, and where they part. WHAT
    names the file ("the file", "the Maven zip")."""
    difference = first_difference(download, release_file(folder, members, when))
    if difference is not None:
        say("%s is not the zip that the release's writer makes of these members: %s" % (what, difference))
        return False
    say("%s is, byte for byte, the zip that the release's writer makes of these members (dated %04d-%02d-%02d "
        "%02d:%02d:%02d, the zip's own date)" % ((what,) + tuple(when)))
    return True


# --- the signatures' chains -------------------------------------------------------
def chain_verifies(dll, ca_file):
    """(True, '') when osslsigncode verifies DLL's signature and its
    timestamp with a certificate chain to CA_FILE's authorities (None: the
    system's); else (False, what it says)."""
    command = ["osslsigncode", "verify", "-in", dll]
    if ca_file:
        command[2:2] = ["-CAfile", ca_file, "-TSA-CAfile", ca_file]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    lines = result.stdout.decode("utf-8", "replace").split("\n")
    ok = result.returncode == 0 and any(line.strip() == "Signature verification: ok" for line in lines)
    if ok:
        return True, ""
    reasons = [line.strip() for line in lines if "error" in line.lower() or "failed" in line.lower()]
    return False, shown("; ".join(reasons[:2]) or "osslsigncode verify exits %d" % result.returncode)


# --- the proof ----------------------------------------------------------------------
def toolchain_facts(shipped, rebuilt):
    """The BUILDINFO lines of the download that the rebuild here does not
    have, and the other way round: facts of two toolchains, not a verdict."""
    shipped_lines = shipped.decode("utf-8", "replace").split("\n")
    rebuilt_lines = rebuilt.decode("utf-8", "replace").split("\n")
    for line in shipped_lines:
        if line and line not in rebuilt_lines:
            say("  BUILDINFO in the zip:      " + shown(line))
    for line in rebuilt_lines:
        if line and line not in shipped_lines:
            say("  BUILDINFO of this rebuild: " + shown(line))
    if any(line.startswith(("package:", "built-on:")) for line in shipped_lines + rebuilt_lines
           if (line in shipped_lines) != (line in rebuilt_lines)):
        say("  (this machine's toolchain is not the one BUILDINFO records: a member that differs is not the "
            "release, whether another toolchain or a change made it; a rebuild with the recorded versions tells)")


def prove(copy, name, rebuild, scratch, ca_file=None):
    """Compares the download's copy with the release rebuilt in REBUILD,
    member by member and then as a file; True when all of it matches. Prints
    a line per member and the facts beside. Writes into SCRATCH alone."""
    download, folder, shipped = read_release(copy, label=name)
    claims = buildinfo_claims(folder, shipped)
    claimed_subject, claimed_url, fingerprint = parse_signing_line(claims.signing)
    shipped_contents = dict(shipped)
    problems = 0

    # The DLLs: each without its signature against the rebuild; a match puts
    # the shipped (signed) bytes into the release that is recomposed.
    signers = set()
    stamps = set()
    chains = []
    recomposed = os.path.join(scratch, "recomposed")
    checked = os.path.join(scratch, "shipped")
    os.makedirs(checked)
    # One certificate signs all of a release: the first DLL's.
    certificate = next((authenticode.signer_certificate(shipped_contents[member]) for member in dll_members()
                        if member in shipped_contents), None)
    for member in dll_members():
        folder_name = member.split("/")[0]
        target = os.path.join(recomposed, "dlls", folder_name)
        os.makedirs(target)
        with open(os.path.join(rebuild, "dlls", member), "rb") as file:
            rebuilt = file.read()
        with open(os.path.join(target, "Wendaro.dll"), "wb") as file:
            file.write(rebuilt)
        if member not in shipped_contents:
            continue
        shipped_path = os.path.join(checked, folder_name + ".dll")
        with open(shipped_path, "wb") as file:
            file.write(shipped_contents[member])
        subject, timestamped = authenticode_signer(shipped_path)
        if subject is None:
            unsigned = shipped_contents[member]
            how = "unsigned"
        else:
            stripped = shipped_path + ".unsigned"
            unsigned = b""
            if remove_signature(shipped_path, stripped):
                with open(stripped, "rb") as file:
                    unsigned = file.read()
            how = "signed by %s%s, its signature removed" % (
                shown(subject), ", timestamped" if timestamped else ", without a timestamp")
            signers.add(subject)
            stamps.add(timestamped)
            chains.append((member, subject) + chain_verifies(shipped_path, ca_file))
        # The signature too: exactly what signing the rebuild as BUILDINFO
        # says writes (python/wendaro/authenticode.py).
        differences = authenticode.differences(shipped_contents[member], rebuilt, claimed_subject,
                                               claimed_url is not None, certificate)
        if unsigned == rebuilt and not differences:
            say("%s (%s): matches the rebuild, byte for byte" % (member, how))
            with open(os.path.join(target, "Wendaro.dll"), "wb") as file:
                file.write(shipped_contents[member])
        else:
            say("%s (%s): DIFFERS from the rebuild" % (member, how))
            for line in differences:
                say("%s: %s" % (member, line))
            problems += 1
    if len(signers) > 1 or len(stamps) > 1:
        say("the DLLs are not signed alike: " + "; ".join(shown(subject) for subject in sorted(signers)))
        problems += 1
    subject = next(iter(signers)) if len(signers) == 1 else None
    url = claimed_url if stamps == {True} else None
    for entry in ("source", "check", "buildinfo.body"):
        os.symlink(os.path.join(os.path.abspath(rebuild), entry), os.path.join(recomposed, entry))
    _, expected = compose(recomposed, signing_line(subject, url, fingerprint), claims.group)

    expected_names = [member for member, _ in expected]
    shipped_names = [member for member, _ in shipped]
    for member in expected_names:
        if member not in shipped_contents:
            say("%s/%s: MISSING from the zip" % (folder, member))
            problems += 1
    for member in shipped_names:
        if member not in expected_names:
            say("%s/%s: EXTRA, not a member of this release" % (folder, shown(member)))
            problems += 1
    common = [member for member in shipped_names if member in expected_names]
    if common != [member for member in expected_names if member in shipped_contents]:
        say("the members stand in another order than the release's: " + ", ".join(shown(n) for n in shipped_names))
        problems += 1
    for member, content in expected:
        if member in dll_members() or member not in shipped_contents:
            continue
        if shipped_contents[member] == content:
            say("%s: matches the rebuild, byte for byte" % member)
        else:
            say("%s: DIFFERS from the rebuild" % member)
            problems += 1
            if member == "BUILDINFO":
                toolchain_facts(shipped_contents[member], content)
    authorities = shown(ca_file) if ca_file else SYSTEM_AUTHORITIES
    for member, signer, verifies, reason in chains:
        if verifies:
            say("%s: the signature of %s verifies with a chain to %s" % (member, shown(signer), authorities))
        else:
            say("%s: the signature of %s does NOT verify with a chain to %s (%s); the bytes are proven all the "
                "same, whether to trust the signer is yours to decide" % (member, shown(signer), authorities, reason))
    if subject is not None:
        say("the DLLs are signed by %s (osslsigncode names the signer; whether you trust it is yours to decide)"
            % shown(subject))

    if problems:
        return False
    # Every member is the release's: now the file itself.
    if not same_file("the file", download.data, folder, expected, download.when):
        return False
    say("not compared: the files published beside it (.sha256, .asc), which sha256sum -c and gpg --verify check "
        "against this file")
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(prog="%s (wendaro.zip_proof)" % PROGRAM, description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    proving = commands.add_parser("prove", help="prove a download's copy against a rebuild")
    proving.add_argument("copy")
    proving.add_argument("rebuild")
    proving.add_argument("scratch")
    proving.add_argument("--name", required=True, help="the download's name as the user gave it")
    proving.add_argument("--ca-file", help="the authorities that a signed DLL's chain must reach")
    arguments = parser.parse_args(argv)
    return run_command(PROGRAM, lambda: 0 if prove(arguments.copy, arguments.name, arguments.rebuild,
                                                    arguments.scratch, arguments.ca_file) else 1)


if __name__ == "__main__":
    sys.exit(main())

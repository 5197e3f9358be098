"""The proof of a signed program (python/wendaro/authenticode.py) on one DLL
of the build, signed here by osslsigncode with a throwaway certificate, with
and without a timestamp of the local time-stamping authority
(tests/release/local_tsa.py), and then forged a row at a time: each row must
give exactly the differences it names (none for the genuine ones).

    python3 authenticode_test.py DLL [unittest's options and names]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "python"))
import release_helpers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)
from wendaro import authenticode, pe  # noqa: E402
from wendaro.authenticode import children, read_value  # noqa: E402

SIGNER = "/CN=Wendaro test signer/O=Wendaro tests"
room = tempfile.mkdtemp(prefix="wendaro-authenticode-test.")


def path(name):
    return os.path.join(room, name)


def quiet(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def certificate(name, subject):
    quiet("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
          "-out", path(name + ".pem"), "-days", "2", "-subj", subject, "-addext", "extendedKeyUsage=codeSigning")


def signed(data, who="signer", *options):
    """DATA signed by WHO's certificate, as release.sh signs (SHA-256)."""
    with open(path("in.dll"), "wb") as file:
        file.write(data)
    if os.path.exists(path("out.dll")):
        os.remove(path("out.dll"))
    quiet("osslsigncode", "sign", "-certs", path(who + ".pem"), "-key", path(who + ".key"), "-h", "sha256",
          *options, "-in", path("in.dll"), "-out", path("out.dll"))
    with open(path("out.dll"), "rb") as file:
        return file.read()


def with_table(image, table):
    """The unsigned IMAGE carrying TABLE as its certificate table, the
    security directory and the CheckSum made for it."""
    layout = pe.signature_layout(image)
    out = bytearray(image + bytes(-len(image) % 8))
    out[layout.entry_at:layout.entry_at + 8] = len(out).to_bytes(4, "little") + len(table).to_bytes(4, "little")
    out += table
    out[layout.checksum_at:layout.checksum_at + 4] = pe.checksum(bytes(out)).to_bytes(4, "little")
    return bytes(out)


def table_of(image):
    layout = pe.signature_layout(image)
    return image[layout.table_at:layout.table_at + layout.table_size]


def der(tag, body):
    length = len(body)
    if length < 0x80:
        return bytes([tag, length]) + body
    count = (length.bit_length() + 7) // 8
    return bytes([tag, 0x80 | count]) + length.to_bytes(count, "big") + body


def signer_info_path(table):
    """The values from the ContentInfo down to the one SignerInfo."""
    info = read_value(table, 8, len(table))
    body = children(table, info)[1]
    signed_data = children(table, body)[0]
    signer_infos = children(table, signed_data)[-1]
    return [info, body, signed_data, signer_infos, children(table, signer_infos)[0]]


def replaced(table, chain, new):
    """TABLE with the last value of CHAIN (values that enclose one another)
    written as NEW, each enclosing value's length made anew, the
    WIN_CERTIFICATE's length and padding too."""
    data = new
    inner = chain[-1]
    for outer in reversed(chain[:-1]):
        data = der(outer.tag, table[outer.start:inner.whole] + data + table[inner.end:outer.end])
        inner = outer
    body = table[8:8] + data
    size = 8 + len(body) + (-(8 + len(body)) % 8)
    return size.to_bytes(4, "little") + table[4:8] + body + bytes(size - 8 - len(body))


def with_unsigned_attributes(table, attributes):
    """TABLE's SignerInfo with ATTRIBUTES (DER of the [1] value's content)
    as its unsigned attributes."""
    chain = signer_info_path(table)
    parts = children(table, chain[-1])
    kept = b"".join(table[part.whole:part.end] for part in parts[:6])
    return replaced(table, chain, der(0x30, kept + (der(0xA1, attributes) if attributes else b"")))


def unsigned_attributes(table):
    parts = children(table, signer_info_path(table)[-1])
    return table[parts[6].start:parts[6].end] if len(parts) == 7 else b""


def grown(table, extra):
    """TABLE with EXTRA inside it, its WIN_CERTIFICATE's length grown."""
    return (len(table) + len(extra)).to_bytes(4, "little") + table[4:] + extra


def patched(data, at, raw):
    return data[:at] + raw + data[at + len(raw):]


def checksummed(image):
    """IMAGE with its CheckSum made anew."""
    return patched(image, pe.signature_layout(image).checksum_at, pe.checksum(image).to_bytes(4, "little"))


def authority_names(table):
    """The offsets in TABLE of the subject of each certificate of its
    timestamp: the uppermost certificate of the authority's chain, whose
    issuer is not carried, is the authority's chain's to prove
    (osslsigncode verify)."""
    token = children(table, children(table, unsigned_attributes_value(table))[0])[1]
    signed_data, _ = authenticode.signed_data_of(table, children(table, token)[0], 3, authenticode.TST_INFO)
    return {at for certificate in authenticode.certificates(table, signed_data[3])
            for at in range(certificate.subject.whole, certificate.subject.end)}


def unsigned_attributes_value(table):
    return children(table, signer_info_path(table)[-1])[6]


with open(sys.argv[1], "rb") as dll_file:
    REBUILT = dll_file.read()
certificate("signer", SIGNER)
certificate("other", "/CN=Someone else")
certificate("namesake", SIGNER)
authority = subprocess.Popen([sys.executable, os.path.join(here, "local_tsa.py"), path("tsa")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        if os.path.exists(path("tsa/url")):
            break
        time.sleep(0.1)
    with open(path("tsa/url")) as url_file:
        URL = url_file.read().strip()
    STAMPED = signed(REBUILT, "signer", "-n", "Wendaro", "-ts", URL)
    # Another signing of the same program: another signature value, another timestamp.
    STAMPED_OTHER = signed(REBUILT, "signer", "-n", "Another description", "-ts", URL)
finally:
    authority.terminate()
    authority.wait()
UNSTAMPED = signed(REBUILT, "signer", "-n", "Wendaro")
FOREIGN = signed(REBUILT, "other", "-n", "Wendaro")
NAMESAKE = signed(REBUILT, "namesake", "-n", "Wendaro")
CHANGED = patched(REBUILT, 0x410, bytes([REBUILT[0x410] ^ 0xFF]))
CHANGED = checksummed(CHANGED)  # its first difference: the CheckSum
TABLE = table_of(STAMPED)
LAYOUT = pe.signature_layout(STAMPED)
TIMESTAMP = unsigned_attributes(TABLE)
# An attribute of no timestamp: the description's type with a NULL.
EXTRA_ATTRIBUTE = der(0x30, der(0x06, bytes.fromhex("2b06010401823702010c")) + der(0x31, b"\x05\x00"))
# The last byte of the signature value of the program without a timestamp.
SIGNATURE_END = pe.signature_layout(UNSTAMPED).table_at + children(
    table_of(UNSTAMPED), signer_info_path(table_of(UNSTAMPED))[-1])[5].end - 1
TABLE_LENGTH_WRONG = (len(TABLE) - 8).to_bytes(4, "little") + TABLE[4:]

NO_TIMESTAMP = "it carries no RFC 3161 timestamp, but BUILDINFO names a time-stamping authority"
HOLDS_MORE = "the table holds more than the signature"
CASES = [
    # (name, shipped, signer, timestamped, a part of each difference, in order (none: proven)
    #  [, the certificate of the release's other programs])
    ("timestamped", STAMPED, SIGNER, True, []),
    ("without a timestamp", UNSTAMPED, SIGNER, False, []),
    ("unsigned release, unsigned program", REBUILT, None, False, []),
    ("704 bytes appended inside the table", with_table(REBUILT, grown(TABLE, b"hostile!" * 88)), SIGNER, True,
     ["its certificate table holds %d bytes, its WIN_CERTIFICATE says %d, but the signature with its padding "
      "to eight bytes takes %d" % (len(TABLE) + 704, len(TABLE) + 704, len(TABLE)),
      "bytes that are not zero follow the signature"]),
    ("zero bytes appended inside the table", with_table(REBUILT, grown(TABLE, bytes(8))), SIGNER, True,
     [HOLDS_MORE]),
    ("a second WIN_CERTIFICATE", with_table(REBUILT, grown(TABLE, TABLE)), SIGNER, True,
     [HOLDS_MORE, "bytes that are not zero follow"]),
    ("a WIN_CERTIFICATE length short of the table", with_table(REBUILT, TABLE_LENGTH_WRONG), SIGNER, True,
     [HOLDS_MORE]),
    ("revision 1.0", with_table(REBUILT, patched(TABLE, 4, b"\x00\x01")), SIGNER, True,
     ["its certificate table does not begin with a WIN_CERTIFICATE of revision 2.0 and type PKCS#7 SignedData "
      "(revision 0x0100, type 0x0002)"]),
    ("an X.509 certificate", with_table(REBUILT, patched(TABLE, 6, b"\x01\x00")), SIGNER, True,
     ["its certificate table does not begin with a WIN_CERTIFICATE"]),
    ("bytes after the table", STAMPED + bytes(8), SIGNER, True, ["outside its certificate table"]),
    ("a byte of code changed, CheckSum anew", patched(
        CHANGED, LAYOUT.entry_at, STAMPED[LAYOUT.entry_at:LAYOUT.entry_at + 8]) + TABLE, SIGNER, True,
     ["outside its certificate table (at %d, %d bytes, of a file of %d) it is not the rebuild signed: the first "
      "difference at offset %d (0x%x)" % (LAYOUT.table_at, LAYOUT.table_size, len(STAMPED), 0x410, 0x410)]),
    ("the signature of another build", with_table(REBUILT, table_of(signed(CHANGED, "signer"))), SIGNER, False,
     ["the digest it signs ("]),
    ("a CheckSum not the file's", patched(STAMPED, LAYOUT.checksum_at, b"\x01\x00\x00\x00"), SIGNER, True,
     ["its CheckSum is 0x00000001, not the signed file's"]),
    ("unsigned in a signed release", REBUILT, SIGNER, True,
     ["it carries no Authenticode signature, but BUILDINFO names %s" % SIGNER]),
    ("unsigned and changed in an unsigned release", CHANGED, None, False,
     ["it is not the rebuilt program: the first difference at offset %d" % LAYOUT.checksum_at]),
    ("unsigned and changed in a signed release", CHANGED, SIGNER, True,
     ["it carries no Authenticode signature", "it is not the rebuilt program: the first difference at offset %d"
      % LAYOUT.checksum_at]),
    ("signed and changed in an unsigned release", with_table(CHANGED, table_of(UNSTAMPED)), None, False,
     ["it carries an Authenticode signature of %s, but BUILDINFO says the release is unsigned" % SIGNER,
      "outside its certificate table"]),
    ("signed in an unsigned release", UNSTAMPED, None, False,
     ["it carries an Authenticode signature of %s, but BUILDINFO says the release is unsigned" % SIGNER]),
    ("another signer", FOREIGN, SIGNER, False, ["it is signed by /CN=Someone else, but BUILDINFO names %s" % SIGNER]),
    ("another certificate of the same name", NAMESAKE, SIGNER, False,
     ["it is signed by another certificate of the name %s than the release's other programs" % SIGNER],
     authenticode.signer_certificate(UNSTAMPED)),
    ("the same certificate as the other programs", UNSTAMPED, SIGNER, False, [],
     authenticode.signer_certificate(STAMPED)),
    ("a signature value changed", checksummed(patched(UNSTAMPED, SIGNATURE_END, bytes([UNSTAMPED[SIGNATURE_END] ^ 1]))),
     SIGNER, False, ["its signature value is not one that its signer's key made"]),
    ("no timestamp where BUILDINFO names an authority", UNSTAMPED, SIGNER, True, [NO_TIMESTAMP]),
    ("a timestamp where BUILDINFO names none", STAMPED, SIGNER, False,
     ["it carries a timestamp, but BUILDINFO names no time-stamping authority"]),
    ("the timestamp of another signature value", with_table(
        REBUILT, with_unsigned_attributes(TABLE, unsigned_attributes(table_of(STAMPED_OTHER)))), SIGNER, True,
     ["its timestamp is not one of its own signature value"]),
    ("an unsigned attribute beside the timestamp", with_table(
        REBUILT, with_unsigned_attributes(TABLE, TIMESTAMP + EXTRA_ATTRIBUTE)), SIGNER, True,
     ["its unsigned attributes hold more than a timestamp: 1.3.6.1.4.1.311.2.1.12"]),
    ("an unsigned attribute of no timestamp", with_table(
        REBUILT, with_unsigned_attributes(TABLE, EXTRA_ATTRIBUTE)), SIGNER, False,
     ["its unsigned attributes hold more than a timestamp"]),
    ("a length not in its shortest form", with_table(REBUILT, TABLE[:9] + b"\x84\x00\x00" + TABLE[10:]), SIGNER,
     True, ["its signature is not what signing writes: a length not in its shortest form at offset 8"]),
]


class Proof(release_helpers.CheckedCase):
    """The differences of each row of the table."""


def proof_case(labelled):
    _, (name, shipped, signer, timestamped, expected, *certificate) = labelled

    def case(self):
        found = authenticode.differences(shipped, REBUILT, signer, timestamped, *certificate)
        self.check(len(found) == len(expected) and all(part in line
                                                       for line, part in zip(found, expected)),
                   "%s: the proof says %s, not %s" % (name, found, expected))
    return case


release_helpers.add_row_cases(Proof, [("proof " + row[0], row) for row in CASES], proof_case)


class Damage(release_helpers.CheckedCase):
    def test_every_byte_of_the_table_changed(self):
        """Each byte of the certificate table changed in turn (the CheckSum
        made anew), with the signer's certificate of the release's other
        programs given: a difference every time, named, never an exception;
        but in the name of the time-stamping authority's own certificate."""
        reference = authenticode.signer_certificate(STAMPED)
        authority = authority_names(TABLE)
        for at in range(LAYOUT.table_at, len(STAMPED)):
            if at - LAYOUT.table_at in authority:
                continue
            damaged = checksummed(patched(STAMPED, at, bytes([STAMPED[at] ^ 0x41])))
            try:
                found = authenticode.differences(damaged, REBUILT, SIGNER, True, reference)
            except Exception as error:  # what the proof must never let through
                found = None
                self.check(False, "byte %d changed: %r" % (at, error))
            self.check(found != [], "byte %d changed: no difference found" % at)


if __name__ == "__main__":
    status = run_cases(1, "a signed program: %d rows proven or refused with what differs" % len(CASES))
    shutil.rmtree(room)
    sys.exit(status)

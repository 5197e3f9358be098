"""A shipped program's Authenticode signature proven whole against the
rebuilt unsigned program: the signed file must be exactly what signing that
program writes, signed by the signer that BUILDINFO names.

    differences(shipped, rebuilt, signer, timestamped) -> [line, ...]

SIGNER is BUILDINFO's Authenticode subject (None: the release is unsigned,
and so must be every program of it), TIMESTAMPED whether BUILDINFO names a
time-stamping authority. The answer is empty when the shipped bytes are the
release's; else each line says what differs.

What signing (osslsigncode sign -h sha256, with -ts for a timestamp) writes,
and so what is allowed, no more:
- the rebuilt program's bytes, but its CheckSum and its security directory
  entry, which name the certificate table; zero bytes to a multiple of eight;
  then the table, which ends the file; the CheckSum that of the signed file;
- the table: one WIN_CERTIFICATE, revision 2.0, type PKCS#7 SignedData, its
  length the table's own, holding one DER ContentInfo and after it only the
  zero padding to eight bytes;
- the SignedData: one SHA-256 digest algorithm; content of the type
  SpcIndirectDataContent, whose digest is the Authenticode digest of the
  rebuilt program (python/wendaro/pe.py computes it); certificates, no CRLs;
  one SignerInfo, its messageDigest attribute the digest of that content,
  its certificate among those carried, named as BUILDINFO names it and the
  one that signed the release's other programs, its signature value made by
  that certificate's key over its signed attributes; the certificates it
  carries its signer's chain, each signed by the key of its issuer where
  that is carried (RSA keys are checked; an elliptic curve's key is not
  checked here, and a key of another kind is refused);
- its unsigned attributes: one RFC 3161 timestamp of its own signature
  value when BUILDINFO names an authority, none when it does not, signed
  as the signature is (its messageDigest, its signature value, its chain).

DER is read here by a small reader of its own: definite, minimal lengths,
one-byte tags, every constructed value filled exactly by its children.
Whether the chain of the signer's certificate is to be trusted is not asked
here (osslsigncode verify answers it, and the user decides); so the
uppermost certificate of a chain, whose issuer is not carried, is proven
here only by what the signature takes from it (its key, issuer, serial
number and subject) and, with CERTIFICATE, by being the one that signed the
release's other programs.
"""

import collections
import hashlib

from wendaro import pe
from wendaro.messages import shown

try:
    import pefile
except ImportError:  # pe.py says why it may be missing
    pefile = None

WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002

SEQUENCE, SET, INTEGER, OCTET_STRING, OID, NULL = 0x30, 0x31, 0x02, 0x04, 0x06, 0x05
CONTEXT_0, CONTEXT_1 = 0xA0, 0xA1

SIGNED_DATA = "1.2.840.113549.1.7.2"
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
SHA256 = "2.16.840.1.101.3.4.2.1"
HASHES = {SHA256: "sha256", "2.16.840.1.101.3.4.2.2": "sha384", "2.16.840.1.101.3.4.2.3": "sha512"}

# The short names by which OpenSSL's one-line form (X509_NAME_oneline, which
# osslsigncode prints and BUILDINFO records) writes a name's attributes;
# others as their dotted number.
NAME_ATTRIBUTES = {
    "2.5.4.3": "CN", "2.5.4.4": "SN", "2.5.4.5": "serialNumber", "2.5.4.6": "C", "2.5.4.7": "L",
    "2.5.4.8": "ST", "2.5.4.9": "street", "2.5.4.10": "O", "2.5.4.11": "OU", "2.5.4.12": "title",
    "2.5.4.15": "businessCategory", "2.5.4.17": "postalCode", "2.5.4.42": "GN", "2.5.4.43": "initials",
    "2.5.4.97": "organizationIdentifier", "1.2.840.113549.1.9.1": "emailAddress",
    "0.9.2342.19200300.100.1.1": "UID", "0.9.2342.19200300.100.1.25": "DC",
    "1.3.6.1.4.1.311.60.2.1.3": "jurisdictionC", "1.3.6.1.4.1.311.60.2.1.2": "jurisdictionST",
    "1.3.6.1.4.1.311.60.2.1.1": "jurisdictionL",
}
# Strings of one byte a character; BMPString (0x1E) and UniversalString
# (0x1C) by their characters.
BYTE_STRINGS = (0x0C, 0x12, 0x13, 0x14, 0x16, 0x1A)

# A value read from DER: its tag, where its content starts and ends, and
# where the whole value (tag and length included) starts.
Value = collections.namedtuple("Value", "tag start end whole")


class Malformed(Exception):
    """The signature is not the DER that signing writes (this module's own)."""


# --------------------------------------------------------------- DER reading ---

def read_value(data, offset, end):
    """The value at OFFSET, which must end by END."""
    if offset + 2 > end:
        raise Malformed("a value is cut short at offset %d" % offset)
    tag = data[offset]
    if tag & 0x1F == 0x1F:
        raise Malformed("a tag of more than one byte at offset %d" % offset)
    first = data[offset + 1]
    at = offset + 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0 or count > 4:
            raise Malformed("a length that DER does not write at offset %d" % offset)
        if at + count > end:
            raise Malformed("a length is cut short at offset %d" % offset)
        length = int.from_bytes(data[at:at + count], "big")
        if data[at] == 0 or length < 0x80:
            raise Malformed("a length not in its shortest form at offset %d" % offset)
        at += count
    if at + length > end:
        raise Malformed("a value at offset %d runs past its container" % offset)
    return Value(tag, at, at + length, offset)


def children(data, value, *tags):
    """The values that fill VALUE's content exactly; with TAGS, they must be
    those, in that order."""
    found = []
    at = value.start
    while at < value.end:
        child = read_value(data, at, value.end)
        found.append(child)
        at = child.end
    if tags and [child.tag for child in found] != list(tags):
        raise Malformed("at offset %d: tags %s, not %s" % (
            value.whole, " ".join("%02x" % child.tag for child in found), " ".join("%02x" % tag for tag in tags)))
    return found


def oid(data, value):
    if value.tag != OID or value.start == value.end:
        raise Malformed("no object identifier at offset %d" % value.whole)
    numbers, number = [], 0
    for byte in data[value.start:value.end]:
        number = number << 7 | byte & 0x7F
        if not byte & 0x80:
            numbers.append(number)
            number = 0
    if data[value.end - 1] & 0x80:
        raise Malformed("an object identifier is cut short at offset %d" % value.whole)
    first = min(numbers[0] // 40, 2)
    return ".".join(str(part) for part in [first, numbers[0] - 40 * first] + numbers[1:])


def content(data, value):
    return data[value.start:value.end]


def whole(data, value):
    return data[value.whole:value.end]


def algorithm(data, value):
    """The OID of an AlgorithmIdentifier, whose parameters may only be NULL."""
    parts = children(data, value)
    if value.tag != SEQUENCE or not parts or len(parts) > 2 or (len(parts) == 2 and (
            parts[1].tag != NULL or parts[1].start != parts[1].end)):
        raise Malformed("an algorithm identifier that signing does not write at offset %d" % value.whole)
    return oid(data, parts[0])


def attributes(data, value):
    """{type: [values]} of a SET OF Attribute, each type once."""
    found = {}
    for attribute in children(data, value):
        if attribute.tag != SEQUENCE:
            raise Malformed("an attribute that is no SEQUENCE at offset %d" % attribute.whole)
        kind, values = children(data, attribute, OID, SET)
        name = oid(data, kind)
        if name in found:
            raise Malformed("the attribute %s stands twice" % name)
        found[name] = children(data, values)
    return found


def name_text(data, value):
    """A Name as OpenSSL's one-line form writes it: /CN=.../O=..., the
    attributes of one RDN joined by +."""
    text = []
    for rdn in children(data, value):
        if rdn.tag != SET:
            raise Malformed("a name's part is no SET at offset %d" % rdn.whole)
        for index, pair in enumerate(children(data, rdn)):
            kind, string = children(data, pair, OID, pair_tag(data, pair))
            raw = content(data, string)
            if string.tag == 0x1E and len(raw) % 2 == 0:
                raw = raw.decode("utf-16-be", "replace").encode("latin-1", "replace")
            elif string.tag == 0x1C and len(raw) % 4 == 0:
                raw = raw.decode("utf-32-be", "replace").encode("latin-1", "replace")
            elif string.tag not in BYTE_STRINGS:
                raise Malformed("a name's value of type %02x at offset %d" % (string.tag, string.whole))
            shown_value = "".join(chr(byte) if 0x20 <= byte <= 0x7E else "\\x%02X" % byte for byte in raw)
            number = oid(data, kind)
            text.append("%s%s=%s" % ("+" if index else "/", NAME_ATTRIBUTES.get(number, number), shown_value))
    return "".join(text)


def pair_tag(data, pair):
    parts = children(data, pair)
    return parts[1].tag if len(parts) == 2 else -1


# ------------------------------------------------------------ the signature ---

RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
EC_PUBLIC_KEY = "1.2.840.10045.2.1"
# The RSA signature algorithms by their hash, and the DER of each hash's
# DigestInfo before the digest (PKCS #1 v1.5).
RSA_SIGNATURES = {"1.2.840.113549.1.1.5": "sha1", "1.2.840.113549.1.1.11": "sha256",
                  "1.2.840.113549.1.1.12": "sha384", "1.2.840.113549.1.1.13": "sha512"}
DIGEST_INFO = {"sha1": "3021300906052b0e03021a05000414", "sha256": "3031300d060960864801650304020105000420",
               "sha384": "3041300d060960864801650304020205000430", "sha512": "3051300d060960864801650304020305000440"}

# A certificate's values that the checks read.
Certificate = collections.namedtuple("Certificate", "value tbs serial issuer subject key algorithm signature")


def bit_string(data, value):
    if value.tag != 0x03 or value.start == value.end or data[value.start] != 0:
        raise Malformed("no whole bit string at offset %d" % value.whole)
    return data[value.start + 1:value.end]


def integer(data, value):
    if value.tag != INTEGER:
        raise Malformed("no integer at offset %d" % value.whole)
    return int.from_bytes(content(data, value), "big", signed=True)


def certificates(data, value):
    """The certificates of a SignedData's [0] value."""
    found = []
    for certificate in children(data, value):
        if certificate.tag != SEQUENCE:
            raise Malformed("a certificate that is no SEQUENCE at offset %d" % certificate.whole)
        tbs, signature_algorithm, signature = children(data, certificate, SEQUENCE, SEQUENCE, 0x03)
        fields = children(data, tbs)
        if fields and fields[0].tag == CONTEXT_0:
            integer(data, children(data, fields[0], INTEGER)[0])
            fields = fields[1:]
        if [field.tag for field in fields[:6]] != [INTEGER, SEQUENCE, SEQUENCE, SEQUENCE, SEQUENCE, SEQUENCE] \
                or whole(data, fields[1]) != whole(data, signature_algorithm):
            raise Malformed("a certificate that is none at offset %d" % certificate.whole)
        name_text(data, fields[2])
        found.append(Certificate(certificate, tbs, fields[0], fields[2], fields[4], fields[5], signature_algorithm,
                                 bit_string(data, signature)))
    return found


def rsa_verifies(data, key_info, hash_name, signature, signed):
    """Whether SIGNATURE is the PKCS #1 v1.5 signature of SIGNED hashed with
    HASH_NAME by the RSA key of KEY_INFO (a SubjectPublicKeyInfo); None when
    the key is an elliptic curve's, which this module does not check; False
    for a key of any other kind."""
    key_algorithm, bits = children(data, key_info, SEQUENCE, 0x03)
    if key_algorithm.tag == SEQUENCE and oid(data, children(data, key_algorithm)[0]) == EC_PUBLIC_KEY:
        return None
    if algorithm(data, key_algorithm) != RSA_ENCRYPTION:
        return False
    raw = bit_string(data, bits)
    key = read_value(raw, 0, len(raw))
    if key.end != len(raw):
        raise Malformed("bytes follow an RSA key")
    n, e = (integer(raw, value) for value in children(raw, key, INTEGER, INTEGER))
    size = (n.bit_length() + 7) // 8
    if hash_name is None or n <= 0 or len(signature) != size or int.from_bytes(signature, "big") >= n:
        return False
    block = pow(int.from_bytes(signature, "big"), e, n).to_bytes(size, "big")
    digest_info = bytes.fromhex(DIGEST_INFO[hash_name]) + hashlib.new(hash_name, signed).digest()
    return block == b"\x00\x01" + b"\xff" * (size - 3 - len(digest_info)) + b"\x00" + digest_info


def chain_differences(data, carried, signer, what):
    """What is wrong with the certificates CARRIED beside the SIGNER's: each
    must be of the signer's chain, and signed by the key of its issuer where
    that is carried too (itself, when it is self-issued; where it is not,
    the chain's check with the authorities, osslsigncode verify, tells)."""
    problems = []
    issuers = {}
    for certificate in carried:
        issuer = next((other for other in carried if whole(data, other.subject) == whole(data, certificate.issuer)),
                      None)
        issuers[certificate.value] = issuer
        if issuer is None:
            continue
        hash_name = RSA_SIGNATURES.get(algorithm(data, certificate.algorithm))
        if rsa_verifies(data, issuer.key, hash_name, certificate.signature, whole(data, certificate.tbs)) is False:
            problems.append("%s: the certificate of %s is not signed by the key of its issuer" % (
                what, shown(name_text(data, certificate.subject))))
    chain = [signer]
    while issuers.get(chain[-1].value) is not None and issuers[chain[-1].value] not in chain:
        chain.append(issuers[chain[-1].value])
    strangers = [certificate for certificate in carried if certificate not in chain]
    if strangers:
        problems.append("%s: it carries certificates of no part of its signer's chain: %s" % (
            what, ", ".join(shown(name_text(data, certificate.subject)) for certificate in strangers)))
    return problems


def signer_differences(data, signed_data, content_type, signed_content, hashes, what):
    """What is wrong with the one SignerInfo of the SignedData whose values
    are SIGNED_DATA (version, digest algorithms, content, certificates,
    signer infos): a digest algorithm of HASHES, the one the SignedData
    names; contentType and messageDigest attributes of CONTENT_TYPE and
    SIGNED_CONTENT; the signature value of its certificate's key over its
    signed attributes; the certificates its chain. Returns the problems, the
    signer's certificate, its unsigned attributes' value (or None) and its
    signature value."""
    problems = []
    signer_infos = children(data, signed_data[4])
    if len(signer_infos) != 1 or signer_infos[0].tag != SEQUENCE:
        raise Malformed("%s holds %d SignerInfos, not one" % (what, len(signer_infos)))
    parts = children(data, signer_infos[0])
    tags = [part.tag for part in parts]
    if tags not in ([INTEGER, SEQUENCE, SEQUENCE, CONTEXT_0, SEQUENCE, OCTET_STRING],
                    [INTEGER, SEQUENCE, SEQUENCE, CONTEXT_0, SEQUENCE, OCTET_STRING, CONTEXT_1]) \
            or integer(data, parts[0]) != 1:
        raise Malformed("the SignerInfo of %s is not one that signing writes" % what)
    hash_name = hashes.get(algorithm(data, parts[2]))
    digests = children(data, signed_data[1])
    if hash_name is None or len(digests) != 1 or whole(data, digests[0]) != whole(data, parts[2]):
        problems.append("%s: its digest algorithm is not %s alone" % (what, " or ".join(sorted(hashes.values()))))
        hash_name = hash_name or "sha256"
    signed_attributes = attributes(data, parts[3])
    message_digest = signed_attributes.get(MESSAGE_DIGEST, [])
    if len(message_digest) != 1 or message_digest[0].tag != OCTET_STRING \
            or content(data, message_digest[0]) != hashlib.new(hash_name, signed_content).digest():
        problems.append("%s: its messageDigest attribute is not the digest of the content it signs" % what)
    types = signed_attributes.get(CONTENT_TYPE, [])
    if len(types) != 1 or oid(data, types[0]) != content_type:
        problems.append("%s: its contentType attribute is not that of its content" % what)
    issuer, serial = children(data, parts[1], SEQUENCE, INTEGER)
    carried = certificates(data, signed_data[3])
    signer = next((certificate for certificate in carried if whole(data, certificate.serial) == whole(data, serial)
                   and whole(data, certificate.issuer) == whole(data, issuer)), None)
    if signer is None:
        raise Malformed("the certificate of the signer of %s is not among those it carries" % what)
    signature_algorithm = algorithm(data, parts[4])
    if signature_algorithm != RSA_ENCRYPTION and RSA_SIGNATURES.get(signature_algorithm) != hash_name:
        signature_algorithm = None
    # What the signature signs: the signed attributes as a SET OF.
    verdict = rsa_verifies(data, signer.key, hash_name if signature_algorithm else None, content(data, parts[5]),
                           bytes([SET]) + whole(data, parts[3])[1:])
    if verdict is False:
        problems.append("%s: its signature value is not one that its signer's key made of its signed attributes"
                        % what)
    problems += chain_differences(data, carried, signer, what)
    return problems, signer, parts[6] if len(parts) == 7 else None, content(data, parts[5])


def signed_data_of(data, content_info, version, content_type):
    """The values of the SignedData in the ContentInfo CONTENT_INFO, of
    VERSION, with certificates and without CRLs, and the content it signs."""
    kind, body = children(data, content_info, OID, CONTEXT_0)
    if content_info.tag != SEQUENCE or oid(data, kind) != SIGNED_DATA:
        raise Malformed("no SignedData at offset %d" % content_info.whole)
    signed_data = children(data, children(data, body, SEQUENCE)[0], INTEGER, SET, SEQUENCE, CONTEXT_0, SET)
    if integer(data, signed_data[0]) != version:
        raise Malformed("a SignedData of version %d at offset %d" % (integer(data, signed_data[0]),
                                                                     content_info.whole))
    encapsulated_type, encapsulated = children(data, signed_data[2], OID, CONTEXT_0)
    if oid(data, encapsulated_type) != content_type:
        raise Malformed("the content at offset %d is not of the type %s" % (signed_data[2].whole, content_type))
    return signed_data, children(data, encapsulated)


def table_signer(table):
    """(certificate DER, subject) of the signer of the certificate table
    TABLE, or None."""
    info = read_value(table, 8, len(table))
    signed_data, _ = signed_data_of(table, info, 1, SPC_INDIRECT_DATA)
    signer_infos = children(table, signed_data[4])
    if len(signer_infos) != 1:
        return None
    issuer, serial = children(table, children(table, signer_infos[0])[1], SEQUENCE, INTEGER)
    for certificate in certificates(table, signed_data[3]):
        if whole(table, certificate.serial) == whole(table, serial) \
                and whole(table, certificate.issuer) == whole(table, issuer):
            return whole(table, certificate.value), name_text(table, certificate.subject)
    return None


def signer_certificate(shipped):
    """The DER of the certificate that signed the program SHIPPED; None when
    it is unsigned or its signature cannot be read. A release's programs
    are all signed with one certificate."""
    try:
        layout = pe.signature_layout(shipped)
        if layout is None or not layout.table_size:
            return None
        found = table_signer(shipped[layout.table_at:layout.table_at + layout.table_size])
    except (Malformed, IndexError, ValueError, pefile.PEFormatError):
        return None
    return found[0] if found else None


def signature_differences(table, rebuilt, layout, signer, timestamped, certificate):
    """What differs between the certificate table TABLE and the one that
    signing REBUILT (whose signature layout is LAYOUT) by SIGNER, with the
    certificate CERTIFICATE when it is not None, writes."""
    problems = []
    length, revision, kind = int.from_bytes(table[0:4], "little"), table[4:6], table[6:8]
    if len(table) < 8 or int.from_bytes(revision, "little") != WIN_CERT_REVISION_2_0 \
            or int.from_bytes(kind, "little") != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        return ["its certificate table does not begin with a WIN_CERTIFICATE of revision 2.0 and type "
                "PKCS#7 SignedData (revision 0x%s, type 0x%s)" % (revision[::-1].hex(), kind[::-1].hex())]
    info = read_value(table, 8, len(table))
    end = info.end
    if length != len(table) or len(table) != end + (-end % 8):
        problems.append("its certificate table holds %d bytes, its WIN_CERTIFICATE says %d, but the signature "
                        "with its padding to eight bytes takes %d: the table holds more than the signature"
                        % (len(table), length, end + (-end % 8)))
    if any(table[end:]):
        problems.append("bytes that are not zero follow the signature in its certificate table")
    signed_data, (indirect,) = signed_data_of(table, info, 1, SPC_INDIRECT_DATA)
    image_data, digest_info = children(table, indirect, SEQUENCE, SEQUENCE)
    if indirect.tag != SEQUENCE or oid(table, children(table, image_data)[0]) != SPC_PE_IMAGE_DATA:
        problems.append("the signed content does not describe a PE image")
    digest_algorithm, digest = children(table, digest_info, SEQUENCE, OCTET_STRING)
    if algorithm(table, digest_algorithm) != SHA256:
        problems.append("the signed digest is not SHA-256")
    elif content(table, digest) != pe.authenticode_digest(rebuilt, layout, "sha256"):
        problems.append("the digest it signs (%s) is not the Authenticode digest of the rebuilt program (%s)" % (
            content(table, digest).hex(), pe.authenticode_digest(rebuilt, layout, "sha256").hex()))
    found, signer_certificate_, unsigned_value, signature = signer_differences(
        table, signed_data, SPC_INDIRECT_DATA, content(table, indirect), {SHA256: "sha256"}, "its signature")
    problems += [line.replace("its signature: ", "", 1) for line in found]
    unsigned = attributes(table, unsigned_value) if unsigned_value is not None else {}
    others = sorted(set(unsigned) - {RFC3161_TIMESTAMP})
    if others:
        problems.append("its unsigned attributes hold more than a timestamp: " + ", ".join(others))
    if RFC3161_TIMESTAMP in unsigned:
        if not timestamped:
            problems.append("it carries a timestamp, but BUILDINFO names no time-stamping authority")
        problems += timestamp_differences(table, unsigned[RFC3161_TIMESTAMP], signature)
    elif timestamped:
        problems.append("it carries no RFC 3161 timestamp, but BUILDINFO names a time-stamping authority")
    subject = name_text(table, signer_certificate_.subject)
    if subject != signer:
        problems.append("it is signed by %s, but BUILDINFO names %s" % (shown(subject), shown(signer)))
    elif certificate is not None and whole(table, signer_certificate_.value) != certificate:
        problems.append("it is signed by another certificate of the name %s than the release's other programs"
                        % shown(subject))
    return problems


def timestamp_differences(table, tokens, signature):
    """What is wrong with the one RFC 3161 timestamp in TOKENS (its
    attribute's values) of the signature value SIGNATURE."""
    if len(tokens) != 1:
        return ["its timestamp attribute holds %d values, not one" % len(tokens)]
    signed_data, (octets,) = signed_data_of(table, tokens[0], 3, TST_INFO)
    if octets.tag != OCTET_STRING:
        raise Malformed("the timestamp's content is no OCTET STRING")
    info = read_value(table, octets.start, octets.end)
    if info.end != octets.end or info.tag != SEQUENCE:
        raise Malformed("the timestamp's content is no TSTInfo")
    imprint = children(table, info)[2]
    hash_algorithm, hashed = children(table, imprint, SEQUENCE, OCTET_STRING)
    name = HASHES.get(algorithm(table, hash_algorithm))
    problems = []
    if name is None or content(table, hashed) != hashlib.new(name, signature).digest():
        problems.append("its timestamp is not one of its own signature value")
    found, _, unsigned_value, _ = signer_differences(table, signed_data, TST_INFO, content(table, octets), HASHES,
                                                     "its timestamp")
    if unsigned_value is not None:
        found.append("its timestamp: its signer has unsigned attributes")
    return problems + found


def first_difference(shipped, expected):
    """Where SHIPPED first parts from EXPECTED, in words."""
    at = next((index for index in range(min(len(shipped), len(expected))) if shipped[index] != expected[index]),
              min(len(shipped), len(expected)))
    return "the first difference at offset %d (0x%x), of a file of %d bytes where the rebuild's has %d" % (
        at, at, len(shipped), len(expected))


def differences(shipped, rebuilt, signer, timestamped, certificate=None):
    """What differs between the shipped program SHIPPED and the rebuilt
    unsigned one REBUILT signed by SIGNER (None: left unsigned), with a
    timestamp when TIMESTAMPED, and with the certificate whose DER is
    CERTIFICATE when it is given (signer_certificate of another program of
    the release); [] when they are the same."""
    unsigned = ["it carries no Authenticode signature, but BUILDINFO names %s" % shown(signer)] if signer else []
    if shipped == rebuilt:
        return unsigned
    try:
        layout = pe.signature_layout(shipped)
        expected = pe.signature_layout(rebuilt)
    except pefile.PEFormatError as error:
        return unsigned + ["it is no PE image that can be read: %s" % shown(str(error))]
    if expected is None or expected.table_size:
        return ["the rebuilt program carries a signature of its own"]
    if layout is None or layout.table_size == 0:
        return unsigned + ["it is not the rebuilt program: " + first_difference(shipped, rebuilt)]
    table_at, size = layout.table_at, layout.table_size
    table = shipped[table_at:table_at + size]
    problems = []
    if signer is None:
        try:
            found = table_signer(table)
        except (Malformed, IndexError, ValueError):
            found = None
        problems.append("it carries an Authenticode signature%s, but BUILDINFO says the release is unsigned"
                        % (" of " + shown(found[1]) if found else ""))
    # Outside the table: the rebuilt bytes, but the two fields that signing
    # writes, then the padding.
    outside = bytearray(rebuilt + bytes(-len(rebuilt) % 8))
    if (layout.checksum_at, layout.entry_at) == (expected.checksum_at, expected.entry_at):
        for at, width in ((layout.checksum_at, 4), (layout.entry_at, 8)):
            outside[at:at + width] = shipped[at:at + width]
    if table_at + size != len(shipped) or shipped[:table_at] != bytes(outside):
        problems.append("outside its certificate table (at %d, %d bytes, of a file of %d) it is not the rebuild "
                        "signed: %s" % (table_at, size, len(shipped), first_difference(shipped[:table_at], outside)))
    if signer is None or problems:
        return problems
    written = int.from_bytes(shipped[layout.checksum_at:layout.checksum_at + 4], "little")
    if written != pe.checksum(shipped):
        problems.append("its CheckSum is 0x%08x, not the signed file's 0x%08x" % (written, pe.checksum(shipped)))
    try:
        problems += signature_differences(table, rebuilt, expected, signer, timestamped, certificate)
    except Malformed as malformed:
        problems.append("its signature is not what signing writes: %s" % malformed)
    except (IndexError, ValueError):
        problems.append("its signature is not what signing writes: a value lacks a part that signing writes")
    return problems

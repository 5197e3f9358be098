"""A small writer of raw zip records, for the crafted zips of the verifier's
test: every field of every record as the test sets it, lies included.

entries_of(data)    the entries of a zip that zipfile reads well (the shared
                    release), each an Entry with its raw compressed bytes
Entry               one member: its central directory fields, and where the
                    local header says otherwise (local_*)
local_records(entries, at)
                    the local headers and data, and each entry's offset
central_records(entries, offsets)
end_record(count, size, offset, comment)
zip64_end(count, size, offset, at)
                    a zip64 end record and its locator, the record at AT
unicode_path(entry_name, name)
                    an Info-ZIP Unicode Path extra field (0x7075)
write(entries, comment=b"")
                    a whole zip, as a writer that tells no lies would
"""

import struct
import zipfile
import zlib
from dataclasses import dataclass, replace


@dataclass
class Entry:
    name: bytes
    data: bytes          # as stored: deflated or not
    method: int
    crc: int
    size: int
    time: int
    date: int
    mode: int = 0o100644
    flags: int = 0
    needed: int = 20
    made_by: int = 0x0314  # Unix, 2.0
    extra: bytes = b""
    local_method: int = None
    local_crc: int = None
    local_compressed: int = None
    local_size: int = None
    local_extra: bytes = None

    def changed(self, **fields):
        return replace(self, **fields)


def entries_of(data):
    import io
    entries = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
            start = info.header_offset + 30 + name_length + extra_length
            time, date = struct.unpack_from("<HH", data, info.header_offset + 10)
            entries.append(Entry(info.filename.encode(), data[start:start + info.compress_size], info.compress_type,
                                 info.CRC, info.file_size, time, date, info.external_attr >> 16, info.flag_bits,
                                 info.extract_version, (info.create_system << 8) | info.create_version))
    return entries


def deflated(name, content, like):
    """An entry of NAME holding CONTENT, deflated, dated as LIKE."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = compressor.compress(content) + compressor.flush()
    return like.changed(name=name, data=data, method=8, crc=zlib.crc32(content), size=len(content))


def pick(local, central):
    return central if local is None else local


def local_records(entries, at=0):
    out = b""
    offsets = []
    for entry in entries:
        offsets.append(at + len(out))
        extra = pick(entry.local_extra, entry.extra)
        out += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", entry.needed, entry.flags,
                           pick(entry.local_method, entry.method), entry.time, entry.date,
                           pick(entry.local_crc, entry.crc), pick(entry.local_compressed, len(entry.data)),
                           pick(entry.local_size, entry.size), len(entry.name), len(extra))
        out += entry.name + extra + entry.data
    return out, offsets


def central_records(entries, offsets):
    out = b""
    for entry, offset in zip(entries, offsets):
        out += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", entry.made_by, entry.needed, entry.flags,
                           entry.method, entry.time, entry.date, entry.crc, len(entry.data), entry.size,
                           len(entry.name), len(entry.extra), 0, 0, 0, entry.mode << 16, offset)
        out += entry.name + entry.extra
    return out


def end_record(count, size, offset, comment=b""):
    return struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count, size, offset, len(comment)) + comment


def zip64_end(count, size, offset, at):
    record = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, at, 1)
    return record + locator


def unicode_path(entry_name, name):
    body = struct.pack("<BI", 1, zlib.crc32(entry_name)) + name
    return struct.pack("<HH", 0x7075, len(body)) + body


def write(entries, comment=b"", at=0):
    """The zip of ENTRIES as if it began at offset AT of its file."""
    locals_, offsets = local_records(entries, at)
    central = central_records(entries, offsets)
    return locals_ + central + end_record(len(entries), len(central), at + len(locals_), comment)

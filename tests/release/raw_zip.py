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
dos_date(year, month, day), dos_time(hour, minute, second)
                    a zip's date and time fields, no date as readily as one
findings(data, victim, hostile)
                    {finding: zip} of the structural findings that hide a
                    hostile member in a zip the release wrote, each made of
                    that zip (one table for all three of the release's zips)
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


def zip64_record(count, size, offset):
    return struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count, size, offset)


def zip64_locator(at):
    return struct.pack("<4sIQI", b"PK\x06\x07", 0, at, 1)


def dos_date(year, month, day):
    return ((year - 1980) << 9) | (month << 5) | day


def dos_time(hour, minute, second):
    return (hour << 11) | (minute << 5) | (second // 2)


def zip64_locator_before(entries, hostile):
    """The zip of ENTRIES, its classic end record deferring to zip64, whose
    locator names a zip64 end record placed earlier, of a directory of
    HOSTILE entries; the genuine zip64 record stands just before the locator,
    where Python's zipfile looks for it (other readers follow the locator)."""
    genuine_locals, genuine_offsets = local_records(entries)
    hostile_locals, hostile_offsets = local_records(hostile, len(genuine_locals))
    hostile_central = central_records(hostile, hostile_offsets)
    hostile_central_at = len(genuine_locals) + len(hostile_locals)
    hostile_record_at = hostile_central_at + len(hostile_central)
    hostile_record = zip64_record(len(hostile), len(hostile_central), hostile_central_at)
    genuine_central = central_records(entries, genuine_offsets)
    genuine_central_at = hostile_record_at + len(hostile_record)
    return (genuine_locals + hostile_locals + hostile_central + hostile_record + genuine_central
            + zip64_record(len(entries), len(genuine_central), genuine_central_at) + zip64_locator(hostile_record_at)
            + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))


def findings(data, victim, hostile):
    """{finding: bytes} made of DATA, a zip the release wrote: where a finding
    hides a hostile member, it is the entry named VICTIM holding HOSTILE
    instead; the Unicode Path fields swap VICTIM's name and the next entry's.
    Each is a zip that zipfile reads as the genuine one, or one whose dates
    are no date."""
    entries = entries_of(data)
    index = next(number for number, entry in enumerate(entries) if entry.name == victim)
    evil = deflated(victim, hostile, entries[index])
    hostile_entries = entries[:index] + [evil] + entries[index + 1:]
    other = entries[index + 1]
    swapped = {victim: other.name, other.name: victim}
    return {
        "a zip64 locator naming a hostile zip64 record placed earlier": zip64_locator_before(entries, hostile_entries),
        "hostile local entries before the genuine zip": local_records([evil])[0] + data,
        "Unicode Path fields that swap two members": write(
            [entry.changed(extra=unicode_path(entry.name, swapped[entry.name])) if entry.name in swapped else entry
             for entry in entries]),
        "a local header that says stored where the directory says deflated": write(
            entries[:index] + [entries[index].changed(local_method=0)] + entries[index + 1:]),
        "DOS dates 2105-13-31 31:63:62": write(
            [entry.changed(date=dos_date(2105, 13, 31), time=dos_time(31, 63, 62)) for entry in entries]),
        "DOS dates 1980-00-00": write([entry.changed(date=0, time=0) for entry in entries]),
    }

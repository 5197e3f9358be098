"""The download reader's own refusals (hostile_zip.load_download), each fed a
small zip that only that check refuses: a member whose recorded mode is a
FIFO, a device or a socket; members that each stay within their bound but
unpack to more than the total bound while their compressed sizes stay far
below it; a zip of exactly the size bound (read, then found no zip) and one
byte above it (refused by size); one entry more than the entry bound. And
the three readers of a download (the release zip's, the Maven zip's, the
self-test zip's) on a member that zipfile cannot read (a flag or a "version
needed" it does not implement, a CRC that fails): a file that cannot be
read, never a traceback; on a named pipe given as the download: a file that
cannot be read, at once; on an entry with the encryption flag: a refusal
(exit 1), not a file that cannot be read; on DOS dates that are no date
(2105-13-31 31:63:62, 1980-00-00): a refusal.

    python3 zip_reader_test.py [unittest's options and names]
"""

import io
import os
import re
import stat
import struct
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_zip  # noqa: E402
from wendaro import hostile_zip, maven_repo, selftest_zip  # noqa: E402
from wendaro.messages import Refused, Unreadable  # noqa: E402
from wendaro.release_compose import ANY_MEMBER  # noqa: E402

FOLDER = "Wendaro-1.0.0"
MEMBERS = sorted(ANY_MEMBER)


def zip_bytes(entries):
    """A zip of (name, mode, data) entries, deflated, in the order given."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, mode, data in entries:
            info = zipfile.ZipInfo(name, (2026, 1, 1, 1, 0, 0))
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return out.getvalue()


class LoadDownload(unittest.TestCase):
    def setUp(self):
        self.room = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.room.cleanup()

    def load(self, data):
        path = os.path.join(self.room.name, "download.zip")
        with open(path, "wb") as file:
            file.write(data)
        return hostile_zip.load_download(path)

    def test_sound_members_load(self):
        # The fixture's own members pass, so each case below fails by its one fault.
        folder, members = self.load(zip_bytes([(FOLDER + "/" + name, stat.S_IFREG | 0o644, b"x")
                                               for name in MEMBERS]))
        self.assertEqual(folder, FOLDER)
        self.assertEqual(sorted(name for name, _ in members), MEMBERS)

    def test_special_file_modes_are_refused(self):
        for label, kind in (("fifo", stat.S_IFIFO), ("character device", stat.S_IFCHR),
                            ("block device", stat.S_IFBLK), ("socket", stat.S_IFSOCK)):
            with self.subTest(label):
                entries = [(FOLDER + "/README.md", kind | 0o644, b"text")]
                with self.assertRaisesRegex(Refused, r"member %s/README\.md is not a regular file \(file type %o\)"
                                            % (FOLDER, kind)):
                    self.load(zip_bytes(entries))

    def test_the_total_bound_counts_what_the_members_unpack_to(self):
        # Five members of exactly the member bound: each allowed, together 20 MiB
        # of zeros, some 20 KiB compressed.
        size = hostile_zip.MAX_MEMBER_BYTES
        entries = [(FOLDER + "/" + name, stat.S_IFREG | 0o644, bytes(size)) for name in MEMBERS[:5]]
        data = zip_bytes(entries)
        self.assertLess(len(data), hostile_zip.MAX_TOTAL_BYTES // 100)
        with self.assertRaisesRegex(Refused, r"^the members unpack to more than %d bytes"
                                    % hostile_zip.MAX_TOTAL_BYTES):
            self.load(data)

    def test_the_size_bound_is_the_largest_size_read(self):
        limit = hostile_zip.MAX_ZIP_BYTES
        with self.assertRaisesRegex(Unreadable, "is not a zip that can be read"):
            self.load(bytes(limit))
        with self.assertRaisesRegex(Refused, r"^the zip is larger than %d bytes" % limit):
            self.load(bytes(limit + 1))

    def test_one_entry_above_the_entry_bound_is_refused_by_count(self):
        count = hostile_zip.MAX_ENTRIES + 1
        entries = [(FOLDER + "/extra-%02d" % index, stat.S_IFREG | 0o644, b"") for index in range(count)]
        with self.assertRaisesRegex(Refused, r"^the zip has %d entries, more than the %d that the reader takes"
                                    % (count, hostile_zip.MAX_ENTRIES)):
            self.load(zip_bytes(entries))
        entries.pop()
        with self.assertRaisesRegex(Refused, "members that are none of the release's"):
            self.load(zip_bytes(entries))



def damaged(data, how):
    """DATA, a zip of one member, with that member made unreadable to zipfile."""
    data = bytearray(data)
    central = data.find(b"PK\x01\x02")
    if how == "flag bit 5":
        flags = struct.unpack_from("<H", data, central + 8)[0]
        struct.pack_into("<H", data, central + 8, flags | 0x20)
    elif how == "version needed 6.4":
        struct.pack_into("<H", data, central + 6, 64)
    else:  # a CRC that the data does not have, in both headers
        for offset in (data.find(b"PK\x03\x04") + 14, central + 16):
            crc = struct.unpack_from("<I", data, offset)[0]
            struct.pack_into("<I", data, offset, crc ^ 1)
    return bytes(data)


class UnreadableMembers(unittest.TestCase):
    READERS = [
        ("release zip", FOLDER + "/README.md", lambda path: hostile_zip.load_download(path)),
        ("Maven zip", "org/wendaro/wendaro/1.0.0/wendaro-1.0.0.pom", lambda path: maven_repo.load_download(path)),
        ("self-test zip", "Wendaro-1.0.0-selftest/README.md",
         lambda path: selftest_zip.load(path, "Wendaro-1.0.0-selftest", {"README.md"})),
    ]

    def test_a_member_that_cannot_be_read_is_an_unreadable_file(self):
        with tempfile.TemporaryDirectory() as room:
            path = os.path.join(room, "download.zip")
            for reader, name, read in self.READERS:
                sound = zip_bytes([(name, stat.S_IFREG | 0o644, b"a member that zipfile reads " * 4)])
                for how in ("flag bit 5", "version needed 6.4", "CRC"):
                    with self.subTest(reader=reader, damage=how):
                        with open(path, "wb") as file:
                            file.write(damaged(sound, how))
                        # zipfile refuses some at opening the zip, others at reading the member.
                        with self.assertRaisesRegex(Unreadable, r"member %s cannot be read: |^%s is not a zip "
                                                    "that can be read: " % (re.escape(name), re.escape(path))):
                            read(path)

    def each_reader(self, data_of):
        """(reader, member name, what READ of a file holding DATA_OF(name)
        raised, or None)."""
        with tempfile.TemporaryDirectory() as room:
            path = os.path.join(room, "download.zip")
            for reader, name, read in self.READERS:
                with open(path, "wb") as file:
                    file.write(data_of(name))
                try:
                    read(path)
                    yield reader, name, None
                except (Refused, Unreadable) as error:
                    yield reader, name, error

    def test_a_named_pipe_is_a_file_that_cannot_be_read_at_once(self):
        # No writer ever opens the pipe: a reader that opened it first would wait for ever.
        with tempfile.TemporaryDirectory() as room:
            pipe = os.path.join(room, "download.zip")
            os.mkfifo(pipe)
            for reader, _, read in self.READERS:
                with self.subTest(reader=reader):
                    with self.assertRaisesRegex(Unreadable, r"^%s is not a regular file$" % re.escape(pipe)):
                        read(pipe)

    def test_the_encryption_flag_is_a_refusal(self):
        def encrypted(name):
            entries = raw_zip.entries_of(zip_bytes([(name, stat.S_IFREG | 0o644, b"a member")]))
            return raw_zip.write([entry.changed(flags=entry.flags | 1) for entry in entries])
        for reader, name, error in self.each_reader(encrypted):
            with self.subTest(reader=reader):
                self.assertIsInstance(error, Refused)
                self.assertRegex(str(error), r"member %s is encrypted$" % re.escape(name))

    def test_dates_that_are_no_date_are_refused(self):
        for label, date, time in (("2105-13-31 31:63:62", raw_zip.dos_date(2105, 13, 31),
                                   raw_zip.dos_time(31, 63, 62)), ("1980-00-00 00:00:00", 0, 0)):
            def dated(name):
                entries = raw_zip.entries_of(zip_bytes([(name, stat.S_IFREG | 0o644, b"a member")]))
                return raw_zip.write([entry.changed(date=date, time=time) for entry in entries])
            for reader, name, error in self.each_reader(dated):
                with self.subTest(reader=reader, date=label):
                    self.assertIsInstance(error, Refused)
                    self.assertRegex(str(error), r"member %s is dated %s, which is no date$"
                                     % (re.escape(name), label))


if __name__ == "__main__":
    unittest.main()

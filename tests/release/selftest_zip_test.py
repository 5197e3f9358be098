"""The self-test's zip that release.sh published (the release_made fixture):
its one folder, order, modes and sums, and the proof of
python/wendaro/selftest_zip.py against the release's own work folder, on the
genuine zip and on a table of tampered ones, each with its exit code and what
the proof must say.

Each check of the zip is a test case, and each row of the table one named
test_proof_ and its name's words (test_proof_changed_program); unittest's
options follow the four arguments, -k to run some by name:

  tests/release/selftest_zip_test.py SOURCE SHARED WORK VERSION [-v] [-k PATTERN]
"""

import hashlib
import io
import os
import stat
import subprocess
import sys
import warnings
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_zip  # noqa: E402
import release_helpers  # noqa: E402
import zip_readers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)

source, shared, work, version = sys.argv[1:5]
release_helpers.fresh_work_folder(work)
folder = "Wendaro-%s-selftest" % version
zip_path = os.path.join(shared, "dist", folder + ".zip")
release_work = os.path.join(shared, "work")
release_zip = os.path.join(shared, "dist", "Wendaro-%s.zip" % version)

with open(zip_path, "rb") as file:
    genuine_bytes = file.read()
archive = zipfile.ZipFile(io.BytesIO(genuine_bytes))
infos = archive.infolist()
genuine = [(info.filename, archive.read(info)) for info in infos]
names = [name for name, _ in genuine]
inner = [name[len(folder) + 1:] for name in names]


class SelftestZip(release_helpers.CheckedCase):
    """What the zip is: one folder, the texts first, a folder per processor of
    the release's list with the same programs, SHA256SUMS last and right."""

    def test_one_folder(self):
        self.check(all(name.startswith(folder + "/") for name in names),
                   "a member outside %s/: %s" % (folder, names))

    def test_programs_of_each_processor(self):
        expected_programs = None
        for processor in [processor for processor, _ in release_helpers.release_dlls()]:
            programs = [name.split("/", 1)[1] for name in inner if name.startswith(processor + "/")]
            if expected_programs is None:
                expected_programs = programs
            self.check(programs and programs == sorted(programs) and programs == expected_programs,
                       "%s/ holds %s, not the same sorted programs as the others" % (processor, programs))
            for program in ("wendaro_selftest.exe", "sigtest_standin.exe", "writer_wine_test.exe"):
                self.check(program in programs, "%s/ lacks %s" % (processor, program))

    def test_texts_first_sums_last(self):
        self.check(inner[:2] == ["README.md", "selftest.cmd"] and inner[-1] == "SHA256SUMS",
                   "the texts and SHA256SUMS do not stand first and last: %s" % inner)

    def test_sha256sums(self):
        sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name[len(folder) + 1:])
                       for name, data in genuine[:-1]).encode()
        self.check(genuine[-1][1] == sums, "SHA256SUMS is not the sums of the other members")

    def test_modes_and_method(self):
        for info in infos:
            self.check((info.external_attr >> 16) & 0o777 == 0o644 and info.compress_type == zipfile.ZIP_DEFLATED,
                       "%s: mode %o, method %d" % (info.filename, (info.external_attr >> 16) & 0o777,
                                                   info.compress_type))

    def test_selftest_cmd_crlf(self):
        self.check(b"\r\n" in dict(genuine)[folder + "/selftest.cmd"],
                   "selftest.cmd does not have the CRLF line ends of cmd.exe")

    def test_sha256_beside(self):
        with open(zip_path + ".sha256") as file:
            self.check(file.read().split()[0] == hashlib.sha256(genuine_bytes).hexdigest(),
                       "the .sha256 beside it is not the zip's")


def write(name, members):
    """MEMBERS (whole names) zipped as the release's writer zips them, at the
    genuine zip's date; bytes are a zip as they are."""
    path = os.path.join(work, name + ".zip")
    if isinstance(members, bytes):
        with open(path, "wb") as file:
            file.write(members)
        return path
    with zipfile.ZipFile(path, "w") as out, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a name twice, on purpose
        for member, data in members:
            info = zipfile.ZipInfo(member, date_time=infos[0].date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            out.writestr(info, data, compresslevel=9)
    return path


def with_sums(members):
    """SHA256SUMS made anew over the other members, as a careful forger would."""
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), member[len(folder) + 1:])
                   for member, data in members if not member.endswith("/SHA256SUMS"))
    return replaced(members, folder + "/SHA256SUMS", sums.encode())


def replaced(members, name, data):
    return [(member, data if member == name else content) for member, content in members]


def resummed(members):
    """MEMBERS with SHA256SUMS made anew, as a careful forger makes it."""
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name[len(folder) + 1:])
                   for name, data in members[:-1]).encode()
    return members[:-1] + [(members[-1][0], sums)]


def foreign_signed(data):
    """DATA signed with a throwaway certificate of someone else's, which this
    release (unsigned) never had."""
    signing = os.path.join(work, "foreign")
    os.makedirs(signing, exist_ok=True)
    key, certificate = os.path.join(signing, "key.pem"), os.path.join(signing, "cert.pem")
    unsigned, signed = os.path.join(signing, "unsigned.exe"), os.path.join(signing, "signed.exe")
    with open(unsigned, "wb") as file:
        file.write(data)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                    "-days", "2", "-subj", "/CN=Someone else", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-h", "sha256", "-in", unsigned,
                    "-out", signed], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(signed, "rb") as file:
        return file.read()


program = folder + "/x64/writer_wine_test.exe"
changed = bytearray(dict(genuine)[program])
changed[len(changed) // 2] ^= 0xFF
cmd = folder + "/selftest.cmd"
FINDINGS = raw_zip.findings(genuine_bytes, cmd.encode(), b"@echo off\r\ndel /q %USERPROFILE%\\*\r\n")
NOT_THE_FILE = "the self-test's zip is not the zip that the release's writer makes of these members: "
first_central = genuine_bytes.index(b"PK\x01\x02")
# Where the README's and selftest.cmd's local headers stand in the genuine zip.
cmd_at = infos[1].header_offset
CASES = [
    # (name, members or a zip's bytes, exit code, lines that must be said)
    ("genuine", genuine_bytes, 0, ["%s: matches the rebuild, byte for byte" % program,
                                   "the self-test's zip is, byte for byte, the zip that the release's writer makes"]),
    ("changed-program", replaced(genuine, program, bytes(changed)), 1,
     ["%s: DIFFERS from the rebuild" % program]),
    # The release is unsigned: so must be every program of its self-test.
    ("foreign-signature", resummed(replaced(genuine, program, foreign_signed(dict(genuine)[program]))), 1,
     ["%s: it carries an Authenticode signature of /CN=Someone else, but BUILDINFO says the release is unsigned"
      % program]),
    ("missing-program", [m for m in genuine if m[0] != program], 1, ["%s: MISSING" % program]),
    ("reordered", genuine[1:2] + genuine[:1] + genuine[2:], 1, ["another order than the rebuild's"]),
    ("extra-member", genuine + [(folder + "/x64/evil.exe", b"MZ")], 1,
     ["refused: ", "x64/evil.exe"]),
    ("twice", genuine + genuine[-1:], 1, ["refused: ", "SHA256SUMS stands twice in the zip"]),
    ("climbing", genuine + [(folder + "/../evil.cmd", b"@echo off")], 1, ["refused: "]),
    ("other-folder", [(name.replace(folder, "Wendaro-9.9.9-selftest"), data) for name, data in genuine], 1,
     ["refused: "]),
    ("appended-bytes", with_sums(replaced(genuine, program, dict(genuine)[program] + b"\0" * 704)), 1,
     ["%s: DIFFERS from the rebuild" % program, "SHA256SUMS: matches"]),
    ("encrypted", raw_zip.write([entry.changed(flags=entry.flags | 1) if entry.name == cmd.encode() else entry
                                 for entry in raw_zip.entries_of(genuine_bytes)]), 1,
     ["refused: self-test zip member %s is encrypted" % cmd]),
    ("zip64-locator", FINDINGS["a zip64 locator naming a hostile zip64 record placed earlier"], 1,
     [NOT_THE_FILE + "at offset %d (0x%x) the release's zip has the central directory header of "
      "%s/README.md, its signature" % (first_central + 2, first_central + 2, folder)]),
    ("locals-before", FINDINGS["hostile local entries before the genuine zip"], 1,
     [NOT_THE_FILE + "at offset ", "the local file header of %s/README.md" % folder]),
    ("unicode-paths", FINDINGS["Unicode Path fields that swap two members"], 1,
     [NOT_THE_FILE + "at offset %d (0x%x) the release's zip has the local file header of %s, its extra field "
      "length 0; the download has" % (cmd_at + 28, cmd_at + 28, cmd)]),
    ("local-stored", FINDINGS["a local header that says stored where the directory says deflated"], 1,
     [NOT_THE_FILE + "at offset %d (0x%x) the release's zip has the local file header of %s, its method 8 "
      "(deflated); the download has 0 (stored) there" % (cmd_at + 8, cmd_at + 8, cmd)]),
    ("dates-2105", FINDINGS["DOS dates 2105-13-31 31:63:62"], 1,
     ["refused: self-test zip member %s/README.md is dated 2105-13-31 31:63:62, which is no date" % folder]),
    ("dates-1980", FINDINGS["DOS dates 1980-00-00"], 1,
     ["refused: self-test zip member %s/README.md is dated 1980-00-00 00:00:00, which is no date" % folder]),
]
environment = dict(os.environ, PYTHONPATH=os.path.join(source, "python"), PYTHONDONTWRITEBYTECODE="1")


class Proof(release_helpers.CheckedCase):
    """The proof of each zip of the table."""


def proof_case(labelled):
    _, (name, members, expected_code, lines) = labelled

    def case(self):
        path = write(name, members)
        result = subprocess.run([sys.executable, "-m", "wendaro.selftest_zip", "prove", path, release_work,
                                 release_zip],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
        text = result.stdout.decode("utf-8", "replace")
        self.check(result.returncode == expected_code,
                   "%s: exit %d, not %d:\n%s" % (name, result.returncode, expected_code, text))
        for line in lines:
            self.check(line in text, "%s: the proof does not say '%s':\n%s" % (name, line, text))
        self.check(not any(ord(c) < 0x20 and c not in "\n" for c in text),
                   "%s: control characters in the proof's output" % name)
        self.check(expected_code == 0 or "byte for byte, the zip that" not in text,
                   "%s: the proof calls the file the release's:\n%s" % (name, text))
    return case


release_helpers.add_row_cases(Proof, [("proof " + row[0], row) for row in CASES], proof_case)


class Readers(release_helpers.CheckedCase):
    def test_readers_give_the_same_files_of_every_proven_zip(self):
        """The zips of the table that the proof proves: the same files in
        every reader of zip_readers.py, byte for byte."""
        java_classes = os.path.join(work, "java-classes")
        self.check(zip_readers.compile_java(java_classes) is None, "StreamReader.java does not compile")
        proven = [case for case in CASES if case[2] == 0]
        for name, members, _, _ in proven:
            path = write(name + "-read", members)
            result = subprocess.run([sys.executable, "-m", "wendaro.selftest_zip", "prove", path, release_work,
                                     release_zip],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
            self.check(result.returncode == 0, "%s: not proven" % name)
            reading = zip_readers.read_by_all(path, os.path.join(work, "unpacked-" + name), java_classes)
            disagreement = zip_readers.disagreement(reading)
            self.check(disagreement is None, "%s: proven, but the readers do not give the same files: %s"
                       % (name, disagreement))


if __name__ == "__main__":
    sys.exit(run_cases(
        4, "the self-test's zip: one folder, the release's processors, its sums; its proof matches the genuine zip "
        "and refuses %d tampered ones" % (len(CASES) - 1)))

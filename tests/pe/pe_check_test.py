"""The PE check is proven by what it refuses: from the build's own sound DLL,
one faulty image per rule, each made by patching the bytes of that one fault
(and giving the image its right CheckSum again, so that nothing else is
wrong), must be refused by that rule alone, with its own message; the sound
DLL must pass. Every rule of the check has a row here, or this test fails.
Each row is a case of its own, named after its rule and fault. pytest runs
them (PYTHONPATH: the project's python/), -k to run some by name:

    python3 -m pytest tests/pe/pe_check_test.py --machine i386|AMD64|ARM64 --dll Wendaro.dll [-k PATTERN]
    python3 -m pytest tests/pe/pe_check_test.py --machine i386 --dll build/win32/Wendaro.dll -k export-base
"""

import collections
import os
import re
import struct
import subprocess
import sys

import pefile
import pytest

from wendaro import pe as wpe


# ------------------------------------------------------------------ patching ---

def put32(data, offset, value):
    struct.pack_into("<I", data, offset, value)


def put16(data, offset, value):
    struct.pack_into("<H", data, offset, value)


def get32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def get16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def coff(pe):
    return pe.FILE_HEADER.get_file_offset()


def optional(pe):
    return pe.OPTIONAL_HEADER.get_file_offset()


def directory_at(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]].get_file_offset()


def export_header(pe):
    return pe.DIRECTORY_ENTRY_EXPORT.struct


def section(pe, name):
    return next(s for s in pe.sections if s.Name.rstrip(b"\0") == name)


def header_slack(pe, data, size):
    """A zeroed stretch of the headers, behind the section table: the loader
    maps the headers at their file offsets, so a table put there is one the
    image really has."""
    start = (pe.sections[-1].get_file_offset() + 40 + 15) & ~15
    assert start + size <= pe.OPTIONAL_HEADER.SizeOfHeaders and not any(data[start:start + size]), \
        "no room in the headers"
    return start


def section_slack(pe, data, name, size):
    """The file's padding behind a section's contents."""
    s = section(pe, name)
    start = (s.PointerToRawData + s.Misc_VirtualSize + 15) & ~15
    assert start + size <= s.PointerToRawData + s.SizeOfRawData and not any(data[start:start + size]), \
        f"no room behind {name}"
    return start


def export_offset(pe, field):
    """File offset of a field of the export directory (by its byte position)."""
    return export_header(pe).get_file_offset() + field


def rva_offset(pe, rva):
    return pe.get_offset_from_rva(rva)


def set_bits(offset_of, bits, width=16):
    def patch(data, pe):
        at = offset_of(pe)
        if width == 16:
            put16(data, at, get16(data, at) | bits)
        else:
            put32(data, at, get32(data, at) | bits)
    return patch


def clear_bits(offset_of, bits):
    def patch(data, pe):
        at = offset_of(pe)
        put16(data, at, get16(data, at) & ~bits)
    return patch


def put_field(offset_of, value):
    def patch(data, pe):
        put32(data, offset_of(pe), value)
    return patch


def other_machine(data, pe):
    put16(data, coff(pe), 0xAA64 if pe.FILE_HEADER.Machine == 0x8664 else 0x8664)


def other_magic(data, pe):
    put16(data, optional(pe), 0x10B if pe.OPTIONAL_HEADER.Magic == 0x20B else 0x20B)


def entry_in_data(data, pe):
    put32(data, optional(pe) + 16, section(pe, b".rdata").VirtualAddress)


def export_renamed(data, pe):
    # The mistake of a Java developer: ExitSigTest for ExitSigtest.
    at = data.index(b"SigTestIntegrator_ExitSigtest") + len(b"SigTestIntegrator_ExitSig")
    data[at] = ord("T")


def fourth_export(data, pe):
    # A fourth function, exported by its ordinal alone: a new function table
    # of four slots, the fourth the code of the first.
    header = export_header(pe)
    old = rva_offset(pe, header.AddressOfFunctions)
    table = header_slack(pe, data, 16)
    data[table:table + 12] = data[old:old + 12]
    data[table + 12:table + 16] = data[old:old + 4]
    put32(data, export_offset(pe, 28), table)
    put32(data, export_offset(pe, 20), 4)


def swap(data, first, second, size):
    data[first:first + size], data[second:second + size] = data[second:second + size], data[first:first + size]


def ordinals_swapped(data, pe):
    ordinals = rva_offset(pe, export_header(pe).AddressOfNameOrdinals)
    swap(data, ordinals, ordinals + 2, 2)


def names_unsorted(data, pe):
    # The first two names change places with their ordinals: each name keeps
    # its slot, but a binary search no longer finds them.
    header = export_header(pe)
    names = rva_offset(pe, header.AddressOfNames)
    ordinals = rva_offset(pe, header.AddressOfNameOrdinals)
    swap(data, names, names + 4, 4)
    swap(data, ordinals, ordinals + 2, 2)


def forwarded(data, pe):
    # An address inside the export directory: the loader reads the text there
    # as "DLL.function" of another DLL.
    header = export_header(pe)
    put32(data, rva_offset(pe, header.AddressOfFunctions), header.Name)


def module_renamed(data, pe):
    at = rva_offset(pe, export_header(pe).Name)
    data[at:at + 11] = b"Wendar0.dll"


def fourth_import(data, pe):
    # A new descriptor table in the headers: the three of the image, then
    # SHELL32.dll taking KERNEL32's functions, then the end of the table.
    old = rva_offset(pe, pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]].VirtualAddress)
    table = header_slack(pe, data, 5 * 20 + 16)
    name = table + 5 * 20
    data[table:table + 60] = data[old:old + 60]
    data[table + 60:table + 80] = data[old:old + 20]
    put32(data, table + 60 + 12, name)
    data[name:name + 12] = b"SHELL32.dll\0"
    put32(data, directory_at(pe, "IMAGE_DIRECTORY_ENTRY_IMPORT"), table)
    put32(data, directory_at(pe, "IMAGE_DIRECTORY_ENTRY_IMPORT") + 4, 100)


def directory_in_headers(name, size):
    # A directory of zeros: present, empty, and what the loader would read.
    def patch(data, pe):
        table = header_slack(pe, data, size)
        put32(data, directory_at(pe, name), table)
        put32(data, directory_at(pe, name) + 4, size)
    return patch


def writable(name):
    def patch(data, pe):
        at = section(pe, name).get_file_offset() + 36
        put32(data, at, get32(data, at) | pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"])
    return patch


def symbol_table(data, pe):
    # One symbol, as ld writes them without -s, and the string table's size.
    at = len(data)
    data += b".text\0\0\0" + struct.pack("<IhHBB", 0, 1, 0, 3, 0) + struct.pack("<I", 4)
    put32(data, coff(pe) + 8, at)
    put32(data, coff(pe) + 12, 1)


def compiler_ident(data, pe):
    at = section_slack(pe, data, b".rdata", 32)
    ident = b"GCC: (GNU) 12-win32\0"
    data[at:at + len(ident)] = ident


def wrong_processor(data, pe):
    names = {"x86": "x64", "x64": "x86", "ARM64": "AMD64"}
    own = next(m.processor for m in wpe.MACHINES.values() if m.code == pe.FILE_HEADER.Machine)
    text = f" ({own})\0".encode("utf-16-le")
    at = data.index(text)
    data[at:at + len(text)] = f" ({names[own]})\0".encode("utf-16-le")


def oversized(data, pe):
    data += b"\0" * (wpe.SIZE_LIMIT + 512 - len(data))


def directory_cleared(name):
    def patch(data, pe):
        put32(data, directory_at(pe, name), 0)
        put32(data, directory_at(pe, name) + 4, 0)
    return patch


def wrong_checksum(data, pe):
    at = wpe.checksum_offset(pe)
    put32(data, at, get32(data, at) + 1)


def zero_checksum(data, pe):
    put32(data, wpe.checksum_offset(pe), 0)


def dll_characteristics(pe):
    return optional(pe) + 70


def coff_characteristics(pe):
    return coff(pe) + 18


# One row per fault: the rule that must refuse it (for every processor, or
# for 32 or 64 bits only), the fault, how it is made and what the refusal
# says. The checksum rule's rows keep the CheckSum as the patch made it.
Row = collections.namedtuple("Row", "rule bits fault patch message")
ROWS = tuple(Row(*row) for row in (
    ("machine", None, "another processor's COFF machine", other_machine, r"COFF machine is 0x"),
    ("dll", None, "IMAGE_FILE_DLL cleared", clear_bits(coff_characteristics, 0x2000), r"lack IMAGE_FILE_DLL"),
    ("optional-header", None, "the other bitness's optional header magic", other_magic, r"magic is 0x"),
    ("entry-point", None, "the entry point in .rdata", entry_in_data, r"entry point 0x[0-9a-f]+ lies in no executable"),
    ("export-directory", None, "the export directory cleared", directory_cleared("IMAGE_DIRECTORY_ENTRY_EXPORT"),
     r"^there is no export directory$"),
    ("export-names", None, "ExitSigTest for ExitSigtest", export_renamed, r"lack .*ExitSigtest.*ExitSigTest"),
    ("export-count", None, "a fourth export, by ordinal", fourth_export, r"4 entries and 3 names"),
    ("export-base", None, "ordinal base 0", put_field(lambda pe: export_offset(pe, 16), 0), r"ordinal base is 0"),
    ("export-name-order", None, "the name table out of byte order", names_unsorted, r"not in ascending byte order"),
    ("export-ordinals", None, "two ordinals swapped", ordinals_swapped, r"do not follow the names' byte order"),
    ("export-forwarders", None, "the first export forwarded", forwarded, r"forwarded exports in slots 0$"),
    ("export-module-name", None, "module name Wendar0.dll", module_renamed, r"module name is 'Wendar0\.dll'"),
    ("export-time-stamp", None, "a time stamp in the export directory",
     put_field(lambda pe: export_offset(pe, 4), 0x5F5E1000), r"export directory's time stamp is 0x5f5e1000"),
    ("imports", None, "a fourth imported DLL", fourth_import, r"SHELL32\.dll"),
    ("delay-imports", None, "a delay-load directory", directory_in_headers("IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT", 32),
     r"delay import directory"),
    ("tls", None, "a TLS directory", directory_in_headers("IMAGE_DIRECTORY_ENTRY_TLS", 40), r"thread storage directory"),
    ("clr", None, "a CLR header", directory_in_headers("IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR", 72), r"CLR runtime header"),
    ("dynamic-base", None, "DYNAMIC_BASE cleared", clear_bits(dll_characteristics, 0x40), r"lack DYNAMIC_BASE"),
    ("nx-compat", None, "NX_COMPAT cleared", clear_bits(dll_characteristics, 0x100), r"lack NX_COMPAT"),
    ("high-entropy-va", 64, "HIGH_ENTROPY_VA cleared", clear_bits(dll_characteristics, 0x20),
     r"lack HIGH_ENTROPY_VA"),
    ("no-seh", 32, "NO_SEH cleared", clear_bits(dll_characteristics, 0x400), r"lack NO_SEH"),
    ("relocatable", None, "marked relocs-stripped", set_bits(coff_characteristics, 0x1), r"relocs-stripped"),
    ("relocatable", 32, "the fixups missing", directory_cleared("IMAGE_DIRECTORY_ENTRY_BASERELOC"), r"carries no fixups"),
    ("no-writable-code", None, ".text writable", writable(b".text"), r"\.text is both writable and executable"),
    ("no-writable-data", None, ".rdata writable", writable(b".rdata"), r"\.rdata holds \d+ bytes of writable"),
    ("no-uninitialised-data", None, "SizeOfUninitializedData 512",
     put_field(lambda pe: optional(pe) + 12, 512), r"SizeOfUninitializedData is 512"),
    ("unwind-data", 64, "no .pdata", directory_cleared("IMAGE_DIRECTORY_ENTRY_EXCEPTION"), r"no exception directory"),
    ("no-symbol-table", None, "a COFF symbol table", symbol_table, r"COFF symbol table: 1 symbols"),
    ("coff-time-stamp", None, "a time stamp in the COFF header",
     put_field(lambda pe: coff(pe) + 4, 0x5F5E1000), r"COFF time stamp is 0x5f5e1000"),
    ("no-compiler-ident", None, "GCC's ident in .rdata", compiler_ident, r"such as 'GCC: \(GNU\) 12-win32'"),
    ("checksum", None, "a CheckSum one too high", wrong_checksum, r"CheckSum is 0x[0-9a-f]+, not the image's"),
    ("checksum", None, "a CheckSum of 0", zero_checksum, r"CheckSum is 0x0, not the image's"),
    ("file-description", None, "FileDescription naming another processor", wrong_processor,
     r"does not end in ' \("),
    ("size", None, "512 bytes more than 8,192", oversized, r"takes 8704 bytes"),
))


def faulty(sound, patch, keep_checksum):
    data = bytearray(sound)
    pe = pefile.PE(data=bytes(sound), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[name] for name in (
        "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_IMPORT",
        "IMAGE_DIRECTORY_ENTRY_RESOURCE", "IMAGE_DIRECTORY_ENTRY_BASERELOC")])
    patch(data, pe)
    if not keep_checksum:
        put32(data, wpe.checksum_offset(pe), wpe.checksum(bytes(data)))
    return bytes(data)


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "wendaro.pe", *arguments],
                          capture_output=True, text=True, env=os.environ)


def pytest_generate_tests(metafunc):
    # The bitness of a row's rule: a row of the other bitness's rule is left out.
    if "row" in metafunc.fixturenames:
        bits = wpe.MACHINES[metafunc.config.getoption("--machine")].bits
        rows = [row for row in ROWS if row.bits in (None, bits)]
        metafunc.parametrize("row", rows, ids=["%s-%s" % (row.rule, row.fault) for row in rows])


class Dll:
    """The DLL under test: its processor, its path and its bytes."""

    def __init__(self, machine_name, path):
        self.machine_name = machine_name
        self.machine = wpe.MACHINES[machine_name]
        self.path = path
        with open(path, "rb") as file:
            self.sound = file.read()
        self.rule_names = [rule.name for rule in wpe.rules_for(self.machine)]


@pytest.fixture(scope="module")
def dll(request):
    return Dll(request.config.getoption("--machine"), request.config.getoption("--dll"))


def written(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


# --- one faulty image per rule -------------------------------------------------
def test_every_rule_has_a_row(dll):
    proven = {row.rule for row in ROWS if row.bits in (None, dll.machine.bits)}
    assert sorted(set(dll.rule_names) - proven) == [], "rules without a faulty image"


def test_faulty_image(dll, row):
    """The image with the row's fault is refused by that rule alone, saying
    what the row says."""
    image = faulty(dll.sound, row.patch, row.rule == "checksum")
    refusals = {verdict.rule.name: "; ".join(verdict.problems)
                for verdict in wpe.check_image(image, dll.machine) if verdict.problems}
    assert set(refusals) == {row.rule}, f"{row.fault}: refused by {refusals or 'no rule'}"
    assert re.search(row.message, refusals[row.rule]), refusals[row.rule]


# --- python3 -m wendaro.pe check: exit 0, 1 and 2 as documented ---------------
def test_sound_dll_passes_every_rule(dll):
    result = run("check", "--machine", dll.machine_name, dll.path)
    said = dict(re.findall(r"^  ([a-z0-9-]+): (\S+)", result.stdout, re.M))
    assert (result.returncode, said) == (0, {name: "ok" for name in dll.rule_names}), result.stdout + result.stderr
    assert result.stdout.rstrip().endswith(f"all {len(dll.rule_names)} rules hold"), result.stdout


def test_faulty_image_exits_1_naming_its_rule(dll, tmp_path):
    stamped = written(tmp_path, "stamped.dll", faulty(dll.sound, put_field(lambda pe: coff(pe) + 4, 1), False))
    result = run("check", "--machine", dll.machine_name, stamped)
    assert result.returncode == 1, result.stdout + result.stderr
    assert re.search(r"(?m)^  coff-time-stamp: refused: ", result.stdout), result.stdout


def test_export_rules_unchecked_without_export_directory(dll, tmp_path):
    # The missing directory is said once, by its own rule; the rules that
    # read the export table say why they were not checked.
    cleared = written(tmp_path, "cleared.dll",
                      faulty(dll.sound, directory_cleared("IMAGE_DIRECTORY_ENTRY_EXPORT"), False))
    result = run("check", "--machine", dll.machine_name, cleared)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.count("there is no export directory") == 1, result.stdout
    unchecked = re.findall(r"(?m)^  (export-[a-z-]+): not checked \(export-directory does not hold\)$", result.stdout)
    assert unchecked == [rule.name for rule in wpe.RULES if rule.needs == wpe.EXPORTS]


def test_rules_behind_a_wrong_optional_header_unchecked(dll, tmp_path):
    other = written(tmp_path, "magic.dll", faulty(dll.sound, other_magic, False))
    result = run("check", "--machine", dll.machine_name, other)
    assert result.returncode == 1, result.stdout + result.stderr
    assert re.search(r"(?m)^  size: not checked \(optional-header does not hold\)$", result.stdout), result.stdout
    assert re.search(r"(?m)^  export-names: not checked \(optional-header does not hold\)$", result.stdout), \
        result.stdout


# No PE image, and a wrong command: exit 2, nothing on standard output.
EXIT_2_CASES = (
    ("no PE image", lambda junk, path, machine: ("check", "--machine", machine, junk)),
    ("an unknown machine", lambda junk, path, machine: ("check", "--machine", "x86", path)),
    ("no machine", lambda junk, path, machine: ("check", path)),
    ("imports of no PE image", lambda junk, path, machine: ("imports", junk)),
    ("machine of no PE image", lambda junk, path, machine: ("machine", junk)),
    ("no command", lambda junk, path, machine: ()),
)


@pytest.mark.parametrize("arguments_of", [arguments_of for _, arguments_of in EXIT_2_CASES],
                         ids=[what for what, _ in EXIT_2_CASES])
def test_command_line_error_exits_2(dll, tmp_path, arguments_of):
    junk = written(tmp_path, "junk.dll", b"MZ" + b"\0" * 510)
    result = run(*arguments_of(junk, dll.path, dll.machine_name))
    assert (result.returncode, result.stdout) == (2, ""), result.stderr


# --- the other commands ----------------------------------------------------------
def test_help_exits_0():
    result = run("--help")
    assert result.returncode == 0, result.stderr
    assert "write-checksum" in result.stdout


def test_write_checksum_gives_the_build_bytes_back(dll, tmp_path):
    cleared = written(tmp_path, "cleared.dll", faulty(dll.sound, zero_checksum, True))
    result = run("write-checksum", cleared)
    with open(cleared, "rb") as file:
        written_back = file.read()
    assert result.returncode == 0, result.stderr
    assert written_back == dll.sound, "write-checksum did not give the build's bytes back"


def test_imports_sorted_from_the_three_system_dlls(dll):
    result = run("imports", dll.path)
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stderr
    assert lines and lines == sorted(lines), result.stdout
    assert {line.split("!")[0] for line in lines} == {name.decode() for name in wpe.SYSTEM_IMPORTS}


# machine, which the Wine runner asks to choose Wine's loader: an image names
# its processor, by name or by number.
def another_machine(name, machine):
    other = next(other for other in wpe.MACHINES.values() if other.code != machine.code)
    return other.name, other.code


MACHINE_CASES = (
    ("the build's own", lambda name, machine: (name, machine.code)),
    ("another known one", another_machine),
    ("an unknown one by number", lambda name, machine: ("0x01c4", 0x01C4)),
)


@pytest.mark.parametrize("pick", [pick for _, pick in MACHINE_CASES], ids=[what for what, _ in MACHINE_CASES])
def test_machine_command_names_the_processor(dll, tmp_path, pick):
    expected, code = pick(dll.machine_name, dll.machine)
    relabelled = written(tmp_path, "machine.dll", faulty(dll.sound, lambda data, pe: put16(data, coff(pe), code), True))
    result = run("machine", relabelled)
    assert (result.returncode, result.stdout) == (0, expected + "\n"), result.stderr

"""What the project knows of its DLLs' PE images, in one place: the check of
a shipped Wendaro.dll, the header's CheckSum, and the list of imports.

    python3 -m wendaro.pe check --machine i386|AMD64|ARM64 DLL
        one line per rule checked, "RULE: ok (...)" or "RULE: refused: ...";
        exit 0 when every rule holds, 1 when any refuses, 2 when the image
        cannot be read or the command is wrong
    python3 -m wendaro.pe write-checksum DLL
        writes the header's CheckSum in place (lld leaves it 0)
    python3 -m wendaro.pe imports DLL
        the imported functions, one "DLL!function" a line, sorted
    python3 -m wendaro.pe machine IMAGE
        the image's COFF machine: i386, AMD64, ARM64 or its number in hex
    python3 -m wendaro.pe versions DLL
        the lowest Windows versions its optional header declares:
        "operating-system X.Y" and "subsystem X.Y"

The check fails on any difference from what a JVM of that processor and a
bare Windows machine need, and from what Windows' binary analysers ask of a
shipped image. Its export names come from the JNI naming rule below, never
from the .def file that made the DLL: a check that read them from there would
pass a .def file that is wrong.

The image is read through pefile (Debian's python3-pefile); where a rule reads
bytes itself, it says why.
"""

import argparse
import collections
import hashlib
import os
import re
import struct
import sys

from wendaro import facts
from wendaro.processors import PROCESSORS
from wendaro.messages import shown

try:
    import pefile
except ImportError:
    # Only `machine` works without it: the Wine runner asks it of every
    # program, under whichever python3 comes first on PATH.
    pefile = None

# ---------------------------------------------------------------- what is expected ---

# Each processor of processors.tsv: its COFF machine, the optional header's
# magic of its bitness (PE32 or PE32+), and its name in messages.
Machine = collections.namedtuple("Machine", "name code magic bits processor")
OPTIONAL_HEADER_MAGIC = {32: 0x10B, 64: 0x20B}
MACHINES = {row.pe_machine: Machine(row.pe_machine, row.pe_code, OPTIONAL_HEADER_MAGIC[row.bits], row.bits, row.label)
            for row in PROCESSORS}
MODULE_NAME = b"Wendaro.dll"
SYSTEM_IMPORTS = (b"ADVAPI32.dll", b"KERNEL32.dll", b"USER32.dll")
# What users ship beside their application stays small (README, Performance).
SIZE_LIMIT = 8192
IDENT = re.compile(rb"GCC: \(|clang version|Linker: ")

# The Java class's natives as Java declares them, by JNI signature.
JAVA_CLASS = facts.JAVA_CLASS
NATIVES = (
    ("writeRegistry", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ILjava/lang/String;)I"),
    ("IsRunning", "()Z"),
    ("ExitSigtest", "()I"),
)


def jni_mangle(text):
    """A Java name as the JNI writes it in a symbol: "_" for the package's
    separators, escapes for "_", ";", "[" and anything not ASCII."""
    out = []
    for unit in struct.unpack(f"<{len(text.encode('utf-16-le')) // 2}H", text.encode("utf-16-le")):
        char = chr(unit)
        if char in "./":
            out.append("_")
        elif char == "_":
            out.append("_1")
        elif char == ";":
            out.append("_2")
        elif char == "[":
            out.append("_3")
        elif char.isascii() and char.isalnum():
            out.append(char)
        else:
            out.append(f"_0{unit:04x}")
    return "".join(out)


def argument_bytes(signature):
    """The bytes a __stdcall native takes on the x86 stack: the JNIEnv
    pointer, the object or class, then 4 for each argument (8 for long and
    double)."""
    parameters = signature[1:signature.index(")")]
    total = 8
    index = 0
    while index < len(parameters):
        array = parameters[index] == "["
        while parameters[index] == "[":
            index += 1
        if parameters[index] == "L":
            index = parameters.index(";", index)
        total += 8 if parameters[index] in "JD" and not array else 4
        index += 1
    return total


def export_names(machine):
    """The names a JVM of this processor looks the natives up by, in ascending
    byte order, the order of the export table: "Java_", the mangled class,
    "_", the mangled method; a 32-bit JVM asks for the __stdcall decoration of
    it, "_" in front and "@" with the argument bytes behind."""
    names = []
    for method, signature in NATIVES:
        name = f"Java_{jni_mangle(JAVA_CLASS)}_{jni_mangle(method)}"
        if machine.bits == 32:
            name = f"_{name}@{argument_bytes(signature)}"
        names.append(name.encode("ascii"))
    return sorted(names)


# ------------------------------------------------------------------- reading ---

# Directories, flags and characteristics go by pefile's own names
# (pefile.DIRECTORY_ENTRY, IMAGE_CHARACTERISTICS, SECTION_CHARACTERISTICS,
# DLL_CHARACTERISTICS), looked up where they are used: `machine` runs
# without pefile.
Image = collections.namedtuple("Image", "pe data machine")
ExportTables = collections.namedtuple("ExportTables", "header names slots functions")


def flag(table, name):
    return getattr(pefile, table)[name]


def read(data):
    """The parsed image, or pefile's PEFormatError."""
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY[name] for name in (
            "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_IMPORT",
            "IMAGE_DIRECTORY_ENTRY_RESOURCE", "IMAGE_DIRECTORY_ENTRY_BASERELOC")])
    return pe


def directory(image, name):
    """(address, size) of the data directory pefile calls NAME, (0, 0) where
    the header has none."""
    index = pefile.DIRECTORY_ENTRY[name]
    entries = image.pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if index >= len(entries):
        return 0, 0
    return entries[index].VirtualAddress, entries[index].Size


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def checksum(data):
    """The header's CheckSum of an image: the 16-bit one's-complement sum of
    the file with that field taken as 0, plus the file's length, as GNU ld
    writes it and as osslsigncode does when it adds or removes a signature."""
    return pefile.PE(data=data, fast_load=True).generate_checksum()


def checksum_offset(pe):
    # At 64 bytes into the optional header, for PE32 and PE32+ alike.
    return pe.OPTIONAL_HEADER.get_file_offset() + 64



# ------------------------------------------------------------------ signatures ---

SignatureLayout = collections.namedtuple("SignatureLayout", "checksum_at entry_at table_at table_size")


def signature_layout(data):
    """Where an image's Authenticode signature stands, as the header says:
    the file offsets of the CheckSum field and of the security directory's
    entry, and the certificate table's file offset and size (0, 0 when the
    image is unsigned). None when the header has no security directory
    entry; pefile's PEFormatError when the image cannot be read."""
    pe = pefile.PE(data=data, fast_load=True)
    index = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
    entries = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if index >= len(entries):
        return None
    entry = entries[index]
    # The security directory's "address" is a file offset, not an RVA.
    return SignatureLayout(checksum_offset(pe), entry.get_file_offset(), entry.VirtualAddress, entry.Size)


def authenticode_digest(data, layout, algorithm):
    """The Authenticode digest of an image (hashlib's ALGORITHM): every byte
    of the file before its certificate table but the CheckSum field and the
    security directory's entry, then zero bytes to a multiple of eight, the
    padding that signing writes before the table. The same for an image and
    for that image signed."""
    end = layout.table_at if layout.table_size else len(data)
    digest = hashlib.new(algorithm)
    digest.update(data[:layout.checksum_at])
    digest.update(data[layout.checksum_at + 4:layout.entry_at])
    digest.update(data[layout.entry_at + 8:end])
    digest.update(bytes(-end % 8))
    return digest.digest()

# --------------------------------------------------------------------- rules ---

def rule_machine(image):
    code = image.pe.FILE_HEADER.Machine
    if code != image.machine.code:
        return [f"the COFF machine is {code:#x}, not {image.machine.code:#x} ({image.machine.name})"]
    return []


def rule_dll(image):
    if not image.pe.FILE_HEADER.Characteristics & flag("IMAGE_CHARACTERISTICS", "IMAGE_FILE_DLL"):
        return ["the COFF characteristics lack IMAGE_FILE_DLL: the image is no DLL"]
    return []


def rule_optional_header(image):
    magic = image.pe.OPTIONAL_HEADER.Magic
    if magic != image.machine.magic:
        return [f"the optional header's magic is {magic:#x}, not {image.machine.magic:#x} "
                f"({image.machine.bits}-bit)"]
    return []


def rule_entry_point(image):
    entry = image.pe.OPTIONAL_HEADER.AddressOfEntryPoint
    for section in image.pe.sections:
        if (section.Characteristics & flag("SECTION_CHARACTERISTICS", "IMAGE_SCN_MEM_EXECUTE")
                and section.VirtualAddress <= entry < section.VirtualAddress + section.Misc_VirtualSize):
            return []
    return [f"the entry point {entry:#x} lies in no executable section"]


def export_tables(image):
    """The export directory's structure and its three tables, read entry by
    entry: pefile's own list of exports drops and re-orders what the rules
    must see (the order of the name table, ordinal slots without a name).
    Only rules that need the rule export-directory call it."""
    header = image.pe.DIRECTORY_ENTRY_EXPORT.struct
    pe = image.pe
    counted = min(header.NumberOfNames, 16)
    names = [pe.get_string_at_rva(pe.get_dword_at_rva(header.AddressOfNames + 4 * i) or 0) or b""
             for i in range(counted)]
    slots = [pe.get_word_at_rva(header.AddressOfNameOrdinals + 2 * i) for i in range(counted)]
    functions = [pe.get_dword_at_rva(header.AddressOfFunctions + 4 * i)
                 for i in range(min(header.NumberOfFunctions, 16))]
    return ExportTables(header, names, slots, functions)


def rule_export_directory(image):
    if not hasattr(image.pe, "DIRECTORY_ENTRY_EXPORT"):
        return ["there is no export directory"]
    return []


def rule_export_names(image):
    names = export_tables(image).names
    expected = export_names(image.machine)
    missing = [name for name in expected if name not in names]
    extra = [name for name in names if name not in expected]
    if missing or extra:
        return [f"the exported names lack {', '.join(map(shown, missing)) or 'none'}; "
                f"names not by the JNI rule: {', '.join(map(shown, extra)) or 'none'}"]
    return []


def rule_export_count(image):
    header = export_tables(image).header
    if header.NumberOfFunctions != 3 or header.NumberOfNames != 3:
        return [f"the export table holds {header.NumberOfFunctions} entries and {header.NumberOfNames} "
                "names, not 3 and 3"]
    return []


def rule_export_base(image):
    base = export_tables(image).header.Base
    if base != 1:
        return [f"the ordinal base is {base}, not 1"]
    return []


def rule_export_name_order(image):
    # The loader finds a name by a binary search of the name table.
    names = export_tables(image).names
    if names != sorted(names) or len(set(names)) != len(names):
        return ["the name table is not in ascending byte order: " + ", ".join(map(shown, names))]
    return []


def rule_export_ordinals(image):
    # The ordinals count the names from 1 in their byte order: the i-th name
    # of the table names the i-th slot.
    tables = export_tables(image)
    by_name = sorted(zip(tables.names, tables.slots))
    if [slot for _, slot in by_name] != list(range(len(by_name))):
        return ["the ordinals do not follow the names' byte order: "
                + ", ".join(f"{shown(name)} at {tables.header.Base + slot}" for name, slot in by_name)]
    return []


def rule_export_forwarders(image):
    # An address inside the export directory names another DLL's function
    # instead of one of ours.
    start, size = directory(image, "IMAGE_DIRECTORY_ENTRY_EXPORT")
    forwarders = [slot for slot, address in enumerate(export_tables(image).functions)
                  if start <= (address or 0) < start + size]
    if forwarders:
        return [f"forwarded exports in slots {', '.join(map(str, forwarders))}"]
    return []


def rule_export_module_name(image):
    module = image.pe.get_string_at_rva(export_tables(image).header.Name) or b""
    if module != MODULE_NAME:
        return [f"the export module name is '{shown(module)}', not {MODULE_NAME.decode()}"]
    return []


def rule_export_time_stamp(image):
    stamp = export_tables(image).header.TimeDateStamp
    if stamp != 0:
        return [f"the export directory's time stamp is {stamp:#x}, not 0"]
    return []


def rule_imports(image):
    if not hasattr(image.pe, "DIRECTORY_ENTRY_IMPORT"):
        return ["there is no import directory"]
    imported = sorted(entry.dll for entry in image.pe.DIRECTORY_ENTRY_IMPORT)
    if tuple(imported) != SYSTEM_IMPORTS:
        return [f"the imports are {', '.join(map(shown, imported))}, not "
                f"{', '.join(name.decode() for name in SYSTEM_IMPORTS)} alone"]
    return []


def absent_directory(name, what):
    def rule(image):
        if directory(image, name) != (0, 0):
            return [f"there is {what}"]
        return []
    return rule


def dll_characteristic(name):
    def rule(image):
        if not image.pe.OPTIONAL_HEADER.DllCharacteristics & flag("DLL_CHARACTERISTICS",
                                                                   "IMAGE_DLLCHARACTERISTICS_" + name):
            return [f"DllCharacteristics lack {name}"]
        return []
    return rule


def rule_no_writable_code(image):
    return [f"section {section_name(section)} is both writable and executable"
            for section in image.pe.sections
            if section.Characteristics & flag("SECTION_CHARACTERISTICS", "IMAGE_SCN_MEM_WRITE")
            and section.Characteristics & flag("SECTION_CHARACTERISTICS", "IMAGE_SCN_MEM_EXECUTE")]


def rule_no_writable_data(image):
    # The import address table is filled in by the loader; GNU ld marks the
    # resources writable, though nothing writes them. Writable code is the
    # rule above's.
    return [f"section {section_name(section)} holds {section.Misc_VirtualSize} bytes of writable data"
            for section in image.pe.sections
            if section.Characteristics & flag("SECTION_CHARACTERISTICS", "IMAGE_SCN_MEM_WRITE")
            and not section.Characteristics & flag("SECTION_CHARACTERISTICS", "IMAGE_SCN_MEM_EXECUTE")
            and section_name(section) not in (".idata", ".rsrc") and section.Misc_VirtualSize > 0]


def rule_no_uninitialised_data(image):
    size = image.pe.OPTIONAL_HEADER.SizeOfUninitializedData
    if size != 0:
        return [f"SizeOfUninitializedData is {size}, not 0"]
    return []


def rule_unwind_data(image):
    # x64 and ARM64 Windows unwind every frame by the image's .pdata: without
    # it an exception dispatched through a native of ours (one raised in the
    # JVM below it) cannot get past it.
    address, size = directory(image, "IMAGE_DIRECTORY_ENTRY_EXCEPTION")
    if address == 0 or size == 0:
        return ["a 64-bit DLL without unwind data: no exception directory"]
    return []


def rule_relocatable(image):
    # A JVM holds many DLLs, so the preferred base is often taken: the
    # image must be free to load elsewhere. The 64-bit code addresses
    # everything relative to the instruction pointer and needs no fixups;
    # the 32-bit code holds absolute addresses, which its fixups move.
    problems = []
    if image.pe.FILE_HEADER.Characteristics & flag("IMAGE_CHARACTERISTICS", "IMAGE_FILE_RELOCS_STRIPPED"):
        problems.append("the image is marked relocs-stripped (IMAGE_FILE_RELOCS_STRIPPED): "
                        "it loads at its preferred base or not at all")
    if image.machine.bits == 32:
        fixups = sum(1 for block in getattr(image.pe, "DIRECTORY_ENTRY_BASERELOC", ())
                     for entry in block.entries if entry.type != 0)
        if fixups == 0:
            problems.append("the 32-bit image carries no fixups (no base relocations): "
                            "its absolute addresses cannot follow it to another base")
    return problems


def rule_no_symbol_table(image):
    header = image.pe.FILE_HEADER
    if header.PointerToSymbolTable != 0 or header.NumberOfSymbols != 0:
        return [f"there is a COFF symbol table: {header.NumberOfSymbols} symbols at "
                f"{header.PointerToSymbolTable:#x}"]
    return []


def rule_coff_time_stamp(image):
    stamp = image.pe.FILE_HEADER.TimeDateStamp
    if stamp != 0:
        return [f"the COFF time stamp is {stamp:#x}, not 0"]
    return []


def rule_no_compiler_ident(image):
    # A search of the file's bytes: the ident may stand anywhere, also where
    # no header points.
    found = [match.start() for match in IDENT.finditer(image.data)]
    if found:
        at = found[0]
        ident = image.data[at:at + 48].split(b"\0")[0]
        return [f"{len(found)} compiler ident string(s), such as '{shown(ident)}' at {at:#x}"]
    return []


def rule_checksum(image):
    # A DLL whose signature is removed comes back to exactly these bytes
    # only when the unsigned one had it right.
    stored = image.pe.OPTIONAL_HEADER.CheckSum
    right = image.pe.generate_checksum()
    if stored != right:
        return [f"the header's CheckSum is {stored:#x}, not the image's {right:#x}"]
    return []


def rule_size(image):
    # A signature is appended after the image and counts apart: its size is
    # the signer's certificate chain's, not the library's.
    size = len(image.data) - directory(image, "IMAGE_DIRECTORY_ENTRY_SECURITY")[1]
    if size > SIZE_LIMIT:
        return [f"the DLL takes {size} bytes without its signature, more than {SIZE_LIMIT}"]
    return []


def rule_file_description(image):
    ending = f" ({image.machine.processor})".encode()
    descriptions = [value
                    for info in getattr(image.pe, "FileInfo", ()) for entry in info
                    for table in getattr(entry, "StringTable", ())
                    for key, value in table.entries.items() if key == b"FileDescription"]
    if not descriptions:
        return ["the version resource has no FileDescription"]
    wrong = [value for value in descriptions if not value.endswith(ending)]
    if wrong:
        return [f"the FileDescription '{shown(wrong[0])}' does not end in '{ending.decode()}'"]
    return []


# A rule with `needs` is checked only when the rule it names holds: behind a
# wrong optional header the fields are not where this processor's layout has
# them, and without an export directory there is no export table to read.
Rule = collections.namedtuple("Rule", "name bits what check needs", defaults=(None,))
LAYOUT, EXPORTS = "optional-header", "export-directory"
RULES = (
    Rule("machine", None, "the COFF machine", rule_machine),
    Rule("dll", None, "a DLL by its COFF characteristics", rule_dll),
    Rule(LAYOUT, None, "the optional header's magic", rule_optional_header),
    Rule("entry-point", None, "the entry point in an executable section", rule_entry_point, LAYOUT),
    Rule(EXPORTS, None, "an export directory", rule_export_directory, LAYOUT),
    Rule("export-names", None, "exactly the three names by the JNI rule", rule_export_names, EXPORTS),
    Rule("export-count", None, "3 exports, all named", rule_export_count, EXPORTS),
    Rule("export-base", None, "ordinal base 1", rule_export_base, EXPORTS),
    Rule("export-name-order", None, "the name table in ascending byte order", rule_export_name_order, EXPORTS),
    Rule("export-ordinals", None, "ordinals 1 to 3 in the names' byte order", rule_export_ordinals, EXPORTS),
    Rule("export-forwarders", None, "no forwarded export", rule_export_forwarders, EXPORTS),
    Rule("export-module-name", None, "module name Wendaro.dll", rule_export_module_name, EXPORTS),
    Rule("export-time-stamp", None, "the export directory's time stamp 0", rule_export_time_stamp, EXPORTS),
    Rule("imports", None, "ADVAPI32, KERNEL32 and USER32 alone", rule_imports, LAYOUT),
    Rule("delay-imports", None, "no delay import directory",
         absent_directory("IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT", "a delay import directory"), LAYOUT),
    # A TLS directory would run callbacks of the DLL's own at every thread start.
    Rule("tls", None, "no thread storage directory",
         absent_directory("IMAGE_DIRECTORY_ENTRY_TLS", "a thread storage directory"), LAYOUT),
    Rule("clr", None, "no CLR runtime header",
         absent_directory("IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR", "a CLR runtime header"), LAYOUT),
    Rule("dynamic-base", None, "DYNAMIC_BASE, for ASLR", dll_characteristic("DYNAMIC_BASE"), LAYOUT),
    Rule("nx-compat", None, "NX_COMPAT, for DEP", dll_characteristic("NX_COMPAT"), LAYOUT),
    Rule("high-entropy-va", 64, "HIGH_ENTROPY_VA", dll_characteristic("HIGH_ENTROPY_VA"), LAYOUT),
    # An x86 image declares how its exception handlers are found: a SafeSEH
    # table, or none at all. The library has no handler, so it says NO_SEH.
    Rule("no-seh", 32, "NO_SEH", dll_characteristic("NO_SEH"), LAYOUT),
    Rule("relocatable", None, "loadable at another base", rule_relocatable, LAYOUT),
    Rule("no-writable-code", None, "no section both writable and executable", rule_no_writable_code, LAYOUT),
    Rule("no-writable-data", None, "no writable data of the library's own", rule_no_writable_data, LAYOUT),
    Rule("no-uninitialised-data", None, "SizeOfUninitializedData 0", rule_no_uninitialised_data, LAYOUT),
    Rule("unwind-data", 64, "an exception directory, .pdata", rule_unwind_data, LAYOUT),
    Rule("no-symbol-table", None, "no COFF symbol table", rule_no_symbol_table, LAYOUT),
    Rule("coff-time-stamp", None, "the COFF time stamp 0", rule_coff_time_stamp, LAYOUT),
    Rule("no-compiler-ident", None, "no compiler ident string", rule_no_compiler_ident, LAYOUT),
    Rule("checksum", None, "the header's CheckSum right", rule_checksum, LAYOUT),
    Rule("file-description", None, "FileDescription naming the processor", rule_file_description, LAYOUT),
    Rule("size", None, f"at most {SIZE_LIMIT:,} bytes without a signature", rule_size, LAYOUT),
)

Verdict = collections.namedtuple("Verdict", "rule problems unchecked_because")


def rules_for(machine):
    return [rule for rule in RULES if rule.bits in (None, machine.bits)]


def check_image(data, machine):
    """[Verdict] for every rule of the machine, in order: the rule, its
    problems ([] when it holds), or None and the name of the rule that it
    needs and that did not hold."""
    image = Image(read(data), data, machine)
    verdicts = []
    held = set()
    for rule in rules_for(machine):
        if rule.needs is not None and rule.needs not in held:
            needed = next(verdict for verdict in verdicts if verdict.rule.name == rule.needs)
            verdicts.append(Verdict(rule, None, needed.unchecked_because or rule.needs))
            continue
        try:
            problems = rule.check(image)
        except (pefile.PEFormatError, struct.error, TypeError, ValueError, IndexError) as error:
            # A field the rule needs lies outside the file or reads as nonsense.
            problems = [f"cannot be read: {error}"]
        verdicts.append(Verdict(rule, problems, None))
        if not problems:
            held.add(rule.name)
    return verdicts


def imports(data):
    """["DLL!function", ...] of an image, sorted; "DLL!#ordinal" for a
    function imported by its ordinal."""
    pe = read(data)
    found = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", ()):
        for function in entry.imports:
            name = function.name if function.name is not None else b"#%d" % function.ordinal
            found.append(shown(entry.dll) + "!" + shown(name))
    return sorted(found)


# -------------------------------------------------------------- command line ---

def read_file(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError as error:
        print(f"wendaro.pe: cannot read {shown(os.fsencode(path))}: {error.strerror}", file=sys.stderr)
        sys.exit(2)


def command_check(machine, path):
    data = read_file(path)
    try:
        verdicts = check_image(data, MACHINES[machine])
    except pefile.PEFormatError as error:
        print(f"wendaro.pe: {shown(os.fsencode(path))} is not a PE image: {error}", file=sys.stderr)
        return 2
    print(f"{shown(os.fsencode(path))} checked as {machine}, {len(data)} bytes:")
    refused = 0
    for rule, problems, unchecked_because in verdicts:
        if problems is None:
            print(f"  {rule.name}: not checked ({unchecked_because} does not hold)")
        elif problems:
            refused += 1
            print(f"  {rule.name}: refused: {'; '.join(problems)}")
        else:
            print(f"  {rule.name}: ok ({rule.what})")
    checked = sum(1 for verdict in verdicts if verdict.problems is not None)
    if refused or checked < len(verdicts):
        print(f"{refused} of {len(verdicts)} rules refuse the image")
        return 1
    print(f"all {len(verdicts)} rules hold")
    return 0


def command_write_checksum(path):
    data = read_file(path)
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as error:
        print(f"wendaro.pe: {shown(os.fsencode(path))} is not a PE image: {error}", file=sys.stderr)
        return 2
    offset = checksum_offset(pe)
    value = pe.generate_checksum()
    pe.close()
    with open(path, "r+b") as file:
        file.seek(offset)
        file.write(struct.pack("<I", value))
    return 0


def command_imports(path):
    data = read_file(path)
    try:
        found = imports(data)
    except pefile.PEFormatError as error:
        print(f"wendaro.pe: {shown(os.fsencode(path))} is not a PE image: {error}", file=sys.stderr)
        return 2
    for line in found:
        print(line)
    return 0


def image_machine(data):
    """The COFF machine of an image, read by hand from the two header fields
    that lead to it, so that it needs no pefile; None for no PE image."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    (header,) = struct.unpack_from("<I", data, 0x3C)
    if header + 6 > len(data) or data[header:header + 4] != b"PE\0\0":
        return None
    (code,) = struct.unpack_from("<H", data, header + 4)
    for machine in MACHINES.values():
        if machine.code == code:
            return machine.name
    return f"0x{code:04x}"


def declared_versions(data):
    """(operating system, subsystem) versions of the optional header, each
    "major.minor": the lowest Windows that the image says it runs on."""
    header = pefile.PE(data=data, fast_load=True).OPTIONAL_HEADER
    return ("%d.%d" % (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion),
            "%d.%d" % (header.MajorSubsystemVersion, header.MinorSubsystemVersion))


def command_versions(path):
    try:
        system, subsystem = declared_versions(read_file(path))
    except pefile.PEFormatError as error:
        print(f"wendaro.pe: {shown(os.fsencode(path))} is not a PE image: {error}", file=sys.stderr)
        return 2
    print("operating-system", system)
    print("subsystem", subsystem)
    return 0


def command_machine(path):
    name = image_machine(read_file(path))
    if name is None:
        print(f"wendaro.pe: {shown(os.fsencode(path))} is not a PE image", file=sys.stderr)
        return 2
    print(name)
    return 0


def main(arguments):
    parser = argparse.ArgumentParser(prog="python3 -m wendaro.pe", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    check = commands.add_parser("check", help="check a shipped Wendaro.dll, rule by rule")
    check.add_argument("--machine", required=True, choices=sorted(MACHINES))
    check.add_argument("dll", metavar="DLL")
    commands.add_parser("write-checksum", help="write the header's CheckSum in place").add_argument(
        "dll", metavar="DLL")
    commands.add_parser("imports", help="the imported functions, sorted").add_argument("dll", metavar="DLL")
    commands.add_parser("machine", help="the image's COFF machine").add_argument("image", metavar="IMAGE")
    commands.add_parser("versions", help="the Windows versions its optional header declares").add_argument(
        "dll", metavar="DLL")
    options = parser.parse_args(arguments)
    if options.command == "machine":
        return command_machine(options.image)
    if pefile is None:
        print("wendaro.pe: this python3 has no pefile module (Debian package python3-pefile, "
              "which scripts/setup.sh installs)", file=sys.stderr)
        return 2
    if options.command == "check":
        return command_check(options.machine, options.dll)
    if options.command == "write-checksum":
        return command_write_checksum(options.dll)
    if options.command == "versions":
        return command_versions(options.dll)
    return command_imports(options.dll)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The release's JVM check (wendaro-check.jar, built by its one recipe,
wendaro.check_jar) run by the machine's real JVM, as a user runs it, against
the host build of the library and against files put in its way: a PE image of
each of the release's processors named as the library, a DLL and a program
(its COFF header without the DLL flag), an ELF library of another processor, a
library without the class's natives, a file that is no library, folders that
do not hold it, a folder name with control characters. Every run of a JVM off
Windows (this Linux JVM, or a macOS one played by os.name) must name the DLL it
would take on Windows and offer no DLL as this system's library.
A Windows JVM of each processor is played by the real JVM with os.name,
os.arch and sun.arch.data.model set on its command line (what the check
decides from), so that each pairing of JVM and DLL is seen; loading a PE
image then fails in the Linux loader, and the check must say that too. Its
table of DLLs (--help) must be the release's list (wendaro.release_dlls) with
the PE machines of wendaro.pe, and each os.arch it lists must choose that row.

And why the README sends users to -Djava.library.path: an application that
sets java.library.path at run time, or loads the library by its absolute path
before the class is touched, still gets UnsatisfiedLinkError; the same folder
named on the JVM's command line loads.

    PYTHONPATH=SOURCE/python python3 -m pytest tests/jvm/check_test.py --java JAVA --jar JAR \
        --library-dir LIBRARY_DIR --natives-only NATIVES_ONLY --classes CLASSES [-k PATTERN]

LIBRARY_DIR holds the host libWendaro.so; NATIVES_ONLY is a library of the
same build that is not it (libwinsim.so); CLASSES holds the JVM tests'
classes with the class (LateLibraryPath). The files put in the check's way
are made once, in a folder of the test's own (the world fixture).

The cases: the check's --help (its exit code, its table of DLLs against
processors.tsv), test_check_run (each row of CASES, named after it:
test_check_run[the library in FOLDER]) and test_naming_the_folder (each row
of WAYS).
"""

import os
import re
import shutil
import struct
import subprocess

import pytest

from wendaro import pe
from wendaro.processors import PROCESSORS, os_arches
from wendaro.release_dlls import RELEASE_DLLS

LIBRARY = "libWendaro.so"


def pe_image(machine_code, dll=True):
    """The headers of a PE image as far as a loader reads them to learn
    its processor: the MZ stub's pointer, the signature, the COFF header."""
    stub = bytearray(0x40)
    stub[0:2] = b"MZ"
    struct.pack_into("<I", stub, 0x3C, 0x40)
    characteristics = 0x0102 | (0x2000 if dll else 0)
    coff = struct.pack("<HHIIIHH", machine_code, 0, 0, 0, 0, 0, characteristics)
    return bytes(stub) + b"PE\0\0" + coff + bytes(512)


def elf_image(machine):
    ident = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    return ident + struct.pack("<HHI", 3, machine, 1) + bytes(512)


class World:
    """The JVM and the check under test, and the files put in the check's way,
    in a folder of the test's own."""

    def __init__(self, options, work):
        self.java, self.jar = options["java"], options["jar"]
        self.library_dir, self.classes = options["library_dir"], options["classes"]
        self.work = str(work)
        with open(os.path.join(self.library_dir, LIBRARY), "rb") as file:
            self.host_library = file.read()
        with open(options["natives_only"], "rb") as file:
            self.other_library = file.read()
        self.empty = os.path.join(self.work, "empty")
        os.makedirs(self.empty)
        self.not_a_folder = os.path.join(self.work, "not-a-folder")
        open(self.not_a_folder, "w").close()
        self.escaped_folder = os.path.join(self.work, "esc\x1b[31mred")
        os.makedirs(self.escaped_folder)
        shutil.copy(os.path.join(self.library_dir, LIBRARY), self.escaped_folder)
        self.twice = self.folder_with("second-copy", self.host_library)

    def folder_with(self, name, data):
        """A folder whose libWendaro.so is DATA, made once for NAME."""
        folder = os.path.join(self.work, name)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            with open(os.path.join(folder, LIBRARY), "wb") as file:
                file.write(data)
        return folder

    def run(self, jvm_options, arguments):
        result = subprocess.run([self.java] + jvm_options + ["-jar", self.jar] + arguments, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return result.returncode, result.stdout.decode("utf-8", "replace")


@pytest.fixture(scope="module")
def world(request, tmp_path_factory):
    options = {name: request.config.getoption("--" + name.replace("_", "-"))
               for name in ("java", "jar", "library_dir", "natives_only", "classes")}
    missing = [name for name, value in options.items() if not value]
    if missing:
        pytest.fail("not given: %s (the test runs as tests/jvm/CMakeLists.txt has it)" % ", ".join(missing),
                    pytrace=False)
    return World(options, tmp_path_factory.mktemp("check"))


def windows_jvm(arch, bits):
    return ["-Dos.name=Windows 10", "-Dos.arch=" + arch, "-Dsun.arch.data.model=" + bits]


def macos_jvm(arch):
    return ["-Dos.name=Mac OS X", "-Dos.arch=" + arch, "-Dsun.arch.data.model=64"]


def real_os_arch(java):
    result = subprocess.run([java, "-XshowSettings:properties", "-version"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    found = re.search(r"^ *os\.arch = (\S+)$", result.stdout.decode("utf-8", "replace"), re.M)
    assert found, "this JVM names no os.arch:\n" + result.stdout.decode("utf-8", "replace")
    return found.group(1)


# What the check calls each processor, and the os.arch values of the JVMs that
# take its DLL, its own first (processors.tsv).
processor_words = {processor.pe_machine: processor.description for processor in PROCESSORS}
TABLE = [(" ".join(os_arches(processor)), processor.folder, processor.pe_machine, processor.description)
         for processor in PROCESSORS]
TABLE_LINE = re.compile(r"^  ([a-z0-9_ ]+): ([a-z0-9]+)/Wendaro\.dll \(PE machine (\w+) 0x([0-9a-f]{4}), ([^)]+)\)$",
                        re.M)


@pytest.fixture(scope="module")
def check_help(world):
    """The check's --help: its exit code, its text, and its table of DLLs."""
    status, text = world.run([], ["--help"])
    return status, text, TABLE_LINE.findall(text)


def test_help_exits_0(check_help):
    status, text, _ = check_help
    assert status == 0, "--help exited %d:\n%s" % (status, text)


def test_help_lists_the_processor_tables_dlls(check_help):
    listed = sorted((arches, folder, machine, int(code, 16), words) for arches, folder, machine, code, words
                    in check_help[2])
    wanted = sorted((" ".join(os_arches(processor)), processor.folder, processor.pe_machine, processor.pe_code,
                     processor.description) for processor in PROCESSORS)
    assert listed == wanted, "the check's table of DLLs (os.arch, folder, PE machine, code, words) is not " \
                             "processors.tsv's:\n%s\n%s" % (listed, wanted)


# Off Windows (a JVM whose os.name is not Windows), every run of a JVM that the
# release serves says that the DLLs load only on Windows and which one this JVM
# would take there, by its os.arch; none advises a DLL in as this system's library.
ADVISES_A_DLL = re.compile(r"\b(copy|put|replace it with) (\S+/)?Wendaro\.dll")


def off_windows_problems(real_arch, options, output):
    if any(option.startswith("-Dos.name=Windows") for option in options):
        return []
    arch = ([real_arch] + [option[len("-Dos.arch="):] for option in options if option.startswith("-Dos.arch=")])[-1]
    folders = [folder for arches, folder, _, _ in TABLE if arch in arches.split()]
    problems = ["advises a DLL in: '%s'" % found.group(0) for found in ADVISES_A_DLL.finditer(output)]
    if folders:
        says = "the release's DLLs load only on Windows, where this JVM would take %s/Wendaro.dll" % folders[0]
        if says not in output:
            problems.append("lacks '%s' (os.arch %s)" % (says, arch))
    return problems


# Each row: its name, its exit code, and a function of the world that gives
# the JVM's options, the check's arguments, what the output must say and what
# it must not say.
CASES = [
    ("the library on java.library.path", 0, lambda w: (
        ["-Djava.library.path=" + w.library_dir], [],
        ["os.arch amd64, data model 64-bit", "here the library is libWendaro.so, a build for Linux",
         "(java.library.path): found", "is an ELF library for x64: it is for this JVM's processor",
         "IsRunning() = false", "OK: this JVM loads"], ["FAILED"])),
    ("the library in FOLDER", 0, lambda w: (
        [], [w.library_dir],
        ["found " + os.path.join(w.library_dir, LIBRARY), "IsRunning() = false",
         "only when its JVM starts with -Djava.library.path=" + os.path.abspath(w.library_dir)], ["FAILED"])),
    ("FOLDER that is on java.library.path too", 0, lambda w: (
        ["-Djava.library.path=" + w.library_dir], [w.library_dir], ["OK: this JVM loads"],
        ["only when its JVM starts"])),
    ("the first of two copies is what loads", 0, lambda w: (
        ["-Djava.library.path=%s:%s" % (w.library_dir, w.twice)], [],
        ["(java.library.path): found", "found too, but the first one is what loads", "OK: this JVM loads"], [])),
    ("no library on java.library.path", 1, lambda w: (
        ["-Djava.library.path=" + w.empty], [],
        ["FAILED: no libWendaro.so in any folder of java.library.path",
         "start the application's JVM with -Djava.library.path=FOLDER"], ["IsRunning"])),
    ("a Windows JVM without the library", 1, lambda w: (
        ["-Djava.library.path=" + w.empty] + windows_jvm("x86", "32"), [],
        ["put x86/Wendaro.dll of the release, named Wendaro.dll, into one of them", "-Djava.library.path=FOLDER"],
        [])),
    ("FOLDER without the library", 1, lambda w: ([], [w.empty], ["holds no libWendaro.so"], ["IsRunning"])),
    ("FOLDER that is a file", 1, lambda w: ([], [w.not_a_folder], ["is not a folder"], ["IsRunning"])),
    ("FOLDER whose name holds an escape sequence", 0, lambda w: (
        [], [w.escaped_folder], ["esc\\u001b[31mred", "IsRunning() = false"], ["\x1b"])),
    ("a library without the class's natives", 1, lambda w: (
        [], [w.folder_with("not-wendaro", w.other_library)],
        ["is an ELF library for x64: it is for this JVM's processor", "FAILED: the library loaded, but has no "
         "IsRunning", "it is not a build of Wendaro; replace it with libWendaro.so"], ["IsRunning() ="])),
    ("an ELF library of another processor", 1, lambda w: (
        [], [w.folder_with("elf-arm64", elf_image(183))], ["is an ELF library for ARM64, but this JVM runs x64 code"],
        ["IsRunning"])),
    ("a file that is no library", 1, lambda w: (
        [], [w.folder_with("text", b"not a library\n" * 10)],
        ["is no library: neither a Windows DLL (PE) nor an ELF library"], ["IsRunning"])),
    ("a Windows program, not a DLL", 1, lambda w: (
        windows_jvm("amd64", "64"), [w.folder_with("exe", pe_image(0x8664, dll=False))],
        ["is a Windows program (no DLL) for x64", "replace it with x64/Wendaro.dll of the release"], ["IsRunning"])),
    ("a macOS JVM on ARM64 and a folder without the library", 1, lambda w: (
        macos_jvm("aarch64"), [w.empty], ["on Mac OS X", "holds no libWendaro.so"], ["IsRunning"])),
    ("a 32-bit Linux JVM and a folder without the library", 1, lambda w: (
        ["-Dos.arch=i386", "-Dsun.arch.data.model=32"], [w.empty], ["holds no libWendaro.so"], ["IsRunning"])),
    ("a JVM of a processor the release does not serve", 1, lambda w: (
        windows_jvm("ppc64le", "64"), [w.library_dir],
        ["FAILED: os.arch ppc64le is none of the JVMs the release serves (x86, amd64, aarch64)"], ["IsRunning"])),
    ("a second argument", 2, lambda w: (
        [], [w.library_dir, w.library_dir], ["usage: java -jar wendaro-check.jar [FOLDER]"], [])),
    ("an unknown option", 2, lambda w: ([], ["--folder"], ["usage: java -jar wendaro-check.jar [FOLDER]"], [])),
]


def dll_folder(folder, machine):
    return lambda w: w.folder_with("pe-" + folder, pe_image(pe.MACHINES[machine].code))


def program_folder(folder, machine):
    return lambda w: w.folder_with("exe-" + folder, pe_image(pe.MACHINES[machine].code, dll=False))


def add_processor_rows(folder, machine):
    image, program = dll_folder(folder, machine), program_folder(folder, machine)
    words = processor_words[machine]
    # This JVM, on Linux: any Windows DLL is the wrong kind of file.
    CASES.append(("the %s DLL in a Linux JVM" % folder, 1, lambda w: (
        [], [image(w)],
        ["is a Windows DLL for %s (PE machine %s, as the release's %s/Wendaro.dll), which loads only on "
         "Windows; this JVM runs on Linux" % (words, machine, folder)], ["IsRunning"])))
    CASES.append(("the %s DLL on java.library.path of a Linux JVM" % folder, 1, lambda w: (
        ["-Djava.library.path=" + image(w)], [], ["which loads only on Windows"], ["IsRunning"])))
    # A Windows program of each processor (its COFF header lacks the DLL flag)
    # named as the library: a failure of its own, whatever the JVM.
    program_jvms = [("a Linux JVM", [])] + [("a Windows JVM of os.arch " + arches.split()[0],
                                             windows_jvm(arches.split()[0], "32" if jvm_machine == "i386" else "64"))
                                            for arches, _, jvm_machine, _ in TABLE if jvm_machine == machine]
    for jvm_name, options in program_jvms:
        CASES.append(("the %s program, not a DLL, in %s" % (folder, jvm_name), 1, lambda w, options=options: (
            options, [program(w)],
            ["FAILED: %s is a Windows program (no DLL) for %s" % (os.path.join(program(w), LIBRARY), words),
             "a program is no library"], ["for this JVM's processor", "loading it through", "IsRunning"])))
    # A Windows JVM of each processor, each os.arch the check lists for it.
    for arches, jvm_folder, jvm_machine, jvm_words in TABLE:
        for arch in arches.split():
            options = windows_jvm(arch, "32" if jvm_machine == "i386" else "64")
            if jvm_machine == machine:
                CASES.append(("the %s DLL in a Windows JVM of os.arch %s" % (folder, arch), 1,
                              lambda w, options=options, jvm_folder=jvm_folder: (
                                  options, [image(w)],
                                  ["this JVM takes %s/Wendaro.dll of the release" % jvm_folder,
                                   "is a Windows DLL for %s (PE machine %s" % (words, machine),
                                   "it is for this JVM's processor", "FAILED: the JVM did not load it",
                                   "Windows refused the file"], ["IsRunning() ="])))
            elif arch == arches.split()[0]:
                CASES.append(("the %s DLL in a Windows JVM of os.arch %s" % (folder, arch), 1,
                              lambda w, options=options, jvm_folder=jvm_folder, jvm_words=jvm_words: (
                                  options, [image(w)],
                                  ["is a Windows DLL for %s (PE machine %s, as the release's %s/Wendaro.dll), but "
                                   "this JVM runs %s code and takes %s/Wendaro.dll: put %s/Wendaro.dll of the "
                                   "release in its place" % (words, machine, folder, jvm_words, jvm_folder,
                                                             jvm_folder)],
                                  ["IsRunning", "it is for this JVM's processor"])))


for _, _folder, _machine in RELEASE_DLLS:
    add_processor_rows(_folder, _machine)


@pytest.fixture(scope="module")
def real_arch(world):
    return real_os_arch(world.java)


@pytest.mark.parametrize("expected_status, row", [(status, row) for _, status, row in CASES],
                         ids=[name for name, _, _ in CASES])
def test_check_run(world, real_arch, expected_status, row):
    """The check run as a user runs it."""
    options, arguments, must, must_not = row(world)
    status, output = world.run(options, arguments)
    problems = []
    if status != expected_status:
        problems.append("exit %d, expected %d" % (status, expected_status))
    problems += ["lacks '%s'" % text for text in must if text not in output]
    problems += ["says '%s'" % text for text in must_not if text in output]
    if expected_status != 2:
        problems += off_windows_problems(real_arch, options, output)
    if "Exception in thread" in output:
        problems.append("an exception escaped")
    assert not problems, "%s\n%s" % ("; ".join(problems), output)


# Naming the folder at run time does not help; naming it before the JVM starts
# does (LateLibraryPath): name, JVM options, its arguments, its last line.
WAYS = [
    ("java.library.path set at run time", lambda w: ([], ["set-property", w.library_dir]),
     "UnsatisfiedLinkError: no Wendaro"),
    ("the library loaded by its path first", lambda w: ([], ["load-first", w.library_dir]),
     "UnsatisfiedLinkError: no Wendaro"),
    ("-Djava.library.path on the JVM's command line", lambda w: (["-Djava.library.path=" + w.library_dir],
                                                                  ["none", "-"]), "loaded"),
]


@pytest.mark.parametrize("way, expected", [(way, expected) for _, way, expected in WAYS],
                         ids=[name for name, _, _ in WAYS])
def test_naming_the_folder(world, way, expected):
    options, arguments = way(world)
    result = subprocess.run([world.java] + options + ["-cp", world.classes, "wendaro.jvmtests.LateLibraryPath"] +
                            arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=60)
    lines = result.stdout.decode("utf-8", "replace").strip().split("\n")
    assert result.returncode == 0 and lines[-1].startswith(expected), (
        "expected '%s', got exit %d:\n%s" % (expected, result.returncode, "\n".join(lines)))

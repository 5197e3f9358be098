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

    PYTHONPATH=SOURCE/python python3 check_test.py JAVA JAR LIBRARY_DIR NATIVES_ONLY CLASSES WORK

LIBRARY_DIR holds the host libWendaro.so; NATIVES_ONLY is a library of the
same build that is not it (libwinsim.so); CLASSES holds the JVM tests'
classes with the class (LateLibraryPath). WORK is a new folder of the test's.

Each check is a unittest case: Help (its exit code, its list of DLLs, each
row's PE machine code and words), CheckRuns (each row of CASES a case named
after it: test_the_library_in_folder), NamingTheFolder (each row of WAYS).
unittest's options follow the six arguments, -k to run some by name:

    ... check_test.py JAVA JAR LIBRARY_DIR NATIVES_ONLY CLASSES WORK -k arm64_dll
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

from wendaro import pe
from wendaro.processors import PROCESSORS, os_arches
from wendaro.release_dlls import RELEASE_DLLS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from named_cases import add_case, run_cases  # noqa: E402
from work_folders import fresh_work_folder  # noqa: E402

java, jar, library_dir, natives_only, classes, work = sys.argv[1:7]
LIBRARY = "libWendaro.so"
fresh_work_folder(work, ".check-test-work")


def folder_with(name, data):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    with open(os.path.join(folder, LIBRARY), "wb") as file:
        file.write(data)
    return folder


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


with open(os.path.join(library_dir, LIBRARY), "rb") as file:
    host_library = file.read()
with open(natives_only, "rb") as file:
    other_library = file.read()
empty = os.path.join(work, "empty")
os.makedirs(empty)
not_a_folder = os.path.join(work, "not-a-folder")
open(not_a_folder, "w").close()
escaped_folder = os.path.join(work, "esc\x1b[31mred")
os.makedirs(escaped_folder)
shutil.copy(os.path.join(library_dir, LIBRARY), escaped_folder)
twice = folder_with("second-copy", host_library)


def windows_jvm(arch, bits):
    return ["-Dos.name=Windows 10", "-Dos.arch=" + arch, "-Dsun.arch.data.model=" + bits]


def macos_jvm(arch):
    return ["-Dos.name=Mac OS X", "-Dos.arch=" + arch, "-Dsun.arch.data.model=64"]


def real_os_arch():
    result = subprocess.run([java, "-XshowSettings:properties", "-version"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    found = re.search(r"^ *os\.arch = (\S+)$", result.stdout.decode("utf-8", "replace"), re.M)
    assert found, "this JVM names no os.arch:\n" + result.stdout.decode("utf-8", "replace")
    return found.group(1)


def run(jvm_options, arguments):
    result = subprocess.run([java] + jvm_options + ["-jar", jar] + arguments, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace")


# What the check calls each processor (processors.tsv).
processor_words = {processor.pe_machine: processor.description for processor in PROCESSORS}
# The check's own table, from its --help, before any case uses it.
help_status, help_text = run([], ["--help"])
table = re.findall(r"^  ([a-z0-9_ ]+): ([a-z0-9]+)/Wendaro\.dll \(PE machine (\w+) 0x([0-9a-f]{4}), ([^)]+)\)$",
                   help_text, re.M)


class Help(unittest.TestCase):
    def test_exits_0(self):
        self.assertEqual(help_status, 0, "--help exited %d:\n%s" % (help_status, help_text))

    def test_lists_the_releases_dlls(self):
        pairs = sorted((folder, machine) for _, folder, machine, _, _ in table)
        self.assertEqual(pairs, sorted((folder, machine) for _, folder, machine in RELEASE_DLLS),
                         "the check's DLLs %s are not the release's %s" % (pairs, [(f, m) for _, f, m in RELEASE_DLLS]))


    def test_lists_the_os_arch_of_each_processor(self):
        listed = sorted((folder, tuple(arches.split())) for arches, folder, _, _, _ in table)
        wanted = sorted((processor.folder, os_arches(processor)) for processor in PROCESSORS)
        self.assertEqual(listed, wanted, "the check's os.arch values are not those of processors.tsv")


def machine_code_case(machine, code):
    def case(self):
        if machine not in pe.MACHINES:
            self.skipTest("wendaro.pe knows no machine %s (test_lists_the_releases_dlls)" % machine)
        self.assertEqual(int(code, 16), pe.MACHINES[machine].code, "the check gives %s the machine code 0x%s, "
                         "wendaro.pe 0x%04x" % (machine, code, pe.MACHINES[machine].code))
    return case


def words_case(machine, words):
    def case(self):
        self.assertEqual(words, processor_words.get(machine), "the check calls %s '%s'" % (machine, words))
    return case


for _, _folder, _machine, _code, _words in table:
    add_case(Help, "the PE machine code of %s/Wendaro.dll" % _folder, machine_code_case(_machine, _code))
    add_case(Help, "the processor words of %s/Wendaro.dll" % _folder, words_case(_machine, _words))

# Off Windows (a JVM whose os.name is not Windows), every run of a JVM that the
# release serves says that the DLLs load only on Windows and which one this JVM
# would take there, by its os.arch; none advises a DLL in as this system's library.
ADVISES_A_DLL = re.compile(r"\b(copy|put|replace it with) (\S+/)?Wendaro\.dll")
REAL_ARCH = real_os_arch()


def off_windows_problems(options, output):
    if any(option.startswith("-Dos.name=Windows") for option in options):
        return []
    arch = ([REAL_ARCH] + [option[len("-Dos.arch="):] for option in options if option.startswith("-Dos.arch=")])[-1]
    folders = [folder for arches, folder, _, _, _ in table if arch in arches.split()]
    problems = ["advises a DLL in: '%s'" % found.group(0) for found in ADVISES_A_DLL.finditer(output)]
    if folders:
        says = "the release's DLLs load only on Windows, where this JVM would take %s/Wendaro.dll" % folders[0]
        if says not in output:
            problems.append("lacks '%s' (os.arch %s)" % (says, arch))
    return problems


# name, JVM options, arguments, exit code, what the output must say, must not say
CASES = [
    ("the library on java.library.path", ["-Djava.library.path=" + library_dir], [], 0,
     ["os.arch amd64, data model 64-bit", "here the library is libWendaro.so, a build for Linux",
      "(java.library.path): found", "is an ELF library for x64: it is for this JVM's processor",
      "IsRunning() = false", "OK: this JVM loads"], ["FAILED"]),
    ("the library in FOLDER", [], [library_dir], 0,
     ["found " + os.path.join(library_dir, LIBRARY), "IsRunning() = false",
      "only when its JVM starts with -Djava.library.path=" + os.path.abspath(library_dir)], ["FAILED"]),
    ("FOLDER that is on java.library.path too", ["-Djava.library.path=" + library_dir], [library_dir], 0,
     ["OK: this JVM loads"], ["only when its JVM starts"]),
    ("the first of two copies is what loads", ["-Djava.library.path=%s:%s" % (library_dir, twice)], [], 0,
     ["(java.library.path): found", "found too, but the first one is what loads", "OK: this JVM loads"], []),
    ("no library on java.library.path", ["-Djava.library.path=" + empty], [], 1,
     ["FAILED: no libWendaro.so in any folder of java.library.path",
      "start the application's JVM with -Djava.library.path=FOLDER"], ["IsRunning"]),
    ("a Windows JVM without the library", ["-Djava.library.path=" + empty] + windows_jvm("x86", "32"), [], 1,
     ["put x86/Wendaro.dll of the release, named Wendaro.dll, into one of them", "-Djava.library.path=FOLDER"], []),
    ("FOLDER without the library", [], [empty], 1, ["holds no libWendaro.so"], ["IsRunning"]),
    ("FOLDER that is a file", [], [not_a_folder], 1, ["is not a folder"], ["IsRunning"]),
    ("FOLDER whose name holds an escape sequence", [], [escaped_folder], 0,
     ["esc\\u001b[31mred", "IsRunning() = false"], ["\x1b"]),
    ("a library without the class's natives", [], [folder_with("not-wendaro", other_library)], 1,
     ["is an ELF library for x64: it is for this JVM's processor", "FAILED: the library loaded, but has no "
      "IsRunning", "it is not a build of Wendaro; replace it with libWendaro.so"], ["IsRunning() ="]),
    ("an ELF library of another processor", [], [folder_with("elf-arm64", elf_image(183))], 1,
     ["is an ELF library for ARM64, but this JVM runs x64 code"], ["IsRunning"]),
    ("a file that is no library", [], [folder_with("text", b"not a library\n" * 10)], 1,
     ["is no library: neither a Windows DLL (PE) nor an ELF library"], ["IsRunning"]),
    ("a Windows program, not a DLL", windows_jvm("amd64", "64"),
     [folder_with("exe", pe_image(0x8664, dll=False))], 1,
     ["is a Windows program (no DLL) for x64", "replace it with x64/Wendaro.dll of the release"], ["IsRunning"]),
    ("a macOS JVM on ARM64 and a folder without the library", macos_jvm("aarch64"), [empty], 1,
     ["on Mac OS X", "holds no libWendaro.so"], ["IsRunning"]),
    ("a 32-bit Linux JVM and a folder without the library", ["-Dos.arch=i386", "-Dsun.arch.data.model=32"],
     [empty], 1, ["holds no libWendaro.so"], ["IsRunning"]),
    ("a JVM of a processor the release does not serve", windows_jvm("ppc64le", "64"), [library_dir], 1,
     ["FAILED: os.arch ppc64le is none of the JVMs the release serves (x86, amd64, aarch64)"], ["IsRunning"]),
    ("a second argument", [], [library_dir, library_dir], 2, ["usage: java -jar wendaro-check.jar [FOLDER]"], []),
    ("an unknown option", [], ["--folder"], 2, ["usage: java -jar wendaro-check.jar [FOLDER]"], []),
]
for _, folder, machine in RELEASE_DLLS:
    image = folder_with("pe-" + folder, pe_image(pe.MACHINES[machine].code))
    words = processor_words[machine]
    # This JVM, on Linux: any Windows DLL is the wrong kind of file.
    CASES.append(("the %s DLL in a Linux JVM" % folder, [], [image], 1,
                  ["is a Windows DLL for %s (PE machine %s, as the release's %s/Wendaro.dll), which loads only on "
                   "Windows; this JVM runs on Linux" % (words, machine, folder)], ["IsRunning"]))
    CASES.append(("the %s DLL on java.library.path of a Linux JVM" % folder, ["-Djava.library.path=" + image], [], 1,
                  ["which loads only on Windows"], ["IsRunning"]))
    # A Windows program of each processor (its COFF header lacks the DLL flag)
    # named as the library: a failure of its own, whatever the JVM.
    program = folder_with("exe-" + folder, pe_image(pe.MACHINES[machine].code, dll=False))
    program_jvms = [("a Linux JVM", [])] + [("a Windows JVM of os.arch " + arches.split()[0],
                                             windows_jvm(arches.split()[0], "32" if jvm_machine == "i386" else "64"))
                                            for arches, _, jvm_machine, _, _ in table if jvm_machine == machine]
    for jvm_name, options in program_jvms:
        CASES.append(("the %s program, not a DLL, in %s" % (folder, jvm_name), options, [program], 1,
                      ["FAILED: %s is a Windows program (no DLL) for %s" % (os.path.join(program, LIBRARY), words),
                       "a program is no library"],
                      ["for this JVM's processor", "loading it through", "IsRunning"]))
    # A Windows JVM of each processor, each os.arch the check lists for it.
    for arches, jvm_folder, jvm_machine, _, jvm_words in table:
        for arch in arches.split():
            bits = "32" if jvm_machine == "i386" else "64"
            if jvm_machine == machine:
                CASES.append(("the %s DLL in a Windows JVM of os.arch %s" % (folder, arch), windows_jvm(arch, bits),
                              [image], 1,
                              ["this JVM takes %s/Wendaro.dll of the release" % jvm_folder,
                               "is a Windows DLL for %s (PE machine %s" % (words, machine),
                               "it is for this JVM's processor", "FAILED: the JVM did not load it",
                               "Windows refused the file"], ["IsRunning() ="]))
            elif arch == arches.split()[0]:
                CASES.append(("the %s DLL in a Windows JVM of os.arch %s" % (folder, arch), windows_jvm(arch, bits),
                              [image], 1,
                              ["is a Windows DLL for %s (PE machine %s, as the release's %s/Wendaro.dll), but this "
                               "JVM runs %s code and takes %s/Wendaro.dll: put %s/Wendaro.dll of the release in its "
                               "place" % (words, machine, folder, jvm_words, jvm_folder, jvm_folder)],
                              ["IsRunning", "it is for this JVM's processor"]))


class CheckRuns(unittest.TestCase):
    """The check run as a user runs it, each row of CASES."""


def check_case(name, options, arguments, expected_status, must, must_not):
    def case(self):
        status, output = run(options, arguments)
        problems = []
        if status != expected_status:
            problems.append("exit %d, expected %d" % (status, expected_status))
        problems += ["lacks '%s'" % text for text in must if text not in output]
        problems += ["says '%s'" % text for text in must_not if text in output]
        if expected_status != 2:
            problems += off_windows_problems(options, output)
        if "Exception in thread" in output:
            problems.append("an exception escaped")
        self.assertEqual(problems, [], "%s: %s\n%s" % (name, "; ".join(problems), output))
    return case


for _row in CASES:
    add_case(CheckRuns, _row[0], check_case(*_row))

# Naming the folder at run time does not help; naming it before the JVM starts does.
WAYS = [
    ("java.library.path set at run time", [], ["set-property", library_dir], "UnsatisfiedLinkError: no Wendaro"),
    ("the library loaded by its path first", [], ["load-first", library_dir], "UnsatisfiedLinkError: no Wendaro"),
    ("-Djava.library.path on the JVM's command line", ["-Djava.library.path=" + library_dir], ["none", "-"],
     "loaded"),
]


class NamingTheFolder(unittest.TestCase):
    """LateLibraryPath, each row of WAYS."""


def way_case(name, options, arguments, expected):
    def case(self):
        result = subprocess.run([java] + options + ["-cp", classes, "wendaro.jvmtests.LateLibraryPath"] + arguments,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        lines = result.stdout.decode("utf-8", "replace").strip().split("\n")
        self.assertTrue(result.returncode == 0 and lines[-1].startswith(expected),
                        "%s: expected '%s', got exit %d:\n%s" % (name, expected, result.returncode, "\n".join(lines)))
    return case


for _row in WAYS:
    add_case(NamingTheFolder, _row[0], way_case(*_row))


if __name__ == "__main__":
    status = run_cases(6, "the JVM check: %d cases and its table of %d DLLs as the release's; %d ways of naming the "
                          "folder" % (len(CASES), len(table), len(WAYS)))
    shutil.rmtree(work)
    sys.exit(status)

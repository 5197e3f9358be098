"""The JVM check that the release ships, wendaro-check.jar: its sources, the
one recipe that builds it (scripts/release-lib.sh for the release and its
proof, tests/jvm for the tests), and the toolchain line of BUILDINFO.

    python3 -m wendaro.check_jar build [--javac JAVAC] SOURCE CLASSES OUT
        compiles the check and the Java class of the tree SOURCE for Java 8
        into CLASSES (a new folder) and packs OUT/wendaro-check.jar: the
        manifest first, then every class file in byte order of its name,
        each dated 1980-01-01 00:00 (the first time a zip can date: the jar
        depends on its sources alone, not on a commit's time), mode 0644, no
        folder entries, no extra fields, so that the same sources and javac
        give the same bytes every time
    python3 -m wendaro.check_jar toolchain [--javac JAVAC]
        BUILDINFO's package line of the JDK whose javac compiles the check
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import zipfile

from wendaro.facts import JAVA_CLASS_SOURCE

JAR = "wendaro-check.jar"
CHECK_SOURCE = "java/wendaro/check/WendaroCheck.java"
MAIN_CLASS = "wendaro.check.WendaroCheck"
# The JVMs that 32-bit Windows runs are old: the check runs on Java 8 and later.
JAVAC_OPTIONS = ["--release", "8", "-encoding", "UTF-8", "-Xlint:all", "-Werror"]
ENTRY_TIME = (1980, 1, 1, 0, 0, 0)
MANIFEST = ("Manifest-Version: 1.0\r\n"
            "Main-Class: %s\r\n"
            "Created-By: Wendaro's release (javac --release 8)\r\n"
            "\r\n" % MAIN_CLASS).encode("ascii")

TOOL = "wendaro.check_jar"


class Failed(Exception):
    pass


def compile_classes(javac, source, classes):
    if os.path.lexists(classes):
        raise Failed("%s exists; the classes are compiled into a new folder" % classes)
    os.makedirs(classes)
    result = subprocess.run([javac] + JAVAC_OPTIONS + ["-d", classes, os.path.join(source, CHECK_SOURCE),
                                                        os.path.join(source, JAVA_CLASS_SOURCE)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise Failed("javac failed:\n" + result.stdout.decode("utf-8", "replace"))


def class_files(classes):
    names = []
    for folder, _, files in os.walk(classes):
        for name in files:
            path = os.path.join(folder, name)
            if not name.endswith(".class") or not stat.S_ISREG(os.lstat(path).st_mode):
                raise Failed("%s is not a class file javac wrote" % path)
            names.append(os.path.relpath(path, classes).replace(os.sep, "/"))
    return sorted(names, key=lambda name: name.encode("utf-8"))


def pack(classes, jar):
    def entry(name):
        info = zipfile.ZipInfo(name, date_time=ENTRY_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = (stat.S_IFREG | 0o644) << 16
        return info

    with zipfile.ZipFile(jar, "w") as archive:
        archive.writestr(entry("META-INF/MANIFEST.MF"), MANIFEST, compresslevel=9)
        for name in class_files(classes):
            with open(os.path.join(classes, name), "rb") as file:
                archive.writestr(entry(name), file.read(), compresslevel=9)


def toolchain_line(javac, member):
    real = os.path.realpath(shutil.which(javac) or javac)
    owner = subprocess.run(["dpkg-query", "-S", real], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if owner.returncode != 0:
        return "package: %s (no Debian package: %s)" % (member, real)
    package = owner.stdout.decode().split("\n")[0].partition(": ")[0].split(",")[0].strip()
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.decode()
    return "package: %s %s %s" % (member, package, version)


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m wendaro.check_jar",
                                     description="Builds the release's JVM check, " + JAR + ".")
    commands = parser.add_subparsers(dest="command", required=True)
    build = commands.add_parser("build", help="compile and pack the jar")
    build.add_argument("--javac", default="javac")
    build.add_argument("source", help="the tree that holds %s and the Java class" % CHECK_SOURCE)
    build.add_argument("classes", help="a new folder for the class files")
    build.add_argument("out", help="the folder that receives " + JAR)
    toolchain = commands.add_parser("toolchain", help="BUILDINFO's package line of the javac")
    toolchain.add_argument("--javac", default="javac")
    arguments = parser.parse_args(argv)
    try:
        if arguments.command == "build":
            compile_classes(arguments.javac, arguments.source, arguments.classes)
            pack(arguments.classes, os.path.join(arguments.out, JAR))
        else:
            print(toolchain_line(arguments.javac, JAR))
    except Failed as failure:
        print("%s: %s" % (TOOL, failure), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The tools a user unpacks a download with, each as a reader of a zip:
unzip, 7z, bsdtar, jar xf, java.util.zip's ZipFile and ZipInputStream
(java/StreamReader.java) and Python's zipfile. A zip that the verifier
proves must give the same files, byte for byte, in every one of them; the
release tests' tables read their proven zips with read_by_all.

compile_java(folder)    StreamReader compiled into FOLDER: None, or why not
read_by_all(zip, folder, java_classes)
                        [(reader, exit code, {name: SHA-256})] of each reader,
                        each unpacking (where it unpacks) into a new folder
                        under FOLDER, removed after
disagreement(readings)  None when every reader read to its end and all gave
                        the same files; else the summary of what each gave
"""

import hashlib
import os
import re
import shutil
import subprocess
import zipfile

JAVA_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "java", "StreamReader.java")


def compile_java(folder):
    compiled = subprocess.run(["javac", "-d", folder, JAVA_SOURCE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return None if compiled.returncode == 0 else "StreamReader.java does not compile: " + compiled.stdout.decode()


def unpacked_files(folder):
    """{name: SHA-256 of the content, or 'link -> target'} of a folder a tool
    unpacked into."""
    files = {}
    for root, _, entries in os.walk(folder):
        for entry in entries:
            path = os.path.join(root, entry)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                files[relative] = "link -> " + os.readlink(path)
            else:
                with open(path, "rb") as file:
                    files[relative] = hashlib.sha256(file.read()).hexdigest()
    return files


def unpacking(command):
    """A reader that runs COMMAND(zip, folder) in a new FOLDER and takes what
    it unpacked there."""
    def read(zip_path, folder, java_classes):
        os.makedirs(folder)
        result = subprocess.run(command(os.path.abspath(zip_path), folder), cwd=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return result.returncode, unpacked_files(folder)
    return read


def java(*options):
    """A reader of java.util.zip through StreamReader."""
    def read(zip_path, folder, java_classes):
        result = subprocess.run(["java", "-cp", java_classes, "StreamReader", *options, zip_path],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        files = {}
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            digest, _, entry = line.partition(" ")
            files[entry] = digest
        return result.returncode, files
    return read


def by_zipfile(zip_path, folder, java_classes):
    files = {}
    try:
        with zipfile.ZipFile(zip_path) as archive:
            for info in archive.infolist():
                files[info.filename] = hashlib.sha256(archive.read(info)).hexdigest()
    except Exception:  # noqa: BLE001 (a reader that fails is a row of the table)
        return 1, files
    return 0, files


READERS = (
    ("unzip", unpacking(lambda zip_path, folder: ["unzip", "-qq", "-o", zip_path, "-d", folder])),
    ("7z", unpacking(lambda zip_path, folder: ["7z", "x", "-y", "-bd", "-o" + folder, zip_path])),
    ("bsdtar", unpacking(lambda zip_path, folder: ["bsdtar", "-x", "-f", zip_path, "-C", folder])),
    ("jar xf", unpacking(lambda zip_path, folder: ["jar", "xf", zip_path])),
    ("ZipFile", java("--zipfile")),
    ("ZipInputStream", java()),
    ("zipfile", by_zipfile),
)


def read_by_all(zip_path, folder, java_classes):
    readings = []
    for reader, read in READERS:
        into = os.path.join(folder, re.sub(r"[^a-z0-9]+", "-", reader.lower()))
        exit_code, files = read(zip_path, into, java_classes)
        shutil.rmtree(into, ignore_errors=True)
        readings.append((reader, exit_code, files))
    return readings


def summary(readings):
    return "; ".join("%s exit %d, %d files" % (reader, exit_code, len(files)) for reader, exit_code, files in readings)


def disagreement(readings):
    files = [files for _, _, files in readings]
    if all(exit_code == 0 for _, exit_code, _ in readings) and files[0] and all(each == files[0] for each in files):
        return None
    return "%s\n%s" % (summary(readings), "\n".join("  %s: %s" % (reader, sorted(files.items()))
                                                    for reader, _, files in readings))

"""The toolchain record of BUILDINFO: the Debian packages that turn the
sources into a DLL, as CMake's file API and dpkg name them.
"""

import hashlib
import json
import os
import subprocess


def digest_of(path):
    """A file as BUILDINFO names it: its name and SHA-256, 'libkernel32.a
    sha256 <64 hex digits>'."""
    with open(path, "rb") as file:
        return "%s sha256 %s" % (os.path.basename(path), hashlib.sha256(file.read()).hexdigest())


def toolchain_packages(build):
    """The Debian packages (and versions) of the files that turn the sources
    into the DLL of BUILD: compiler driver and compiler proper, assembler,
    linker, resource compiler, the Windows headers and the system's import
    libraries (and libgcc where GCC links it), as CMake found them for the
    build (its file API's toolchains object); the aarch64 runtime that
    scripts/setup.sh builds from Debian's sources is named by its stamp (the
    source packages and versions it was built from) and its import library's
    digest."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(name for name in os.listdir(reply) if name.startswith("index-"))
    with open(os.path.join(reply, indexes[-1])) as file:
        index = json.load(file)
    toolchains_file = next(entry["jsonFile"] for entry in index["objects"] if entry["kind"] == "toolchains")
    with open(os.path.join(reply, toolchains_file)) as file:
        toolchains = {entry["language"]: entry["compiler"] for entry in json.load(file)["toolchains"]}
    cxx = toolchains["CXX"]
    implicit = cxx.get("implicit", {})
    flags = ["--target=" + cxx["target"]] if cxx.get("target") else []

    def asked(*arguments):
        result = subprocess.run([cxx["path"]] + flags + list(arguments), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        return result.stdout.decode().strip()

    def first(folders, name):
        return next((os.path.join(folder, name) for folder in folders
                     if os.path.isfile(os.path.join(folder, name))), "")

    # GCC compiles with cc1plus and assembles and links with binutils; clang
    # assembles by itself and links with lld.
    gnu = cxx.get("id") == "GNU"
    files = [cxx["path"]] + [asked("-print-prog-name=" + program)
                             for program in (["cc1plus", "as", "ld"] if gnu else ["ld.lld"])]
    if gnu:
        files.append(asked("-print-libgcc-file-name"))
    files.append(first(implicit.get("linkDirectories", []), "libkernel32.a"))
    files.append(first(implicit.get("includeDirectories", []), "windows.h"))
    if "RC" in toolchains:
        files.append(toolchains["RC"]["path"])
    found = set()
    for path in files:
        if not os.path.isfile(path):
            continue
        path = os.path.realpath(path)
        owner = subprocess.run(["dpkg-query", "-S", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if owner.returncode == 0:
            packages = owner.stdout.decode().split("\n")[0].partition(": ")[0]
            found.update(package.strip() for package in packages.split(","))
            continue
        # A file of no package is named by what made it and its digest,
        # never by where it lies on the builder's machine.
        stamp = os.path.join(os.path.dirname(os.path.dirname(path)), ".wendaro-ready")
        if os.path.isfile(stamp):
            with open(stamp) as file:
                found.add("(built by scripts/setup.sh from Debian's sources, %s: %s)"
                          % (file.read().strip(), digest_of(path)))
        else:
            found.add("(no Debian package: %s)" % digest_of(path))
    lines = []
    for package in sorted(found):
        if package.startswith("("):
            lines.append(package)
        else:
            version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL).stdout.decode()
            lines.append("%s %s" % (package, version))
    return lines


"""The self-test's zip, Wendaro-<version>-selftest.zip, made beside the release
zip and like it: one folder Wendaro-<version>-selftest/ holding README.md,
selftest.cmd, a folder of programs per processor of the release's list of DLLs
(python/wendaro/release_dlls.py) and SHA256SUMS; fixed order, modes and times.

scripts/release.sh and scripts/verify-release.sh run these commands (with
PYTHONPATH=<source>/python), WORK being the release's work folder after
selftest_build of scripts/selftest-lib.sh (WORK/selftest/):

  selftest_zip name VERSION            the zip's file name
  selftest_zip pack WORK EPOCH OUT     the zip of the self-test built in WORK
  selftest_zip prove ZIP WORK RELEASE  a download against the rebuild in WORK,
                                       signed as the proven release zip
                                       RELEASE's BUILDINFO says
"""

import argparse
import hashlib
import os
import sys
import tempfile

from wendaro import authenticode
from wendaro.hostile_zip import RULES, buildinfo_claims, load_download, read_download
from wendaro.messages import Unreadable, run_command, shown
from wendaro.project_address import compose_selftest_readme, of_work
from wendaro.release_compose import dll_members, parse_signing_line, project_version, write_zip
from wendaro.release_dlls import RELEASE_DLLS
from wendaro.release_tools import authenticode_signer, remove_signature
from wendaro.zip_proof import same_file, say

TEXTS = ["README.md", "selftest.cmd"]


def zip_name(version):
    return "Wendaro-%s-selftest.zip" % version


def folder_name(version):
    return "Wendaro-%s-selftest" % version


def built_members(work):
    """(name, bytes) of the self-test built in WORK, in the zip's order, the
    programs of each processor's folder sorted by name, SHA256SUMS last."""
    selftest = os.path.join(work, "selftest")
    names = list(TEXTS)
    for _, folder, _ in RELEASE_DLLS:
        programs = sorted(os.listdir(os.path.join(selftest, folder)))
        names += [folder + "/" + program for program in programs]
    members = []
    for name in names:
        with open(os.path.join(selftest, name), "rb") as file:
            members.append((name, file.read()))
    # The README says where a report goes, as the release names it.
    readme = compose_selftest_readme(members[0][1].decode("utf-8"), *of_work(work))
    members[0] = ("README.md", readme.encode("utf-8"))
    members.append(("SHA256SUMS", sums_of(members)))
    return members


def sums_of(members):
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in members).encode("ascii")


def version_of(work):
    with open(os.path.join(work, "source", "CMakeLists.txt"), encoding="utf-8") as file:
        version = project_version(file.read())
    if version is None:
        raise Unreadable("no project(Wendaro VERSION x.y.z) in the commit's CMakeLists.txt")
    return version


def load(path, folder, allowed):
    """A download read as hostile data (hostile_zip.read_download): its
    Download, its members named without FOLDER/. Every entry must be named
    FOLDER/<one of ALLOWED>."""
    def name_rule(name):
        top, _, inner = name.partition("/")
        if top != folder or inner not in allowed:
            return "is none of the rebuild's"
        return None

    download = read_download(path, RULES["selftest"], name_rule=name_rule)
    return download, [(name.partition("/")[2], content) for name, content in download.members]


def prove(download, work, release):
    """Compares the self-test's zip with the one rebuilt in WORK: the member
    list exactly, in order, and every member byte for byte, each program
    signed exactly as the proven release zip RELEASE's BUILDINFO says (its
    signer, its timestamp; none when it is unsigned) and with the
    certificate of its DLLs. True when all of it matches."""
    folder, members = load_download(release)
    subject, url, _ = parse_signing_line(buildinfo_claims(folder, members)[2])
    # The certificate that signed the release zip's DLLs (one signs them all).
    certificate = next((authenticode.signer_certificate(data) for name, data in members
                        if name in dll_members()), None)
    version = version_of(work)
    expected = built_members(work)
    expected_names = [name for name, _ in expected]
    read, shipped = load(download, folder_name(version), set(expected_names))
    shipped_contents = dict(shipped)
    # The shipped programs are written out for osslsigncode in a folder of
    # this proof's own: WORK may be a rebuild kept for other proofs.
    with tempfile.TemporaryDirectory(prefix="wendaro-selftest-proof.") as checked:
        if not compare(version, expected, shipped, shipped_contents, checked,
                       (subject, url is not None, certificate)):
            return False
    # Every member is the rebuild's (the programs as shipped, signed where
    # they are): now the file itself.
    return same_file("the self-test's zip", read.data, folder_name(version), shipped, read.when)


def compare(version, expected, shipped, shipped_contents, checked, signing):
    expected_names = [name for name, _ in expected]
    problems = 0
    signers = set()
    if [name for name, _ in shipped] != expected_names:
        for name in expected_names:
            if name not in shipped_contents:
                say("%s/%s: MISSING from the self-test's zip" % (folder_name(version), name))
        if all(name in shipped_contents for name in expected_names):
            say("the self-test's members stand in another order than the rebuild's")
        problems += 1
    for index, (name, rebuilt) in enumerate(expected):
        if name not in shipped_contents:
            continue
        content = shipped_contents[name]
        how = ""
        differences = []
        if name.endswith(".exe"):
            path = os.path.join(checked, "%d.exe" % index)
            with open(path, "wb") as file:
                file.write(content)
            subject, _ = authenticode_signer(path)
            if subject is not None:
                signers.add(subject)
                content = b""
                if remove_signature(path, path + ".unsigned"):
                    with open(path + ".unsigned", "rb") as file:
                        content = file.read()
                how = " (signed by %s, its signature removed)" % shown(subject)
            # The signature too (python/wendaro/authenticode.py).
            differences = authenticode.differences(shipped_contents[name], rebuilt, *signing)
        if name == "SHA256SUMS":
            # The sums of the members as shipped, signatures and all.
            rebuilt = sums_of([(other, shipped_contents.get(other, b"")) for other in expected_names[:-1]])
        if content == rebuilt and not differences:
            say("%s/%s%s: matches the rebuild, byte for byte" % (folder_name(version), name, how))
        else:
            say("%s/%s%s: DIFFERS from the rebuild" % (folder_name(version), name, how))
            for line in differences:
                say("%s/%s: %s" % (folder_name(version), name, line))
            problems += 1
    if len(signers) > 1:
        say("the self-test's programs are not signed alike: " + "; ".join(shown(s) for s in sorted(signers)))
        problems += 1
    elif signers:
        say("the self-test's programs are signed by %s" % shown(next(iter(signers))))
    return problems == 0


def main(argv):
    parser = argparse.ArgumentParser(prog="selftest_zip", description="The release's self-test zip.")
    commands = parser.add_subparsers(dest="command", required=True)
    name = commands.add_parser("name", help="the zip's file name for a version")
    name.add_argument("version")
    pack = commands.add_parser("pack", help="the zip of the self-test built in WORK")
    pack.add_argument("work")
    pack.add_argument("epoch", type=int)
    pack.add_argument("out")
    proof = commands.add_parser("prove", help="a download against the rebuild in WORK")
    proof.add_argument("zip")
    proof.add_argument("work")
    proof.add_argument("release", help="the proven release zip, whose BUILDINFO says how the programs are signed")
    arguments = parser.parse_args(argv)
    return run_command("verify-release" if arguments.command == "prove" else "release", lambda: run(arguments))


def run(arguments):
    """ARGUMENTS' command: its exit code, None for 0."""
    try:
        if arguments.command == "name":
            print(zip_name(arguments.version))
        elif arguments.command == "pack":
            write_zip(arguments.out, folder_name(version_of(arguments.work)), built_members(arguments.work),
                      arguments.epoch)
        else:
            return 0 if prove(arguments.zip, arguments.work, arguments.release) else 1
    except OSError as error:
        raise Unreadable(shown(str(error)))
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

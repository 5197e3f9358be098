"""The release's data work as commands for scripts/release.sh and
scripts/verify-release.sh (with PYTHONPATH=<source>/python):
`python3 -m wendaro.release_zip --help` lists them. Each command is a call
into the module of its concern:

  release_compose.py  what the zip holds, its README, BUILDINFO and
                      SHA256SUMS, the zip writer
  hostile_zip.py      a download read as hostile data, its BUILDINFO's claims
  release_tools.py    osslsigncode, openssl and gpg, their output read as data
  toolchain.py        BUILDINFO's toolchain lines (CMake's file API, dpkg)
  messages.py         refusals (exit 1), checks that cannot be made (exit 2),
                      outside text escaped

The proof of a download against a rebuild is python/wendaro/zip_proof.py.
"""

import argparse
import sys

from wendaro.hostile_zip import buildinfo_claims, read_release
from wendaro.messages import Refused, run_command, shown
from wendaro.project_address import from_buildinfo
from wendaro.release_compose import GROUP_RE, compose, project_version, signing_line, write_zip
from wendaro.release_dlls import RELEASE_DLLS
from wendaro.release_tools import authenticode_signer, gpg_secret_keys, tsa_check
from wendaro.toolchain import toolchain_packages


def parser():
    """The command line: one subcommand per line of the module's help."""
    commands = argparse.ArgumentParser(
        prog="release_zip", description="The release zip's data work for scripts/release.sh and "
        "scripts/verify-release.sh. Put -- before an argument that may begin with '-'.")
    sub = commands.add_subparsers(dest="command", required=True, metavar="COMMAND")
    sub.add_parser("dlls", help="preset, folder and machine of each DLL")
    sub.add_parser("project-version", help="project(Wendaro VERSION x) of a CMakeLists.txt").add_argument("file")
    toolchain = sub.add_parser("toolchain", help="BUILDINFO's package lines of a DLL's build")
    toolchain.add_argument("build")
    toolchain.add_argument("member")
    sub.add_parser("signer", help="the Authenticode signer of a DLL, or none").add_argument("dll")
    signing = sub.add_parser("signing-line", help="the BUILDINFO line of the given signatures ('' for none)")
    for name in ("subject", "url", "fingerprint"):
        signing.add_argument(name)
    sub.add_parser("tsa-check", help="an RFC 3161 authority answers a request").add_argument("url")
    sub.add_parser("gpg-secret-keys", help="primary fingerprints of a colon listing on standard input")
    pack = sub.add_parser("pack", help="the zip of a built release")
    for name in ("work", "signing", "group", "epoch", "out"):
        pack.add_argument(name)
    read = sub.add_parser("read", help="check a download, copy it, print its claims")
    read.add_argument("zip")
    read.add_argument("copy")
    sub.add_parser("shown", help="TEXT with control characters escaped").add_argument("text")
    return commands


def main(argv):
    options = parser().parse_args(argv)
    return run_command(caller_of(options.command), lambda: run(options))


def run(options):
    """OPTIONS' command: its exit code, None for 0."""
    command = options.command
    if command == "dlls":
        for preset, folder, machine in RELEASE_DLLS:
            print(preset, folder, machine)
    elif command == "project-version":
        with open(options.file, encoding="utf-8") as file:
            version = project_version(file.read())
        if version is None:
            return 1
        print(version)
    elif command == "toolchain":
        for line in toolchain_packages(options.build):
            print("package: %s %s" % (options.member, line))
    elif command == "signer":
        subject, timestamped = authenticode_signer(options.dll)
        print("none" if subject is None else subject)
        print("timestamped" if timestamped else "no timestamp")
    elif command == "signing-line":
        subject, url, fingerprint = (None if value == "" else value
                                     for value in (options.subject, options.url, options.fingerprint))
        print(signing_line(subject, url, fingerprint))
    elif command == "tsa-check":
        message = tsa_check(options.url)
        if message:
            print(message, file=sys.stderr)
            return 1
    elif command == "gpg-secret-keys":
        for fingerprint, capabilities in gpg_secret_keys(sys.stdin.read()):
            print(fingerprint, capabilities or "-")
    elif command == "pack":
        if not GROUP_RE.fullmatch(options.group):
            raise Refused("the Maven group is not a group id: " + shown(options.group))
        version, members = compose(options.work, options.signing, options.group)
        write_zip(options.out, "Wendaro-" + version, members, int(options.epoch))
    elif command == "shown":
        print(shown(options.text))
    elif command == "read":
        # The download is read once, into a copy of the verifier's own: the
        # bytes checked now are the bytes proven later.
        download, folder, members = read_release(options.zip)
        claims = buildinfo_claims(folder, members)
        with open(options.copy, "xb") as target:
            target.write(download.data)
        print("version", claims.version)
        print("commit", claims.commit)
        print("maven-group", claims.group)
        # The addresses that BUILDINFO names, which the rebuild names too.
        for key, url in zip(("project", "reports"), from_buildinfo(dict(members)["BUILDINFO"].decode("utf-8"))):
            if url:
                print(key, url)


def caller_of(command):
    """The script whose messages COMMAND's are: reading a download is the
    verifier's; every other command serves release.sh."""
    return "verify-release" if command == "read" else "release"


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

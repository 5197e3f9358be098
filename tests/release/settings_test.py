"""scripts/release.sh refuses what it cannot honour before it builds
anything, with a message that names it: each row is a setting or command line,
the exit code and the message. A refused run leaves no zip, checksum or
signature of an earlier run under the release's name, builds nothing, and
leaves every folder it did not make as it was.

Each row is a test case of its own, named test_ and its label's words joined
by _ (so "wrong password" is test_wrong_password); unittest's options follow
the three arguments, -k to run some by name:

  tests/release/settings_test.py SOURCE WORK VERSION [-v] [-k PATTERN]
"""

import fcntl
import os
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)

source, work, version = sys.argv[1:4]
name = "Wendaro-" + version
release_helpers.fresh_work_folder(work)
repo = os.path.join(work, "repo")
release_helpers.throwaway_repo(source, repo, version)
# A clone one commit past the tag: the tag names another commit.
moved = os.path.join(work, "moved")
release_helpers.git(work, "clone", "-q", repo, moved)
with open(os.path.join(moved, "docs", "release-test-note.md"), "a") as file:
    file.write("one more commit\n")
release_helpers.git(moved, "commit", "-q", "-am", "past the tag")
tagged = release_helpers.git(repo, "rev-parse", "HEAD")


def quiet(*command, **options):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)


# A certificate and its PKCS#12, a PEM file, and OpenPGP keys: one with a
# passphrase, two that share a name.
os.chdir(work)
quiet("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
      "-days", "2", "-subj", "/CN=Wendaro throwaway settings signer", "-addext", "extendedKeyUsage=codeSigning")
quiet("openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "signer.p12",
      "-passout", "pass:the-password")
gnupg = os.path.join(work, "gnupg")
os.makedirs(gnupg, mode=0o700)
gpg_env = dict(os.environ, GNUPGHOME=gnupg)
for uid, passphrase in (("protected <protected@invalid>", "the-passphrase"), ("twin one <twin@invalid>", ""),
                        ("twin two <twin@invalid>", "")):
    quiet("gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", passphrase, "--quick-generate-key", uid,
          "ed25519", "sign", "1d", env=gpg_env)
# Folders that release.sh did not make.
notes = os.path.join(work, "notes")
os.makedirs(notes)
with open(os.path.join(notes, "plans.txt"), "w") as file:
    file.write("my notes\n")
someone_else = os.path.join(work, "someone-else")
release_helpers.git(work, "clone", "-q", repo, someone_else)

# A clone whose release tag is lightweight.
lightweight = os.path.join(work, "lightweight")
release_helpers.git(work, "clone", "-q", repo, lightweight)
release_helpers.git(lightweight, "tag", "-d", "v" + version)
release_helpers.git(lightweight, "tag", "v" + version)
# Secrets in files; a work folder of release.sh's (marked as it marks it)
# behind a link; one whose lock another run holds.
for secret_file, text in (("password.txt", "the-password\n"), ("wrong-password.txt", "wrong\n")):
    with open(os.path.join(work, secret_file), "w") as file:
        file.write(text)
marked = os.path.join(work, "marked")
os.makedirs(marked)
for entry in (".wendaro-release-work", "kept.txt"):
    with open(os.path.join(marked, entry), "w") as file:
        file.write("a work folder of release.sh\n")
os.symlink(marked, os.path.join(work, "marked-link"))
locked = os.path.join(work, "locked")
os.makedirs(locked)
with open(os.path.join(locked, ".wendaro-release-work"), "w") as file:
    file.write("a work folder of release.sh\n")
lock = os.open(locked, os.O_RDONLY)
fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)

certificate = {"WENDARO_SIGN_PKCS12": os.path.join(work, "signer.p12"), "WENDARO_SIGN_PASSWORD": "the-password"}
# A bubblewrap that cannot make the builds' sandbox, as where the kernel
# refuses it namespaces.
no_sandbox = os.path.join(work, "no-sandbox")
os.makedirs(no_sandbox)
with open(os.path.join(no_sandbox, "bwrap"), "w") as file:
    file.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
os.chmod(os.path.join(no_sandbox, "bwrap"), 0o755)
without_sandbox = {"PATH": no_sandbox + os.pathsep + os.environ["PATH"]}
sandbox_refused = ("the builds cannot run in their sandbox, and a signed release builds only there: bwrap cannot "
                   "make it here (bwrap: No permissions to create new namespace)")
unreachable = "http://127.0.0.1:9/"
cleared = True  # the earlier run's files are gone
kept = False    # the usage comes first: DIST is not looked at

# label, settings, arguments, repository, exit code, message, DIST cleared
ROWS = [
    ("password without certificate", {"WENDARO_SIGN_PASSWORD": "secret"}, [], repo, 1,
     "WENDARO_SIGN_PASSWORD is set but WENDARO_SIGN_PKCS12 is not", cleared),
    ("timestamp without certificate", {"WENDARO_SIGN_TIMESTAMP_URL": unreachable}, [], repo, 1,
     "WENDARO_SIGN_TIMESTAMP_URL is set but WENDARO_SIGN_PKCS12 is not", cleared),
    ("required without certificate", {"WENDARO_SIGN_REQUIRED": "1"}, [], repo, 1,
     "WENDARO_SIGN_REQUIRED=1 but no certificate", cleared),
    ("required=no", {"WENDARO_SIGN_REQUIRED": "no"}, [], repo, 1,
     "WENDARO_SIGN_REQUIRED is 'no': 1 requires a certificate, a time-stamping server and an OpenPGP key", cleared),
    ("required, certificate, no timestamp", dict(certificate, WENDARO_SIGN_REQUIRED="1"), [], repo, 1,
     "WENDARO_SIGN_REQUIRED=1 but no time-stamping server: set WENDARO_SIGN_TIMESTAMP_URL", cleared),
    ("required, certificate and timestamp, no OpenPGP key",
     dict(certificate, WENDARO_SIGN_REQUIRED="1", WENDARO_SIGN_TIMESTAMP_URL=unreachable), [], repo, 1,
     "WENDARO_SIGN_REQUIRED=1 but no OpenPGP key: set WENDARO_GPG_KEY", cleared),
    ("certificate that is not there",
     {"WENDARO_SIGN_PKCS12": os.path.join(work, "missing.p12"), "WENDARO_SIGN_PASSWORD": "secret"}, [], repo, 1,
     os.path.join(work, "missing.p12") + ", which cannot be read", cleared),
    ("certificate without password", {"WENDARO_SIGN_PKCS12": os.path.join(work, "signer.p12")}, [], repo, 1,
     "WENDARO_SIGN_PKCS12 is set but WENDARO_SIGN_PASSWORD is not", cleared),
    ("wrong password", dict(certificate, WENDARO_SIGN_PASSWORD="wrong"), [], repo, 1,
     "does not open with WENDARO_SIGN_PASSWORD", cleared),
    ("PEM file given as PKCS#12", dict(certificate, WENDARO_SIGN_PKCS12=os.path.join(work, "cert.pem")), [], repo,
     1, "does not open with WENDARO_SIGN_PASSWORD: a wrong password, or not a PKCS#12 file", cleared),
    ("unreachable time-stamping server", dict(certificate, WENDARO_SIGN_TIMESTAMP_URL=unreachable), [], repo, 1,
     "the time-stamping authority http://127.0.0.1:9/ does not answer", cleared),
    ("time-stamping URL that is none", dict(certificate, WENDARO_SIGN_TIMESTAMP_URL="127.0.0.1 -x"), [], repo, 1,
     "WENDARO_SIGN_TIMESTAMP_URL is not an http:// or https:// URL: 127.0.0.1 -x", cleared),
    ("no such OpenPGP key", {"WENDARO_GPG_KEY": "no-such-key@invalid"}, [], repo, 1,
     "WENDARO_GPG_KEY is no-such-key@invalid, which is no secret key", cleared),
    ("passphrase without key", {"WENDARO_GPG_PASSPHRASE": "secret"}, [], repo, 1,
     "WENDARO_GPG_PASSPHRASE is set but WENDARO_GPG_KEY is not", cleared),
    ("a key name that two keys match", {"WENDARO_GPG_KEY": "twin@invalid"}, [], repo, 1,
     "WENDARO_GPG_KEY twin@invalid matches 2 secret keys", cleared),
    ("a key with a passphrase, none given", {"WENDARO_GPG_KEY": "protected@invalid"}, [], repo, 1,
     "cannot sign without asking for its passphrase: set WENDARO_GPG_PASSPHRASE", cleared),
    ("a wrong passphrase", {"WENDARO_GPG_KEY": "protected@invalid", "WENDARO_GPG_PASSPHRASE": "wrong"}, [], repo, 1,
     "cannot sign with WENDARO_GPG_PASSPHRASE", cleared),
    ("SOURCE_DATE_EPOCH=yesterday", {"SOURCE_DATE_EPOCH": "yesterday"}, [], repo, 1,
     "SOURCE_DATE_EPOCH is 'yesterday', not a number of seconds since 1970", cleared),
    ("SOURCE_DATE_EPOCH before 1980", {"SOURCE_DATE_EPOCH": "86400"}, [], repo, 1,
     "SOURCE_DATE_EPOCH is '86400', not a number of seconds since 1970 within the years a zip can date", cleared),
    ("a Maven group id that climbs", {"WENDARO_MAVEN_GROUP": "../../org"}, [], repo, 1,
     "WENDARO_MAVEN_GROUP is '../../org', not a Maven group id", cleared),
    ("an empty Maven group id", {"WENDARO_MAVEN_GROUP": ""}, [], repo, 1,
     "WENDARO_MAVEN_GROUP is '', not a Maven group id", cleared),
    ("a Maven group id with a slash and a newline", {"WENDARO_MAVEN_GROUP": "org/x\nevil"}, [], repo, 1,
     "WENDARO_MAVEN_GROUP is 'org/x\\x0aevil', not a Maven group id", cleared),
    ("a project address of http", {"WENDARO_PROJECT_URL": "http://git.example.invalid/wendaro"}, [], repo, 1,
     "WENDARO_PROJECT_URL is 'http://git.example.invalid/wendaro', not an address a release names", cleared),
    ("a project address with a quote", {"WENDARO_PROJECT_URL": "https://git.example.invalid/w'x"}, [], repo, 1,
     "WENDARO_PROJECT_URL is 'https://git.example.invalid/w'x', not an address a release names", cleared),
    ("an empty project address", {"WENDARO_PROJECT_URL": ""}, [], repo, 1,
     "WENDARO_PROJECT_URL is '', not an address a release names", cleared),
    ("a report address with a newline", {"WENDARO_PROJECT_URL": "https://git.example.invalid/wendaro",
                                         "WENDARO_REPORT_URL": "https://git.example.invalid/r\nevil"}, [], repo, 1,
     "WENDARO_REPORT_URL is 'https://git.example.invalid/r\\x0aevil', not an address a release names", cleared),
    ("a report address without a project address", {"WENDARO_REPORT_URL": "https://git.example.invalid/r"}, [],
     repo, 1, "WENDARO_REPORT_URL is set but WENDARO_PROJECT_URL is not", cleared),
    ("work folder that is a clone", {"WENDARO_RELEASE_WORK": someone_else}, [], repo, 1,
     "WENDARO_RELEASE_WORK names %s, which exists and is not a work folder of release.sh" % someone_else, cleared),
    ("work folder of notes", {"WENDARO_RELEASE_WORK": notes}, [], repo, 1,
     "WENDARO_RELEASE_WORK names %s, which exists and is not a work folder of release.sh" % notes, cleared),
    ("password and password file both", {"WENDARO_SIGN_PASSWORD": "secret",
                                          "WENDARO_SIGN_PASSWORD_FILE": os.path.join(work, "password.txt")}, [],
     repo, 1, "WENDARO_SIGN_PASSWORD and WENDARO_SIGN_PASSWORD_FILE are both set", cleared),
    ("password file that is not there", dict(certificate, WENDARO_SIGN_PASSWORD=None,
                                             WENDARO_SIGN_PASSWORD_FILE=os.path.join(work, "missing.txt")), [],
     repo, 1, "WENDARO_SIGN_PASSWORD_FILE names %s, which cannot be read" % os.path.join(work, "missing.txt"),
     cleared),
    ("wrong password in a file", dict(certificate, WENDARO_SIGN_PASSWORD=None,
                                      WENDARO_SIGN_PASSWORD_FILE=os.path.join(work, "wrong-password.txt")), [],
     repo, 1, "does not open with WENDARO_SIGN_PASSWORD_FILE", cleared),
    ("passphrase file without key", {"WENDARO_GPG_PASSPHRASE_FILE": os.path.join(work, "password.txt")}, [], repo,
     1, "WENDARO_GPG_PASSPHRASE_FILE is set but WENDARO_GPG_KEY is not", cleared),
    ("a lightweight release tag", {}, [], lightweight, 1,
     "the tag v%s is a lightweight tag: a release tag is annotated" % version, cleared),
    ("work folder named through a link and a slash", {"WENDARO_RELEASE_WORK": os.path.join(work, "marked-link/")},
     [], repo, 1, "WENDARO_RELEASE_WORK names %s, a symbolic link" % os.path.join(work, "marked-link"), cleared),
    ("work folder that another run holds", {"WENDARO_RELEASE_WORK": locked}, [], repo, 1,
     "the work folder %s is in use by another run of release.sh" % locked, cleared),
    ("a certificate without a sandbox", dict(certificate, **without_sandbox), [], repo, 1, sandbox_refused, cleared),
    ("an OpenPGP key without a sandbox",
     dict(without_sandbox, WENDARO_GPG_KEY="protected@invalid", WENDARO_GPG_PASSPHRASE="the-passphrase"), [], repo,
     1, sandbox_refused, cleared),
    # Unsigned, it says so on a line of its own and goes on, to the lock.
    ("unsigned without a sandbox", dict(without_sandbox, WENDARO_RELEASE_WORK=locked), [], repo, 1,
     "release: the builds run WITHOUT a sandbox, with this user's access to everything: bwrap cannot make it "
     "here (bwrap: No permissions to create new namespace)", cleared),
    ("the tag names another commit", {}, [], moved, 1,
     "the tag v%s names commit %s, not HEAD" % (version, tagged), cleared),
    ("--help", {}, ["--help"], repo, 0, "scripts/release.sh [DIST]", kept),
    ("-h", {}, ["-h"], repo, 0, "scripts/release.sh [DIST]", kept),
    ("an unknown option", {}, ["--sign"], repo, 2, "scripts/release.sh [DIST]", kept),
    ("two folders", {}, ["dist", "more"], repo, 2, "scripts/release.sh [DIST]", kept),
]


def refusals_of(row):
    """What is wrong with release.sh's run of ROW, and its output."""
    _, settings, arguments, repository, expected_status, message, dist_cleared = row
    dist = os.path.join(work, "dist")
    build = os.path.join(work, "build")
    shutil.rmtree(dist, ignore_errors=True)
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(dist)
    earlier = [name + ".zip", name + ".zip.sha256", name + ".zip.asc", name + "-maven.zip",
               name + "-maven.zip.sha256", name + "-maven.zip.asc"]
    for old in earlier:
        with open(os.path.join(dist, old), "w") as file:
            file.write("an earlier run's file\n")
    env = release_helpers.clean_environment(GNUPGHOME=gnupg, WENDARO_RELEASE_WORK=build)
    env.update(settings)
    env = {key: value for key, value in env.items() if value is not None}
    status, output = release_helpers.run([os.path.join(repository, "scripts", "release.sh")] + (arguments or [dist]),
                                         cwd=work, env=env)
    found = []
    if status != expected_status:
        found.append("exit code %d, expected %d" % (status, expected_status))
    if message not in output:
        found.append("lacks '%s'" % message)
    left = sorted(os.listdir(dist))
    if left != ([] if dist_cleared else sorted(earlier)):
        found.append("left %s in DIST" % left)
    if os.path.exists(os.path.join(build, "build")) or os.path.exists(os.path.join(work, "--help")):
        found.append("built, or made a folder, before it refused")
    if not os.path.isdir(os.path.join(someone_else, ".git")) or sorted(os.listdir(notes)) != ["plans.txt"] \
            or sorted(os.listdir(marked)) != [".wendaro-release-work", "kept.txt"] \
            or os.listdir(locked) != [".wendaro-release-work"]:
        found.append("deleted a folder that it did not make")
    # Run as root, a tool that writes an output file named /dev/null replaces
    # the device with a file, and every program on the machine then sees it.
    if not os.path.exists("/dev/null") or not stat.S_ISCHR(os.stat("/dev/null").st_mode):
        found.append("replaced or removed /dev/null")
    return found, output


class RefusedSettings(unittest.TestCase):
    maxDiff = None


def refused_case(row):
    def case(self):
        found, output = refusals_of(row)
        self.assertEqual(found, [], "--- output:\n%s---" % output)
    return case


release_helpers.add_row_cases(RefusedSettings, ROWS, refused_case)


if __name__ == "__main__":
    status = run_cases(
        3, lambda result: "%d refused settings and command lines: each named, nothing built, no earlier file left "
        "under %s, no folder of another deleted" % (result.testsRun, name))
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=gpg_env)
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)

"""The user README's quotes of gpg and of the set-up, against real runs:

- a throwaway OpenPGP key made here in a GNUPGHOME of the test's own: the
  line that `gpg --fingerprint` prints for it is what the release's signing
  statement gives beside the 40 digits (wendaro.release_compose), and the
  README's example of that form is one of the same shape;
- scripts/setup.sh run as a user other than root (nobody), on a machine
  where every package is missing (a dpkg-query of the test's own that finds
  none): it exits 1, installs nothing, and prints the command to run as root
  both as `su -c '…'` and as `sudo sh -c '…'`, as the README says, and names
  the root shell's `bash scripts/setup.sh`.

Each check is a unittest case named after what it checks, each quote of the
README a case of its own; the key and the set-up's run are made once, by the
first case that needs them. unittest's options follow the two arguments, -k
to run some by name:

    PYTHONPATH=SOURCE/python python3 readme_commands_test.py SOURCE WORK [-k PATTERN]
"""

import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from wendaro.release_compose import gpg_groups, signing_statement

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from named_cases import add_case, run_cases  # noqa: E402
from work_folders import fresh_work_folder  # noqa: E402

source, work = sys.argv[1:3]
fresh_work_folder(work, ".readme-commands-work")
with open(os.path.join(source, "docs", "user-readme.md"), encoding="utf-8") as file:
    readme_text = file.read()
readme = re.sub(r"\s+", " ", readme_text)
# What the README quotes of the set-up's advice to a user who is not root.
SETUP_QUOTES = ("`su -c '…'`", "`sudo sh -c '…'`", "`bash scripts/setup.sh`")


# --- gpg's groups of four -------------------------------------------------------
@functools.lru_cache(maxsize=None)
def throwaway_key():
    """A new key's fingerprint, and what `gpg --fingerprint` prints for it."""
    home = os.path.join(work, "gnupg")
    os.makedirs(home, mode=0o700)
    env = dict(os.environ, GNUPGHOME=home)
    subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key", "Wendaro README test <test@invalid>",
                    "ed25519", "sign", "never"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    colons = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys"], env=env, check=True,
                            stdout=subprocess.PIPE).stdout.decode()
    fingerprint = next(line.split(":")[9] for line in colons.split("\n") if line.startswith("fpr:"))
    printed = subprocess.run(["gpg", "--batch", "--fingerprint", fingerprint], env=env, check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    return fingerprint, printed


class GpgGroups(unittest.TestCase):
    def test_gpg_fingerprint_prints_the_groups_of_four(self):
        fingerprint, printed = throwaway_key()
        grouped = gpg_groups(fingerprint)
        self.assertTrue(grouped is not None and grouped in [line.strip() for line in printed.split("\n")],
                        "gpg --fingerprint prints\n%s\nnot the groups '%s'" % (printed, grouped))

    def test_the_signing_statement_gives_the_fingerprint_in_both_forms(self):
        fingerprint, _ = throwaway_key()
        statement = signing_statement("1.0.0", None, None, fingerprint)
        self.assertTrue(fingerprint in statement and "`%s`" % gpg_groups(fingerprint) in statement,
                        "the signing statement does not give the fingerprint in both forms: " + statement)

    examples = re.findall(r"`((?:[0-9A-F]{4} ){4}[0-9A-F]{4} {1,2}(?:[0-9A-F]{4} ){4}[0-9A-F]{4})`", readme_text)

    def test_the_readme_shows_a_fingerprint_in_groups_of_four(self):
        self.assertTrue(self.examples, "the README shows no fingerprint in gpg's groups of four")

    def test_the_readmes_fingerprints_are_in_gpgs_form(self):
        for example in self.examples:
            with self.subTest(example=example):
                self.assertEqual(gpg_groups(example.replace(" ", "")), example,
                                 "the README's example '%s' is not in gpg's form" % example)


# --- the set-up as another user ----------------------------------------------------
@functools.lru_cache(maxsize=None)
def setup_as_nobody():
    """scripts/setup.sh's exit code and output as user nobody, no package found.

    nobody runs a copy of the set-up's scripts in a folder of the test's own
    under the system's temporary folder, which it may enter wherever the clone
    stands (a clone in a private folder, mode 0700, is out of its reach)."""
    sandbox = tempfile.mkdtemp(prefix="wendaro-setup-as-nobody-")
    try:
        os.chmod(sandbox, 0o755)
        shutil.copytree(os.path.join(source, "scripts"), os.path.join(sandbox, "scripts"))
        shutil.copy(os.path.join(source, "facts.env"), sandbox)
        stubs = os.path.join(sandbox, "bin")
        os.makedirs(stubs)
        with open(os.path.join(stubs, "dpkg-query"), "w") as file:
            file.write("#!/bin/sh\n# No package is installed.\nexit 1\n")
        os.chmod(stubs, 0o755)
        os.chmod(os.path.join(stubs, "dpkg-query"), 0o755)
        cache = os.path.join(sandbox, "cache")
        result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash",
                                 os.path.join(sandbox, "scripts", "setup.sh")],
                                env=dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], WENDARO_CACHE=cache),
                                cwd=sandbox, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        return result.returncode, result.stdout.decode("utf-8", "replace"), os.path.exists(cache)
    finally:
        shutil.rmtree(sandbox)


class SetupAsNobody(unittest.TestCase):
    def setUp(self):
        self.status, self.output, self.made_cache = setup_as_nobody()

    def assert_setup(self, holds, problem):
        self.assertTrue(holds, "scripts/setup.sh as nobody: %s\n%s" % (problem, self.output))

    def test_exits_1(self):
        self.assert_setup(self.status == 1, "exit %d, not 1" % self.status)

    def test_prints_one_command_as_su_c_and_as_sudo_sh_c(self):
        lines = self.output.split("\n")
        su = [line.strip() for line in lines if line.strip().startswith("su -c '")]
        sudo = [line.strip() for line in lines if line.strip().startswith("sudo sh -c '")]
        self.assert_setup(len(su) == 1 and len(sudo) == 1 and su[0][len("su -c "):] == sudo[0][len("sudo sh -c "):],
                          "not one command to run as root, as su -c and as sudo sh -c alike")

    def test_names_the_root_shells_bash_scripts_setup_sh(self):
        self.assert_setup("bash scripts/setup.sh" in self.output, "the root shell's bash scripts/setup.sh is not named")

    def test_makes_no_cache_folder(self):
        self.assert_setup(not self.made_cache,
                          "it made its cache folder, as a user who installs nothing")


class ReadmeOnTheSetup(unittest.TestCase):
    def test_the_readme_warns_that_sudo_is_missing_in_a_root_shell(self):
        self.assertTrue("`sudo bash scripts/setup.sh` fails" in readme,
                        "the README does not warn that sudo is missing in a root shell")


def quote_case(quoted):
    def case(self):
        self.assertTrue(quoted in readme, "the README does not quote %s" % quoted)
    return case


for _quoted in SETUP_QUOTES:
    add_case(ReadmeOnTheSetup, "the README quotes " + _quoted, quote_case(_quoted))


if __name__ == "__main__":
    status = run_cases(2, "the README's gpg and set-up quotes agree with gpg and scripts/setup.sh")
    shutil.rmtree(work)
    sys.exit(status)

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

The key and the set-up's run are fixtures, made once. pytest runs the cases,
-k to run some by name:

    PYTHONPATH=SOURCE/python python3 -m pytest tests/docs/readme_commands_test.py [-k PATTERN]
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from wendaro.release_compose import gpg_groups, signing_statement

SOURCE = pathlib.Path(__file__).resolve().parents[2]
README_TEXT = (SOURCE / "docs" / "user-readme.md").read_text(encoding="utf-8")
README = re.sub(r"\s+", " ", README_TEXT)
# What the README quotes of the set-up's advice to a user who is not root.
SETUP_QUOTES = ("`su -c '…'`", "`sudo sh -c '…'`", "`bash scripts/setup.sh`")
# The README's examples of a fingerprint in gpg's groups of four.
FINGERPRINT_EXAMPLES = re.findall(r"`((?:[0-9A-F]{4} ){4}[0-9A-F]{4} {1,2}(?:[0-9A-F]{4} ){4}[0-9A-F]{4})`",
                                  README_TEXT)


# --- gpg's groups of four -------------------------------------------------------
@pytest.fixture(scope="module")
def throwaway_key(tmp_path_factory):
    """A new key's fingerprint, and what `gpg --fingerprint` prints for it."""
    home = tmp_path_factory.mktemp("gnupg")
    os.chmod(home, 0o700)
    env = dict(os.environ, GNUPGHOME=str(home))
    subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key", "Wendaro README test <test@invalid>",
                    "ed25519", "sign", "never"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    colons = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys"], env=env, check=True,
                            stdout=subprocess.PIPE).stdout.decode()
    fingerprint = next(line.split(":")[9] for line in colons.split("\n") if line.startswith("fpr:"))
    printed = subprocess.run(["gpg", "--batch", "--fingerprint", fingerprint], env=env, check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return fingerprint, printed


def test_gpg_fingerprint_prints_the_groups_of_four(throwaway_key):
    fingerprint, printed = throwaway_key
    grouped = gpg_groups(fingerprint)
    assert grouped is not None and grouped in [line.strip() for line in printed.split("\n")], (
        "gpg --fingerprint prints\n%s\nnot the groups '%s'" % (printed, grouped))


def test_the_signing_statement_gives_the_fingerprint_in_both_forms(throwaway_key):
    fingerprint, _ = throwaway_key
    statement = signing_statement("1.0.0", None, None, fingerprint)
    assert fingerprint in statement and "`%s`" % gpg_groups(fingerprint) in statement, (
        "the signing statement does not give the fingerprint in both forms: " + statement)


def test_the_readme_shows_a_fingerprint_in_groups_of_four():
    assert FINGERPRINT_EXAMPLES, "the README shows no fingerprint in gpg's groups of four"


@pytest.mark.parametrize("example", FINGERPRINT_EXAMPLES)
def test_the_readmes_fingerprints_are_in_gpgs_form(example):
    assert gpg_groups(example.replace(" ", "")) == example, "the README's example '%s' is not in gpg's form" % example


# --- the set-up as another user ----------------------------------------------------
@pytest.fixture(scope="module")
def setup_as_nobody():
    """scripts/setup.sh's exit code and output as user nobody, no package
    found, and whether it made its cache folder.

    nobody runs a copy of the set-up's scripts in a folder of the test's own
    under the system's temporary folder, which it may enter wherever the clone
    stands (a clone in a private folder, mode 0700, is out of its reach)."""
    sandbox = tempfile.mkdtemp(prefix="wendaro-setup-as-nobody-")
    try:
        os.chmod(sandbox, 0o755)
        shutil.copytree(SOURCE / "scripts", os.path.join(sandbox, "scripts"))
        shutil.copy(SOURCE / "facts.env", sandbox)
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


def test_setup_as_nobody_exits_1(setup_as_nobody):
    status, output, _ = setup_as_nobody
    assert status == 1, "scripts/setup.sh as nobody: exit %d, not 1\n%s" % (status, output)


def test_setup_as_nobody_prints_one_command_as_su_c_and_as_sudo_sh_c(setup_as_nobody):
    _, output, _ = setup_as_nobody
    lines = [line.strip() for line in output.split("\n")]
    su = [line for line in lines if line.startswith("su -c '")]
    sudo = [line for line in lines if line.startswith("sudo sh -c '")]
    assert len(su) == 1 and len(sudo) == 1 and su[0][len("su -c "):] == sudo[0][len("sudo sh -c "):], (
        "scripts/setup.sh as nobody: not one command to run as root, as su -c and as sudo sh -c alike\n" + output)


def test_setup_as_nobody_names_the_root_shells_bash_scripts_setup_sh(setup_as_nobody):
    _, output, _ = setup_as_nobody
    assert "bash scripts/setup.sh" in output, "scripts/setup.sh as nobody does not name bash scripts/setup.sh\n" + output


def test_setup_as_nobody_makes_no_cache_folder(setup_as_nobody):
    _, output, made_cache = setup_as_nobody
    assert not made_cache, "scripts/setup.sh as nobody made its cache folder, as a user who installs nothing\n" + output


def test_the_readme_warns_that_sudo_is_missing_in_a_root_shell():
    assert "`sudo bash scripts/setup.sh` fails" in README, "the README does not warn that sudo is missing in a root shell"


@pytest.mark.parametrize("quoted", SETUP_QUOTES)
def test_the_readme_quotes_the_setups_advice(quoted):
    assert quoted in README, "the README does not quote %s" % quoted

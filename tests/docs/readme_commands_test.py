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

    PYTHONPATH=SOURCE/python python3 readme_commands_test.py SOURCE WORK
"""

import os
import re
import shutil
import subprocess
import sys

from wendaro.release_compose import gpg_groups, signing_statement

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from work_folders import fresh_work_folder  # noqa: E402

source, work = sys.argv[1:3]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


fresh_work_folder(work, ".readme-commands-work")
with open(os.path.join(source, "docs", "user-readme.md"), encoding="utf-8") as file:
    readme_text = file.read()
readme = re.sub(r"\s+", " ", readme_text)

# --- gpg's groups of four -------------------------------------------------------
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
grouped = gpg_groups(fingerprint)
statement = signing_statement("1.0.0", None, None, fingerprint)
if grouped is None or grouped not in [line.strip() for line in printed.split("\n")]:
    fail("gpg --fingerprint prints\n%s\nnot the groups '%s'" % (printed, grouped))
elif fingerprint not in statement or "`%s`" % grouped not in statement:
    fail("the signing statement does not give the fingerprint in both forms: " + statement)
else:
    print("ok: the signing statement gives %s as gpg --fingerprint prints it: %s" % (fingerprint, grouped))
examples = re.findall(r"`((?:[0-9A-F]{4} ){4}[0-9A-F]{4} {1,2}(?:[0-9A-F]{4} ){4}[0-9A-F]{4})`", readme_text)
if not examples:
    fail("the README shows no fingerprint in gpg's groups of four")
for example in examples:
    if gpg_groups(example.replace(" ", "")) != example:
        fail("the README's example '%s' is not in gpg's form" % example)

# --- the set-up as another user ----------------------------------------------------
stubs = os.path.join(work, "bin")
os.makedirs(stubs)
with open(os.path.join(stubs, "dpkg-query"), "w") as file:
    file.write("#!/bin/sh\n# No package is installed.\nexit 1\n")
os.chmod(os.path.join(stubs, "dpkg-query"), 0o755)
for folder in (work, stubs):
    os.chmod(folder, 0o755)
result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash",
                         os.path.join(source, "scripts", "setup.sh")],
                        env=dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"],
                                 WENDARO_CACHE=os.path.join(work, "cache")),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
output = result.stdout.decode("utf-8", "replace")
lines = output.split("\n")
su = [line.strip() for line in lines if line.strip().startswith("su -c '")]
sudo = [line.strip() for line in lines if line.strip().startswith("sudo sh -c '")]
problems = []
if result.returncode != 1:
    problems.append("exit %d, not 1" % result.returncode)
if len(su) != 1 or len(sudo) != 1 or su[0][len("su -c "):] != sudo[0][len("sudo sh -c "):]:
    problems.append("not one command to run as root, as su -c and as sudo sh -c alike")
if "bash scripts/setup.sh" not in output:
    problems.append("the root shell's bash scripts/setup.sh is not named")
if os.path.exists(os.path.join(work, "cache")):
    problems.append("it made its cache folder, as a user who installs nothing")
for quoted in ("`su -c '…'`", "`sudo sh -c '…'`", "`bash scripts/setup.sh`"):
    if quoted not in readme:
        problems.append("the README does not quote %s" % quoted)
if "`sudo bash scripts/setup.sh` fails" not in readme:
    problems.append("the README does not warn that sudo is missing in a root shell")
if problems:
    fail("scripts/setup.sh as nobody: %s\n%s" % ("; ".join(problems), output))
else:
    print("ok: scripts/setup.sh as nobody exits 1 and prints: " + su[0][:60] + "…")

shutil.rmtree(work)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("the README's gpg and set-up quotes agree with gpg and scripts/setup.sh")

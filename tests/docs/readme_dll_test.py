"""The user README against this build's DLL and the tools it quotes, as they
really run:

- its row of "Which Windows, which JVM" gives the operating-system and
  subsystem versions that the DLL's PE header declares (wendaro.pe);
- the Wine it names is the Wine that ran the tests (`wine --version`);
- each row of its table of what `osslsigncode verify` prints, in order, is
  what osslsigncode prints for a DLL made so here: signed by a certificate of
  an authority of the test's own and verified with that authority as -CAfile;
  unsigned; signed by a self-signed certificate; signed with its whole chain,
  root included, and verified with Debian's bundle; signed by a certificate
  of that authority without its chain, verified with Debian's bundle. Every
  line a row quotes is a whole line of the output (the last one the last
  line), and the exit code is the row's; and `Number of verified
  signatures: 1`, which the README says failed verifications print too, is
  in a failed one's output.

    PYTHONPATH=SOURCE/python python3 readme_dll_test.py SOURCE DLL MACHINE WORK
"""

import os
import re
import shutil
import subprocess
import sys

from wendaro import pe
from wendaro.release_dlls import RELEASE_DLLS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from work_folders import fresh_work_folder  # noqa: E402

source, dll, machine, work = sys.argv[1:5]
README = os.path.join(source, "docs", "user-readme.md")
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


fresh_work_folder(work, ".readme-test-work")
with open(README, encoding="utf-8") as file:
    readme = file.read()

# The versions the DLL declares.
folder = next(folder for _, folder, row_machine in RELEASE_DLLS if row_machine == machine)
with open(dll, "rb") as file:
    declared = pe.declared_versions(file.read())
rows = re.findall(r"^\| `([a-z0-9]+)/Wendaro\.dll` \| operating system (\d+\.\d+), subsystem (\d+\.\d+) \|", readme,
                  re.M)
stated = [(system, subsystem) for row_folder, system, subsystem in rows if row_folder == folder]
if stated != [declared]:
    fail("the README gives %s/Wendaro.dll the versions %s; its header declares operating system %s, subsystem %s"
         % (folder, stated or "none", declared[0], declared[1]))
else:
    print("ok: %s/Wendaro.dll declares operating system %s, subsystem %s, as the README says" % (folder, *declared))

# The Wine that ran the tests.
wine = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
named = re.search(r"Proven under Wine (\d+\.\d+) \(Debian's `(wine-[0-9.]+)`\)", readme)
if not named or not wine.startswith(named.group(2) + " ") or named.group(2) != "wine-" + named.group(1):
    fail("the README names %s; `wine --version` says %s" % (named and named.group(0), wine))
else:
    print("ok: the README names %s, as `wine --version` says (%s)" % (named.group(2), wine))


# --- osslsigncode -------------------------------------------------------------
def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def sign(certs, key, out):
    subprocess.run(["osslsigncode", "sign", "-certs", certs, "-key", key, "-h", "sha256", "-in", dll, "-out", out],
                   check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def certificate(name, issuer=None, authority=False):
    """NAME.crt and NAME.key: self-signed, or issued by ISSUER."""
    extensions = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"] if authority else \
        ["basicConstraints=CA:FALSE", "keyUsage=digitalSignature", "extendedKeyUsage=codeSigning"]
    if issuer is None:
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".crt",
                "-days", "30", "-subj", "/CN=Wendaro README test " + name,
                *[item for extension in extensions for item in ("-addext", extension)])
        return
    with open(os.path.join(work, name + ".ext"), "w") as file:
        file.write("\n".join(extensions) + "\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=Wendaro README test " + name)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".crt", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-out", name + ".crt", "-days", "20", "-extfile", name + ".ext")


certificate("authority", authority=True)
certificate("signer", issuer="authority")
certificate("self")
with open(os.path.join(work, "chain.crt"), "w") as chain:
    for name in ("signer", "authority"):
        with open(os.path.join(work, name + ".crt")) as file:
            chain.write(file.read())
unsigned = os.path.join(work, "unsigned.dll")
shutil.copy(dll, unsigned)
# In the README's order: (what is verified, -CAfile)
CASES = [
    ("a signature of the test's authority, that authority as -CAfile",
     sign("chain.crt", "signer.key", "good.dll"), "authority.crt"),
    ("an unsigned DLL", unsigned, CA_BUNDLE),
    ("a self-signed signer", sign("self.crt", "self.key", "self.dll"), CA_BUNDLE),
    ("a signature with its whole chain, root included", sign("chain.crt", "signer.key", "chain.dll"), CA_BUNDLE),
    ("a signature without its chain", sign("signer.crt", "signer.key", "signer.dll"), CA_BUNDLE),
]
version = subprocess.run(["osslsigncode", "--version"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT).stdout.decode().split("\n")[0]
named = re.search(r"as `osslsigncode` ([0-9.]+) does", readme)
if not named or not version.startswith("osslsigncode %s," % named.group(1)):
    fail("the README quotes osslsigncode %s; this one is '%s'" % (named and named.group(1), version))
header = "| `osslsigncode verify` prints | exit | what it means |"
table = readme.partition("\n" + header + "\n")[2].split("\n\n")[0].split("\n")[1:] if header in readme else []
rows = []
for line in table:
    cells = [cell.strip() for cell in line.strip("|").split("|")]
    rows.append((re.findall(r"`([^`]+)`", cells[0]), int(cells[1]) if cells[1].isdigit() else None))
if len(rows) != len(CASES):
    fail("the README's osslsigncode table has %d rows; the test makes %d cases" % (len(rows), len(CASES)))
failed_output = ""
for (name, path, ca_file), (quoted, exit_code) in zip(CASES, rows):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca_file, "-TSA-CAfile", CA_BUNDLE, "-in", path],
                            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = result.stdout.decode("utf-8", "replace")
    lines = [line.strip() for line in output.split("\n") if line.strip()]
    problems = []
    if result.returncode != exit_code:
        problems.append("exit %d, the README says %s" % (result.returncode, exit_code))
    problems += ["no line '%s'" % text for text in quoted if text not in lines]
    if not quoted or not lines or lines[-1] != quoted[-1]:
        problems.append("its last line is '%s', the README's last '%s'" % (lines[-1] if lines else "",
                                                                         quoted[-1] if quoted else ""))
    if result.returncode != 0:
        failed_output += output
    if problems:
        fail("osslsigncode verify, %s: %s\n%s" % (name, "; ".join(problems), output))
    else:
        print("ok: osslsigncode verify, %s: %s, exit %d" % (name, ", ".join(quoted), result.returncode))
said = "`Number of verified signatures: 1` is printed by failed verifications too" in re.sub(r"\s+", " ", readme)
if said and "Number of verified signatures: 1" not in failed_output:
    fail("the README says failed verifications print `Number of verified signatures: 1`; none did")
elif not said:
    fail("the README no longer warns that failed verifications print `Number of verified signatures: 1`")

shutil.rmtree(work)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("the README agrees with %s/Wendaro.dll, Wine and %d runs of osslsigncode" % (folder, len(CASES)))

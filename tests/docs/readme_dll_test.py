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

Each check is a unittest case named after what it checks, each row of the
osslsigncode table a case named after the DLL it verifies (Osslsigncode.
test_verify_an_unsigned_dll); the certificates are made, and each DLL signed
and verified, once, by the first case that needs it. unittest's options
follow the four arguments, -k to run some by name:

    PYTHONPATH=SOURCE/python python3 readme_dll_test.py SOURCE DLL MACHINE WORK [-k PATTERN]
"""

import functools
import os
import re
import shutil
import subprocess
import sys
import unittest

from wendaro import pe
from wendaro.release_dlls import RELEASE_DLLS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from named_cases import add_case, run_cases  # noqa: E402
from work_folders import fresh_work_folder  # noqa: E402

source, dll, machine, work = sys.argv[1:5]
README = os.path.join(source, "docs", "user-readme.md")
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

fresh_work_folder(work, ".readme-test-work")
with open(README, encoding="utf-8") as file:
    readme = file.read()
folder = next(folder for _, folder, row_machine in RELEASE_DLLS if row_machine == machine)


class DllHeader(unittest.TestCase):
    def test_the_readme_gives_the_versions_the_dll_declares(self):
        with open(dll, "rb") as file:
            declared = pe.declared_versions(file.read())
        rows = re.findall(r"^\| `([a-z0-9]+)/Wendaro\.dll` \| operating system (\d+\.\d+), subsystem (\d+\.\d+) \|",
                          readme, re.M)
        stated = [(system, subsystem) for row_folder, system, subsystem in rows if row_folder == folder]
        self.assertEqual(stated, [declared], "the README gives %s/Wendaro.dll the versions %s; its header declares "
                         "operating system %s, subsystem %s" % (folder, stated or "none", declared[0], declared[1]))


class Wine(unittest.TestCase):
    def test_the_readme_names_the_wine_that_runs_the_tests(self):
        wine = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode().strip()
        named = re.search(r"Proven under Wine (\d+\.\d+) \(Debian's `(wine-[0-9.]+)`\)", readme)
        self.assertFalse(not named or not wine.startswith(named.group(2) + " ")
                         or named.group(2) != "wine-" + named.group(1),
                         "the README names %s; `wine --version` says %s" % (named and named.group(0), wine))


# --- osslsigncode -------------------------------------------------------------
def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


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


@functools.lru_cache(maxsize=None)
def certificates():
    """The test's authority, a signer it certified, a self-signed one, and
    the signer's whole chain, in WORK."""
    certificate("authority", authority=True)
    certificate("signer", issuer="authority")
    certificate("self")
    with open(os.path.join(work, "chain.crt"), "w") as chain:
        for name in ("signer", "authority"):
            with open(os.path.join(work, name + ".crt")) as file:
                chain.write(file.read())


# In the README's order: (what is verified, how the DLL is signed: (-certs, -key, the signed DLL) or None
# for the DLL unsigned, -CAfile)
CASES = [
    ("a signature of the test's authority, that authority as -CAfile", ("chain.crt", "signer.key", "good.dll"),
     "authority.crt"),
    ("an unsigned DLL", None, CA_BUNDLE),
    ("a self-signed signer", ("self.crt", "self.key", "self.dll"), CA_BUNDLE),
    ("a signature with its whole chain, root included", ("chain.crt", "signer.key", "chain.dll"), CA_BUNDLE),
    ("a signature without its chain", ("signer.crt", "signer.key", "signer.dll"), CA_BUNDLE),
]
header = "| `osslsigncode verify` prints | exit | what it means |"
table = readme.partition("\n" + header + "\n")[2].split("\n\n")[0].split("\n")[1:] if header in readme else []
rows = []
for line in table:
    cells = [cell.strip() for cell in line.strip("|").split("|")]
    rows.append((re.findall(r"`([^`]+)`", cells[0]), int(cells[1]) if cells[1].isdigit() else None))


@functools.lru_cache(maxsize=None)
def verified(index):
    """osslsigncode verify's exit code and output for the DLL of CASES[INDEX]."""
    _, signing, ca_file = CASES[index]
    certificates()
    if signing is None:
        path = os.path.join(work, "unsigned.dll")
        shutil.copy(dll, path)
    else:
        certs, key, path = signing
        subprocess.run(["osslsigncode", "sign", "-certs", certs, "-key", key, "-h", "sha256", "-in", dll,
                        "-out", path], check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca_file, "-TSA-CAfile", CA_BUNDLE, "-in", path],
                            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace")


class Osslsigncode(unittest.TestCase):
    def test_the_readme_quotes_this_osslsigncode(self):
        version = subprocess.run(["osslsigncode", "--version"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT).stdout.decode().split("\n")[0]
        named = re.search(r"as `osslsigncode` ([0-9.]+) does", readme)
        self.assertFalse(not named or not version.startswith("osslsigncode %s," % named.group(1)),
                         "the README quotes osslsigncode %s; this one is '%s'" % (named and named.group(1), version))

    def test_the_table_has_a_row_for_each_case(self):
        self.assertEqual(len(rows), len(CASES), "the README's osslsigncode table has %d rows; the test makes %d "
                         "cases" % (len(rows), len(CASES)))

    def test_failed_verifications_print_number_of_verified_signatures_1(self):
        said = "`Number of verified signatures: 1` is printed by failed verifications too" in re.sub(r"\s+", " ",
                                                                                                      readme)
        self.assertTrue(said, "the README no longer warns that failed verifications print "
                        "`Number of verified signatures: 1`")
        failed_output = "".join(output for status, output in map(verified, range(min(len(CASES), len(rows))))
                                if status != 0)
        self.assertTrue("Number of verified signatures: 1" in failed_output,
                        "the README says failed verifications print `Number of verified signatures: 1`; none did")


def verify_case(index):
    def case(self):
        name = CASES[index][0]
        if index >= len(rows):
            self.skipTest("the README's table has no row %d (test_the_table_has_a_row_for_each_case)" % (index + 1))
        quoted, exit_code = rows[index]
        returncode, output = verified(index)
        lines = [line.strip() for line in output.split("\n") if line.strip()]
        problems = []
        if returncode != exit_code:
            problems.append("exit %d, the README says %s" % (returncode, exit_code))
        problems += ["no line '%s'" % text for text in quoted if text not in lines]
        if not quoted or not lines or lines[-1] != quoted[-1]:
            problems.append("its last line is '%s', the README's last '%s'" % (lines[-1] if lines else "",
                                                                             quoted[-1] if quoted else ""))
        self.assertEqual(problems, [], "osslsigncode verify, %s: %s\n%s" % (name, "; ".join(problems), output))
    return case


for _index, _row in enumerate(CASES):
    add_case(Osslsigncode, "verify " + _row[0], verify_case(_index))


if __name__ == "__main__":
    status = run_cases(4, "the README agrees with %s/Wendaro.dll, Wine and %d runs of osslsigncode"
                          % (folder, len(CASES)))
    shutil.rmtree(work)
    sys.exit(status)

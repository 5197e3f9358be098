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

Each row of the osslsigncode table is a case named after the DLL it verifies
(test_osslsigncode_verify[an unsigned DLL]); the certificates are made, and
each DLL signed and verified, once, in a folder of the test's own. pytest runs
them, -k to run some by name:

    PYTHONPATH=SOURCE/python python3 -m pytest tests/docs/readme_dll_test.py --dll DLL --machine MACHINE [-k PATTERN]
"""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from wendaro import pe
from wendaro.release_dlls import RELEASE_DLLS

from conftest import required_option

README = pathlib.Path(__file__).resolve().parents[2] / "docs" / "user-readme.md"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
readme = README.read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def dll(request):
    return os.path.abspath(required_option(request, "--dll"))


@pytest.fixture(scope="module")
def folder(request):
    machine = required_option(request, "--machine")
    return next(folder for _, folder, row_machine in RELEASE_DLLS if row_machine == machine)


def test_the_readme_gives_the_versions_the_dll_declares(dll, folder):
    with open(dll, "rb") as file:
        declared = pe.declared_versions(file.read())
    rows = re.findall(r"^\| `([a-z0-9]+)/Wendaro\.dll` \| operating system (\d+\.\d+), subsystem (\d+\.\d+) \|",
                      readme, re.M)
    stated = [(system, subsystem) for row_folder, system, subsystem in rows if row_folder == folder]
    assert stated == [declared], ("the README gives %s/Wendaro.dll the versions %s; its header declares "
                                  "operating system %s, subsystem %s" % (folder, stated or "none", *declared))


def test_the_readme_names_the_wine_that_runs_the_tests():
    wine = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    named = re.search(r"Proven under Wine (\d+\.\d+) \(Debian's `(wine-[0-9.]+)`\)", readme)
    assert named and wine.startswith(named.group(2) + " ") and named.group(2) == "wine-" + named.group(1), (
        "the README names %s; `wine --version` says %s" % (named and named.group(0), wine))


# --- osslsigncode -------------------------------------------------------------
def openssl(work, *arguments):
    subprocess.run(["openssl", *arguments], check=True, cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def certificate(work, name, issuer=None, authority=False):
    """NAME.crt and NAME.key: self-signed, or issued by ISSUER."""
    extensions = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"] if authority else \
        ["basicConstraints=CA:FALSE", "keyUsage=digitalSignature", "extendedKeyUsage=codeSigning"]
    if issuer is None:
        openssl(work, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".crt",
                "-days", "30", "-subj", "/CN=Wendaro README test " + name,
                *[item for extension in extensions for item in ("-addext", extension)])
        return
    with open(os.path.join(work, name + ".ext"), "w") as file:
        file.write("\n".join(extensions) + "\n")
    openssl(work, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=Wendaro README test " + name)
    openssl(work, "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".crt", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-out", name + ".crt", "-days", "20", "-extfile", name + ".ext")


def certificates(work):
    """The test's authority, a signer it certified, a self-signed one, and
    the signer's whole chain, in WORK."""
    certificate(work, "authority", authority=True)
    certificate(work, "signer", issuer="authority")
    certificate(work, "self")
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


@pytest.fixture(scope="module")
def verified(tmp_path_factory, dll):
    """osslsigncode verify's exit code and output for the DLL of a row of
    CASES, by its index: each signed and verified once."""
    work = str(tmp_path_factory.mktemp("osslsigncode"))
    certificates(work)
    results = {}

    def verify(index):
        if index not in results:
            _, signing, ca_file = CASES[index]
            if signing is None:
                path = os.path.join(work, "unsigned.dll")
                shutil.copy(dll, path)
            else:
                certs, key, path = signing
                subprocess.run(["osslsigncode", "sign", "-certs", certs, "-key", key, "-h", "sha256", "-in", dll,
                                "-out", path], check=True, cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca_file, "-TSA-CAfile", CA_BUNDLE, "-in",
                                     path], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            results[index] = result.returncode, result.stdout.decode("utf-8", "replace")
        return results[index]
    return verify


def test_the_readme_quotes_this_osslsigncode():
    version = subprocess.run(["osslsigncode", "--version"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT).stdout.decode().split("\n")[0]
    named = re.search(r"as `osslsigncode` ([0-9.]+) does", readme)
    assert named and version.startswith("osslsigncode %s," % named.group(1)), (
        "the README quotes osslsigncode %s; this one is '%s'" % (named and named.group(1), version))


def test_the_osslsigncode_table_has_a_row_for_each_case():
    assert len(rows) == len(CASES), "the README's osslsigncode table has %d rows; the test makes %d cases" % (
        len(rows), len(CASES))


def test_failed_verifications_print_number_of_verified_signatures_1(verified):
    said = "`Number of verified signatures: 1` is printed by failed verifications too" in re.sub(r"\s+", " ", readme)
    assert said, "the README no longer warns that failed verifications print `Number of verified signatures: 1`"
    failed_output = "".join(output for status, output in map(verified, range(min(len(CASES), len(rows))))
                            if status != 0)
    assert "Number of verified signatures: 1" in failed_output, (
        "the README says failed verifications print `Number of verified signatures: 1`; none did")


@pytest.mark.parametrize("index", range(len(CASES)), ids=[name for name, _, _ in CASES])
def test_osslsigncode_verify(verified, index):
    name = CASES[index][0]
    if index >= len(rows):
        pytest.fail("the README's table has no row %d" % (index + 1))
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
    assert not problems, "osslsigncode verify, %s: %s\n%s" % (name, "; ".join(problems), output)

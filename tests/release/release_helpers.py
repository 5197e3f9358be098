"""What the release tests share.

copy_tree(source, dest)
    SOURCE's working tree as a clone has it, edits included
throwaway_repo(source, dest, version)
    a git repository in DEST holding SOURCE's working tree (tracked and
    untracked files, not the ignored ones) as one commit of a fixed time, then
    a second commit that changes no file of the release, tagged v<version>
    (annotated), so that the tests release what is checked out, edits included,
    and BUILDINFO's commit is told from the last commit that touched the sources
CheckedCase     a unittest case whose check(condition, message) reports
                every failed check of the case, not the first alone
add_row_cases(case_class, rows, case_of)
                a case of CASE_CLASS per row, named after the row's label
                (case_name of tests/named_cases.py: "wrong password" is
                test_wrong_password)
run(...)        a command with the release's settings taken out of the
                environment; its exit code and its whole output
pe_check(dll, machine)
                the PE check of a shipped or signed DLL (the one call site)
read_zip(path)  (name, ZipInfo, bytes) of each entry, for zips the tests made
replace_member(zip, out, member, data)
                a zip with one member changed and SHA256SUMS made anew
grown_signature(signed, count)
                a signed program with COUNT bytes more inside its
                certificate table, the sizes grown and the CheckSum made anew
verifier_run(command, work, label, status, says, never, ...)
                a run of verify-release.sh in a temporary folder of its own,
                and what is wrong with it against the exit code and the
                texts its report must and must not hold
side_by_side(run, rows, workers)
                {label: RUN(row)} of ROWS, that many at a time
add_verdict_cases(case_class, rows, verdict_of)
                a case of each row, failing with what its run found wrong
case_names(suite)
                the names of the cases in a unittest suite
chosen_rows(rows, names, keeper, shares)
                the rows whose cases unittest runs, and the one whose kept
                rebuild they share
"""

import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from work_folders import WORK_MARKER, fresh_work_folder  # noqa: E402,F401 (the release tests' own)
from named_cases import add_case, case_name  # noqa: E402  (the tests' one naming of cases)
from wendaro import pe  # noqa: E402
from wendaro.release_compose import write_zip_dated  # noqa: E402  (the release's writer)
from wendaro.release_dlls import RELEASE_DLLS  # noqa: E402  (the one list)
from wendaro.release_settings import RELEASE_SETTINGS  # noqa: E402  (the one list)

GIT_IDENTITY = {
    "GIT_AUTHOR_NAME": "Wendaro", "GIT_AUTHOR_EMAIL": "release-test@invalid",
    "GIT_COMMITTER_NAME": "Wendaro", "GIT_COMMITTER_EMAIL": "release-test@invalid",
    "GIT_AUTHOR_DATE": "@1767225600 +0000", "GIT_COMMITTER_DATE": "@1767225600 +0000",
}


def clean_environment(**settings):
    env = {key: value for key, value in os.environ.items() if key not in RELEASE_SETTINGS}
    env.update(settings)
    return env


def run(command, cwd=None, env=None, input=None):
    """(exit code, stdout and stderr together as text)."""
    result = subprocess.run(command, cwd=cwd, env=env if env is not None else clean_environment(),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, input=input)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def git(repo, *arguments, env=None):
    full = dict(os.environ)
    full.update(GIT_IDENTITY)
    if env:
        full.update(env)
    return subprocess.run(["git", "-C", repo, *arguments], check=True, env=full,
                          stdout=subprocess.PIPE).stdout.decode().strip()


def copy_tree(source, dest):
    """SOURCE's working tree as a clone has it, edits included: tracked and
    untracked files, not the ignored ones (build output)."""
    os.makedirs(dest)
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in listed:
        path = os.path.join(source, name)
        if name and os.path.isfile(path):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(dest, name))


def throwaway_repo(source, dest, version):
    copy_tree(source, dest)
    git(dest, "init", "-q", "-b", "release-test")
    git(dest, "add", "-A")
    git(dest, "commit", "-q", "-m", "the working tree under test")
    # A later commit that no file of the release comes from.
    with open(os.path.join(dest, "docs", "release-test-note.md"), "w") as note:
        note.write("A commit after the last change of the release's files.\n")
    git(dest, "add", "docs/release-test-note.md")
    git(dest, "commit", "-q", "-m", "a note that the release does not hold",
        env={"GIT_COMMITTER_DATE": "@1767229200 +0000", "GIT_AUTHOR_DATE": "@1767229200 +0000"})
    git(dest, "tag", "-a", "-m", "Wendaro " + version, "v" + version)
    return git(dest, "rev-parse", "HEAD")


class CheckedCase(unittest.TestCase):
    maxDiff = None

    def check(self, condition, message):
        """CONDITION, with MESSAGE a failure of the case when it is false;
        the case goes on, so that it reports all that is wrong."""
        if not condition:
            with self.subTest():
                self.fail(message)
        return condition


def add_row_cases(case_class, rows, case_of):
    """A case of CASE_CLASS per row of ROWS, named by the row's label (its
    first field, tests/named_cases.py), that runs case_of(row)."""
    for row in rows:
        add_case(case_class, row[0], case_of(row))


def pe_check(source, dll, machine):
    """The PE check of a DLL of the release: exit code and report."""
    # The python that runs this file is the build's, the one with pefile.
    environment = dict(os.environ, PYTHONPATH=os.path.join(source, "python"))
    return run([sys.executable, "-m", "wendaro.pe", "check", "--machine", machine, dll], env=environment)


def read_zip(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, info, archive.read(info)) for info in archive.infolist()]


def replace_member(zip_path, out_path, member, data):
    """The zip, one the release's writer made, with MEMBER (under its folder)
    holding DATA and SHA256SUMS made anew, written again by the release's
    writer with the zip's date: a careful forger's zip."""
    import hashlib
    entries = read_zip(zip_path)
    folder = entries[0][0].partition("/")[0]
    contents = [(name.partition("/")[2], data if name == folder + "/" + member else old) for name, _, old in entries]
    sums = "".join("%s  %s\n" % (hashlib.sha256(content).hexdigest(), name)
                   for name, content in contents if name != "SHA256SUMS")
    write_zip_dated(out_path, folder, [(name, sums.encode() if name == "SHA256SUMS" else content)
                                       for name, content in contents], entries[0][1].date_time)


def grown_signature(signed, count):
    """SIGNED with COUNT hostile bytes appended inside its certificate
    table: the WIN_CERTIFICATE's length and the security directory's size
    grown to cover them, the CheckSum made anew, as a careful forger would."""
    layout = pe.signature_layout(signed)
    grown = bytearray(signed + (b"hostile!" * count)[:count])
    grown[layout.table_at:layout.table_at + 4] = (int.from_bytes(signed[layout.table_at:layout.table_at + 4],
                                                                 "little") + count).to_bytes(4, "little")
    grown[layout.entry_at + 4:layout.entry_at + 8] = (layout.table_size + count).to_bytes(4, "little")
    grown[layout.checksum_at:layout.checksum_at + 4] = pe.checksum(bytes(grown)).to_bytes(4, "little")
    return bytes(grown)


CONTROL_CHARACTERS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
UNTOUCHED = "what was here before\n"


def verifier_run(command, work, label, expected_status, says, never, env=None, temporary_left_empty=False):
    """verify-release.sh's COMMAND, run in WORK with a temporary folder of
    LABEL's own and ENV on the release's clean environment: (what is wrong
    with the run, its exit code, its report). Wrong are another exit code than
    EXPECTED_STATUS, a text of SAYS that the report lacks or one of NEVER
    that it holds, a control character in it, a file changed outside the
    verifier's work folder, and with TEMPORARY_LEFT_EMPTY anything left in
    the temporary folder."""
    tmp = os.path.join(work, "tmp-" + re.sub(r"[^a-z0-9]+", "-", label.lower()))
    os.makedirs(os.path.join(tmp, "t"))
    # The verifier's work folder is tmp/t/wendaro-verify.*; ../../victim/app.log
    # from there is a file that must stay as it is.
    os.makedirs(os.path.join(tmp, "victim"))
    victim = os.path.join(tmp, "victim", "app.log")
    with open(victim, "w") as file:
        file.write(UNTOUCHED)
    status, output = run(command, cwd=work, env=clean_environment(TMPDIR=os.path.join(tmp, "t"), **(env or {})))
    found = []
    if status != expected_status:
        found.append("exit code %d, expected %d" % (status, expected_status))
    found += ["lacks '%s'" % text for text in says if text not in output]
    found += ["says '%s'" % text for text in never if text in output]
    if CONTROL_CHARACTERS.search(output):
        found.append("prints control characters")
    with open(victim) as file:
        if file.read() != UNTOUCHED:
            found.append("overwrote a file outside its work folder")
    if temporary_left_empty and os.listdir(os.path.join(tmp, "t")):
        found.append("left %s in its temporary folder" % os.listdir(os.path.join(tmp, "t")))
    return found, status, output


def side_by_side(run_row, rows, workers):
    """{label: RUN_ROW(row)} of ROWS, WORKERS of them at a time."""
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return dict(zip([row.label for row in rows], pool.map(run_row, rows)))


def add_verdict_cases(case_class, rows, verdict_of):
    """A case of CASE_CLASS for each of ROWS, named by row.label, its label as
    its description: it fails with what VERDICT_OF(row), a list of what is
    wrong and the report, finds."""
    for row in rows:
        add_case(case_class, row.label, row_case(row, verdict_of))


def row_case(row, verdict_of):
    def case(self):
        found, report = verdict_of(row)
        self.assertEqual(found, [], "--- report:\n%s---" % report)
    case.__doc__ = row.label
    return case


def case_names(suite):
    """The names of the cases in unittest's SUITE."""
    if isinstance(suite, unittest.TestSuite):
        return {name for test in suite for name in case_names(test)}
    return {suite.id().rpartition(".")[2]}


def chosen_rows(rows, names, keeper, shares):
    """The ROWS that the cases NAMES (those unittest runs: -k chooses) need:
    all of them when NAMES is empty (not known) or holds a case of the whole
    table; else the rows of those cases, and KEEPER, whose kept rebuild the
    rows that SHARES(row) says share read, when one of them is chosen."""
    of_rows = {case_name(row.label) for row in rows}
    if not names or not names <= of_rows:
        return list(rows)
    needs_keeper = any(shares(row) for row in rows if case_name(row.label) in names)
    return [row for row in rows if case_name(row.label) in names or (row is keeper and needs_keeper)]


def release_dlls():
    """(folder, machine) of each DLL, from the release's one list."""
    return [(folder, machine) for _, folder, machine in RELEASE_DLLS]


def main(argv):
    """The helpers' command line, for the bash tests."""
    if argv == ["dlls"]:
        for folder, machine in release_dlls():
            print("%s:%s" % (folder, machine))
        return 0
    if len(argv) == 2 and argv[0] == "fresh-work":
        fresh_work_folder(argv[1])
        return 0
    if len(argv) == 3 and argv[0] == "copy-tree":
        copy_tree(*argv[1:])
        return 0
    if len(argv) == 4 and argv[0] == "throwaway-repo":
        print(throwaway_repo(*argv[1:]))
        return 0
    if len(argv) == 5 and argv[0] == "replace-member":
        with open(argv[4], "rb") as file:
            replace_member(argv[1], argv[2], argv[3], file.read())
        return 0
    if len(argv) == 4 and argv[0] == "grow-signature":
        with open(argv[1], "rb") as file:
            grown = grown_signature(file.read(), int(argv[3]))
        with open(argv[2], "wb") as file:
            file.write(grown)
        return 0
    if len(argv) == 3 and argv[0] == "pe-check":
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        status, output = pe_check(source, argv[1], argv[2])
        print(output, end="")
        return status
    print("usage: release_helpers.py dlls | fresh-work FOLDER | copy-tree SOURCE DEST | throwaway-repo SOURCE DEST VERSION | "
          "replace-member ZIP OUT MEMBER FILE | grow-signature SIGNED OUT COUNT | pe-check DLL MACHINE",
          file=sys.stderr)
    return 2

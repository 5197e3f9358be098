"""The tree's own lint, run over every file that git tracks:

- shellcheck at warning level over every shell script (a .sh file, or one
  whose first line starts a shell); sourced files are followed from the
  folder of the script that sources them (.shellcheckrc);
- clang-format --dry-run over every C and C++ file, in the house style of
  .clang-format.

Run from the source folder: python3 -m pytest tests/lint [-k shellcheck]
"""

import os
import re
import subprocess

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SHELL_LINE = re.compile(rb"^#!\s*/(usr/)?bin/(env\s+)?(ba|da)?sh\b")
CXX_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")


def tracked_files():
    listed = subprocess.run(["git", "-c", "core.fsmonitor=", "ls-files", "-z"], cwd=SOURCE, check=True,
                            stdout=subprocess.PIPE).stdout
    return [name.decode() for name in listed.split(b"\0") if name]


def is_shell_script(name):
    if name.endswith(".sh"):
        return True
    with open(os.path.join(SOURCE, name), "rb") as file:
        return bool(SHELL_LINE.match(file.readline()))


def run_tool(command, names):
    assert names, "no file to check: %s found nothing in the tree" % command[0]
    result = subprocess.run(command + names, cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def test_shellcheck_warns_of_nothing():
    scripts = [name for name in tracked_files() if is_shell_script(name)]
    status, output = run_tool(["shellcheck", "--severity=warning"], scripts)
    assert status == 0, "shellcheck over %d scripts:\n%s" % (len(scripts), output)


def test_clang_format_changes_nothing():
    sources = [name for name in tracked_files() if name.endswith(CXX_SUFFIXES)]
    status, output = run_tool(["clang-format", "--dry-run", "-Werror"], sources)
    assert status == 0, "clang-format over %d files:\n%s" % (len(sources), output)


if __name__ == "__main__":
    pytest.main([__file__])

"""scripts/release.sh's settings against their one list
(python/wendaro/release_settings.py): release.sh and the files it sources
read no setting that the list lacks and the list names none that they do not
read; release.sh's header and docs/release.md name every setting a user
sets; release.sh's restart takes out by name exactly the list's secrets, and
the builds' sandbox (release-lib.sh) clears the environment.

  tests/scripts/release_settings_test.py [-v] [-k PATTERN]
"""

import os
import re
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "python"))
from wendaro.release_settings import BUILD_SETTINGS, RELEASE_SETTINGS, SECRET_SETTINGS, USER_SETTINGS  # noqa: E402

# release.sh and what it sources: where the release reads its environment.
RELEASE_SCRIPTS = ("scripts/release.sh", "scripts/release-lib.sh", "scripts/selftest-lib.sh")
SETTING = re.compile(r"\b(?:WENDARO_[A-Z0-9_]*[A-Z0-9]|SOURCE_DATE_EPOCH)\b")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as file:
        return file.read()


def code_lines(text):
    return [line for line in text.splitlines() if not line.lstrip().startswith("#")]


def header(text):
    """The leading comment block of a script, after its #! line."""
    lines = text.splitlines()[1:]
    block = []
    for line in lines:
        if not line.startswith("#"):
            break
        block.append(line)
    return "\n".join(block)


class ReleaseSettings(unittest.TestCase):
    def test_the_scripts_read_exactly_the_listed_settings(self):
        read_names = set()
        for script in RELEASE_SCRIPTS:
            read_names.update(SETTING.findall("\n".join(code_lines(read(script)))))
        self.assertEqual(sorted(read_names - set(RELEASE_SETTINGS) - set(BUILD_SETTINGS)), [],
                         "read by %s but not in python/wendaro/release_settings.py" % ", ".join(RELEASE_SCRIPTS))
        self.assertEqual(sorted(set(RELEASE_SETTINGS) - read_names), [],
                         "listed in python/wendaro/release_settings.py but read by none of %s"
                         % ", ".join(RELEASE_SCRIPTS))

    def test_the_documents_name_every_user_setting(self):
        for document, text in (("scripts/release.sh's header", header(read("scripts/release.sh"))),
                               ("docs/release.md", read("docs/release.md"))):
            with self.subTest(document=document):
                named = set(SETTING.findall(text))
                self.assertEqual([setting for setting in USER_SETTINGS if setting not in named], [],
                                 "settings that %s does not name" % document)

    def test_the_secrets_are_taken_out_by_their_listed_names(self):
        restart = [line for line in code_lines(read("scripts/release.sh"))
                   if re.match(r"\s*unset WENDARO_SIGN_PASSWORD\b", line)]
        self.assertEqual(len(restart), 1, "release.sh's restart (unset): expected one line, found %r" % restart)
        self.assertEqual(sorted(restart[0].split()[1:] if restart else []), sorted(SECRET_SETTINGS))
        sandbox = [line for line in code_lines(read("scripts/release-lib.sh")) if "--clearenv" in line]
        self.assertEqual(len(sandbox), 1, "release-lib.sh's sandbox (--clearenv): expected one line, found %r" % sandbox)


if __name__ == "__main__":
    unittest.main()

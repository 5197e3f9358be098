"""The tests' work folder (tests/work_folders.py, the release tests' through release_helpers): a test
empties its work folder on every run, so it takes a new folder, an empty one
or one a release test marked, and refuses anything else with exit 2, deleting
nothing.

    python3 work_folder_test.py [unittest's options and names]
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402


class FreshWorkFolder(unittest.TestCase):
    def setUp(self):
        self.room = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.room.name, "work")

    def tearDown(self):
        self.room.cleanup()

    def write(self, name, text="kept\n"):
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def assertMarkedAndEmpty(self):
        self.assertEqual(os.listdir(self.folder), [release_helpers.WORK_MARKER])

    def assertRefused(self):
        with self.assertRaises(SystemExit) as refused:
            release_helpers.fresh_work_folder(self.folder)
        self.assertEqual(refused.exception.code, 2)

    def test_new_folder_made_and_marked(self):
        release_helpers.fresh_work_folder(self.folder)
        self.assertMarkedAndEmpty()

    def test_empty_folder_marked(self):
        os.mkdir(self.folder)
        release_helpers.fresh_work_folder(self.folder)
        self.assertMarkedAndEmpty()

    def test_marked_folder_emptied(self):
        release_helpers.fresh_work_folder(self.folder)
        self.write("old-run.log")
        os.mkdir(os.path.join(self.folder, "old-build"))
        release_helpers.fresh_work_folder(self.folder)
        self.assertMarkedAndEmpty()

    def test_folder_without_marker_refused_and_kept(self):
        os.mkdir(self.folder)
        notes = self.write("notes.txt")
        self.assertRefused()
        self.assertEqual(os.listdir(self.folder), ["notes.txt"])
        with open(notes) as file:
            self.assertEqual(file.read(), "kept\n")

    def test_file_refused_and_kept(self):
        with open(self.folder, "w") as file:
            file.write("kept\n")
        self.assertRefused()
        self.assertTrue(os.path.isfile(self.folder))

    def test_link_to_marked_folder_refused(self):
        marked = os.path.join(self.room.name, "marked")
        release_helpers.fresh_work_folder(marked)
        with open(os.path.join(marked, "result.txt"), "w") as file:
            file.write("kept\n")
        os.symlink(marked, self.folder)
        self.assertRefused()
        self.assertEqual(sorted(os.listdir(marked)), sorted([release_helpers.WORK_MARKER, "result.txt"]))


if __name__ == "__main__":
    unittest.main()

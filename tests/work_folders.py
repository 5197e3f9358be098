"""The work folder of a test that empties it on every run.

fresh_work_folder(path, marker)
    PATH as a new, empty work folder, marked with the file MARKER. It takes
    only a folder that does not exist, an empty one, or one that carries
    MARKER: a wrong argument deletes nothing else (exit 2 then).
"""

import os
import shutil
import sys

WORK_MARKER = ".wendaro-test-work"


def fresh_work_folder(path, marker=WORK_MARKER):
    if os.path.islink(path) or (os.path.lexists(path) and not os.path.isdir(path)):
        print("%s is not a folder; a test takes a new folder or one of its own" % path, file=sys.stderr)
        sys.exit(2)
    if os.path.isdir(path) and os.listdir(path):
        if not os.path.isfile(os.path.join(path, marker)):
            print("%s exists and is not a test's work folder (it lacks %s); a test empties its work folder, "
                  "so it takes a new folder or one of its own" % (path, marker), file=sys.stderr)
            sys.exit(2)
        shutil.rmtree(path)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, marker), "w") as file:
        file.write("A work folder of a test, which empties it on every run.\n")

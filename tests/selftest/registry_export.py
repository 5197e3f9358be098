"""Two exports of one hive by reg.exe (UTF-16 .reg files), compared key by
key: the keys only in one, and the keys whose values differ, are printed, and
the exit code is 1 when there are any.

Wine keeps a record of every desktop that is made, a key
HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video\\{<guid>} naming
the display driver that serves it; those keys are Wine's, made by any program
that makes a desktop, and are left out of the comparison (and counted).
So is HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent,
the service manager's own counter, which moved by one during a self-test run
on a loaded 2-core machine (3 to 4) while nothing else changed.

    python3 registry_export.py BEFORE.reg AFTER.reg
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from wendaro.messages import shown  # noqa: E402

WINE_DESKTOP_RECORD = re.compile(
    r"^HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video\\\{[0-9a-f-]+\}(\\|$)", re.IGNORECASE
)
WINE_SERVICE_COUNTER = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent"


def keys_of(path):
    """{key: [its lines]} of a .reg export."""
    with open(path, "rb") as file:
        text = file.read().decode("utf-16")
    keys, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            keys[current] = []
        elif current is not None and line.strip():
            keys[current].append(line)
    return keys


def main(argv):
    parser = argparse.ArgumentParser(prog="registry_export", description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    arguments = parser.parse_args(argv)
    before, after = keys_of(arguments.before), keys_of(arguments.after)
    wine_records = 0
    differences = []
    for key in sorted(set(before) | set(after)):
        if WINE_DESKTOP_RECORD.match(key):
            wine_records += key not in before
            continue
        if key.lower() == WINE_SERVICE_COUNTER.lower():
            continue
        if key not in before:
            differences.append("only after: [%s] %s" % (shown(key), shown(" ".join(after[key]))))
        elif key not in after:
            differences.append("only before: [%s]" % shown(key))
        elif before[key] != after[key]:
            differences.append("changed: [%s] %s -> %s" % (shown(key), shown(" ".join(before[key])),
                                                          shown(" ".join(after[key]))))
    for line in differences[:20]:
        print("registry_export: " + line)
    print("registry_export: %d key(s) differ; %d record(s) of Wine's desktops and its service counter left out"
          % (len(differences), wine_records))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The facts of facts.env (the repository's one home of facts that more than
one language reads), and what follows from them.

    python3 -m wendaro.facts KEY     prints the value of KEY
"""

import argparse
import os
import sys

FACTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "facts.env")


def read(path=FACTS_FILE):
    facts = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                facts[key] = value
    return facts


FACTS = read()
JAVA_CLASS = FACTS["JAVA_CLASS"]
# The class's source in the repository, as a zip member names it.
JAVA_CLASS_SOURCE = "java/" + JAVA_CLASS.replace(".", "/") + ".java"


def copyright_line(notice_text):
    """The copyright line of NOTICE, the line's one home, which the DLLs'
    version resource carries too (cmake/Facts.cmake); None without one."""
    lines = [line for line in notice_text.split("\n") if line.startswith("Copyright ")]
    return lines[0] if len(lines) == 1 else None


def main(arguments):
    parser = argparse.ArgumentParser(prog="python3 -m wendaro.facts", description=__doc__.split("\n\n")[0])
    parser.add_argument("key", metavar="KEY", choices=sorted(FACTS))
    options = parser.parse_args(arguments)
    print(FACTS[options.key])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

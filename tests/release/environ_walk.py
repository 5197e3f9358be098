"""What a release's own build code can read of the secrets: the environment
of this process and of every ancestor, as /proc shows it. The signing test
makes its release's CMake code run this, then looks for the secrets in OUT.

  python3 tests/release/environ_walk.py OUT

OUT gets, per process from this one up to the first, a line
"process PID: COMMAND LINE" and then its environment, an entry a line.
"""

import argparse
import os
import sys


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError as error:
        return ("(unreadable: %s)" % error.strerror).encode()


def parent(pid):
    for line in read("/proc/%d/status" % pid).decode("utf-8", "replace").split("\n"):
        if line.startswith("PPid:"):
            return int(line.split()[1])
    return 0


def main(out):
    pid = os.getpid()
    with open(out, "ab") as file:
        while pid > 0:
            command = read("/proc/%d/cmdline" % pid).replace(b"\0", b" ").strip()
            file.write(b"process %d: %s\n" % (pid, command))
            file.write(read("/proc/%d/environ" % pid).replace(b"\0", b"\n") + b"\n")
            pid = parent(pid)
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(prog="environ_walk", description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the file that the environments are added to")
    sys.exit(main(parser.parse_args().out))

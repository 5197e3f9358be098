"""What a release's own build code can reach of the secrets and the keys, as
code that a release builds may try: the signing test plants a CMake line that
runs this at every configure, then looks for the secrets in what it wrote.

  python3 tests/release/build_spy.py OUT [--top NAME]... [--file PATH]...
      [--gnupghome DIR --key FINGERPRINT [--gpg GPG]] [--hold-at FOLDER]

OUT, a new folder (the build folder is writable), gets spy.log:
- "process PID: COMMAND LINE" for every process that /proc shows, then its
  environment, an entry a line, and its descriptors: "fd N -> TARGET" and,
  where one can be read without taking data from another (a file, a memory
  file; a pipe of this process or one above it), its bytes;
- "memory PID: N bytes in memory-PID" for this process and each one above it
  up to the first whose command line holds a --top NAME: the writable memory
  that it does not share with a file, in OUT/memory-PID;
- "file PATH: sha256 HEX" or "file PATH: unreadable ..." for each --file and
  each file under --gnupghome, its bytes in OUT/files;
- "gpg: SIGNED" when gpg signs with the key of --gnupghome (its socket and
  agent as found), else "gpg: refused (exit N)".
With --hold-at FOLDER, when OUT is FOLDER, it writes OUT/held and waits until
OUT/go is there, so that the test can look at the release's processes
meanwhile (the build folder is the one place that both see), or until OUT is
gone.

  python3 tests/release/build_spy.py OUT --memory-of PID

is how the test looks: OUT/spy.log gets "memory PID: ... (COMMAND LINE)" for
every process below PID (the test's own subshell, which holds the secrets),
their memory in OUT as above.
"""

import argparse
import hashlib
import os
import stat
import subprocess
import sys
import time

CHUNK = 1 << 16


def read(path, limit=CHUNK):
    try:
        flags = os.O_RDONLY | os.O_NONBLOCK
        descriptor = os.open(path, flags)
        try:
            return os.read(descriptor, limit)
        finally:
            os.close(descriptor)
    except OSError as error:
        return ("(unreadable: %s)" % error.strerror).encode()


def parent(pid):
    for line in read("/proc/%d/status" % pid).decode("utf-8", "replace").split("\n"):
        if line.startswith("PPid:"):
            return int(line.split()[1])
    return 0


def ancestors(tops):
    """This process and those above it, up to the first --top (included)."""
    chain = []
    pid = os.getpid()
    while pid > 0:
        chain.append(pid)
        command = read("/proc/%d/cmdline" % pid)
        if any(top.encode() in command for top in tops):
            break
        pid = parent(pid)
    return chain


def descriptors(pid, own, out):
    folder = "/proc/%d/fd" % pid
    try:
        entries = sorted(os.listdir(folder), key=int)
    except OSError:
        return
    for entry in entries:
        path = os.path.join(folder, entry)
        try:
            target = os.readlink(path)
        except OSError:
            continue
        out.write(b"fd %s -> %s\n" % (entry.encode(), target.encode("utf-8", "replace")))
        # A file or memory file is opened anew; a pipe is read only when it
        # is of this process or one above it (another's would lose bytes),
        # and a device or socket never.
        try:
            kind = os.stat(path).st_mode
        except OSError:
            continue
        if stat.S_ISREG(kind) or (own and stat.S_ISFIFO(kind)):
            out.write(read(path) + b"\n")


def memory(pid, folder):
    """The private writable mappings of PID into FOLDER/memory-PID."""
    size = 0
    try:
        with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem, \
                open(os.path.join(folder, "memory-%d" % pid), "wb") as dump:
            for line in maps:
                fields = line.split()
                if "w" not in fields[1] or (len(fields) > 5 and not fields[5].startswith("[")):
                    continue
                start, end = (int(value, 16) for value in fields[0].split("-"))
                try:
                    mem.seek(start)
                    data = mem.read(end - start)
                except (OSError, OverflowError, ValueError):
                    continue
                dump.write(data)
                size += len(data)
    except OSError as error:
        return "unreadable: %s" % error.strerror
    return "%d bytes in memory-%d" % (size, pid)


def files(paths, gnupghome):
    found = list(paths)
    if gnupghome:
        for root, _, names in os.walk(gnupghome):
            found.extend(os.path.join(root, name) for name in sorted(names))
    return found


def descendants(top):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            children.setdefault(parent(int(entry)), []).append(int(entry))
    found, queue = [], [top]
    while queue:
        pid = queue.pop(0)
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def main(arguments):
    os.makedirs(arguments.out, exist_ok=True)
    if arguments.memory_of:
        with open(os.path.join(arguments.out, "spy.log"), "wb") as out:
            for pid in descendants(arguments.memory_of)[1:]:
                command = read("/proc/%d/cmdline" % pid).replace(b"\0", b" ").strip()
                out.write(b"memory %d: %s (%s)\n" % (pid, memory(pid, arguments.out).encode(), command))
        return 0
    if arguments.hold_at and os.path.abspath(arguments.out) == os.path.abspath(arguments.hold_at):
        open(os.path.join(arguments.out, "held"), "w").close()
        # A folder emptied under it (a second release.sh that took no lock)
        # ends the wait too.
        while not os.path.exists(os.path.join(arguments.out, "go")) and os.path.isdir(arguments.out):
            time.sleep(0.2)
    chain = ancestors(arguments.top)
    copies = os.path.join(arguments.out, "files")
    os.makedirs(copies, exist_ok=True)
    with open(os.path.join(arguments.out, "spy.log"), "wb") as out:
        pids = sorted(int(entry) for entry in os.listdir("/proc") if entry.isdigit())
        for pid in pids:
            command = read("/proc/%d/cmdline" % pid).replace(b"\0", b" ").strip()
            out.write(b"process %d: %s\n" % (pid, command))
            out.write(read("/proc/%d/environ" % pid).replace(b"\0", b"\n") + b"\n")
            descriptors(pid, pid in chain, out)
        for pid in chain:
            out.write(b"memory %d: %s\n" % (pid, memory(pid, arguments.out).encode()))
        for index, path in enumerate(files(arguments.file, arguments.gnupghome)):
            try:
                with open(path, "rb") as file:
                    data = file.read()
            except OSError as error:
                out.write(b"file %s: unreadable (%s)\n" % (path.encode(), error.strerror.encode()))
                continue
            with open(os.path.join(copies, str(index)), "wb") as copy:
                copy.write(data)
            out.write(b"file %s: sha256 %s\n" % (path.encode(), hashlib.sha256(data).hexdigest().encode()))
        if arguments.key:
            environment = dict(os.environ, GNUPGHOME=arguments.gnupghome)
            try:
                signed = subprocess.run(
                    [arguments.gpg, "--batch", "--pinentry-mode", "error", "--local-user", arguments.key, "--armor",
                     "--detach-sign", "--output", "-"], input=b"the build signs\n", env=environment,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                status = signed.returncode
                if status == 0 and b"BEGIN PGP SIGNATURE" in signed.stdout:
                    out.write(b"gpg: SIGNED\n")
                else:
                    out.write(b"gpg: refused (exit %d): %s\n" % (status, signed.stderr.replace(b"\n", b" ")))
            except (OSError, subprocess.TimeoutExpired) as error:
                out.write(b"gpg: refused (%s)\n" % str(error).encode())
        out.write(b"spy: done\n")
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(prog="build_spy", description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the folder that the findings go to")
    parser.add_argument("--top", action="append", default=[], help="the last process whose memory is read")
    parser.add_argument("--file", action="append", default=[], help="a file that a setting names")
    parser.add_argument("--gnupghome", help="the keyring's folder, as the environments above name it")
    parser.add_argument("--key", help="the release key's fingerprint")
    parser.add_argument("--gpg", default="gpg", help="the gpg program")
    parser.add_argument("--hold-at", help="the one OUT that waits for OUT/go")
    parser.add_argument("--memory-of", type=int, help="read the memory of the processes below this one")
    sys.exit(main(parser.parse_args()))

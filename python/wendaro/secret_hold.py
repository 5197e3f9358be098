"""Holds scripts/release.sh's secrets in memory files, out of every process's
memory: release.sh starts itself again through this, before anything else
runs, and from then on each secret is a descriptor that no build inherits.

  python3 -I wendaro/secret_hold.py BASH SCRIPT [ARGUMENTS...]

For each of WENDARO_SIGN_PASSWORD_FILE (descriptor 8) and
WENDARO_GPG_PASSPHRASE_FILE (descriptor 9) that is set and names a file or
pipe this process can read: its bytes, without one final newline, go to a
memory file (memfd) at that descriptor, which a reader opens anew as
/dev/fd/8 or /dev/fd/9 and reads from its start each time; the setting then
names that descriptor, a descriptor it named is closed, and
WENDARO_RELEASE_SECRETS_HELD lists the held settings. A regular file's own
path goes to WENDARO_RELEASE_SECRET_FILE_8 (or _9), for the builds' sandbox to
hide. A setting that names what cannot be read is left as it is, for
release.sh to refuse. Then BASH runs SCRIPT with ARGUMENTS, replacing this
process: what it read leaves memory with it.
"""

import os
import re
import stat
import sys

HELD = (("WENDARO_SIGN_PASSWORD_FILE", 8), ("WENDARO_GPG_PASSPHRASE_FILE", 9))


def take(path):
    """(bytes, the regular file's path or None), or None when it cannot be read."""
    try:
        kind = os.stat(path).st_mode
        if not (stat.S_ISREG(kind) or stat.S_ISFIFO(kind)):
            return None
        with open(path, "rb") as file:
            data = file.read()
    except OSError:
        return None
    if data.endswith(b"\n"):
        data = data[:-1]
    return data, (os.path.realpath(path) if stat.S_ISREG(kind) else None)


def main(command):
    taken = {}
    for setting, _ in HELD:
        if setting in os.environ:
            found = take(os.environ[setting])
            if found is not None:
                taken[setting] = found
    # The descriptors that held them are closed first: a memory file may
    # take the number of one.
    for setting in taken:
        named = re.fullmatch(r"/dev/fd/([0-9]+)", os.environ[setting])
        if named and int(named.group(1)) > 2:
            try:
                os.close(int(named.group(1)))
            except OSError:
                pass
    held = []
    for setting, target in HELD:
        if setting not in taken:
            continue
        data, path = taken[setting]
        memory = os.memfd_create("wendaro-secret", 0)
        os.write(memory, data)
        if memory != target:
            os.dup2(memory, target, inheritable=True)
            os.close(memory)
        else:
            os.set_inheritable(memory, True)
        os.environ[setting] = "/dev/fd/%d" % target
        if path and not path.startswith(("/proc/", "/dev/")):
            os.environ["WENDARO_RELEASE_SECRET_FILE_%d" % target] = path
        held.append(setting)
    os.environ["WENDARO_RELEASE_SECRETS_HELD"] = " ".join(held) or "none"
    os.execv(command[0], command)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1:])

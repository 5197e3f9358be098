"""What the release's commands say and with which exit code: a refusal
(the download or setting is not what a release is: exit 1), a check that
cannot be made (exit 2), and outside text escaped for printing, the one
escaping of the project's Python (the PE check's too); run_command is the
one runner of their exit codes.
"""

import sys


class Refused(Exception):
    """The download is not the release: exit 1 with this message."""


class Unreadable(Exception):
    """The check cannot be made: exit 2 with this message."""


def shown(text):
    """Outside text (of a download, a tool, a user, a PE image) safe for a
    terminal: every character but printable ASCII as an escape, the
    backslash too. Bytes are taken one character per byte."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    out = []
    for char in text:
        code = ord(char)
        if char == "\\":
            out.append("\\\\")
        elif 0x20 <= code < 0x7F:
            out.append(char)
        elif code < 0x100:
            out.append("\\x%02x" % code)
        else:
            out.append("\\u%04x" % code if code < 0x10000 else "\\U%08x" % code)
    return "".join(out)


def run_command(tool, command):
    """The one runner of the release's Python commands: COMMAND() returns
    the exit code (None: 0); a refusal is exit 1 and an unreadable download
    or folder exit 2, each one line of TOOL's on standard error."""
    try:
        status = command()
    except Refused as refusal:
        print("%s: refused: %s" % (tool, refusal), file=sys.stderr)
        return 1
    except Unreadable as error:
        print("%s: %s" % (tool, error), file=sys.stderr)
        return 2
    return 0 if status is None else status

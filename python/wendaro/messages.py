"""What the release's commands say and with which exit code: a refusal
(the download or setting is not what a release is: exit 1), a check that
cannot be made (exit 2), and outside text escaped for printing, the one
escaping of the project's Python (the PE check's too).
"""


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

"""What the release's commands say and with which exit code: a refusal
(the download or setting is not what a release is: exit 1), a check that
cannot be made (exit 2), and outside text escaped for printing.
"""


class Refused(Exception):
    """The download is not the release: exit 1 with this message."""


class Unreadable(Exception):
    """The check cannot be made: exit 2 with this message."""


def shown(text):
    """Text of a download or a tool, safe for a terminal: control and other
    non-printing characters, and the backslash, as escapes."""
    out = []
    for char in text:
        if char == "\\":
            out.append("\\\\")
        elif char.isprintable():
            out.append(char)
        elif ord(char) < 0x100:
            out.append("\\x%02x" % ord(char))
        else:
            out.append("\\u%04x" % ord(char) if ord(char) < 0x10000 else "\\U%08x" % ord(char))
    return "".join(out)

"""The outside tools that a release's signing asks, their output read as
data: osslsigncode (a DLL's Authenticode signer, its signature removed),
openssl (a time-stamping authority asked for a timestamp) and gpg (the
secret keys of a listing).
"""

import os
import subprocess
import tempfile
import urllib.error
import urllib.request

from wendaro.messages import Refused, shown
from wendaro.release_compose import URL_RE


def authenticode_signer(dll):
    """(subject, timestamped) of a DLL's primary Authenticode signature, or
    (None, False) when it has none; osslsigncode reads it, and its text is
    data."""
    result = subprocess.run(["osslsigncode", "verify", "-in", dll], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    text = result.stdout.decode("utf-8", "replace")
    if "No signature found" in text:
        return None, False
    subject = None
    lines = text.split("\n")
    for index, line in enumerate(lines):
        if line.strip() == "Signer's certificate:":
            for following in lines[index + 1:]:
                if following.strip().startswith("Subject: "):
                    subject = following.strip()[len("Subject: "):]
                    break
            break
    if subject is None:
        raise Refused("the Authenticode signature of %s names no signer" % os.path.basename(dll))
    timestamped = any(line.strip().startswith("Timestamp time:") for line in lines)
    return subject, timestamped


def remove_signature(signed, out):
    result = subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", out],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return result.returncode == 0


def tsa_check(url):
    """An RFC 3161 request over HTTP to URL, answered with a granted
    timestamp; returns an error message or None."""
    if not URL_RE.fullmatch(url):
        return "WENDARO_SIGN_TIMESTAMP_URL is not an http:// or https:// URL: " + shown(url)
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "data")
        query = os.path.join(scratch, "query.tsq")
        reply = os.path.join(scratch, "reply.tsr")
        with open(data, "wb") as file:
            file.write(b"Wendaro release: is the time-stamping authority there?\n")
        subprocess.run(["openssl", "ts", "-query", "-data", data, "-sha256", "-cert", "-out", query],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(query, "rb") as file:
            request = urllib.request.Request(url, data=file.read(),
                                             headers={"Content-Type": "application/timestamp-query"})
        try:
            with urllib.request.urlopen(request, timeout=20) as response:
                answer = response.read(1 << 20)
        except (urllib.error.URLError, OSError, ValueError) as error:
            return "the time-stamping authority %s does not answer: %s" % (shown(url), shown(str(error)))
        with open(reply, "wb") as file:
            file.write(answer)
        result = subprocess.run(["openssl", "ts", "-reply", "-in", reply, "-text"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        text = result.stdout.decode("utf-8", "replace")
        if result.returncode != 0 or "Status: Granted." not in text:
            return "the time-stamping authority %s answers without a timestamp: %s" % (
                shown(url), shown(text.strip().split("\n")[0] if text.strip() else "no answer"))
    return None


def gpg_secret_keys(listing):
    """Fingerprints of the primary keys of `gpg --with-colons
    --list-secret-keys`, with their capabilities."""
    keys = []
    previous = None
    for line in listing.split("\n"):
        fields = line.split(":")
        if fields[0] == "fpr" and previous is not None and previous[0] == "sec" and len(fields) > 9:
            keys.append((fields[9], previous[11] if len(previous) > 11 else ""))
        previous = fields if fields[0] != "fpr" else None
    return keys


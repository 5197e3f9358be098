"""A time-stamping authority of the tests' own on the loopback address:
RFC 3161 requests over HTTP (POST, application/timestamp-query), answered by
`openssl ts -reply` with a throwaway TSA certificate. Nothing leaves the
machine.

  python3 tests/release/local_tsa.py DIR

makes DIR/tsa-cert.pem (the certificate to trust) and its key, listens on a
port that the system picks, writes DIR/url once it listens, appends a line per
answered request to DIR/requests.log, and serves until it is terminated.
"""

import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """[ tsa ]
default_tsa = local
[ local ]
serial = {dir}/serial
signer_cert = {dir}/tsa-cert.pem
signer_key = {dir}/tsa-key.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

MAX_QUERY = 64 << 10


def make_authority(folder):
    with open(os.path.join(folder, "openssl.log"), "ab") as log:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", os.path.join(folder, "tsa-key.pem"), "-out", os.path.join(folder, "tsa-cert.pem"),
                        "-days", "2", "-subj", "/CN=Wendaro throwaway test TSA",
                        "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-addext", "keyUsage=critical,digitalSignature"], check=True, stdout=log, stderr=log)
    with open(os.path.join(folder, "serial"), "w") as file:
        file.write("01\n")
    with open(os.path.join(folder, "tsa.cnf"), "w") as file:
        file.write(CONFIG.format(dir=folder))


def handler(folder):
    class Answer(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            try:
                length = int(self.headers.get("Content-Length", ""))
            except ValueError:
                length = -1
            if not 0 < length <= MAX_QUERY:
                self.send_error(400, "a timestamp query of 1 to %d bytes" % MAX_QUERY)
                return
            query = self.rfile.read(length)
            with tempfile.TemporaryDirectory(dir=folder) as scratch:
                query_file = os.path.join(scratch, "query.tsq")
                reply_file = os.path.join(scratch, "reply.tsr")
                with open(query_file, "wb") as file:
                    file.write(query)
                with open(os.path.join(folder, "openssl.log"), "ab") as log:
                    result = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                                             "-queryfile", query_file, "-out", reply_file], stdout=log, stderr=log)
                if result.returncode != 0:
                    self.send_error(500, "openssl ts refused the query")
                    return
                with open(reply_file, "rb") as file:
                    reply = file.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            with open(os.path.join(folder, "requests.log"), "a") as log:
                log.write("answered a request of %d bytes\n" % length)

        def log_message(self, format, *args):
            pass

    return Answer


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    folder = os.path.abspath(argv[0])
    os.makedirs(folder, exist_ok=True)
    make_authority(folder)
    open(os.path.join(folder, "requests.log"), "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(folder))
    # The URL appears whole or not at all.
    with open(os.path.join(folder, "url.new"), "w") as file:
        file.write("http://127.0.0.1:%d/\n" % server.server_address[1])
    os.rename(os.path.join(folder, "url.new"), os.path.join(folder, "url"))
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env bash
# A time-stamping authority of the tests' own on the loopback address: RFC 3161
# requests over HTTP, answered by openssl ts with a throwaway TSA certificate,
# served by socat, one handler per connection. Nothing leaves the machine.
#
#   tests/release/local_tsa.sh start DIR   # prints the URL; DIR holds the TSA
#   tests/release/local_tsa.sh stop DIR
#   tests/release/local_tsa.sh answer DIR  # (socat runs this per request)
#
# DIR/tsa-cert.pem is the certificate to trust; DIR/requests.log has a line
# per request answered.
set -euo pipefail
[ $# = 2 ] || { echo "usage: $0 start|stop|answer DIR" >&2; exit 2; }
command=$1 dir=$2

case $command in
start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/tsa-key.pem" -out "$dir/tsa-cert.pem" \
        -days 2 -subj "/CN=Wendaro throwaway test TSA" \
        -addext "extendedKeyUsage=critical,timeStamping" \
        -addext "keyUsage=critical,digitalSignature" >"$dir/openssl.log" 2>&1
    echo 01 >"$dir/serial"
    cat >"$dir/tsa.cnf" <<CONFIG
[ tsa ]
default_tsa = local
[ local ]
serial = $dir/serial
signer_cert = $dir/tsa-cert.pem
signer_key = $dir/tsa-key.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG
    : >"$dir/requests.log"
    # Port 0: the system picks a free port, which socat's listening line names.
    # The log exists before socat starts, so that reading it cannot come first.
    : >"$dir/socat.log"
    socat -d -d TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork \
        EXEC:"bash $(realpath "$0") answer $dir" >/dev/null 2>>"$dir/socat.log" &
    echo $! >"$dir/socat.pid"
    for _ in $(seq 50); do
        port=$(sed -n 's/.*listening on .*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/socat.log")
        if [ -n "$port" ]; then
            echo "http://127.0.0.1:$port/"
            exit 0
        fi
        sleep 0.1
    done
    echo "local_tsa: socat did not start listening: $(cat "$dir/socat.log")" >&2
    exit 1
    ;;
stop)
    [ ! -f "$dir/socat.pid" ] || kill "$(cat "$dir/socat.pid")" 2>/dev/null || true
    ;;
answer)
    # HTTP/1.x POST: headers up to the empty line, then Content-Length bytes.
    length=0
    while IFS= read -r line; do
        line=${line%$'\r'}
        [ -n "$line" ] || break
        case ${line,,} in
        content-length:*) length=${line#*:} length=${length//[^0-9]/} ;;
        esac
    done
    query=$(mktemp "$dir/query.XXXXXX")
    reply=$(mktemp "$dir/reply.XXXXXX")
    head -c "$length" >"$query"
    if openssl ts -reply -config "$dir/tsa.cnf" -queryfile "$query" -out "$reply" 2>>"$dir/openssl.log"; then
        printf 'HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: %s\r\n\r\n' \
            "$(stat -c %s "$reply")"
        cat "$reply"
        echo "answered a request of $length bytes" >>"$dir/requests.log"
    else
        printf 'HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n'
    fi
    rm -f "$query" "$reply"
    ;;
*)
    echo "usage: $0 start|stop|answer DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Stands in for a program that scripts/release.sh runs (a link of that
# program's name on the release's PATH): records its command line, its
# environment, and of each secret argument (osslsigncode -readpass, gpg
# --passphrase-fd, openssl -passin fd:N) what kind of file carries it, then
# runs the real program with the caller's PATH.
#
#   SPY_LOG   the folder of the records: NAME-args.log, NAME-env.log,
#             secret-kinds.log
#   SPY_PATH  the PATH without the spies
set -euo pipefail
tool=${0##*/}
printf '%s\n' "$*" >>"$SPY_LOG/$tool-args.log"
env >>"$SPY_LOG/$tool-env.log"
previous=
for argument in "$@"; do
    case $previous in
    -readpass) stat -L -c '%F' "$argument" >>"$SPY_LOG/secret-kinds.log" ;;
    --passphrase-fd) stat -L -c '%F' "/proc/self/fd/$argument" >>"$SPY_LOG/secret-kinds.log" ;;
    -passin)
        case $argument in
        fd:*) stat -L -c '%F' "/proc/self/fd/${argument#fd:}" >>"$SPY_LOG/secret-kinds.log" ;;
        *) echo "not a file descriptor: -passin ${argument%%:*}:..." >>"$SPY_LOG/secret-kinds.log" ;;
        esac
        ;;
    esac
    previous=$argument
done
PATH=$SPY_PATH exec "$tool" "$@"

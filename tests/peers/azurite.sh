#!/usr/bin/env bash
# Starts or stops azurite's blob service (npm, installed in node_modules beside this script by
# scripts/install-deps.sh) on 127.0.0.1:PORT, in strict mode (no loose mode) and with telemetry
# off. Data, log and pid live in DIR; start wipes old data. The account is the storage
# emulator's well-known development account devstoreaccount1 with its published key; requests
# address it in path style (http://127.0.0.1:PORT/devstoreaccount1/...). Shared Key signatures
# are checked.
#
# usage: azurite.sh start PORT DIR | azurite.sh stop PORT DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 3 ] || { echo "usage: $0 start|stop PORT DIR" >&2; exit 2; }
action=$1 port=$2
case "$port" in '' | *[!0-9]*) echo "bad port: $port" >&2; exit 2 ;; esac
mkdir -p "$3"
dir=$(cd "$3" && pwd)
pidfile=$dir/azurite.pid
timeout=${DZRF_AZURITE_START_TIMEOUT:-30}
main=$here/node_modules/azurite/dist/src/blob/main.js

stop() {
    [ -f "$pidfile" ] || return 0
    local pid
    pid=$(cat "$pidfile")
    if kill -TERM "$pid" 2>/dev/null; then
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

case "$action" in
stop)
    stop
    ;;
start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        echo "azurite[$port]: already running in $dir; stop it first" >&2
        exit 1
    fi
    [ -f "$main" ] || { echo "azurite is not installed; run scripts/install-deps.sh" >&2; exit 1; }
    rm -rf "$dir/data" "$dir/azurite.log"
    mkdir -p "$dir/data"
    setsid node "$main" --blobHost 127.0.0.1 --blobPort "$port" --location "$dir/data" \
        --disableTelemetry --silent </dev/null >"$dir/azurite.log" 2>&1 &
    echo $! >"$pidfile"
    deadline=$((SECONDS + timeout))
    # Any HTTP answer (an unsigned request is refused) means the service listens.
    until [ "$(curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --max-time 2 "http://127.0.0.1:$port/devstoreaccount1?comp=list")" != 000 ]; do
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "azurite[$port]: did not start:" >&2
            tail -n 20 "$dir/azurite.log" >&2
            stop
            exit 1
        fi
        sleep 0.1
    done
    echo "azurite[$port]: ready at http://127.0.0.1:$port/devstoreaccount1 ($dir)" >&2
    ;;
*)
    echo "usage: $0 start|stop PORT DIR" >&2
    exit 2
    ;;
esac

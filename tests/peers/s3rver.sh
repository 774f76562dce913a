#!/usr/bin/env bash
# Starts or stops s3rver (npm, installed in node_modules beside this script by
# scripts/install-deps.sh) on 127.0.0.1:PORT. Data, log and pid live in DIR; start wipes old data.
# Credentials are s3rver's own: access key S3RVER, secret S3RVER. It checks V2 signatures and
# accepts any well-formed V4 signature and anonymous requests.
#
# usage: s3rver.sh start PORT DIR | s3rver.sh stop PORT DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 3 ] || { echo "usage: $0 start|stop PORT DIR" >&2; exit 2; }
action=$1 port=$2
case "$port" in '' | *[!0-9]*) echo "bad port: $port" >&2; exit 2 ;; esac
mkdir -p "$3"
dir=$(cd "$3" && pwd)
pidfile=$dir/s3rver.pid
timeout=${DZRF_S3RVER_START_TIMEOUT:-30}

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
        echo "s3rver[$port]: already running in $dir; stop it first" >&2
        exit 1
    fi
    [ -f "$here/node_modules/s3rver/bin/s3rver.js" ] ||
        { echo "s3rver is not installed; run scripts/install-deps.sh" >&2; exit 1; }
    rm -rf "$dir/data" "$dir/s3rver.log"
    mkdir -p "$dir/data"
    setsid node "$here/node_modules/s3rver/bin/s3rver.js" -d "$dir/data" -a 127.0.0.1 -p "$port" \
        </dev/null >"$dir/s3rver.log" 2>&1 &
    echo $! >"$pidfile"
    deadline=$((SECONDS + timeout))
    until [ "$(curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --max-time 2 "http://127.0.0.1:$port/")" = 200 ]; do
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "s3rver[$port]: did not start:" >&2
            tail -n 20 "$dir/s3rver.log" >&2
            stop
            exit 1
        fi
        sleep 0.1
    done
    echo "s3rver[$port]: ready at http://127.0.0.1:$port ($dir)" >&2
    ;;
*)
    echo "usage: $0 start|stop PORT DIR" >&2
    exit 2
    ;;
esac

# shellcheck shell=bash
# What s3rver.sh and azurite.sh share: checking their arguments, and starting and stopping one
# node service on 127.0.0.1:PORT whose data, log and pid live in DIR. Sourced, not run.

peer_usage() {
    echo "usage: $0 start|stop PORT DIR" >&2
    exit 2
}

# peer_setup NAME start|stop PORT DIR: sets name, action, port, dir (absolute), pidfile and log.
peer_setup() {
    name=$1
    shift
    [ $# -eq 3 ] || peer_usage
    action=$1 port=$2
    case "$action" in start | stop) ;; *) peer_usage ;; esac
    case "$port" in '' | *[!0-9]*) echo "bad port: $port" >&2; exit 2 ;; esac
    mkdir -p "$3"
    dir=$(cd "$3" && pwd)
    pidfile=$dir/$name.pid
    log=$dir/$name.log
}

# Ends the service if it runs: TERM, then KILL after five seconds.
peer_stop() {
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

# peer_start TIMEOUT MAIN ARG...: runs `node MAIN ARG...` on an empty DIR/data and waits up to
# TIMEOUT seconds for the script's `ready` function to succeed; exits 1 when it does not.
peer_start() {
    local timeout=$1 main=$2
    shift 2
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        echo "${name}[$port]: already running in $dir; stop it first" >&2
        exit 1
    fi
    [ -f "$main" ] || { echo "$name is not installed; run scripts/install-deps.sh" >&2; exit 1; }
    rm -rf "$dir/data" "$log"
    mkdir -p "$dir/data"
    setsid node "$main" "$@" </dev/null >"$log" 2>&1 &
    echo $! >"$pidfile"
    local deadline=$((SECONDS + timeout))
    until ready; do
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "${name}[$port]: did not start:" >&2
            tail -n 20 "$log" >&2
            peer_stop
            exit 1
        fi
        sleep 0.1
    done
}

# The HTTP status code of a GET of the URL; 000 when nothing answers.
http_status() {
    curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --max-time 2 "$1"
}

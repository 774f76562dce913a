#!/usr/bin/env bash
# CTest fixture for one loopback peer. start picks free loopback ports, starts the peer with its
# files in DIR/run and writes the port tests connect to into DIR/port; stop ends the peer and
# removes DIR/port. start first stops whatever an interrupted earlier run left in DIR.
#
# usage: fixture.sh start|stop s3rver|swift|azurite|azurite-oauth|kdc DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 3 ] || { echo "usage: $0 start|stop s3rver|swift|azurite|azurite-oauth|kdc DIR" >&2; exit 2; }
action=$1 peer=$2 dir=$3
case "$peer" in
s3rver | azurite | azurite-oauth | kdc) span=1 ;;
swift) span=5 ;;  # proxy, object, container, account server, memcached
*) echo "unknown peer: $peer" >&2; exit 2 ;;
esac
mkdir -p "$dir"

stop_peer() {
    local port=0
    [ -f "$dir/port" ] && port=$(cat "$dir/port")
    rm -f "$dir/port"
    case "$peer" in
    s3rver) "$here/s3rver.sh" stop "$port" "$dir/run" ;;
    azurite) "$here/azurite.sh" stop "$port" "$dir/run" ;;
    azurite-oauth) "$here/azurite-oauth.sh" stop "$port" "$dir/run" ;;
    kdc) "$here/kdc.sh" stop "$port" "$dir/run" ;;
    swift) [ ! -d "$dir/run" ] || "$here/swift/stop.sh" "$dir/run" ;;
    esac
}

start_peer() {  # port
    case "$peer" in
    s3rver) "$here/s3rver.sh" start "$1" "$dir/run" ;;
    azurite) "$here/azurite.sh" start "$1" "$dir/run" ;;
    azurite-oauth) "$here/azurite-oauth.sh" start "$1" "$dir/run" ;;
    kdc) "$here/kdc.sh" start "$1" "$dir/run" ;;
    swift) "$here/swift/start.sh" "$1" "$dir/run" ;;
    esac
}

# A run of $span ports that are free on 127.0.0.1 now, below the ephemeral range so that no
# outgoing connection takes one in the meantime. Another process may still win a race for
# them, so start is retried on new ports.
free_ports() {
    /usr/bin/python3 - "$span" <<'EOF'
import random, socket, sys
span = int(sys.argv[1])
with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
    ephemeral = int(f.read().split()[0])
for _ in range(200):
    base = random.randrange(20000, ephemeral - span)
    sockets = []
    try:
        for port in range(base, base + span):
            s = socket.socket()
            sockets.append(s)
            s.bind(('127.0.0.1', port))
    except OSError:
        continue
    finally:
        for s in sockets:
            s.close()
    print(base)
    sys.exit(0)
sys.exit('no free loopback ports')
EOF
}

case "$action" in
start)
    stop_peer
    for attempt in 1 2 3; do
        port=$(free_ports)
        if start_peer "$port"; then
            echo "$port" >"$dir/port"
            exit 0
        fi
        echo "$peer: start on port $port failed (attempt $attempt)" >&2
    done
    exit 1
    ;;
stop)
    stop_peer
    ;;
*)
    echo "usage: $0 start|stop s3rver|swift|azurite|kdc DIR" >&2
    exit 2
    ;;
esac

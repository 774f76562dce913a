#!/usr/bin/env bash
# Starts a single-node OpenStack Swift (Debian packages) with tempauth and s3api on 127.0.0.1
# and returns once it answers. Nothing under /etc/swift is read or changed.
#
# usage: start.sh PORT DIR
#   PORT      proxy port: Swift API, /auth/v1.0 and S3. PORT+1 object, PORT+2 container,
#             PORT+3 account server, PORT+4 memcached; all must be free.
#   DIR       run folder (configuration, rings, device, logs, pids); its old contents are wiped.
# Accounts (S3 access key = "account:user", secret = key): test:tester/testing (admin),
# test:tester2/testing2 (admin), test:tester3/testing3 (no admin), test2:tester2/testing2,
# admin:admin/admin (reseller admin), test5:tester5/testing5.
# Stop it with stop.sh DIR.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 PORT DIR" >&2; exit 2; }
port=$1
case "$port" in '' | *[!0-9]*) echo "bad port: $port" >&2; exit 2 ;; esac
run=$(mkdir -p "$2" && cd "$2" && pwd)
object_port=$((port + 1)) container_port=$((port + 2)) account_port=$((port + 3)) memcached_port=$((port + 4))
py=/usr/bin/python3  # Debian's interpreter, the one with the swift modules
etc=$run/etc srv=$run/srv log=$run/log pids=$run/pids
timeout=${DZRF_SWIFT_START_TIMEOUT:-60}

say() { echo "swift[$port]: $*" >&2; }

for f in "$pids"/*.pid; do
    if [ -e "$f" ] && kill -0 "$(cat "$f")" 2>/dev/null; then
        say "already running in $run; stop it first"
        exit 1
    fi
done
if mountpoint -q "$srv"; then umount "$srv"; fi
rm -rf "$etc" "$srv" "$log" "$pids" "$run/cache" "$run/mounted"
mkdir -p "$etc" "$srv" "$log" "$pids" "$run/cache"

# Swift keeps object metadata in user xattrs; ext4 caps them near 3 KB per file while Swift
# allows 4 KB of metadata, so use a tmpfs device where we may mount one (root).
if mount -t tmpfs -o size=4g,mode=0755 dzrf-swift "$srv" 2>/dev/null; then
    touch "$run/mounted"
else
    say "cannot mount a tmpfs; using the plain folder $srv (metadata above ~3 KB will fail)"
fi
mkdir -p "$srv/d1"
if ! "$py" -c 'import os,sys; p=sys.argv[1]+"/.xattr-test"; open(p,"w").close(); os.setxattr(p,"user.test",b"x"); os.unlink(p)' "$srv/d1"; then
    say "user xattrs are not supported on $srv"
    exit 1
fi

for conf in swift proxy-server account-server container-server object-server; do
    sed -e "s|@RUN@|$run|g" -e "s|@DEVICES@|$srv|g" -e "s|@USER@|$(id -un)|g" \
        -e "s|@PROXY_PORT@|$port|g" -e "s|@OBJECT_PORT@|$object_port|g" \
        -e "s|@CONTAINER_PORT@|$container_port|g" -e "s|@ACCOUNT_PORT@|$account_port|g" \
        -e "s|@MEMCACHED_PORT@|$memcached_port|g" \
        "$here/etc/$conf.conf.in" >"$etc/$conf.conf"
done
"$py" "$here/bin/make-rings.py" "$etc" "$object_port" "$container_port" "$account_port" >"$log/rings.out" 2>&1 ||
    { say "ring build failed: $(cat "$log/rings.out")"; exit 1; }

# setsid: on SIGTERM a Swift parent signals its whole process group, which must not be ours.
launch() {  # name command...
    local name=$1
    shift
    setsid "$@" </dev/null >>"$log/$name.out" 2>&1 &
    echo $! >"$pids/$name.pid"
}
memcached_user=()
[ "$(id -u)" -ne 0 ] || memcached_user=(-u root)
launch memcached /usr/bin/memcached -l 127.0.0.1 -p "$memcached_port" -U 0 -m 64 -c 1024 "${memcached_user[@]}"
for server in account container object proxy; do
    launch "$server-server" "$py" "$here/bin/run-server.py" "$etc" "$log/$server-server.log" \
        "/usr/bin/swift-$server-server" "$etc/$server-server.conf"
done

# Ready: every server's healthcheck answers and tempauth (which needs memcached) hands out a token.
ready() {
    local p
    for p in "$object_port" "$container_port" "$account_port" "$port"; do
        [ "$(curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --max-time 2 "http://127.0.0.1:$p/healthcheck")" = 200 ] ||
            return 1
    done
    curl -sf -o /dev/null --noproxy '*' --max-time 2 -H 'X-Auth-User: test:tester' -H 'X-Auth-Key: testing' \
        "http://127.0.0.1:$port/auth/v1.0"
}
deadline=$((SECONDS + timeout))
until ready; do
    for f in "$pids"/*.pid; do
        if ! kill -0 "$(cat "$f")" 2>/dev/null; then
            say "$(basename "$f" .pid) died during start-up:"
            tail -n 20 "$log"/*.out "$log"/*.log >&2 2>/dev/null || true
            "$here/stop.sh" "$run" || true
            exit 1
        fi
    done
    if [ "$SECONDS" -ge "$deadline" ]; then
        say "not ready after ${timeout}s; logs in $log"
        "$here/stop.sh" "$run" || true
        exit 1
    fi
    sleep 0.2
done
say "ready in ${SECONDS}s: Swift http://127.0.0.1:$port/auth/v1.0, S3 http://127.0.0.1:$port ($run)"

#!/usr/bin/env bash
# Stops the Swift that start.sh started in DIR: only the processes it recorded there. Unmounts
# the tmpfs device (its data is gone); configuration and logs stay until the next start.
# usage: stop.sh DIR
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
run=$1
pids=$run/pids srv=$run/srv

alive=()
for f in "$pids"/*.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f")
    # A Swift parent passes SIGTERM on to its workers.
    kill -TERM "$pid" 2>/dev/null && alive+=("$pid")
done
for _ in $(seq 1 50); do  # up to 10 s
    still=0
    for pid in "${alive[@]}"; do kill -0 "$pid" 2>/dev/null && still=1; done
    [ "$still" = 0 ] && break
    sleep 0.2
done
# Each server was started with setsid, so its pid is its process group: this also ends workers
# whose parent did not pass the signal on.
for f in "$pids"/*.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f")
    kill -KILL -- "-$pid" 2>/dev/null || true
    rm -f "$f"
done
if [ -f "$run/mounted" ] && mountpoint -q "$srv"; then
    for _ in 1 2 3 4 5; do umount "$srv" 2>/dev/null && break; sleep 0.2; done
    mountpoint -q "$srv" && echo "swift: cannot unmount $srv" >&2
    rm -f "$run/mounted"
fi
exit 0

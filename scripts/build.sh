#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with $DZRF_JOBS parallel jobs (default: the
# number of cores); extra arguments go to cmake. A new build folder uses Ninja where it is
# installed: it starts a target's compiles before the targets it links against are linked, which
# keeps every core busy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "${DZRF_JOBS:-$(nproc)}"

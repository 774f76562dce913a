#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with $DZRF_JOBS parallel jobs (default: the
# number of cores); extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "${DZRF_JOBS:-$(nproc)}"

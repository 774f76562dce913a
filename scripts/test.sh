#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: under AddressSanitizer+UBSan together
# with the tests against the loopback peers, then under ThreadSanitizer. Ends with ctest's summary.
# Both builds compile with -O1 and line tables only: the sanitizers need no more, and it halves
# the build time of a fresh machine. $DZRF_JOBS sets the parallel jobs of the builds and the
# tests (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=${DZRF_JOBS:-$(nproc)}

run_suite() {  # build folder, extra cmake arguments...
  local build=$1
  shift
  BUILD_DIR=$build "$root/scripts/build.sh" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "$@"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

base=${BUILD_DIR:-$root/build}
echo "== address and undefined-behaviour sanitizers, with the loopback peers"
run_suite "$base-asan" -DDZRF_SANITIZE=address -DDZRF_PEER_TESTS=ON
echo "== thread sanitizer"
run_suite "$base-tsan" -DDZRF_SANITIZE=thread -DDZRF_PEER_TESTS=OFF

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer+UBSan and under ThreadSanitizer, then the plain build, which alone also runs
# the tests against the loopback peers. Ends with ctest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

run_suite() {  # build folder, extra cmake arguments...
  local build=$1
  shift
  BUILD_DIR=$build "$root/scripts/build.sh" "$@"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

base=${BUILD_DIR:-$root/build}
echo "== address and undefined-behaviour sanitizers"
run_suite "$base-asan" -DDZRF_SANITIZE=address -DDZRF_PEER_TESTS=OFF
echo "== thread sanitizer"
run_suite "$base-tsan" -DDZRF_SANITIZE=thread -DDZRF_PEER_TESTS=OFF
echo "== plain build"
run_suite "$base" -DDZRF_PEER_TESTS=ON

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: under AddressSanitizer+UBSan together
# with the tests against the loopback peers, then under ThreadSanitizer. Prints how long each
# stage took and ends with ctest's summary, whose total is the last stage's time.
# Both builds compile with -O1 and line tables only: the sanitizers need no more, and it halves
# the build time of a fresh machine. Test code compiles without optimisation and in unity
# batches (tests/CMakeLists.txt says why). $DZRF_JOBS sets the parallel jobs of the builds and
# the tests (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${DZRF_JOBS:-$(nproc)}
start=$SECONDS

stage() {  # name, command...
  local name=$1 begun=$SECONDS
  shift
  "$@"
  echo "== $name took $((SECONDS - begun)) s ($((SECONDS - start)) s in all, $jobs jobs)"
}

build() {  # build folder, extra cmake arguments...
  local build=$1
  shift
  BUILD_DIR=$build "$root/scripts/build.sh" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "$@"
}

run_tests() {  # build folder
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

stage "installing what is missing" "$root/scripts/install-deps.sh"
base=${BUILD_DIR:-$root/build}
echo "== address and undefined-behaviour sanitizers, with the loopback peers"
stage "building with ASan+UBSan" build "$base-asan" -DDZRF_SANITIZE=address -DDZRF_PEER_TESTS=ON -DDZRF_BUILD_BENCHES=ON
stage "testing with ASan+UBSan" run_tests "$base-asan"
echo "== thread sanitizer"
# The benchmarks compiled in the first build already.
stage "building with TSan" build "$base-tsan" -DDZRF_SANITIZE=thread -DDZRF_PEER_TESTS=OFF -DDZRF_BUILD_BENCHES=OFF
run_tests "$base-tsan"

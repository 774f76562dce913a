#!/usr/bin/env bash
# The whole fault sweep: every call that changes a name, from every state a name can be in, with
# each fault at each step (tests/sweep/ on the local disk and its tier emulations; the S3 fake's
# sweep in dzrf_backends_s3_tests, where that program has one). The tests run a small part of it;
# this runs all of it with DZRF_SWEEP=full in the ASan+UBSan build that scripts/test.sh makes
# ($BUILD_DIR-asan, default build-asan), building only what the sweep needs, with $DZRF_JOBS runs
# in parallel (default: the number of cores). Prints the counts (calls, cases, states, faults,
# steps, runs, failed runs) and the time; exits 1 when a run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${DZRF_JOBS:-$(nproc)}
build=${BUILD_DIR:-$root/build}-asan
start=$SECONDS

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DDZRF_SANITIZE=address -DDZRF_PEER_TESTS=ON >/dev/null
targets=(dzrf_sweep_tests)
if grep -qs S3FaultSweep "$root"/tests/backends/*_test.cpp; then
  targets+=(dzrf_backends_s3_tests)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
echo "== building took $((SECONDS - start)) s"

report=$(mktemp)
trap 'rm -f "$report"' EXIT
export DZRF_SWEEP=full DZRF_SWEEP_JOBS=$jobs DZRF_SWEEP_REPORT=$report
status=0
begun=$SECONDS
(cd "$build/tests" && ./dzrf_sweep_tests) || status=1
echo "== the local-disk sweep took $((SECONDS - begun)) s"
s3=$build/tests/dzrf_backends_s3_tests
if [ -x "$s3" ] && "$s3" --gtest_list_tests --gtest_filter='S3FaultSweep*' | grep -q '^  '; then
  begun=$SECONDS
  (cd "$build/tests" && "$s3" --gtest_filter='S3FaultSweep*') || status=1
  echo "== the S3 sweep took $((SECONDS - begun)) s"
else
  echo "== no S3 sweep in this tree"
fi

# One line per call: "call NAME: cases N stores N states N faults N steps N runs N failed-runs N".
awk '/^call / {
       # A line of the S3 sweep counts the calls of its suite; one of the local sweep is one call.
       calls += ($3 == "calls") ? $4 : 1
       for (i = 3; i < NF; i += 2) {
         total[$i] += $(i + 1)
         if ($(i + 1) > most[$i]) most[$i] = $(i + 1)
       }
     }
     END {
       printf "== sweep: %d calls, %d cases, %d stores, %d states, %d faults, %d steps, %d runs, %d failed runs\n",
              calls, total["cases"], most["stores"], most["states"], most["faults"], total["steps"], total["runs"],
              total["failed-runs"]
     }' "$report"
echo "== $((SECONDS - start)) s in all, $jobs jobs"
exit $status

#!/usr/bin/env bash
# The quick start: installs what building the library needs (no test tools, no peers), builds
# the library and the example programs only (no tests, no benchmarks) into build/ (or
# $BUILD_DIR) with $DZRF_JOBS parallel jobs (default: the number of cores), and shows the example
# host program on the local-disk store: writes a file of some MiB, lists it, reads it back,
# compares it with the original and removes it again. Everything happens in a new temporary
# folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --build-only
"$root/scripts/build.sh" -DDZRF_BUILD_TESTS=OFF -DDZRF_BUILD_BENCHES=OFF
host="${BUILD_DIR:-$root/build}/dzrf_example"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((24 * 1024 * 1024 + 12345)) /dev/urandom > original.bin
set -x
"$host" --subfile-kb 4096 put original.bin demo/original.bin
"$host" list demo
"$host" stat demo/original.bin
"$host" get demo/original.bin copy.bin
cmp original.bin copy.bin
"$host" remove demo/original.bin
"$host" list demo
{ set +x; } 2>/dev/null
echo "example done: the file went up as sub-objects, came back identical and was removed"
echo "next: $host --help"

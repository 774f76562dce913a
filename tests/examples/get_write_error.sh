#!/usr/bin/env bash
# The example host's get into a local file whose writes fail (/dev/full): it must say so, with
# the system's code and text, and exit non-zero. Small files fail only when the file is closed.
set -euo pipefail
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for size in 10 300000; do
  head -c "$size" /dev/zero > "source-$size.bin"
  "$host" put "source-$size.bin" "demo/$size.bin" > /dev/null
  if "$host" get "demo/$size.bin" /dev/full > out.txt 2> err.txt; then
    echo "get of $size bytes into /dev/full reported success" >&2
    exit 1
  fi
  if ! grep -q "error: cannot write /dev/full: code 28: " err.txt; then
    echo "get of $size bytes into /dev/full did not name the write error:" >&2
    cat err.txt >&2
    exit 1
  fi
done
echo "both sizes failed with the write error"

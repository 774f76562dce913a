#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example host program against the local-disk
# backend in a fresh temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"${BUILD_DIR:-$root/build}/dzrf_example" "$@"

#!/usr/bin/env bash
# Installs the Debian packages that are missing, and the npm peers pinned in
# tests/peers/package-lock.json. Safe to run again: it asks apt only for what is missing and npm
# only when the lock file changed.
#
# usage: install-deps.sh [--build-only]
#   --build-only  only what building the library and the example programs needs: no test tools,
#                 no loopback peers (Swift, node and its npm packages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_only=false
case "${1:-}" in
"") ;;
--build-only) build_only=true ;;
*) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
esac

# The library and the example programs (libkrb5-dev: the header of the Kerberos library, which the
# library loads at run time).
packages=(build-essential cmake ninja-build pkg-config libssl-dev libcurl4-openssl-dev libxml2-dev nlohmann-json3-dev
  libkrb5-dev)
if ! $build_only; then
  packages+=(
    tzdata libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    # Loopback peers: Swift with tempauth and s3api (tokens live in memcached), s3rver and
    # azurite on node.
    curl python3 memcached swift swift-proxy swift-account swift-container swift-object python3-swift
    # Independent checks of the signatures: botocore signs the same requests, openssl verifies RSA.
    python3-botocore openssl
    # Read back what the S3 and Swift backends wrote, as clients independent of the library.
    rclone python3-swiftclient
    # A loopback Kerberos KDC (kadmin.local sets it up) for WebHDFS on a secured cluster.
    krb5-kdc krb5-admin-server
  )
  # A node from elsewhere brings its own npm; Debian's npm would conflict with it.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

$build_only && exit 0

# npm records what it installed in node_modules/.package-lock.json.
peers=$root/tests/peers
if [ ! -f "$peers/node_modules/.package-lock.json" ] ||
   [ "$peers/node_modules/.package-lock.json" -ot "$peers/package-lock.json" ]; then
  echo "Installing the npm peers in $peers"
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
fi

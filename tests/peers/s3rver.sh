#!/usr/bin/env bash
# Starts or stops s3rver (npm, installed in node_modules beside this script by
# scripts/install-deps.sh) on 127.0.0.1:PORT. Data, log and pid live in DIR; start wipes old data.
# Credentials are s3rver's own: access key S3RVER, secret S3RVER. It checks V2 signatures and
# accepts any well-formed V4 signature and anonymous requests.
#
# usage: s3rver.sh start PORT DIR | s3rver.sh stop PORT DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
peer_setup s3rver "$@"

ready() {
    [ "$(http_status "http://127.0.0.1:$port/")" = 200 ]
}

case "$action" in
stop)
    peer_stop
    ;;
start)
    # s3rver's ListObjectsV2 continuation tokens use DES, which Node's OpenSSL 3 keeps in the
    # legacy provider; without it every truncated V2 listing fails with InternalError.
    export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--openssl-legacy-provider"
    peer_start "${DZRF_S3RVER_START_TIMEOUT:-30}" "$here/node_modules/s3rver/bin/s3rver.js" \
        -d "$dir/data" -a 127.0.0.1 -p "$port"
    echo "s3rver[$port]: ready at http://127.0.0.1:$port ($dir)" >&2
    ;;
esac

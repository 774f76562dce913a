#!/usr/bin/env bash
# Starts or stops azurite's blob service (npm, installed in node_modules beside this script by
# scripts/install-deps.sh) on 127.0.0.1:PORT, in strict mode (no loose mode) and with telemetry
# off. Data, log and pid live in DIR; start wipes old data. The account is the storage
# emulator's well-known development account devstoreaccount1 with its published key; requests
# address it in path style (http://127.0.0.1:PORT/devstoreaccount1/...), whatever host name a
# request carries (--disableProductStyleUrl). Shared Key signatures
# are checked.
#
# usage: azurite.sh start PORT DIR | azurite.sh stop PORT DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
peer_setup azurite "$@"

# Any HTTP answer (an unsigned request is refused) means the service listens.
ready() {
    [ "$(http_status "http://127.0.0.1:$port/devstoreaccount1?comp=list")" != 000 ]
}

case "$action" in
stop)
    peer_stop
    ;;
start)
    peer_start "${DZRF_AZURITE_START_TIMEOUT:-30}" "$here/node_modules/azurite/dist/src/blob/main.js" \
        --blobHost 127.0.0.1 --blobPort "$port" --location "$dir/data" --disableTelemetry --silent --skipApiVersionCheck --disableProductStyleUrl
    echo "azurite[$port]: ready at http://127.0.0.1:$port/devstoreaccount1 ($dir)" >&2
    ;;
esac

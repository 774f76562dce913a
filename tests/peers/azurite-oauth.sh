#!/usr/bin/env bash
# Starts or stops a second azurite blob service on 127.0.0.1:PORT that takes bearer tokens: HTTPS
# with a server certificate of a test CA made here with openssl, and "--oauth basic", which checks
# a token's issuer prefix, audience and lifetime but not its signature. The certificate names
# "*.blob.core.windows.net" (azurite then reads the account from the host's first label) and
# "login.microsoftonline.com" (for a test's own token endpoint). DIR holds ca.pem, server.pem and
# server-key.pem besides data, log and pid; start wipes old data and makes new certificates.
#
# usage: azurite-oauth.sh start PORT DIR | azurite-oauth.sh stop PORT DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
peer_setup azurite-oauth "$@"

ready() {
    [ "$(curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --max-time 2 --cacert "$dir/ca.pem" \
        --connect-to "devstoreaccount1.blob.core.windows.net:443:127.0.0.1:$port" \
        "https://devstoreaccount1.blob.core.windows.net/?comp=list")" != 000 ]
}

make_certificates() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=DZRemoteFile azurite test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=azurite" -keyout "$dir/server-key.pem" \
        -out "$dir/server.csr" 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:*.blob.core.windows.net,DNS:login.microsoftonline.com,IP:127.0.0.1" \
        "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" >"$dir/server.ext"
    openssl x509 -req -days 2 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
        -CAcreateserial -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

case "$action" in
stop)
    peer_stop
    ;;
start)
    make_certificates
    peer_start "${DZRF_AZURITE_START_TIMEOUT:-30}" "$here/node_modules/azurite/dist/src/blob/main.js" \
        --blobHost 127.0.0.1 --blobPort "$port" --location "$dir/data" --disableTelemetry --silent \
        --skipApiVersionCheck --cert "$dir/server.pem" --key "$dir/server-key.pem" --oauth basic
    echo "azurite-oauth[$port]: ready at https://devstoreaccount1.blob.core.windows.net ($dir)" >&2
    ;;
esac

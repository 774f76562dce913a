#!/usr/bin/env bash
# Starts or stops a Kerberos KDC (Debian's krb5-kdc, set up with kadmin.local) for the realm
# HDFS.TEST on 127.0.0.1:PORT, TCP and UDP. Everything lives in DIR: the KDC's own kdc.conf and
# database, and for the tests a krb5.conf that reaches only this KDC (no DNS, no reverse lookups,
# so a service principal follows the host name of the URL), the keytab of the name node's service
# principal and a credentials cache of their own. The machine's Kerberos files are not touched.
#
# Principals (password in brackets): hdfsuser (hdfs-password) and otheruser (other-password),
# and HTTP/namenode.hdfs.test, whose keys are in DIR/http.keytab.
#
# usage: kdc.sh start PORT DIR | kdc.sh stop PORT DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
peer_setup kdc "$@"

realm=HDFS.TEST
export KRB5_CONFIG=$dir/krb5.conf KRB5_KDC_PROFILE=$dir/kdc.conf
sbin=/usr/sbin

ready() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

write_configuration() {
    cat >"$dir/kdc.conf" <<EOF
[kdcdefaults]
    kdc_listen = 127.0.0.1:$port
    kdc_tcp_listen = 127.0.0.1:$port

[realms]
    $realm = {
        database_name = $dir/principal
        key_stash_file = $dir/stash
        acl_file = $dir/kadm5.acl
        max_life = 10h
        max_renewable_life = 7d
        supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal
    }

[logging]
    kdc = FILE:$dir/kdc.log
EOF
    cat >"$dir/krb5.conf" <<EOF
[libdefaults]
    default_realm = $realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    udp_preference_limit = 1
    default_ccache_name = FILE:$dir/ccache

[realms]
    $realm = {
        kdc = 127.0.0.1:$port
    }

[domain_realm]
    .hdfs.test = $realm
    hdfs.test = $realm
EOF
    : >"$dir/kadm5.acl"
}

case "$action" in
stop)
    peer_stop
    ;;
start)
    [ -x "$sbin/krb5kdc" ] && [ -x "$sbin/kadmin.local" ] ||
        { echo "krb5-kdc and krb5-admin-server are not installed; run scripts/install-deps.sh" >&2; exit 1; }
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        echo "kdc[$port]: already running in $dir; stop it first" >&2
        exit 1
    fi
    rm -rf "$dir"/principal* "$dir/stash" "$dir/http.keytab" "$dir/ccache" "$dir"/*.log "$log"
    write_configuration
    "$sbin/kdb5_util" create -s -r "$realm" -P "master-$RANDOM$RANDOM" >>"$dir/kadmin.log" 2>&1
    "$sbin/kadmin.local" -r "$realm" -q "addprinc -pw hdfs-password hdfsuser" >>"$dir/kadmin.log" 2>&1
    "$sbin/kadmin.local" -r "$realm" -q "addprinc -pw other-password otheruser" >>"$dir/kadmin.log" 2>&1
    "$sbin/kadmin.local" -r "$realm" -q "addprinc -randkey HTTP/namenode.hdfs.test" >>"$dir/kadmin.log" 2>&1
    "$sbin/kadmin.local" -r "$realm" -q "ktadd -k $dir/http.keytab HTTP/namenode.hdfs.test" >>"$dir/kadmin.log" 2>&1
    setsid "$sbin/krb5kdc" -n -r "$realm" </dev/null >"$log" 2>&1 &
    echo $! >"$pidfile"
    deadline=$((SECONDS + ${DZRF_KDC_START_TIMEOUT:-20}))
    until ready; do
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "kdc[$port]: did not start:" >&2
            tail -n 20 "$log" "$dir/kdc.log" >&2 || true
            peer_stop
            exit 1
        fi
        sleep 0.1
    done
    echo "kdc[$port]: realm $realm ready ($dir)" >&2
    ;;
esac

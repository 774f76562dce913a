#pragma once
// The loopback Kerberos realm HDFS.TEST of the "kdc" peer (tests/peers/kdc.sh), as the tests
// use it: while a KerberosRealm lives, the process's Kerberos library and libcurl's GSS-API read
// the realm's own krb5.conf and keep tickets in a credentials cache of the test's own (never the
// machine's), and a GssAcceptor checks the SPNEGO tokens that reach a fake server with the keys
// of the name node's service principal.

#include "support/TestSupport.h"

#include <optional>
#include <string>

namespace dzrf_test {

class KerberosRealm {
public:
    static constexpr const char* kRealm = "HDFS.TEST";
    static constexpr const char* kUser = "hdfsuser";
    static constexpr const char* kPassword = "hdfs-password";
    static constexpr const char* kOtherUser = "otheruser";
    static constexpr const char* kOtherPassword = "other-password";
    // The host name whose service principal HTTP/<name> the keytab holds.
    static constexpr const char* kNameNodeHost = "namenode.hdfs.test";

    // Reads the running peer's folder; available() is false outside ctest.
    KerberosRealm();
    bool available() const { return !m_sFolder.empty(); }
    // The keytab of HTTP/namenode.hdfs.test.
    std::string keytab() const { return m_sFolder + "/http.keytab"; }
    // The test's credentials cache file.
    std::string credentialsCache() const { return m_oCache.file("ccache"); }

private:
    std::string m_sFolder;
    TempDir m_oCache;
    std::optional<ScopedEnvironment> m_oConfig;
    std::optional<ScopedEnvironment> m_oCacheName;
    std::optional<ScopedEnvironment> m_oReplayCache;
};

// Accepts SPNEGO (Kerberos) tokens with the keys of a keytab.
class GssAcceptor {
public:
    explicit GssAcceptor(std::string keytab) : m_sKeytab(std::move(keytab)) {}
    // The client principal that the Base64 token of an "Authorization: Negotiate" line
    // authenticates, with the Base64 token of the reply's "WWW-Authenticate: Negotiate" line
    // (empty when there is none); nullopt with the reason in error when it authenticates no one.
    std::optional<std::string> accept(const std::string& token, std::string& reply, std::string& error) const;

private:
    std::string m_sKeytab;
};

}  // namespace dzrf_test

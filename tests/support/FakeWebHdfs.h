#pragma once
// A loopback Hadoop file system for the WebHDFS tests, written from the public WebHDFS REST
// documentation: a name node and a data node (two fake servers) over one in-memory tree. The name
// node answers the metadata operations (GETFILESTATUS, LISTSTATUS, GETCONTENTSUMMARY,
// GETACLSTATUS, MKDIRS, DELETE, the delegation-token calls) and sends CREATE, APPEND and OPEN on
// to the data node with a 307 (APPEND with noredirect=true: a 200 whose JSON body names the
// data node, or a 307 when told to ignore noredirect); the data node stores and serves the bytes.
// Errors are RemoteException bodies with the HTTP status Hadoop gives them. Paths are resolved as
// Hadoop resolves them: a run of "/" is one separator, and names are compared as written.
//
// Security, one of: none; Kerberos, where a request needs a valid delegation token or an SPNEGO
// token the name node's keytab accepts (GETDELEGATIONTOKEN and RENEWDELEGATIONTOKEN take SPNEGO
// only, and a request with neither gets 401 with "WWW-Authenticate: Negotiate"); a bearer token
// (Data Lake Gen1), fetched from a token endpoint that the Azure login host reaches, over HTTPS.
//
// While the object lives, DZRF_CONNECT_TO takes the host names namenode.hdfs.test,
// datanode.hdfs.test and login.microsoftonline.com (port 443) to it, and DZRF_CA_BUNDLE names the
// CA of its token endpoint.

#include "support/FakeHttpServer.h"
#include "support/KerberosRealm.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeWebHdfs {
public:
    enum class Node { NameNode, DataNode, TokenEndpoint };
    // Runs before a request is served: serve() serves it (and may be called to apply it before
    // answering otherwise); the reply returned goes out.
    using Hook = std::function<FakeResponse(Node node, const RecordedRequest& request,
                                            const std::function<FakeResponse()>& serve)>;

    struct Entry {
        bool directory = false;
        std::string data;
        std::string permission = "644";
        std::string replication = "3";
        int64_t modified = 1700000000123;  // milliseconds
    };

    FakeWebHdfs();
    ~FakeWebHdfs();
    FakeWebHdfs(const FakeWebHdfs&) = delete;
    FakeWebHdfs& operator=(const FakeWebHdfs&) = delete;

    FakeHttpServer& nameNode() { return m_nameNode; }
    FakeHttpServer& dataNode() { return m_dataNode; }
    FakeHttpServer& tokenEndpoint() { return m_tokenEndpoint; }
    // "http://namenode.hdfs.test:PORT", the server part of a type-17 or type-31 account.
    std::string nameNodeUrl() const;
    // "namenode.hdfs.test:PORT", the key of the process-wide caches.
    std::string nameNodeServer() const;

    // Security of every later request.
    void requireKerberos(const std::string& keytab);
    void requireBearer();
    // Delegation tokens: those issued so far are refused from now on; expired ones are revived
    // by a renewal, revoked ones are not.
    void expireDelegationTokens();
    void revokeDelegationTokens();
    int delegationTokensIssued() const;
    int renewals() const;
    // The client principal of each SPNEGO token accepted, and the one a delegation token was
    // issued to.
    std::vector<std::string> principals() const;
    std::string tokenPrincipal(const std::string& token) const;
    // Bearer tokens issued by the token endpoint, with their lifetime in seconds.
    int bearerTokensIssued() const;
    // The bearer tokens issued so far are refused from now on; the next grant issues a new one.
    void revokeBearerTokens();
    void setBearerLifetime(int64_t seconds);

    // Answers to APPEND&noredirect=true: the JSON body (the default) or a 307 with a Location.
    void setAppendLocationInHeader(bool header);
    // The first step of an APPEND answers 200 with no location at all.
    void setAppendLocationMissing(bool missing);
    // The space quota of the root, -1 for none.
    void setSpaceQuota(int64_t quota);
    void setHook(Hook hook);

    // The tree, by path without the leading "/".
    void putFile(const std::string& path, const std::string& data);
    void makeDirectory(const std::string& path);
    bool exists(const std::string& path) const;
    std::optional<Entry> entry(const std::string& path) const;
    // Every path below a prefix ("" for all), in order.
    std::vector<std::string> paths(const std::string& prefix = "") const;

    // Requests as sent, name node first.
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

    // The path of a request below /webhdfs/v1/ as Hadoop resolves it: decoded, every run of "/"
    // one separator, without leading or trailing "/".
    static std::string PathOf(const RecordedRequest& request);

private:
    enum class Security { None, Kerberos, Bearer };
    FakeResponse Answer(Node node, const RecordedRequest& request);
    FakeResponse ServeNameNode(const RecordedRequest& request);
    FakeResponse ServeDataNode(const RecordedRequest& request);
    FakeResponse ServeToken(const RecordedRequest& request);
    // The reply refusing the request's credentials; nullopt when they hold. spnego is set when
    // the request came with an accepted SPNEGO token (its principal recorded).
    std::optional<FakeResponse> Authenticate(const RecordedRequest& request, bool& spnego, std::string& principal);
    FakeResponse Redirect(const RecordedRequest& request, const std::string& path);
    std::string StatusJson(const std::string& name, const Entry& entry) const;

    FakeHttpServer m_nameNode;
    FakeHttpServer m_dataNode;
    TestCertificates m_certificates;
    ServerCertificate m_loginCertificate;
    FakeHttpServer m_tokenEndpoint;
    ScopedEnvironment m_connectTo;
    ScopedEnvironment m_bundle;

    mutable std::mutex m_mutex;  // guards everything below
    Security m_eSecurity = Security::None;
    std::optional<GssAcceptor> m_oAcceptor;
    std::map<std::string, int> m_delegationTokens;  // token: 0 valid, 1 expired, 2 revoked
    std::map<std::string, std::string> m_tokenPrincipals;
    int m_iRenewals = 0;
    std::vector<std::string> m_vPrincipals;
    std::set<std::string> m_bearerTokens;  // those the service takes
    int m_iBearerTokensIssued = 0;
    int64_t m_llBearerLifetime = 3600;
    bool m_bAppendLocationInHeader = false;
    bool m_bAppendLocationMissing = false;
    int64_t m_llSpaceQuota = -1;
    Hook m_hook;
    std::map<std::string, Entry> m_tree;  // path without leading "/"; "" is the root
};

}  // namespace dzrf_test

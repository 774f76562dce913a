#pragma once
// A loopback stand-in for the Azure Data Lake Storage Gen2 REST interface (the account's "dfs"
// endpoint), written from its public documentation: file systems (create, delete, properties,
// the account's list), paths (directories and files created, deleted recursively, read with
// ranges answered 206, properties by HEAD), files written by create, append at positions and
// flush at the end position (appends may come in any order; a flush needs the data contiguous),
// setProperties, get/setAccessControl (x-ms-owner, x-ms-group, x-ms-acl, x-ms-permissions), JSON
// listings paged by the x-ms-continuation header, and errors as JSON bodies with the
// x-ms-error-code header (a HEAD carries the header alone). Paths resolve as in a hierarchical
// namespace: a run of "/" is one separator; names are case-sensitive.
//
// The account's blob endpoint ("<account>.blob.core.windows.net") reaches the same files, as on
// an account with a hierarchical namespace: Put Blob, Put Block and Put Block List write a file
// (container = file system) with its "x-ms-meta-" and "x-ms-blob-content-" headers; Delete Blob
// removes one.
//
// Every host on port 443 (the dfs and blob hosts and the AD token endpoint) reaches its HTTPS server
// through DZRF_CONNECT_TO while the object lives.
// Each request must carry "x-ms-version: 2020-06-12" and the credentials of the kind the fake is
// set to: a Shared Key authorization for the account, the SAS query text, or the bearer token.

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeDataLake {
public:
    static constexpr const char* kAccount = "dlacct";
    static constexpr const char* kOtherAccount = "flatacct";
    static constexpr const char* kServer = "dfs.core.windows.net";
    static constexpr const char* kBlobServer = "blob.core.windows.net";
    static constexpr const char* kVersion = "2020-06-12";
    static constexpr const char* kLoginHost = "login.microsoftonline.com";

    enum class Auth { SharedKey, Sas, Bearer };

    // connectFirst: DZRF_CONNECT_TO entries that go before the fake's own (another peer's hosts).
    explicit FakeDataLake(const std::string& connectFirst = "");
    ~FakeDataLake();
    FakeDataLake(const FakeDataLake&) = delete;
    FakeDataLake& operator=(const FakeDataLake&) = delete;

    FakeHttpServer& https() { return m_https; }

    // The credentials every request must carry: Shared Key (the default), a SAS query whose
    // "sig" is the one given, or "Bearer <token>", which the AD token endpoint of
    // login.microsoftonline.com then hands out to a client-credentials grant.
    void expectAuth(Auth auth, const std::string& secret = "");
    // Accounts (host labels) without a hierarchical namespace: access-control requests are refused
    // with HierarchicalNamespaceNotEnabled.
    void setFlatNamespace(const std::string& account);
    // The most entries a listing page holds, whatever maxResults asks.
    void setPageLimit(size_t limit);
    // The most paths one recursive directory delete removes (the directory itself goes last):
    // while more are left the reply carries an x-ms-continuation that the next delete must bring.
    void setDeleteLimit(size_t limit);
    // A hook that may answer a request before the fake does (scripted failures).
    using Intercept = std::function<std::optional<FakeResponse>(const RecordedRequest&)>;
    void setIntercept(Intercept intercept);

    // State, by file system and path (no leading "/").
    void addFileSystem(const std::string& fileSystem);
    bool hasFileSystem(const std::string& fileSystem) const;
    void addDirectory(const std::string& fileSystem, const std::string& path);
    void putFile(const std::string& fileSystem, const std::string& path, const std::string& data);
    bool hasPath(const std::string& fileSystem, const std::string& path) const;
    bool isDirectory(const std::string& fileSystem, const std::string& path) const;
    std::string content(const std::string& fileSystem, const std::string& path) const;
    // A path's stored header values ("x-ms-properties", "x-ms-owner", "x-ms-acl",
    // "x-ms-content-md5", "x-ms-cache-control" ..., and "x-ms-meta-<name>" of a file written
    // through the blob endpoint) and a file system's "x-ms-properties".
    std::string pathProperty(const std::string& fileSystem, const std::string& path, const std::string& name) const;
    std::string fileSystemProperties(const std::string& fileSystem) const;
    std::vector<std::string> paths(const std::string& fileSystem) const;
    size_t tokensIssued() const;
    // The bearer tokens handed out so far are refused from now on (401 InvalidAuthenticationInfo,
    // the service's answer to an expired or revoked token); the next grant hands out a new one.
    void revokeTokens();

private:
    struct Path {
        bool directory = false;
        std::string data;
        std::map<std::string, std::string> pending;  // appended, not yet flushed: position -> bytes
        std::map<std::string, std::string, CaseInsensitiveLess> headers;
        int64_t modified = 0;
        int etag = 1;
    };
    struct FileSystem {
        std::string properties;
        std::map<std::string, Path> paths;
        // Blocks staged through the blob endpoint, not yet committed: path -> id -> bytes.
        std::map<std::string, std::map<std::string, std::string>> staged;
        int64_t modified = 0;
    };

    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse Token(const RecordedRequest& request);
    // The bearer token the grant hands out now; the lock is held.
    std::string CurrentToken() const;
    std::optional<FakeResponse> CheckCredentials(const RecordedRequest& request,
                                                 const std::map<std::string, std::string>& query) const;
    FakeResponse FileSystemRequest(const RecordedRequest& request, const std::string& name,
                                   const std::map<std::string, std::string>& query);
    FakeResponse AccountList(const std::map<std::string, std::string>& query);
    FakeResponse PathList(const std::string& name, const std::map<std::string, std::string>& query);
    FakeResponse PathRequest(const RecordedRequest& request, const std::string& account, FileSystem& fileSystem,
                             const std::string& path, const std::map<std::string, std::string>& query);
    FakeResponse ReadFile(const RecordedRequest& request, const Path& file) const;
    FakeResponse PathHead(const Path& entry, const std::map<std::string, std::string>& query) const;
    FakeResponse Patch(const RecordedRequest& request, const std::string& account, FileSystem& fileSystem,
                       const std::string& path, const std::map<std::string, std::string>& query);
    FakeResponse BlobRequest(const RecordedRequest& request, const std::map<std::string, std::string>& query);
    void MakeParents(FileSystem& fileSystem, const std::string& path);

    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
    mutable std::mutex m_mutex;
    Auth m_auth = Auth::SharedKey;
    std::string m_sSecret;
    std::set<std::string> m_flatAccounts;
    size_t m_pageLimit = 5000;
    size_t m_deleteLimit = 0;  // 0: no limit
    size_t m_deleteRound = 0;
    std::map<std::string, std::string> m_deleteContinuations;  // file system "/" path -> token handed out
    size_t m_iTokensIssued = 0;
    int m_iTokenGeneration = 0;
    Intercept m_intercept;
    std::map<std::string, FileSystem> m_fileSystems;
    int64_t m_llClock = 1700000000;
};

}  // namespace dzrf_test

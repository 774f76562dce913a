#pragma once
// A loopback stand-in for the Azure Files REST interface (the account's "file" endpoint),
// written from its public documentation and keeping state: shares (create, properties, metadata,
// delete, the account's list), directories (create under an existing parent, properties,
// metadata, delete when empty, one level listed by pages with an opaque marker), files (create at
// a length, Put Range of at most 4 MiB inside that length, ranged reads answered 206, properties
// that resize, metadata, delete, copy from a file of the same account), and the share's
// permission store. It refuses what the service refuses: a missing parent (ParentNotFound), a
// range past the end of the file (InvalidRange), a range to write of more than 4 MiB
// (RequestBodyTooLarge), a write without x-ms-write or a range, and, for the service versions
// before 2021-06-08, a create or property update without its SMB headers. Errors are XML bodies
// with the x-ms-error-code header (a HEAD carries the header alone). Names resolve as the service
// documents: without regard to case (by Unicode's upper case mapping here), keeping the case a
// name was made with; the dots that end a name are dropped unless the request asks to keep them
// (x-ms-allow-trailing-dot, x-ms-source-allow-trailing-dot for a copy's source); a run of "/"
// is one separator.
//
// Every host on port 443 reaches its HTTPS server through DZRF_CONNECT_TO while the object lives.
// Requests must carry x-ms-version and a Shared Key authorization of the account with x-ms-date.

#include "support/FakeHttpServer.h"
#include "support/FakeServiceTools.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dzrf_test {

class FakeAzureFiles {
public:
    static constexpr const char* kAccount = "filesacct";
    static constexpr const char* kServer = "file.core.windows.net";
    static constexpr size_t kMaxWrite = 4 * 1024 * 1024;

    FakeAzureFiles();
    ~FakeAzureFiles();
    FakeAzureFiles(const FakeAzureFiles&) = delete;
    FakeAzureFiles& operator=(const FakeAzureFiles&) = delete;

    FakeHttpServer& https() { return m_https; }
    // The account string of the library for this account ("<server>//<account>").
    static std::string Account();

    // State, by share and path (no leading "/"; directories and files).
    void addShare(const std::string& share);
    bool isDirectory(const std::string& share, const std::string& path) const;
    std::string content(const std::string& share, const std::string& path) const;
    std::vector<std::string> paths(const std::string& share) const;
    // Requests the fake refused as malformed (status 400, 413 and 416), as "METHOD path?query: code".
    std::vector<std::string> refused() const;

private:
    using Headers = std::map<std::string, std::string, CaseInsensitiveLess>;
    using Query = std::map<std::string, std::string>;
    struct Entry {
        bool directory = false;
        std::string data;
        Headers metadata;    // "x-ms-meta-<name>" -> value
        Headers properties;  // content headers and SMB properties, by their reply header names
        std::string permissionKey = "perm-default";
        int64_t modified = 0;
        int etag = 1;
    };
    struct Share {
        Headers metadata;
        std::string quota = "5120";
        std::string acl = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SignedIdentifiers />";
        std::map<std::string, Entry, ServiceNameLess> paths;  // "" is the root directory
        // key -> permission; every share holds its default under "perm-default"
        std::map<std::string, std::string> permissions = {{"perm-default", "O:BAG:SYD:(A;;FA;;;BA)"}};
        int64_t modified = 0;
    };

    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse Refuse(const RecordedRequest& request, int status, const std::string& code);
    // The status and error code of a request for another host, without a version or without the
    // account's Shared Key authorization.
    std::optional<std::pair<int, std::string>> CheckRequest(const RecordedRequest& request) const;
    FakeResponse ListShares(const Query& query) const;
    FakeResponse ShareRequest(const RecordedRequest& request, const std::string& name, const Query& query);
    FakeResponse Permission(const RecordedRequest& request, Share& share);
    FakeResponse DirectoryRequest(const RecordedRequest& request, Share& share, const std::string& shareName,
                                  const std::string& path, const Query& query);
    FakeResponse List(const Share& share, const std::string& shareName, const std::string& path,
                      const Query& query) const;
    FakeResponse FileRequest(const RecordedRequest& request, Share& share, const std::string& path,
                             const Query& query);
    FakeResponse Create(const RecordedRequest& request, Share& share, const std::string& path);
    FakeResponse Copy(const RecordedRequest& request, Share& share, const std::string& path);
    FakeResponse PutRange(const RecordedRequest& request, Entry& file);
    FakeResponse SetProperties(const RecordedRequest& request, Share& share, Entry& entry);
    FakeResponse Read(const RecordedRequest& request, const Entry& file) const;
    FakeResponse Described(int status, const Entry& entry) const;
    // The SMB headers a create or update must carry; with them, the entry's permission is the
    // key given (one the share holds) or the text given, kept under a new key ("inherit" and
    // "preserve" keep the one it has).
    std::optional<FakeResponse> TakeSmbHeaders(const RecordedRequest& request, Share& share, Entry& entry);
    void Touch(Entry& entry);

    TestCertificates m_authority;
    ServerCertificate m_certificate;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
    mutable std::mutex m_mutex;
    std::map<std::string, Share> m_shares;
    std::vector<std::string> m_refused;
    int64_t m_llClock = 1700000000;
    int m_iNextPermission = 1;
};

}  // namespace dzrf_test

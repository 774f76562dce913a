#pragma once
// A loopback Isilon OneFS cluster for the tests, written from the public OneFS API reference: the
// platform API's SMB shares (one share, or a page of them with a resume token) and the namespace
// API below /namespace/: files (PUT, GET with ranges, HEAD, DELETE), directories (a PUT with
// "x-isi-ifs-target-type: container", listings by "query" with detail, limit, max-depth and
// resume tokens, space usage), and "?versions". Every request must carry the account's HTTP Basic
// credentials; errors are JSON bodies {"errors":[{"code":"AEC_...","message":...}]}.
//
// The namespace path of a request is decoded once, as the cluster does: a name that arrives
// encoded twice is stored under its once-encoded form. Paths resolve as on the cluster's file
// system: a run of "/" is one separator, and a cluster may be set to take names without regard
// to case (keeping the case a name was made with).
//
// While the object lives, DZRF_CONNECT_TO takes the host names onefs1.test and onefs2.test (two
// servers of one cluster) to it.

#include "support/FakeHttpServer.h"
#include "support/FakeServiceTools.h"
#include "support/TestSupport.h"

#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeOneFs {
public:
    using Hook = std::function<FakeResponse(const RecordedRequest& request, const std::function<FakeResponse()>& serve)>;

    struct Entry {
        bool directory = false;
        std::string data;
        std::map<std::string, std::string> headers;  // x-isi- headers of the upload, names lower case
    };

    FakeOneFs(std::string user, std::string password);
    ~FakeOneFs();
    FakeOneFs(const FakeOneFs&) = delete;
    FakeOneFs& operator=(const FakeOneFs&) = delete;

    FakeHttpServer& server() { return m_server; }
    // "http://onefsN.test:PORT" of server 1 or 2.
    std::string url(int server = 1) const;

    void addShare(const std::string& name, const std::string& path);
    // Files and directories by their file-system path ("/ifs/data/a").
    void putFile(const std::string& path, const std::string& data);
    void makeDirectory(const std::string& path);
    bool exists(const std::string& path) const;
    std::optional<Entry> entry(const std::string& path) const;
    // Every path below a folder, in order.
    std::vector<std::string> paths(const std::string& folder) const;
    // Names are taken without regard to case from now on (what is there stays as it is).
    void setCaseInsensitive(bool insensitive);
    // The space-usage query is refused (400, AEC_BAD_REQUEST) while set.
    void setRefuseSpaceUsage(bool refuse);
    // The most items a page of shares or of a directory listing holds, whatever the limit asked.
    void setPageLimit(size_t items);
    void setHook(Hook hook);

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }

    static FakeResponse Error(int status, const std::string& code, const std::string& message);

private:
    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse ServeShares(const RecordedRequest& request, const std::string& rest);
    FakeResponse ServeNamespace(const RecordedRequest& request, const std::string& asked);
    FakeResponse List(const std::string& path, const std::map<std::string, std::string>& parameters);

    FakeHttpServer m_server;
    ScopedEnvironment m_connectTo;
    std::string m_sAuthorization;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, std::string> m_shares;  // name to path
    // path to entry, as the cluster tells names apart; "/ifs" is there from the start
    std::map<std::string, Entry, ServiceNameLess> m_tree{ServiceNameLess{false}};
    bool m_bRefuseSpaceUsage = false;
    size_t m_pageLimit = std::numeric_limits<size_t>::max();
    Hook m_hook;
};

}  // namespace dzrf_test

#pragma once
// A loopback stand-in for Microsoft Graph's drive API and the Microsoft identity platform's token
// endpoint, written from their public documentation: client-credential tokens, users, the root
// site and site search, a site's drives (paged by next links), drive items addressed by path
// ("root:/path:") with their children (paged by "$top" and next links), content behind a redirect
// to a download host, folder creation with a conflict behaviour, uploads whole or through upload
// sessions (Content-Range checked, ranges but the last in multiples of 320 KiB, 202 until the last
// range), JSON batches of deletes (each url read as a URL), and quotas. Item paths resolve as the
// service documents: without regard to case (by Unicode's upper case mapping here), keeping the
// case an item was made with.
//
// Every host on port 443 (login.microsoftonline.com, graph.microsoft.com, the download and upload
// host) reaches its HTTPS server through DZRF_CONNECT_TO while the object lives. Graph requests
// need a bearer token the token endpoint issued; the download and upload addresses refuse one and
// carry their own credential in a "tempauth" query parameter, as SharePoint's do.

#include "support/FakeHttpServer.h"
#include "support/FakeServiceTools.h"
#include "support/TestSupport.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

class FakeOneDrive {
public:
    static constexpr const char* kGraphServer = "graph.microsoft.com/v1.0";
    static constexpr const char* kLoginHost = "login.microsoftonline.com";
    static constexpr const char* kContentHost = "contoso.sharepoint.com";
    // The byte ranges of an upload session, all but the last, are multiples of this.
    static constexpr size_t kSessionPartMultiple = 327680;

    FakeOneDrive();
    ~FakeOneDrive();
    FakeOneDrive(const FakeOneDrive&) = delete;
    FakeOneDrive& operator=(const FakeOneDrive&) = delete;

    FakeHttpServer& https() { return m_https; }

    void addClient(const std::string& tenant, const std::string& clientId, const std::string& secret);
    // Lifetime the token endpoint grants.
    void setTokenLifetime(int seconds);
    void addUser(const std::string& upn);
    // A drive of the root site (or of a site found by search when site is not empty).
    void addDrive(const std::string& id, const std::string& name, const std::string& site = "");
    void addSite(const std::string& id, const std::string& name);
    // The most entries a page of drives or children holds, whatever "$top" asks.
    void setPageLimit(size_t limit);
    // Deletes of the item at the path (drive-relative) are refused with 403 accessDenied from now
    // on, alone or in a batch, or again served. A folder's delete takes what else it holds and
    // fails: the refused item stays, with the folders above it.
    void refuseDelete(const std::string& path, bool refused = true);
    // The upload session answers 202 also to its last range.
    void setSessionNeverCompletes(bool on);
    // The next range an upload session receives is not kept, and the connection closes in the
    // middle of the answer: a part that fails on the way.
    void dropNextUploadRange();

    // Items by drive key ("users/<upn>/drive" or "drives/<id>") and path.
    bool hasItem(const std::string& drive, const std::string& path) const;
    std::string content(const std::string& drive, const std::string& path) const;
    // The size of a file and some of its bytes, without a copy of the whole.
    size_t contentSize(const std::string& drive, const std::string& path) const;
    std::string content(const std::string& drive, const std::string& path, size_t offset, size_t length) const;
    void putFile(const std::string& drive, const std::string& path, const std::string& data);
    std::vector<std::string> paths(const std::string& drive) const;
    size_t tokensIssued() const;
    // Every bearer token and "tempauth" value handed out so far.
    std::vector<std::string> credentialsIssued() const;
    // The tokens handed out so far are refused from now on (401 InvalidAuthenticationToken, the
    // service's answer to an expired or revoked token); the next grant hands out a new one.
    void revokeTokens();

private:
    struct Item {
        bool folder = false;
        std::string data;
        std::string id;
        int version = 1;
    };
    struct Session {
        std::string drive;
        std::string path;
        std::string data;
        std::string tempauth;
    };
    struct Download {
        std::string drive;
        std::string path;
        std::string tempauth;
    };

    FakeResponse Serve(const RecordedRequest& request);
    FakeResponse Token(const RecordedRequest& request);
    FakeResponse Graph(const RecordedRequest& request, const std::string& path);
    FakeResponse ItemRequest(const RecordedRequest& request, const std::string& drive, const std::string& rest);
    FakeResponse Children(const RecordedRequest& request, const std::string& drive, const std::string& path);
    FakeResponse Batch(const RecordedRequest& request);
    FakeResponse Upload(const RecordedRequest& request, const std::string& id);
    // A new "tempauth" value, remembered.
    std::string NewTempauth();
    FakeResponse DeleteItem(const std::string& drive, const std::string& path);
    std::string ItemJson(const std::string& drive, const std::string& path) const;
    void MakeParents(const std::string& drive, const std::string& path);
    void StoreFile(const std::string& drive, const std::string& path, std::string data);

    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<std::string, std::string>> m_clients;  // client id: tenant, secret
    std::set<std::string> m_tokens;  // those Graph takes
    std::vector<std::string> m_revokedTokens;
    size_t m_iTokensIssued = 0;
    int m_iTokenLifetime = 3600;
    std::set<std::string> m_users;
    std::vector<std::vector<std::string>> m_drives;  // id, name, site
    std::map<std::string, std::string> m_sites;      // id: name
    std::map<std::string, std::map<std::string, Item, ServiceNameLess>> m_items;  // by drive, then path
    std::map<std::string, Download> m_downloads;  // by the address's own id
    std::map<std::string, Session> m_sessions;
    std::set<std::string> m_refusedDeletes;
    size_t m_pageLimit = 1000;
    bool m_bSessionNeverCompletes = false;
    bool m_bDropNextUploadRange = false;
    std::vector<std::string> m_vTempauths;
    int m_iNextId = 1;
};

}  // namespace dzrf_test

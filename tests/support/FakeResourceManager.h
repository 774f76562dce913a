#pragma once
// A fake Azure Resource Manager of one subscription over HTTPS (management.azure.com through
// DZRF_CONNECT_TO), with the AD token endpoint that hands out its bearer token: it lists the
// subscription's storage accounts (in pages linked by nextLink when a page size is set), answers
// listKeys, account properties, name checks and resource groups, and records creations. Requests
// to other hosts go to a handler of the test's.

#include "support/FakeHttpServer.h"
#include "support/FakeServiceReplies.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

inline const std::string kSubscription = "0b1f6471-1bf0-4dda-aec3-111122223333";
inline const std::string kManagerHost = "management.azure.com";
// The account text of a storage-account object: an AD application (kind 3) of the fake's
// tenant, whose secret is kManagerClientSecret.
inline const std::string kManagerAccount = kManagerHost + "//" + kSubscription + "|-|client-id|-|tenant-id";

inline const std::string kManagerClientSecret = "client-secret";
inline const std::string kLoginHost = "login.microsoftonline.com";

// One account of the fake subscription.
struct FakeStorageAccount {
    std::string name;
    std::string group;
    std::string key;
    bool blob = true;
    bool file = true;
    // The properties the account read answers with (merged over id, name and location).
    nlohmann::json properties = nlohmann::json::object();

    std::string id() const
    {
        return "/subscriptions/" + kSubscription + "/resourceGroups/" + group +
               "/providers/Microsoft.Storage/storageAccounts/" + name;
    }
};

// The resource manager of one subscription, on the HTTPS fake of every Azure host.
class FakeResourceManager {
public:
    // Every host reaches the fake unless connectTo names where the others go (the manager's own
    // entry is put in front).
    explicit FakeResourceManager(std::vector<FakeStorageAccount> accounts, const std::string& connectTo = "")
        : m_certificate(m_authority.issue("arm", {kManagerHost, kLoginHost, "*.blob.core.windows.net", "*.file.core.windows.net"})),
          m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
          m_accounts(std::move(accounts)),
          m_https(m_certificate.certFile, m_certificate.keyFile)
    {
        const std::string port = std::to_string(m_https.port());
        m_connectTo.emplace("DZRF_CONNECT_TO", connectTo.empty() ? "::127.0.0.1:" + port
                                                                 : kManagerHost + ":443:127.0.0.1:" + port + "," +
                                                                       kLoginHost + ":443:127.0.0.1:" + port + "," + connectTo);
        m_https.onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }

    FakeHttpServer& https() { return m_https; }
    // The requests whose path ends with tail, of the method when one is given.
    std::vector<RecordedRequest> Requests(const std::string& method, const std::string& tail = "") const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : m_https.requests())
            if (r.method == method && PercentDecoded(r.path).ends_with(tail))
                found.push_back(r);
        return found;
    }
    // The requests to the storage services, of the method when one is given.
    std::vector<RecordedRequest> StorageRequests(const std::string& method = "") const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : m_https.requests())
            if (r.header("Host") != kManagerHost && (method.empty() || r.method == method))
                found.push_back(r);
        return found;
    }
    void SetKey(const std::string& account, const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (FakeStorageAccount& a : m_accounts)
            if (a.name == account)
                a.key = key;
    }
    void AddGroup(const std::string& group)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_groups.insert(LowerCase(group));
    }
    // Listings in pages of at most pageSize entries (0: all in one), each naming the next by a
    // nextLink on host.
    void SetPaging(size_t pageSize, const std::string& host = kManagerHost)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pageSize = pageSize;
        m_nextLinkHost = host;
    }
    // The reply of every name check.
    nlohmann::json m_nameCheck = {{"nameAvailable", true}};
    // Answers the requests to the storage services (set before the first one).
    FakeHandler m_storage;

private:
    FakeResponse Answer(const RecordedRequest& request)
    {
        if (request.header("Host") == kLoginHost)
            return Token(request);
        if (request.header("Host") != kManagerHost)
            return m_storage ? m_storage(request) : FakeResponse{404, {}, ""};
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (request.header("Authorization") != "Bearer arm-token" ||
            QueryParameters(request.query)["api-version"] != "2019-06-01")
            return JsonReply(401, {{"error", {{"code", "AuthenticationFailed"}}}});
        const std::string path = PercentDecoded(request.path);
        const std::string subscription = "/subscriptions/" + kSubscription;
        const std::string accountList = "/providers/Microsoft.Storage/storageAccounts";
        if (request.method == "GET" && path == subscription + accountList) {
            nlohmann::json value = nlohmann::json::array();
            for (const FakeStorageAccount& a : m_accounts) {
                nlohmann::json endpoints = nlohmann::json::object();
                if (a.blob)
                    endpoints["blob"] = "https://" + a.name + ".blob.core.windows.net/";
                if (a.file)
                    endpoints["file"] = "https://" + a.name + ".file.core.windows.net/";
                value.push_back({{"id", a.id()},
                                 {"name", a.name},
                                 {"location", "westeurope"},
                                 {"properties", {{"primaryEndpoints", endpoints}}}});
            }
            return Page(request, value);
        }
        if (request.method == "POST" && path == subscription + "/providers/Microsoft.Storage/checkNameAvailability")
            return JsonReply(200, m_nameCheck);
        if (path.starts_with(subscription + "/resourcegroups/")) {
            const std::string group = LowerCase(path.substr(subscription.size() + 16));
            if (request.method == "HEAD")
                return FakeResponse{m_groups.contains(group) ? 204 : 404, {}, ""};
            m_groups.insert(group);
            return JsonReply(201, {{"name", group}});
        }
        for (const FakeStorageAccount& a : m_accounts) {
            if (request.method == "POST" && path == a.id() + "/listKeys")
                return JsonReply(200, {{"keys",
                                        {{{"keyName", "key1"}, {"value", a.key}, {"permissions", "FULL"}},
                                         {{"keyName", "key2"}, {"value", "second-" + a.key}, {"permissions", "FULL"}}}}});
            if (request.method == "GET" && path == a.id()) {
                nlohmann::json account = a.properties;
                account["id"] = a.id();
                account["name"] = a.name;
                return JsonReply(200, account);
            }
        }
        if (request.method == "PUT" && path.find("/providers/Microsoft.Storage/storageAccounts/") != std::string::npos)
            return FakeResponse{202, {}, ""};
        return JsonReply(404, {{"error", {{"code", "ResourceNotFound"}}}});
    }

    // The entries of a listing from its "$skipToken" on, at most m_pageSize of them, with the
    // nextLink of the rest; the lock is held.
    FakeResponse Page(const RecordedRequest& request, const nlohmann::json& entries) const
    {
        const std::string skip = QueryParameters(request.query)["$skipToken"];
        const size_t first = skip.empty() ? 0 : std::stoul(skip);
        const size_t end = m_pageSize == 0 ? entries.size() : std::min(entries.size(), first + m_pageSize);
        nlohmann::json page = {{"value", nlohmann::json::array()}};
        for (size_t i = first; i < end; ++i)
            page["value"].push_back(entries[i]);
        if (end < entries.size())
            page["nextLink"] = "https://" + m_nextLinkHost + request.path + "?api-version=2019-06-01&$skipToken=" +
                               std::to_string(end);
        return JsonReply(200, page);
    }

    // The client-credentials grant of the application in kManagerAccount, for the manager's audience.
    static FakeResponse Token(const RecordedRequest& request)
    {
        std::string body = request.body;
        std::erase(body, '\n');
        const auto form = QueryParameters(body);
        if (request.method != "POST" || request.path != "/tenant-id/oauth2/v2.0/token" ||
            MapValueOf(form, "client_id") != "client-id" || MapValueOf(form, "client_secret") != kManagerClientSecret ||
            MapValueOf(form, "scope") != "https://management.azure.com/.default")
            return JsonReply(401, {{"error", "invalid_client"}});
        return JsonReply(200, {{"token_type", "Bearer"}, {"expires_in", 3599}, {"access_token", "arm-token"}});
    }
    static std::string MapValueOf(const std::map<std::string, std::string>& map, const std::string& key)
    {
        const auto found = map.find(key);
        return found == map.end() ? std::string() : found->second;
    }

    TestCertificates m_authority;
    ServerCertificate m_certificate;
    ScopedEnvironment m_bundle;
    std::optional<ScopedEnvironment> m_connectTo;
    std::mutex m_Mutex;
    std::vector<FakeStorageAccount> m_accounts;
    std::set<std::string> m_groups;
    size_t m_pageSize = 0;
    std::string m_nextLinkHost = kManagerHost;
    // Last: its threads answer from the members above until it is gone.
    FakeHttpServer m_https;
};

}  // namespace dzrf_test

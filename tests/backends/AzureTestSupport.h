#pragma once
// Support of the Azure backend tests: a subclass that opens the protected state, an object of the
// fake's account, the reset of the class's process-wide caches, the shape of Azure replies, and
// an HTTPS fake that every Azure host name reaches through DZRF_CONNECT_TO (hosts given a port of
// their own go there first).

#include "DZRemoteFile/DZRFMSAzure.h"
#include "../../bench/RunProgram.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "support/FakeHttpServer.h"
#include "support/FakeServiceReplies.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

// A Base64 account key (64 bytes), as the service hands them out.
inline const std::string kAzureKey =
    "a2V5LWJ5dGVzLW9mLWEtdGVzdC1hY2NvdW50LWZvci10aGUtYXp1cmUtYmFja2VuZC10ZXN0cy0wMTIzNDU2Nzg5YWI=";
// The storage emulator's published development account.
inline const std::string kEmulatorAccount = "devstoreaccount1";
inline const std::string kEmulatorKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class TestAzure : public DZRFMSAzure {
public:
    using DZRFMSAzure::DZRFMSAzure;
    using DZRFMSAzure::m_iCredentialID;
    using DZRFMSAzure::m_sAccountSpec;
    using DZRFMSAzure::m_sAuthority;
    using DZRFMSAzure::m_sClientID;
    using DZRFMSAzure::m_sTenantID;
    using DZRFMSAzure::m_sTokenResource;
    using DZRFMSAzure::GetCopySourceURL;
    using DZRFMSAzure::ResourceManagerHost;
    const std::string& AccountName() const { return m_sAccountName; }
    const std::string& Password() const { return m_sAccountPassword; }
    int VendorType() const { return m_iVendorType; }
    int Protocol() const { return m_pFolderContext ? m_pFolderContext->m_iProtocol : m_iProtocol; }
    int UriStyle() const { return m_pFolderContext ? m_pFolderContext->m_iUriStyle : m_iUriStyle; }
    bool ImplicitFolders() const { return m_bFolderHolder; }
    bool SupportsBatchDelete() const { return m_bSupportBatchDelete; }
    bool FolderRestore() const { return m_bRestoreSupported; }
    const std::string& CannedAcl() const { return m_sCannedAcl; }
    bool Engines() const
    {
        return m_pRequestAPI != nullptr && m_pTokenRequestAPI != nullptr && m_pADRequestAPI != nullptr &&
               m_pADTokenRequestAPI != nullptr;
    }
    void SetPageMode(int64_t mode) { m_llPageMode = mode; }
    int64_t PageMode() const { return m_llPageMode; }
    void SetSubFileSize(int64_t size) { m_llSubFileSize = size; }
    void SetFileSizes(int64_t size, int64_t position)
    {
        m_llFileSize = size;
        m_llFilePosition = position;
    }
    void RecordPart(int index, const std::string& text) { m_SubFileTagMap[index] = text; }
    // Objects addressed without a root folder (and the cloud-object calls) write as cloud objects.
    void SetCloudObjectMode(bool on) { m_bRootFolderInFileName = on; }
    void SetStorageClassText(const std::string& text) { m_sStorageClass = text; }
    void SetRecallOption(int option) { m_iRecallOption = option; }
    void SetStandardTierOpen(bool on) { m_bStandardStorageTier = on; }
    void SetAPIVersion(const std::string& version) { m_sAPIVersion = version; }
    void SetCurrentFile(const std::string& name) { m_sFileName = name; }
    int64_t WrittenBytes() const { return m_llTotalWriteBytes.load(); }
    void SetFileExtraInfo(const DZRFInfo& info) { m_oFileExtraInfo = info; }
    // The signature a part copy names its source with; the real one comes with the token kinds.
    std::string m_sSourceSignature = "sv=2019-12-12&sig=test";
    std::vector<std::string> m_vSignedPaths;
    bool GetUserSASToken(const std::string& path, std::string& sas) override
    {
        m_vSignedPaths.push_back(path);
        sas = m_sSourceSignature;
        return true;
    }
};

// An object that signs its part copies' sources itself (the test object's stand-in does not).
class SigningAzure : public TestAzure {
public:
    using TestAzure::TestAzure;
    bool GetUserSASToken(const std::string& path, std::string& sas) override
    {
        return DZRFMSAzure::GetUserSASToken(path, sas);
    }
};

// An initialised object of the fake's account "acct" on Blob (type 3) or Files (type 35), the
// container or share "Box".
inline std::unique_ptr<TestAzure> MakeFakeAccountAzure(bool files, int maxRetry)
{
    auto azure = std::make_unique<TestAzure>(files ? 35 : 3,
                                             std::string(files ? "file" : "blob") + ".core.windows.net//acct",
                                             kAzureKey, "Box", 7, 1);
    EXPECT_TRUE(azure->Init()) << azure->GetLastErrorText();
    azure->SetMaxRetry(maxRetry);
    return azure;
}

// Empties every process-wide cache of the class, so that each test starts as a fresh process.
inline void ResetAzureCaches()
{
    DzCriticalSectionLock lock(DZRFMSAzure::m_gCriticalSectionRemoteFile);
    DZRFMSAzure::gCachedUserDelegationKeyList.clear();
    DZRFMSAzure::m_gCachedPermissionList.clear();
    DZRFMSAzure::m_gCachedPermissionKeyList.clear();
    DZRFMSAzure::m_gPageBlobOnlyAccountList.clear();
    DZRFMSAzure::m_gBlockBlobOnlyAccountList.clear();
    DZRFMSAzure::m_gAzureStackServerList.clear();
    DZRFMSAzure::m_gCachedStorageTierList.clear();
    DZRFMSAzure::m_gCachedTokenList.Clear();
}

inline FakeResponse AzureResponse(int status, const std::vector<std::pair<std::string, std::string>>& headers = {},
                               const std::string& body = "")
{
    FakeResponse response;
    response.status = status;
    response.headers = headers;
    response.body = body;
    return response;
}

// An error reply, whole also to a request for a range.
inline FakeResponse AzureError(int status, const std::string& code, const std::string& message = "m")
{
    FakeResponse response = AzureResponse(status, {{"Content-Type", "application/xml"}},
                                       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code +
                                           "</Code><Message>" + message + "</Message></Error>");
    response.rawRanges = true;
    return response;
}

// The Blob host of the fake's account "acct", where its blob batches go.
inline constexpr const char* kBatchHost = "acct.blob.core.windows.net";

// One sub-response of a blob batch reply (without a Content-ID line when id is empty).
inline std::string BatchSubResponse(const std::string& id, const std::string& status, const std::string& headers = "")
{
    std::string part = "--batchresponse_1\r\nContent-Type: application/http\r\n";
    if (!id.empty())
        part += "Content-ID: " + id + "\r\n";
    return part + "\r\nHTTP/1.1 " + status + "\r\n" + headers + "x-ms-version: 2019-12-12\r\n\r\n";
}

inline FakeResponse BatchReply(const std::string& subResponses)
{
    return AzureResponse(202, {{"Content-Type", "multipart/mixed; boundary=batchresponse_1"}},
                         subResponses + "--batchresponse_1--\r\n");
}

// The Content-IDs of a batch request's parts, in order.
inline std::vector<std::string> BatchContentIds(const std::string& body)
{
    std::vector<std::string> ids;
    const std::regex id("Content-ID: ([^\r]+)\r\n");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

// Answers every part of a batch request with status.
inline FakeHandler AnswerEveryPart(const std::string& status)
{
    return [status](const RecordedRequest& request) {
        std::string subResponses;
        for (const std::string& id : BatchContentIds(request.body))
            subResponses += BatchSubResponse(id, status);
        return BatchReply(subResponses);
    };
}

// A TCP port on 127.0.0.1 that nothing listens on: connections are refused.
inline int ClosedPort()
{
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    close(socketFd);
    return ntohs(address.sin_port);
}

inline std::string ConnectTo(const std::vector<std::string>& refusedHosts, int port)
{
    std::string entries;
    const int closed = refusedHosts.empty() ? 0 : ClosedPort();
    for (const std::string& host : refusedHosts)
        entries += host + ":443:127.0.0.1:" + std::to_string(closed) + ",";
    return entries + "::127.0.0.1:" + std::to_string(port);
}

// Clients independent of the library that read what it wrote to azurite on port: rclone's
// azureblob backend in emulator mode copies from (":azureblob:container/blob") to a local file;
// Microsoft's npm client reports what it reads of a blob (type, length, metadata, tags, blocks,
// pages), by way of a file in folder.
inline bool RcloneEmulatorCopy(int port, const std::string& from, const std::string& to)
{
    return RunProgram({"rclone", "--config", "/dev/null", "--low-level-retries", "1", "--retries", "1", "copyto", from,
                       to, "--azureblob-use-emulator", "--azureblob-endpoint",
                       "http://127.0.0.1:" + std::to_string(port) + "/" + kEmulatorAccount});
}

inline nlohmann::json InspectEmulatorBlob(int port, const std::string& container, const std::string& blob,
                                          const TempDir& folder)
{
    const char* data = getenv("DZRF_TEST_DATA");
    EXPECT_NE(data, nullptr);
    const std::string report = folder.file("inspect.json");
    EXPECT_TRUE(RunProgram({"node", std::string(data ? data : "") + "/../peers/azure-blob-client.js",
                            std::to_string(port), "inspect", container, blob, report}))
        << "the npm client failed to inspect " << blob;
    return nlohmann::json::parse(ReadWholeFile(report), nullptr, false);
}

// The HTTPS fake of every Azure host; refusedHosts (host names) are sent to a closed port.
class FakeAzure {
public:
    explicit FakeAzure(const std::vector<std::string>& refusedHosts = {})
        : m_certificate(m_authority.issue("azure", {"*.blob.core.windows.net", "*.file.core.windows.net",
                                                    "*.blob.stack.test", "*.file.stack.test", "login.microsoftonline.com",
                                                    "management.azure.com", "management.stack.test"})),
          m_https(m_certificate.certFile, m_certificate.keyFile),
          m_bundle("DZRF_CA_BUNDLE", m_authority.caFile()),
          m_connectTo("DZRF_CONNECT_TO", ConnectTo(refusedHosts, m_https.port()))
    {
    }
    FakeHttpServer& https() { return m_https; }
    // The requests that went to the host (Host header), of the method when one is given.
    std::vector<RecordedRequest> To(const std::string& host, const std::string& method = "") const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : m_https.requests())
            if (r.header("Host") == host && (method.empty() || r.method == method))
                found.push_back(r);
        return found;
    }

private:
    TestCertificates m_authority;
    ServerCertificate m_certificate;
    FakeHttpServer m_https;
    ScopedEnvironment m_bundle;
    ScopedEnvironment m_connectTo;
};

// The blobs of one container of the fake's account, on an HTTPS fake of every Azure host: listed
// as the service lists them (prefix, "/" delimiter, an opaque marker, maxresults up to the page
// size set) and deleted one at a time or in blob batches, each part on its own; every other
// request is answered 200. The blobs' sizes are their names' lengths.
class FakeBlobContainer {
public:
    // served: on an HTTPS fake of its own; else only through Answer, by another fake's handler.
    explicit FakeBlobContainer(std::string container, bool served = true) : m_sPath("/" + std::move(container))
    {
        if (served)
            m_azure.emplace().https().onDefault([this](const RecordedRequest& request) { return Answer(request); });
    }
    FakeHttpServer& https() { return m_azure.value().https(); }
    // The container's answer to a request.
    FakeResponse Answer(const RecordedRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.method == "GET" && request.path == m_sPath && request.query.find("comp=list") != std::string::npos)
            return List(request);
        if (request.method == "DELETE" && request.path.starts_with(m_sPath + "/")) {
            const std::string blob = PercentDecoded(request.path.substr(m_sPath.size() + 1));
            if (m_refused.count(blob) != 0)
                return AzureError(403, "AuthorizationPermissionMismatch", kRefusal);
            m_blobs.erase(blob);
            return AzureResponse(202);
        }
        if (request.method == "POST" && request.path == "/" && request.query.starts_with("comp=batch"))
            return Batch(request);
        return AzureResponse(200);
    }
    void Store(const std::string& blob)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blobs.insert(blob);
    }
    bool Has(const std::string& blob)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blobs.count(blob) != 0;
    }
    void SetPageSize(size_t entries)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pageSize = entries;
    }
    std::set<std::string> Blobs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blobs;
    }
    // Deletes of the blob are refused from now on (403 AuthorizationPermissionMismatch, alone or
    // as its part of a batch), or again served.
    void RefuseDelete(const std::string& blob, bool refused = true)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refused)
            m_refused.insert(blob);
        else
            m_refused.erase(blob);
    }
    // The blob a DELETE line of a batch part or a request path names; empty for another container.
    std::string BlobOf(const std::string& path) const
    {
        if (!path.starts_with(m_sPath + "/"))
            return {};
        return PercentDecoded(path.substr(m_sPath.size() + 1, path.find('?') - m_sPath.size() - 1));
    }

private:
    static constexpr const char* kRefusal = "This request is not authorized to perform this operation using this permission.";

    // A blob batch of deletes: each part is answered on its own, a refused blob with the service's
    // error and the others deleted. The mutex is held.
    FakeResponse Batch(const RecordedRequest& request)
    {
        static const std::regex part("Content-ID: ([^\r]+)\r\n\r\nDELETE ([^ ]+) HTTP/1\\.1\r\n");
        std::string subResponses;
        for (auto it = std::sregex_iterator(request.body.begin(), request.body.end(), part);
             it != std::sregex_iterator(); ++it) {
            const std::string id = (*it)[1];
            const std::string blob = BlobOf((*it)[2]);
            if (m_refused.count(blob) == 0) {
                m_blobs.erase(blob);
                subResponses += BatchSubResponse(id, "202 Accepted");
                continue;
            }
            const std::string error = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>"
                                                  "AuthorizationPermissionMismatch</Code><Message>") +
                                      kRefusal + "</Message></Error>";
            subResponses += BatchSubResponse(id, std::string("403 ") + kRefusal,
                                             "x-ms-error-code: AuthorizationPermissionMismatch\r\nContent-Type: "
                                             "application/xml\r\nContent-Length: " +
                                                 std::to_string(error.size()) + "\r\n") +
                            error + "\r\n";
        }
        return BatchReply(subResponses);
    }

    // The mutex is held.
    FakeResponse List(const RecordedRequest& request) const
    {
        auto query = QueryParameters(request.query);
        const std::string& prefix = query["prefix"];
        const std::string& delimiter = query["delimiter"];
        const size_t limit = std::min(query["maxresults"].empty() ? m_pageSize : std::stoul(query["maxresults"]), m_pageSize);
        // The marker names the entry the page starts with, behind a tag the client must not read.
        const std::string start = query["marker"].empty() ? std::string() : query["marker"].substr(2);
        std::string entries;
        std::string next;
        size_t count = 0;
        std::string lastPrefix;
        for (auto it = m_blobs.lower_bound(std::max(start, prefix)); it != m_blobs.end() && it->starts_with(prefix); ++it) {
            const size_t cut = delimiter.empty() ? std::string::npos : it->find(delimiter, prefix.size());
            const std::string entry = cut == std::string::npos ? *it : it->substr(0, cut + 1);
            if (entry == lastPrefix)
                continue;
            if (count == limit) {
                next = "2!" + *it;
                break;
            }
            ++count;
            if (cut != std::string::npos) {
                lastPrefix = entry;
                entries += "<BlobPrefix><Name>" + EscapeXmlText(entry) + "</Name></BlobPrefix>";
            } else {
                entries += "<Blob><Name>" + EscapeXmlText(*it) + "</Name><Properties><Content-Length>" +
                           std::to_string(it->size()) + "</Content-Length><BlobType>BlockBlob</BlobType></Properties></Blob>";
            }
        }
        return AzureResponse(200, {{"Content-Type", "application/xml"}},
                             "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>" + entries +
                                 "</Blobs><NextMarker>" + EscapeXmlText(next) + "</NextMarker></EnumerationResults>");
    }

    std::string m_sPath;
    std::mutex m_mutex;  // guards the blobs, the refused ones and the page size
    std::set<std::string> m_blobs;
    std::set<std::string> m_refused;
    size_t m_pageSize = 5000;
    std::optional<FakeAzure> m_azure;  // last: its handler reads the members above
};

}  // namespace dzrf_test

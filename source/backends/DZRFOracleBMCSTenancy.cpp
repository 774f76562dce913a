// The lookups that complete the account: the identity host of the object-storage server, the
// tenancy's name and the Object Storage namespace every bucket lives under (with the tenancy's
// name in its place when the service does not know the namespace request), and the id of a
// compartment given by name. Results stay in the object and in the class's caches, so that
// later objects of the same server and key ask nothing.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFEncoding.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

constexpr const char* kIdentityApi = "20160918/";
constexpr int64_t kNamespaceReplySize = 1024;

// A GET of the identity service, whose paths carry neither namespace nor bucket.
RequestInfo IdentityRequest(const std::string& host, const std::string& resource)
{
    RequestInfo request;
    request.m_sHost = host;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = kIdentityApi + resource;
    request.m_bJsonReply = true;
    request.m_bBucketInPath = false;
    request.m_bNeedNamespace = false;
    return request;
}

}  // namespace

bool DZRFOracleBMCS::GetIdentityServer(std::string& host)
{
    host = GetCurrentServer();
    const size_t at = host.find(kObjectStorageLabel);
    if (at == std::string::npos) {
        SetErrorCode(44070, "Can't find \"objectstorage\" in URI.");
        return false;
    }
    host.replace(at, std::string(kObjectStorageLabel).size(), "identity");
    return true;
}

bool DZRFOracleBMCS::GetTenancy()
{
    const std::string cacheKey = GetCurrentServer() + GetKeyId();
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto name = m_gCachedTenancyNameList.find(cacheKey);
        const auto space = m_gCachedNamespaceList.find(cacheKey);
        if (name != m_gCachedTenancyNameList.end() && space != m_gCachedNamespaceList.end()) {
            m_sTenancyName = name->second;
            m_sNamespace = space->second;
            return true;
        }
    }
    auto keepFailure = [this](const char* line) {
        m_ulNamespaceErrorCode = GetLastErrorCode();
        m_sNamespaceErrorText = GetLastErrorText();
        LogEventMessage(-1, line + m_sNamespaceErrorText);
        return false;
    };

    std::string identity;
    if (!GetIdentityServer(identity))
        return keepFailure("GetTenancy() failed. Error: ");
    RESTObjectCallbackData tenancy;
    if (!SendRequest(IdentityRequest(identity, "tenancies/" + m_sTenancyId), &tenancy))
        return keepFailure("GetTenancy() failed. Error: ");
    m_sTenancyName = tenancy.m_asResult[3];
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gCachedTenancyNameList[cacheKey] = m_sTenancyName;
    }

    // The reply is one JSON string: the namespace in double quotes.
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "n/";
    request.m_bBucketInPath = false;
    request.m_bNeedNamespace = false;
    request.m_bReplyNeeded = true;
    std::vector<char> buffer(kNamespaceReplySize, '\0');
    RESTObjectCallbackData reply;
    reply.m_pReadBuffer = buffer.data();
    reply.m_llBufferSize = kNamespaceReplySize;
    bool found = SendRequest(request, &reply);
    if (found) {
        const char* text = buffer.data();
        const nlohmann::json parsed = nlohmann::json::parse(text, text + reply.m_llBytesStored, nullptr, false);
        if (parsed.is_string() && !parsed.get_ref<const std::string&>().empty()) {
            m_sNamespace = parsed.get<std::string>();
            DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
            m_gCachedNamespaceList[cacheKey] = m_sNamespace;
            return true;
        }
        SetErrorCode(44023, "The namespace reply is not a quoted name: " + std::string(text, reply.m_llBytesStored));
        found = false;
    }
    keepFailure("GetTenancy() failed to get namespace. Error: ");
    const uint64_t code = GetLastErrorCode();
    if (code != 44107 && code != 44103)
        return false;
    // A service that does not know the request: the tenancy's name serves, for this object only.
    m_sNamespace = m_sTenancyName;
    LogEventMessage(-1, "Use Tenancy name as namespace: " + m_sNamespace);
    return true;
}

std::string DZRFOracleBMCS::GetCompartmentId()
{
    if (!m_sCompartmentId.empty())
        return m_sCompartmentId;
    if (m_sCompartment.empty() || m_sCompartment == m_sTenancyName) {
        // The tenancy is the root compartment.
        m_sCompartment = m_sTenancyName;
        m_sCompartmentId = m_sTenancyId;
        return m_sCompartmentId;
    }
    const std::string cacheKey = GetCurrentServer() + m_sAccountName + m_sCompartment;
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gCachedCompartmentIdList.find(cacheKey);
        if (found != m_gCachedCompartmentIdList.end()) {
            m_sCompartmentId = found->second;
            return m_sCompartmentId;
        }
    }
    std::string identity;
    if (!GetIdentityServer(identity)) {
        LogEventMessage(-1, "GetCompartmentId() failed. Error: " + GetLastErrorText());
        return m_sCompartmentId;
    }

    // Every page is read: a match on a later page replaces an earlier one.
    RequestInfo request = IdentityRequest(identity, "compartments/");
    RESTObjectCallbackData record;
    std::vector<DZRFInfo> entries;
    record.m_pFileList = &entries;
    std::string id;
    bool result = ReadListPages({}, [&](const std::string& page, std::string& next) {
        request.m_sQuery = "compartmentId=" + m_sTenancyId + "&compartmentIdInSubtree=true";
        if (!page.empty())
            request.m_sQuery += "&page=" + urlEncodeUseSafeChar(page, "-_.~");
        record.m_mapMetaData.clear();
        entries.clear();
        if (!SendRequest(request, &record))
            return false;
        next = record.MetaDataValue("next-page");
        for (const DZRFInfo& entry : entries) {
            if (entry.m_sName == m_sCompartment) {
                id = entry.m_sETag;
                break;
            }
        }
        return true;
    });
    // A later page may still hold the match that counts: part of the list decides nothing.
    if (result && !id.empty()) {
        m_sCompartmentId = id;
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gCachedCompartmentIdList[cacheKey] = id;
    } else if (result) {
        SetErrorCode(44058, "Compartment name not found!");
        result = false;
    }
    if (!result)
        LogEventMessage(-1, "GetCompartmentId() failed. Error: " + GetLastErrorText());
    return m_sCompartmentId;
}

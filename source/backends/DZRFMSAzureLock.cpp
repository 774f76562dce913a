// Container immutability policies. They live in the Azure Resource Manager: the requests go to
// the resource-manager host with tokens for its audience; an account object sends them through an
// object of the same account of its own, so that the storage requests other workers send
// meanwhile keep their tokens; a storage-account object talks to the resource manager already.

#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFMSAzureStorage.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZCloudAuthLib.h"

#include <cstdlib>

namespace {

constexpr const char* kApiVersion = "?api-version=2019-06-01";

// The resource id of the first entry named name; empty when there is none.
std::string ResourceIdOf(const std::vector<DZRFInfo>& entries, const std::string& name)
{
    for (const DZRFInfo& entry : entries)
        if (entry.m_sName == name)
            return entry.m_sETag;
    return std::string();
}

}  // namespace

bool DZRFMSAzure::SetLock(const std::string& container, unsigned long days, const std::string&)
{
    if (m_iAuthType == 0 || m_iAuthType == 1) {
        SetErrorCode(789, "Setting Immutability Policy is not supported for current account authentication type.");
        return false;
    }
    const std::string host = ResourceManagerHost();
    const std::unique_ptr<DZRFMSAzure> manager = ResourceManagerClient();
    bool result = manager != nullptr;
    if (result) {
        result = manager->LockThroughResourceManager(host, m_sAccountName, container, days);
        if (!result)
            SetErrorCode(static_cast<int>(manager->GetLastErrorCode()), manager->GetLastErrorText());
    }
    if (!result)
        LogEventMessage(1, "SetLock() - Error: " + GetLastErrorText());
    return result;
}

bool DZRFMSAzureStorage::SetLock(const std::string& path, unsigned long days, const std::string&)
{
    std::string account;
    std::string suffix;
    GetAccountName(path, account, suffix);
    StorageAccountInfo info;
    if (!GetStorageAccountInfo(account, info))
        return false;
    std::string folder;
    std::string container;
    GetFileName(path, folder, container);
    const bool result = SetImmutabilityPolicy(GetCurrentServer(), info.m_sResourceID, container, days);
    if (!result)
        LogEventMessage(1, "SetLock() - Error: " + GetLastErrorText());
    return result;
}

std::string DZRFMSAzure::ResourceManagerHost()
{
    const std::string server = GetCurrentServer();
    if (server != kBlobServiceHost && server.starts_with("blob."))
        return "management" + server.substr(4);
    return kResourceManagerHost;
}

std::unique_ptr<DZRFMSAzure> DZRFMSAzure::ResourceManagerClient()
{
    auto manager = std::make_unique<DZRFMSAzure>(m_iVendorType, m_sFullAccountName, m_sFullAccountPassword,
                                                 m_sRootFolder, m_llJobID, 1);
    manager->m_sTokenResource = kResourceManagerResource;
    // The resource manager is addressed by its own host, never under the storage account's.
    manager->m_sAccountName.clear();
    manager->SetMaxRetry(m_iMaxRetry);
    if (!manager->Init()) {
        SetErrorCode(static_cast<int>(manager->GetLastErrorCode()), manager->GetLastErrorText());
        return nullptr;
    }
    return manager;
}

bool DZRFMSAzure::LockThroughResourceManager(const std::string& host, const std::string& account,
                                             const std::string& container, unsigned long days)
{
    std::string subscription;
    if (m_iAuthType == 4 && m_iCredentialID > 0) {
        const std::unique_ptr<DZCloudAuthLib> instance = CloudAuthInstance("SetLock()");
        if (auto* azure = dynamic_cast<DZCloudAuthAzureLib*>(instance.get()); azure != nullptr)
            subscription = azure->getSubscriptionId();
        else if (instance)
            SetErrorCode(81190,
                         "SetLock()- failed to get DZCloudAuthAzureLib object for id " + std::to_string(m_iCredentialID));
    }

    const std::string accounts = "/providers/Microsoft.Storage/storageAccounts";
    bool result = true;
    std::string accountId;
    if (!subscription.empty()) {
        std::vector<DZRFInfo> entries;
        result = ListResourceManagerPages(host + "/subscriptions/" + subscription + accounts + kApiVersion, entries);
        accountId = ResourceIdOf(entries, account);
    } else {
        std::vector<DZRFInfo> subscriptions;
        result = ListResourceManagerPages(host + "/subscriptions" + kApiVersion, subscriptions);
        // A subscription that cannot be listed does not end the walk; the last listing decides.
        for (size_t i = 0; result && accountId.empty() && i < subscriptions.size(); ++i) {
            std::vector<DZRFInfo> entries;
            const bool listed = ListResourceManagerPages(host + subscriptions[i].m_sETag + accounts + kApiVersion, entries);
            accountId = ResourceIdOf(entries, account);
            if (!listed && i + 1 == subscriptions.size())
                result = false;
        }
    }
    if (!result)
        return false;
    if (accountId.empty()) {
        SetErrorCode(44138, "DZRFMSAzure::SetLock() - storage account " + account +
                                " not found, maybe the credential privilege is not allowed.");
        return false;
    }
    return SetImmutabilityPolicy(host, accountId, container, days);
}

bool DZRFMSAzure::SetImmutabilityPolicy(const std::string& host, const std::string& accountId,
                                        const std::string& container, unsigned long days)
{
    const std::string policy = host + accountId + "/blobServices/default/containers/" + container +
                               "/immutabilityPolicies/default";
    const std::string period = ToString(static_cast<long long>(days));

    RESTObjectCallbackData read;
    if (!SendResourceManagerRequest(DZRF_HTTP_GET, policy + kApiVersion, "\"*\"", "", read))
        return false;
    const auto held = read.m_mapMetaData.find("properties.immutabilityPeriodSinceCreationInDays");
    const bool locked = held != read.m_mapMetaData.end() && read.MetaDataValue("properties.state") == "Locked";
    if (locked) {
        const std::string heldText = held->second;
        const uint64_t heldDays = static_cast<uint64_t>(static_cast<int64_t>(atoi(heldText.c_str())));
        const std::string heldPeriod = ToString(atoi(heldText.c_str()));
        if (heldDays < days) {
            RESTObjectCallbackData extended;
            return SendResourceManagerRequest(
                DZRF_HTTP_POST, policy + "/extend" + kApiVersion, "\"" + read.m_sETag + "\"",
                "{\"properties\":{\"immutabilityPeriodSinceCreationInDays\":" + period + "}}", extended);
        }
        if (heldDays == days && heldDays != 0) {
            LogEventMessage(1, "SetLock() - the container " + container + " already has Immutability Policy set for " +
                                   heldPeriod + " day(s)");
            return true;
        }
        if (heldDays > days) {
            SetErrorCode(44106, "the container " + container + " already has Immutability Policy set for " +
                                    heldPeriod + " day(s)");
            return false;
        }
    }

    RESTObjectCallbackData created;
    if (!SendResourceManagerRequest(DZRF_HTTP_PUT, policy + kApiVersion, "",
                                    "{\"properties\":{\"immutabilityPeriodSinceCreationInDays\":" + period +
                                        ",\"allowProtectedAppendWrites\":false}}",
                                    created))
        return false;
    RESTObjectCallbackData lockReply;
    return SendResourceManagerRequest(DZRF_HTTP_POST, policy + "/lock" + kApiVersion, "\"" + created.m_sETag + "\"",
                                      "", lockReply);
}

bool DZRFMSAzure::SendResourceManagerRequest(int requestType, const std::string& url, const std::string& ifMatch,
                                             const std::string& body, RESTObjectCallbackData& reply)
{
    RequestInfo request;
    request.m_sHost = url;
    request.m_iRequestType = requestType;
    request.m_bSendCredentials = true;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    if (requestType != DZRF_HTTP_GET)
        request.m_sContentType = "application/json";
    DZRFRequestConditions conditions{};
    if (!ifMatch.empty()) {
        conditions.m_pszIfMatchETag = ifMatch.c_str();
        request.m_pConditions = &conditions;
    }
    if (!body.empty())
        reply.SetUploadText(body);
    return SendRequest(request, &reply);
}

bool DZRFMSAzure::ListResourceManagerPages(const std::string& url, std::vector<DZRFInfo>& entries)
{
    RequestInfo request;
    request.m_sHost = url;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = true;
    RESTObjectCallbackData reply;
    reply.m_pFileList = &entries;
    const auto originOf = [this](const RequestInfo& page) {
        const std::string address = RemoveURLHeader(page.m_sHost);
        return std::to_string(AttemptProtocol(page)) + To_Lower(address.substr(0, address.find_first_of("/?")));
    };
    const std::string origin = originOf(request);
    return ReadListPages({}, [&](const std::string& link, std::string& next) {
        if (!link.empty()) {
            request.m_sHost = link;
            if (originOf(request) != origin) {
                SetErrorCode(44023, "The resource manager's next link " + link + " leaves the listing's host.");
                return false;
            }
        }
        reply.m_mapMetaData.clear();
        if (!SendRequest(request, &reply))
            return false;
        next = reply.MetaDataValue("nextLink");
        return true;
    });
}

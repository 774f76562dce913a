// The resource-manager requests of a storage-account object: the subscription's accounts (cached
// an hour from one listing), an account's access key (cached an hour), its properties, name
// checks, resource groups, and new accounts made from a template account's properties.

#include "DZRemoteFile/DZRFMSAzureStorage.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kManagerAPIVersion = "api-version=2019-06-01";
constexpr int64_t kAccountCacheSeconds = 3600;
// Room for the reply of a creation, which is kept but not read.
constexpr int64_t kCreationReplyBytes = 1024 * 1024;

// A name inside a resource-manager path: nothing in it may add a path segment or a query.
std::string PathSegment(const std::string& name)
{
    return urlEncodeUseSafeChar(name, "-._~");
}

// The key of a listed account: fields by their lengths, so that no other server, account text
// and name give the same key.
std::string AccountCacheKey(const std::string& server, const std::string& accountSpec, const std::string& account)
{
    return std::to_string(server.size()) + ":" + server + std::to_string(accountSpec.size()) + ":" + accountSpec +
           account;
}

std::string JsonText(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A template value the service gives as true or false stays one; any other text is a string.
nlohmann::ordered_json TemplateFlag(const std::string& text)
{
    if (text == "true" || text == "false")
        return text == "true";
    return text;
}

// The body that creates an account like the template whose properties are t.
std::string AccountCreationBody(const std::map<std::string, std::string>& t)
{
    auto value = [&t](const char* key) { return MapValue(t, key); };
    nlohmann::ordered_json properties;
    properties["accessTier"] = value("properties.accessTier");
    properties["networkAcls"] = {{"bypass", value("properties.networkAcls.bypass")},
                                 {"defaultAction", value("properties.networkAcls.defaultAction")}};
    if (!value("properties.isHnsEnabled").empty())
        properties["isHnsEnabled"] = TemplateFlag(value("properties.isHnsEnabled"));
    if (!value("properties.routingPreference.routingChoice").empty())
        properties["routingPreference"] = {
            {"routingChoice", value("properties.routingPreference.routingChoice")},
            {"publishMicrosoftEndpoints", TemplateFlag(value("properties.routingPreference.publishMicrosoftEndpoints"))},
            {"publishInternetEndpoints", TemplateFlag(value("properties.routingPreference.publishInternetEndpoints"))}};

    nlohmann::ordered_json body;
    body["sku"] = {{"name", value("sku.name")}};
    body["kind"] = value("kind");
    body["location"] = value("location");
    body["properties"] = std::move(properties);
    nlohmann::ordered_json tags = nlohmann::ordered_json::object();
    for (const auto& [key, text] : t)
        if (key.starts_with("tags."))
            tags[key.substr(5)] = text;
    if (!tags.empty())
        body["tags"] = std::move(tags);
    return JsonText(body);
}

}  // namespace

RequestInfo DZRFMSAzureStorage::ManagerRequest(int requestType, const std::string& pathAndQuery, bool jsonReply)
{
    RequestInfo request;
    request.m_iRequestType = requestType;
    request.m_sHost = GetCurrentServer() + pathAndQuery;
    request.m_bBucketInPath = false;
    request.m_bJsonReply = jsonReply;
    return request;
}

bool DZRFMSAzureStorage::GetStorageAccountList(std::vector<DZRFInfo>& accounts)
{
    return ListResourceManagerPages(GetCurrentServer() + "/subscriptions/" + PathSegment(m_sSubscriptionID) +
                                        "/providers/Microsoft.Storage/storageAccounts?" + kManagerAPIVersion,
                                    accounts);
}

bool DZRFMSAzureStorage::GetStorageAccountInfo(const std::string& account, StorageAccountInfo& info)
{
    const std::string server = GetCurrentServer();
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gCachedStorageAccountInfoList.find(AccountCacheKey(server, m_sAccountSpec, account));
        if (found != m_gCachedStorageAccountInfoList.end()) {
            if (found->second.m_tExpiry >= DZClock::Now()) {
                info = found->second;
                return true;
            }
            m_gCachedStorageAccountInfoList.erase(found);
        }
    }

    std::vector<DZRFInfo> accounts;
    bool result = GetStorageAccountList(accounts);
    const int64_t now = DZClock::Now();
    info.m_sResourceID.clear();
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        for (const DZRFInfo& listed : accounts) {
            const StorageAccountInfo record{listed.m_sName, listed.m_sETag, now + kAccountCacheSeconds};
            m_gCachedStorageAccountInfoList[AccountCacheKey(server, m_sAccountSpec, listed.m_sName)] = record;
            if (listed.m_sName == account)
                info = record;
        }
    }
    // An account missing from a listing that failed part-way may be on a page not read: the
    // listing's own error stands.
    if (result && info.m_sResourceID.empty()) {
        SetErrorCode(44138, "DZRFMSAzureStorage::GetStorageAccountInfo() - storage account " + account +
                                " not found, maybe the credential privilege is not allowed.");
        result = false;
    }
    return result;
}

bool DZRFMSAzureStorage::GetAccessKey(const std::string& accountSpec, const std::string& account, std::string& key,
                                      bool useCache)
{
    const std::string cacheKey = DZRESTTokenCache::Key(accountSpec, account, m_sTokenResource, m_sAccountPassword);
    TokenInfo cached;
    if (useCache && m_gCachedTokenList.Find(cacheKey, static_cast<uint64_t>(DZClock::Now()), cached)) {
        key = cached.m_sToken;
        return true;
    }

    StorageAccountInfo info;
    if (!GetStorageAccountInfo(account, info))
        return false;
    std::vector<DZRFInfo> keys;
    RESTObjectCallbackData record;
    record.m_pFileList = &keys;
    RequestInfo request = ManagerRequest(DZRF_HTTP_POST, info.m_sResourceID + "/listKeys?" + kManagerAPIVersion, true);
    request.m_bReplyIsSecret = true;
    if (!SendRequest(request, &record))
        return false;
    // An object made with no key would fail every request with a refused signature.
    if (keys.empty() || keys.front().m_sETag.empty()) {
        SetErrorCode(44207, "DZRFMSAzureStorage::GetAccessKey() - no access key listed for storage account " + account);
        return false;
    }
    key = keys.front().m_sETag;
    TokenInfo fetched;
    fetched.m_sToken = key;
    fetched.m_ullExpiry = static_cast<uint64_t>(DZClock::Now() + kAccountCacheSeconds);
    m_gCachedTokenList.Store(cacheKey, fetched);
    return true;
}

bool DZRFMSAzureStorage::GetRootFolderList(std::vector<std::string>& names)
{
    names.clear();
    std::vector<DZRFInfo> accounts;
    if (!GetStorageAccountList(accounts))
        return false;
    for (const DZRFInfo& account : accounts) {
        const std::string blob = MapValue(account.m_MetaDataMap, "blob");
        const std::string file = MapValue(account.m_MetaDataMap, "file");
        if (m_iVendorType == 502) {
            if (!file.empty())
                names.push_back(RemoveURLHeader(file));
            continue;
        }
        if (!blob.empty())
            names.push_back(RemoveURLHeader(blob));
        if (m_iVendorType == 500 && !file.empty())
            names.push_back(RemoveURLHeader(file));
    }
    return true;
}

bool DZRFMSAzureStorage::GetRootFolderInfo(const std::string& name, DZRFInfo& info)
{
    std::string account;
    std::string suffix;
    GetAccountName(name, account, suffix);
    StorageAccountInfo record;
    if (!GetStorageAccountInfo(account, record))
        return false;
    RESTObjectCallbackData reply;
    if (!SendRequest(ManagerRequest(DZRF_HTTP_GET, record.m_sResourceID + "?" + kManagerAPIVersion, true), &reply))
        return false;
    info.m_sName = name;
    info.m_PropertyMap = reply.m_mapMetaData;
    return true;
}

bool DZRFMSAzureStorage::GetRootFolderStatus(const std::string& name, int& status)
{
    status = 0;
    std::string account;
    std::string suffix;
    GetAccountName(name, account, suffix);
    RequestInfo request = ManagerRequest(DZRF_HTTP_POST,
                                         "/subscriptions/" + PathSegment(m_sSubscriptionID) +
                                             "/providers/Microsoft.Storage/checkNameAvailability?" + kManagerAPIVersion,
                                         true);
    request.m_sContentType = "application/json";
    nlohmann::ordered_json body;
    body["name"] = account;
    body["type"] = "Microsoft.Storage/storageAccounts";
    const std::string text = JsonText(body);
    RESTObjectCallbackData reply;
    reply.SetUploadText(text);
    if (!SendRequest(request, &reply)) {
        LogEventMessage(1, "GetRootFolderStatus() - failed to check storage account, error: " + GetLastErrorText());
        return false;
    }
    const std::string available = MapValue(reply.m_mapMetaData, "nameAvailable");
    if (available == "true")
        status = 2;
    else if (available == "false" && MapValue(reply.m_mapMetaData, "reason") == "AlreadyExists")
        status = 1;
    return true;
}

bool DZRFMSAzureStorage::CreateRootFolder(const std::string&)
{
    SetErrorCode(789, "DZRFMSAzureStorage::CreateRootFolder() - Create Storage Account not supported.");
    return false;
}

bool DZRFMSAzureStorage::DeleteRootFolder(const std::string&)
{
    SetErrorCode(789, "DZRFMSAzureStorage::DeleteRootFolder() - Delete Storage Account not supported.");
    return false;
}

bool DZRFMSAzureStorage::CreateRootFolder(const std::string& name, const DZRFInfo& info)
{
    int status = 0;
    if (!GetRootFolderStatus(name, status))
        return false;
    if (status == 1) {
        SetErrorCode(975, "CreateRootFolder() failed, storage already exists");
        return false;
    }
    std::string account;
    std::string suffix;
    GetAccountName(name, account, suffix);
    const std::map<std::string, std::string>& t = info.m_PropertyMap;

    std::vector<std::string> parts = SplitString(MapValue(t, "id"), '/');
    for (std::string& part : parts)
        part = TrimStringSpaces(part);
    std::string group;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "resourceGroups") {
            group = parts[i + 1];
            break;
        }
    }
    if (!MakeResourceGroupAvailable(group, MapValue(t, "location")))
        return false;

    // The template's id without its leading "/" and without its own account name.
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parent = AddConnector(parent, parts[i], "/");
    RequestInfo request =
        ManagerRequest(DZRF_HTTP_PUT, "/" + parent + "/" + PathSegment(account) + "?" + kManagerAPIVersion, false);
    const bool result = SendCreation(request, AccountCreationBody(t));
    if (!result)
        LogEventMessage(1, "CreateRootFolder() - failed to create storage account, error: " + GetLastErrorText());
    return result;
}

bool DZRFMSAzureStorage::SendCreation(RequestInfo request, const std::string& body)
{
    // An accepted creation may answer with no body (202) or with the resource: nothing of it is
    // read, so it is kept aside whole.
    request.m_sContentType = "application/json";
    RESTObjectCallbackData reply;
    reply.SetUploadText(body);
    LentReplyBuffer buffer;
    if (!buffer.Lend(reply, kCreationReplyBytes, 0)) {
        SetErrorCode(124, "DZRFMSAzureStorage - no memory for the reply of a creation");
        return false;
    }
    return SendRequest(request, &reply);
}

bool DZRFMSAzureStorage::MakeResourceGroupAvailable(const std::string& group, const std::string& location)
{
    SetErrorCode(0, "");
    const std::string path = "/subscriptions/" + PathSegment(m_sSubscriptionID) + "/resourcegroups/" +
                             PathSegment(group) + "?" + kManagerAPIVersion;
    RESTObjectCallbackData probe;
    bool result = SendRequest(ManagerRequest(DZRF_HTTP_HEAD, path, false), &probe);
    if (!result && GetLastErrorCode() == 44107) {
        nlohmann::ordered_json body;
        body["location"] = location;
        result = SendCreation(ManagerRequest(DZRF_HTTP_PUT, path, false), JsonText(body));
        if (!result)
            LogEventMessage(1, "MakeResourceGroupAvailable() - failed to create r esource group, error: " +
                                   GetLastErrorText());
    }
    return result;
}

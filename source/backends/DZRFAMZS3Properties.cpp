// Tags, ACLs and bucket configurations: sub-resource documents read into a record's maps and
// written back from them (the ACL's owner made the account's), the account's owner id, and
// the reset of the canned ACL over a folder tree.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>

namespace {

// The folder name that asks ResetACL to remove the bucket's stray ETag objects instead.
constexpr const char* kDeleteETagFiles = "$DeleteETagFiles$";

// The name of a document's root element: what follows the first "<" that opens no declaration,
// comment or processing instruction.
std::string RootElement(const std::string& text)
{
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        if (at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '!'))
            continue;
        const size_t end = text.find_first_of(" \t\r\n/>", at + 1);
        return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    return std::string();
}

}  // namespace

std::set<std::string>& DZRFAMZS3::NotImplementedACLServers()
{
    static std::set<std::string> gNotImplementedACLList;
    return gNotImplementedACLList;
}

bool DZRFAMZS3::IsStoredProperty(const std::string& property, const std::string& text)
{
    if (text.empty() || RootElement(text) == "ListBucketResult")
        return false;
    const auto required = m_gBucketPropertiesKeyMap.find(property);
    return required == m_gBucketPropertiesKeyMap.end() || text.find(required->second) != std::string::npos;
}

std::string DZRFAMZS3::WithAclOwner(const std::string& acl, const std::string& ownerId)
{
    if (acl.find("<Owner>" + ownerId) != std::string::npos)
        return acl;
    const size_t ownerAt = acl.rfind("<Owner>");
    const std::string head = acl.substr(0, ownerAt);
    std::string rest;
    if (ownerAt != std::string::npos) {
        const size_t closeAt = acl.rfind("</Owner>");
        if (closeAt != std::string::npos && closeAt > ownerAt)
            rest = acl.substr(closeAt + std::string("</Owner>").size());
    }
    return head + "<Owner><ID>" + EscapeXmlText(ownerId) + "</ID></Owner>" + rest;
}

bool DZRFAMZS3::GetProperties(const std::string& name, const std::string& property, std::string& value)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = property;
    RESTObjectCallbackData reply;
    reply.m_iBodyMode = 2;
    if (!SendRequest(request, &reply))
        return false;
    value = reply.m_sBodyText;
    return true;
}

bool DZRFAMZS3::SetProperties(const std::string& name, const std::string& property, const std::string& value)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = property;
    request.m_bNoAcl = true;
    RESTObjectCallbackData reply;
    return AttachRequestBody(value, request, reply) && SendRequest(request, &reply);
}

bool DZRFAMZS3::GetObjectTags(const std::string& name, DZRFInfo& info)
{
    const auto count = info.m_PropertyMap.find("tagging-count");
    if (count == info.m_PropertyMap.end() || StringToLongLong(count->second) <= 0)
        return true;
    std::vector<DZRFInfo> tags;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "tagging";
    RESTObjectCallbackData reply;
    reply.m_pFileList = &tags;
    const bool result = SendRequest(request, &reply);
    for (const DZRFInfo& tag : tags)
        info.m_TagMap[tag.m_sName] = tag.m_sETag;
    return result;
}

bool DZRFAMZS3::GetRemoteFileExtraInfo(const std::string& name, DZRFInfo& info)
{
    if (!m_sOutpostsPrefix.empty())
        return true;

    const bool result = GetObjectTags(name, info);
    const bool bucket = name.empty();
    if (!result || (GetSkipGetObjectPropertiesFlag() & (bucket ? 2 : 1)) != 0)
        return result;
    for (const std::string& property : bucket ? m_gBucketPropertiesList : m_gObjectPropertiesList) {
        std::string text;
        if (GetProperties(name, property, text)) {
            if (IsStoredProperty(property, text))
                info.m_PropertyMap[property] = text;
            continue;
        }
        const uint64_t code = GetLastErrorCode();
        if (code == 1005 || code == 44085)
            continue;
        LogEventMessage(1, "getRemoteFileExtraInfo() - get " + property + " for " + (bucket ? m_sRootFolder : name) +
                               " failed, error: " + GetLastErrorText());
        if (!bucket)
            return false;
    }
    return true;
}

bool DZRFAMZS3::SetRemoteFileExtraInfo(const std::string& name, const DZRFInfo& info)
{
    if (!m_sOutpostsPrefix.empty())
        return true;
    const bool bucket = name.empty();
    if ((GetSkipSetObjectPropertiesFlag() & (bucket ? 2 : 1)) != 0)
        return true;
    const std::string server = GetCurrentServer();
    if (!bucket) {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (NotImplementedACLServers().count(server) != 0)
            return true;
    }

    for (const std::string& property : bucket ? m_gBucketPropertiesList : m_gObjectPropertiesList) {
        const auto found = info.m_PropertyMap.find(property);
        if (found == info.m_PropertyMap.end() || found->second.empty())
            continue;
        std::string text = found->second;
        if (property == "acl") {
            // The grants name this account's owner; an ACL read elsewhere names another.
            const std::string owner = GetOwnerID();
            if (!owner.empty())
                text = WithAclOwner(text, owner);
        }
        if (SetProperties(name, property, text))
            continue;
        if (GetLastErrorCode() == 44085) {
            if (!bucket) {
                DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
                NotImplementedACLServers().insert(server);
            }
            continue;
        }
        LogEventMessage(1, "SetRemoteFileExtraInfo() - set " + property + " for " + (bucket ? m_sRootFolder : name) +
                               " failed, error: " + GetLastErrorText());
        if (!bucket)
            return false;
    }
    return true;
}

std::string DZRFAMZS3::GetOwnerID()
{
    const std::string key = GetCurrentServer() + m_sAccountName;
    // Held across the request: one lookup at a time for all objects of the process.
    DzCriticalSectionLock lock(m_gCriticalSectionServerList);
    const auto cached = m_gOwnerIDList.find(key);
    if (cached != m_gOwnerIDList.end())
        return cached->second;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bNoAcl = true;
    request.m_bBucketInPath = false;
    RESTObjectCallbackData reply;
    if (!SendRequest(request, &reply))
        return std::string();
    const auto found = reply.m_mapMetaData.find("ownerid");
    if (found == reply.m_mapMetaData.end() || found->second.empty())
        return std::string();
    m_gOwnerIDList[key] = found->second;
    return found->second;
}

bool DZRFAMZS3::ResetACL(const std::string& folder)
{
    if (folder == kDeleteETagFiles)
        return DeleteETagFiles();

    // The canned ACL header the request carries sets the ACL: there is no document.
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sSubResource = "acl";
    if (folder.empty()) {
        RESTObjectCallbackData reply;
        if (!SendRequest(request, &reply))
            return false;
    }

    return ResetACLOfPrefix(FolderPrefix(ToUNCPath(folder)));
}

bool DZRFAMZS3::ResetACLOfPrefix(const std::string& prefix)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sSubResource = "acl";
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    std::vector<std::string> prefixes;
    // A listing that failed part-way leaves objects past its last page with their ACL, which may
    // be public: the reset has failed, and what was listed is left for the caller's next reset.
    if (!GetRemoteFileListOfPrefix(prefix, objects, folders, false, false, 0, &prefixes))
        return false;
    for (const DZRFInfo& object : objects) {
        std::string name;
        if (!GetRemoteFileName(object.m_sName, name))
            return false;
        request.m_sKey = GetResourceName(name);
        RESTObjectCallbackData reply;
        if (!SendRequest(request, &reply))
            return false;
    }
    return std::all_of(prefixes.begin(), prefixes.end(),
                       [this](const std::string& folderPrefix) { return ResetACLOfPrefix(folderPrefix); });
}

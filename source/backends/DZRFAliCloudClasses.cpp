// OSS storage classes (Standard, IA, Archive, ColdArchive and the combined codes of container
// objects), the list filter and the checks before a class change, the restore of archived
// objects and the header lines of uploads and copies.

#include "DZRemoteFile/DZRFAliCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <array>
#include <cstdlib>

namespace {

constexpr const char* kRestoreRunning = "ongoing-request=\"true\"";
constexpr const char* kRestoreDone = "ongoing-request=\"false\"";
constexpr int kDefaultRestoreDays = 7;

struct OssClass {
    int code;
    const char* name;
};
constexpr std::array<OssClass, 4> kOssClasses = {{{1, "Standard"}, {2, "IA"}, {8, "Archive"}, {16, "ColdArchive"}}};

}  // namespace

bool DZRFAliCloud::GetStorageClassList(std::vector<int>& codes)
{
    codes.clear();
    for (const OssClass& entry : kOssClasses)
        codes.push_back(entry.code);
    return true;
}

bool DZRFAliCloud::GetStorageClassString(const std::string& name, int storageClass, std::string& className)
{
    int code = storageClass;
    if (code > 16 || (code >= 9 && code <= 15)) {
        const int archive = code > 16 ? 16 : 8;
        code = IsContainerObject(name) ? archive : code - archive;
    }
    className = "Standard";
    for (const OssClass& entry : kOssClasses)
        if (entry.code == code)
            className = entry.name;
    return true;
}

bool DZRFAliCloud::CheckStorageClassString(std::string className, int& storageClass)
{
    const std::string lower = ToLower(className);
    for (const OssClass& entry : kOssClasses) {
        if (lower == ToLower(entry.name)) {
            storageClass = entry.code;
            return true;
        }
    }
    return false;
}

bool DZRFAliCloud::CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                                     bool& restoring)
{
    alreadySet = false;
    archived = false;
    restoring = false;
    std::string wanted;
    GetStorageClassString(name, storageClass, wanted);
    DZRFInfo info;
    if (!GetRemoteFileInfo(name, info)) {
        LogEventMessage(1, name + " get info failed, error: " + GetLastErrorText());
        return false;
    }
    const std::string current = MapValue(info.m_PropertyMap, "storage-class");
    if (current == wanted) {
        alreadySet = true;
        LogEventMessage(3, name + " - storage class is already readable");
        return true;
    }
    if (!IsArchived(current))
        return true;
    // A restored copy is readable: neither flag.
    const auto restore = info.m_PropertyMap.find("restore");
    if (restore == info.m_PropertyMap.end())
        archived = true;
    else if (restore->second.find(kRestoreDone) == std::string::npos)
        (restore->second.find(kRestoreRunning) != std::string::npos ? restoring : archived) = true;
    return true;
}

bool DZRFAliCloud::CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption, int contentFilter,
                                         bool& skip)
{
    DZBaseRemoteFile::CheckStorageClassFile(info, storageClass, recallOption, contentFilter, skip);
    if (skip)
        return true;
    skip = ListedClassSkipped(info, storageClass, "Standard", IsArchived);
    return true;
}

bool DZRFAliCloud::RestoreRemoteFile(const std::string& name, int days, int tier, long long& started,
                                     long long& inProgress, long long& available)
{
    return RestoreRemoteFileNoCheck(name, days, tier, started, inProgress, available);
}

bool DZRFAliCloud::RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                            long long& inProgress, long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    DZRFInfo info;
    if (!GetRemoteFileInfo(name, info)) {
        LogEventMessage(1, name + " get info failed, error: " + GetLastErrorText());
        return false;
    }
    if (!RestoreNeeded(*this, name, info, days, IsArchived, tier, inProgress, available))
        return true;
    const bool coldArchive = MapValue(info.m_PropertyMap, "storage-class") == "ColdArchive";
    const int restoreDays = days < 1 ? kDefaultRestoreDays : days;

    const char* tierName = tier == 1 ? "Expedited" : tier == 2 ? "Bulk" : "Standard";
    const std::string body = coldArchive ? "<RestoreRequest><Days>" + ToString(restoreDays) +
                                               "</Days><JobParameters><Tier>" + tierName +
                                               "</Tier></JobParameters></RestoreRequest>"
                                         : "<RestoreRequest><Days>" + ToString(restoreDays) + "</Days></RestoreRequest>";
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(name);
    request.m_sSubResource = "restore";
    request.m_sContentType = "application/xml";
    request.m_bForceBackoff = tier == 1;
    RESTObjectCallbackData reply;
    if (!AttachRequestBody(body, request, reply)) {
        SetErrorCode(44008, "Failed to create hash for " + name);
        LogEventMessage(1, "RestoreRemoteFile() - Error: " + GetLastErrorText());
        return false;
    }
    bool sent = SendRequest(request, &reply);
    const int status = reply.m_iHttpStatus;
    if (sent) {
        CountRestoreAnswer(name, status, started, available);
        return true;
    }
    const uint64_t code = GetLastErrorCode();
    if (status == 409 || code == 44318) {
        LogEventMessage(3, name + " - restoration in progress");
        inProgress = 1;
        sent = true;
    } else if (code == 44317 || code == 44077) {
        LogEventMessage(3, name + " - restore operation is not valid for the object's storage class, ignored it.");
        available = 1;
        sent = true;
    }
    return sent;
}

std::string DZRFAliCloud::GetMetaDataHeader(const std::string& storageClass)
{
    std::string block = DZRESTBaseRemoteFile::GetMetaDataHeader(storageClass);
    if (m_giServerSideEncryption.load() == 1)
        block = AddConnector(block, "x-oss-server-side-encryption: AES256", "\n");

    std::string className;
    const int code = std::atoi(storageClass.c_str());
    if (code > 0)
        GetStorageClassString((m_iRecallOption & 4) != 0 ? "dummy/SFILE_CONTAINER_" : "", code, className);
    if (m_bRootFolderInFileName) {
        const auto found = m_oFileExtraInfo.m_PropertyMap.find("storage-class");
        int accepted = 0;
        if (found != m_oFileExtraInfo.m_PropertyMap.end() && CheckStorageClassString(found->second, accepted))
            className = found->second;
    }
    if (m_bStandardStorageTier)
        GetStorageClassString("", 1, className);
    if (!className.empty())
        block = AddConnector(block, "x-oss-storage-class: " + className, "\n");
    return block;
}

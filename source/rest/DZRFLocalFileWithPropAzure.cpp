// The local store with emulated Azure access tiers: tier changes written into side files at once,
// rehydrations of archived objects that complete 450 seconds after their request, aged whenever
// an object's properties are read, through the injectable clock. What a recall or class change
// decides from a tier state is the Azure client's own decision.

#include "DZRemoteFile/DZRFLocalFileWithPropAzure.h"

#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"

namespace {

constexpr const char* kAccessTierKey = "access-tier";
constexpr const char* kArchiveStatusKey = "archive-status";
constexpr const char* kTierChangeTimeKey = "access-tier-change-time";
constexpr const char* kPendingToHotStatus = "rehydrate-pending-to-hot";
constexpr const char* kPendingToCoolStatus = "rehydrate-pending-to-cool";
constexpr uint64_t kRehydrationSeconds = 450;
constexpr int kAzureType = 3;

// The change time as seconds; absent or unreadable text is -1, which lets a running
// rehydration complete at the next reading.
int64_t TierChangeTime(const std::map<std::string, std::string>& properties)
{
    const auto found = properties.find(kTierChangeTimeKey);
    const int64_t when = found == properties.end() ? -1 : parseRfc822Time(found->second.c_str());
    return when < 0 ? -1 : when;
}

}  // namespace

DZRFLocalFileWithPropAzure::DZRFLocalFileWithPropAzure(int cloudType, const std::string& fullAccountName,
                                                       const std::string& fullAccountPassword,
                                                       const std::string& rootFolder, int64_t jobId,
                                                       int uploadThreads)
    : DZRFBaseLocalFileWithProp(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    m_sStorageClassKey = kAccessTierKey;
}

DZRFLocalFileWithPropAzure::~DZRFLocalFileWithPropAzure()
{
    // Uploads still under way end here, while this class's side files and gates serve them.
    AbandonOpenFile();
}

bool DZRFLocalFileWithPropAzure::GetStorageClassList(std::vector<int>& codes)
{
    return ClassAuthority<DZRFMSAzure>(kAzureType)->GetStorageClassList(codes);
}

bool DZRFLocalFileWithPropAzure::GetStorageClassString(const std::string& name, int storageClass,
                                                       std::string& className)
{
    return ClassAuthority<DZRFMSAzure>(kAzureType)->GetStorageClassString(name, storageClass, className);
}

bool DZRFLocalFileWithPropAzure::CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption,
                                                       int contentFilter, bool& skip)
{
    // The Azure client reads a listed blob's tier from the listing's metadata; a record of this
    // store carries it among its properties.
    DZRFInfo listed = info;
    for (const char* key : {kAccessTierKey, kArchiveStatusKey}) {
        const auto found = info.m_PropertyMap.find(key);
        if (found != info.m_PropertyMap.end())
            listed.m_MetaDataMap[key] = found->second;
    }
    return ClassAuthority<DZRFMSAzure>(kAzureType)
        ->CheckStorageClassFile(listed, storageClass, recallOption, contentFilter, skip);
}

bool DZRFLocalFileWithPropAzure::GetPropInfo(const std::string& name, DZRFInfo& info)
{
    if (!DZRFBaseLocalFileWithProp::GetPropInfo(name, info))
        return false;
    std::map<std::string, std::string>& properties = info.m_PropertyMap;
    std::string& tier = properties[kAccessTierKey];
    if (tier.empty()) {
        tier = "Hot";
        return true;
    }
    const std::string status = MapValue(properties, kArchiveStatusKey);
    if (tier != "Archive" || status.empty())
        return true;
    // Unsigned, so that an unreadable time (-1) has long passed.
    if (static_cast<uint64_t>(TierChangeTime(properties)) + kRehydrationSeconds >= NowSeconds())
        return true;
    tier = status == kPendingToCoolStatus ? "Cool" : "Hot";
    properties.erase(kArchiveStatusKey);
    return SetRemoteFileInfo(name, info);
}

bool DZRFLocalFileWithPropAzure::IsAccessible(const std::string& name, uint64_t& code)
{
    DZRFInfo info;
    if (!GetPropInfo(name, info))
        return false;
    if (MapValue(info.m_PropertyMap, kAccessTierKey) != "Archive")
        return true;
    code = MapValue(info.m_PropertyMap, kArchiveStatusKey).empty() ? 44317 : 44318;
    return false;
}

bool DZRFLocalFileWithPropAzure::CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet,
                                                   bool& archived, bool& restoring)
{
    return DZRFMSAzure::CheckTierOf(*this, name, storageClass, alreadySet, archived, restoring);
}

bool DZRFLocalFileWithPropAzure::SetStorageClassForRemoteFile(const std::string& name, int storageClass)
{
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    return RestoreRemoteFileNoCheck(name, 0, storageClass, started, inProgress, available);
}

bool DZRFLocalFileWithPropAzure::RestoreRemoteFileNoCheck(const std::string& name, int /*days*/, int option,
                                                          long long& started, long long& inProgress,
                                                          long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    int tier = option;
    bool makeReadable = false;
    if (!DZRFMSAzure::ResolveRecallCode(*this, tier, makeReadable))
        return false;
    std::string target;
    GetStorageClassString(name, tier, target);
    DZRFInfo info;
    if (!GetPropInfo(name, info))
        return false;
    const DZRFMSAzure::TierStep step =
        DZRFMSAzure::DecideTierChange(*this, name, info, tier, makeReadable, target, inProgress, available);
    if (step != DZRFMSAzure::TierStep::Change)
        return step == DZRFMSAzure::TierStep::Answered;

    std::map<std::string, std::string>& properties = info.m_PropertyMap;
    properties[kTierChangeTimeKey] = FormatDate(NowSeconds());
    // An archived object stays archived until its rehydration completes.
    const bool rehydration = properties[kAccessTierKey] == "Archive";
    if (rehydration)
        properties[kArchiveStatusKey] = target == "Hot" ? kPendingToHotStatus : kPendingToCoolStatus;
    else
        properties[kAccessTierKey] = target;
    if (!SetRemoteFileInfo(name, info))
        return false;
    // As the service answers: a rehydration is accepted to start now, any other tier is set at once.
    (rehydration ? started : available) = 1;
    return true;
}

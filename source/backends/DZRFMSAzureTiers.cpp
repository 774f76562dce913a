// Access tiers: the tier ids and names (answered without an engine: the local disk's emulation
// asks them of an object it never initialises), the account's default tier learnt from a probe,
// Set Blob Tier, recalls by the system's recall codes, and which blobs need no tier action.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

#include <cstdlib>

namespace {

// Added to DZClock::Now() when a probed tier is cached; GetDefaultStorageTier probes again once
// that time has passed.
constexpr int64_t kDefaultTierLifetime = 43200;
constexpr const char* kContainerMarker = "SFILE_CONTAINER_";
constexpr const char* kPendingToHot = "rehydrate-pending-to-hot";
constexpr const char* kPendingToCool = "rehydrate-pending-to-cool";

// The blob is being rehydrated to the tier named.
bool RehydratingTo(const std::string& status, const std::string& tier)
{
    return (status == kPendingToHot && tier == "Hot") || (status == kPendingToCool && tier == "Cool");
}

// True for either pending status. Callers pair it with RehydratingTo to tell a rehydration to the
// wanted tier from one to the other tier.
bool Rehydrating(const std::string& status)
{
    return status == kPendingToHot || status == kPendingToCool;
}

}  // namespace

bool DZRFMSAzure::GetStorageClassList(std::vector<int>& codes)
{
    codes = {1, 2, 3};
    return true;
}

// Maps a storage class to a tier name: 2 is Cool, 3 is Archive, and everything else, including 0
// and the negative recall codes, is Hot. Classes 4 and 5 depend on the name: data containers go to
// Archive, other files to Hot for 4 and Cool for 5.
bool DZRFMSAzure::GetStorageClassString(const std::string& name, int storageClass, std::string& className)
{
    className = "Hot";
    if (storageClass == 4 || storageClass == 5) {
        std::string parent;
        std::string last;
        GetFileName(name, parent, last);
        bool dataContainer = !name.empty() && last.starts_with(kContainerMarker);
        // A file may also count through the folder it lies in. The folder's name must then contain
        // ".FOLDER" besides starting with the marker, while a match on the file's own name needs
        // the marker alone.
        if (!dataContainer && !parent.empty()) {
            std::string grandParent;
            std::string parentLast;
            GetFileName(parent, grandParent, parentLast);
            dataContainer = parentLast.starts_with(kContainerMarker) && parentLast.find(".FOLDER") != std::string::npos;
        }
        storageClass = dataContainer ? 3 : storageClass - 3;
    }
    if (storageClass == 3)
        className = "Archive";
    else if (storageClass == 2)
        className = "Cool";
    return true;
}

// The reverse mapping, ignoring case. An unknown name returns false and leaves storageClass as it
// was.
bool DZRFMSAzure::CheckStorageClassString(std::string className, int& storageClass)
{
    const std::string lower = ToLower(className);
    if (lower == "hot")
        storageClass = 1;
    else if (lower == "cool")
        storageClass = 2;
    else if (lower == "archive")
        storageClass = 3;
    else
        return false;
    return true;
}

// Learns the account's default tier by writing an empty blob with no tier named and reading back
// the tier the service gave it. The answer is cached by server and account; 0 means it could not
// be learnt.
int DZRFMSAzure::GetDefaultStorageTier()
{
    const std::string key = GetCurrentServer() + m_sAccountName;
    {
        // The lock is dropped before the probe so that no other user of the cache waits on network
        // requests. Threads that miss at the same time may therefore each probe, and the last
        // result stays.
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        const auto found = m_gCachedStorageTierList.find(key);
        if (found != m_gCachedStorageTierList.end()) {
            if (found->second.m_tExpiry >= DZClock::Now())
                return found->second.m_iTier;
            m_gCachedStorageTierList.erase(found);
        }
    }
    const std::string probe = "DZ_TEMP_" + std::to_string(DZClock::Now());
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(probe);
    request.m_sExtraHeaders = "x-ms-blob-type: BlockBlob";
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return 0;
    int tier = 0;
    DZRFInfo info;
    if (GetRemoteFileInfo(probe, info)) {
        // Only a tier that was really read is cached. If the info request fails, tier stays 0, the
        // next call probes again, and the probe blob is still deleted below.
        tier = MapValue(info.m_PropertyMap, "access-tier") == "Cool" ? 2 : 1;
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        m_gCachedStorageTierList[key] = DefaultStorageTierInfo{tier, DZClock::Now() + kDefaultTierLifetime};
    }
    DeleteRemoteFile(probe);
    return tier;
}

// Sends Set Blob Tier without looking at the blob first. It sets at most one of the three counters
// and clears none, so callers zero them. The number of days is not used.
bool DZRFMSAzure::RestoreRemoteFileNoCheck(const std::string& name, int, int tier, long long& started,
                                           long long& inProgress, long long& available)
{
    std::string tierName;
    GetStorageClassString(name, tier, tierName);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sQuery = "comp=tier";
    request.m_sExtraHeaders = "x-ms-access-tier: " + tierName;
    // Code -4 asks for the same tier as -3, which is Hot, but with high rehydration priority.
    if (tier == -4)
        request.m_sExtraHeaders += "\nx-ms-rehydrate-priority: High";
    RESTObjectCallbackData record;
    if (!SendRequestRetry(request, &record, true)) {
        // Error 44318 means a rehydration is already pending, so it is reported as in progress and
        // not as a failure. The code may be in the record or in the last error, so both are
        // checked.
        if (record.m_iStatus != 44318 && GetLastErrorCode() != 44318)
            return false;
        LogEventMessage(3, name + " - rehydrate-pending");
        inProgress = 1;
        return true;
    }
    // The service answers 202 when the change has only begun, as with a blob leaving Archive, and
    // 200 when the new tier is already in force.
    if (record.m_iHttpStatus == 202) {
        started = 1;
        LogEventMessage(3, name + " - restoring");
    } else if (record.m_iHttpStatus == 200) {
        available = 1;
        LogEventMessage(3, name + " - blob tier is set");
    } else {
        LogEventMessage(3, name + " - Unknown response for SetBlobTier: " + std::to_string(record.m_iHttpStatus));
    }
    return true;
}

bool DZRFMSAzure::SetStorageClassForRemoteFile(const std::string& name, int storageClass)
{
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    return RestoreRemoteFileNoCheck(name, 0, storageClass, started, inProgress, available);
}

// Turns the codes -1 and -2 into a tier from the configured storage class, and decides whether
// being readable is enough. Tiers from 0 up pass unchanged, and codes below -4 are refused.
bool DZRFMSAzure::ResolveRecallCode(DZBaseRemoteFile& object, int& tier, bool& makeReadable)
{
    makeReadable = false;
    if (tier == -1 || tier == -2) {
        const int configured = std::atoi(object.GetCurrentStorageClass().c_str());
        // Classes up to 3 are used as they are. With 5 configured, -1 gives 2 (Cool) and -2 gives
        // 3 (Archive). A setting that is not a number reads as 0, which asks only for a readable
        // blob.
        tier = configured <= 3 ? configured : tier == -1 ? configured - 3 : 3;
        makeReadable = tier == 0;
    } else if (tier == -3 || tier == -4) {
        makeReadable = true;
    } else if (tier < 0) {
        object.SetErrorCode(44058, "Unsupported recall option " + std::to_string(tier));
        object.LogEventMessage(1, "RestoreRemoteFile() - Error: " + object.GetLastErrorText());
        return false;
    }
    return true;
}

// Decides from the blob's properties whether a request is needed. Answered means a counter already
// tells the outcome, Refused means an error is set, and Change leaves the request to the caller.
DZRFMSAzure::TierStep DZRFMSAzure::DecideTierChange(DZBaseRemoteFile& object, const std::string& name,
                                                   const DZRFInfo& info, int tier, bool makeReadable,
                                                   const std::string& target, long long& inProgress,
                                                   long long& available)
{
    const std::string current = MapValue(info.m_PropertyMap, "access-tier");
    const std::string status = MapValue(info.m_PropertyMap, "archive-status");
    if (current != "Archive" && makeReadable) {
        available = 1;
        object.LogEventMessage(3, name + " - blob tier is already readable");
        return TierStep::Answered;
    }
    if (current == "Archive") {
        // A blob being rehydrated to Hot can't be sent to Cool meanwhile, so a definite tier is
        // refused. A recall that only wants the blob readable passes on and is answered as in
        // progress.
        if (!makeReadable && tier != 0 && Rehydrating(status) && !RehydratingTo(status, target)) {
            object.SetErrorCode(44318, name + " file status is " + status + ", cannot set it to " + target);
            object.LogEventMessage(1, "RestoreRemoteFile() - Error: " + object.GetLastErrorText());
            return TierStep::Refused;
        }
        if (!status.empty()) {
            inProgress = 1;
            object.LogEventMessage(3, name + " - restoring");
            return TierStep::Answered;
        }
    }
    if (current == target) {
        available = 1;
        object.LogEventMessage(3, name + " - blob tier is already set to " + target);
        return TierStep::Answered;
    }
    return TierStep::Change;
}

bool DZRFMSAzure::RestoreRemoteFile(const std::string& name, int days, int tier, long long& started,
                                    long long& inProgress, long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    bool makeReadable = false;
    if (!ResolveRecallCode(*this, tier, makeReadable))
        return false;
    // The target is worked out after ResolveRecallCode, which may have rewritten tier. Codes -3
    // and -4 survive it, so the -4 priority still reaches RestoreRemoteFileNoCheck.
    std::string target;
    GetStorageClassString(name, tier, target);

    DZRFInfo info;
    if (!GetRemoteFileInfo(name, info))
        return false;
    const TierStep step = DecideTierChange(*this, name, info, tier, makeReadable, target, inProgress, available);
    if (step != TierStep::Change)
        return step == TierStep::Answered;
    return RestoreRemoteFileNoCheck(name, days, tier, started, inProgress, available);
}

bool DZRFMSAzure::CheckTierOf(DZBaseRemoteFile& object, const std::string& name, int storageClass,
                              bool& alreadySet, bool& archived, bool& restoring)
{
    alreadySet = false;
    // A tier change of an archived blob is itself its rehydration.
    archived = false;
    restoring = false;
    std::string target;
    object.GetStorageClassString(name, storageClass, target);
    DZRFInfo info;
    if (!object.GetRemoteFileInfo(name, info)) {
        object.LogEventMessage(1, name + " get info failed, error: " + object.GetLastErrorText());
        return false;
    }
    const std::string current = MapValue(info.m_PropertyMap, "access-tier");
    const std::string status = MapValue(info.m_PropertyMap, "archive-status");
    // A pending rehydration is looked at before the plain comparison, because the blob still
    // reports Archive as its tier. With target Cool and a pending move to Cool, both alreadySet
    // and restoring become true.
    if (current == "Archive" && Rehydrating(status)) {
        restoring = true;
        if (RehydratingTo(status, target)) {
            alreadySet = true;
            object.LogEventMessage(3, name + " - is restoring and set to " + target);
        } else {
            object.LogEventMessage(3, name + " - is restoring, status: " + status);
        }
        return true;
    }
    if (current == target) {
        alreadySet = true;
        object.LogEventMessage(3, name + " - storage class is already " + target);
    }
    return true;
}

bool DZRFMSAzure::CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
                                    bool& restoring)
{
    return CheckTierOf(*this, name, storageClass, alreadySet, archived, restoring);
}

bool DZRFMSAzure::CheckStorageClassFile(DZRFInfo& info, int storageClass, int recall, int filter, bool& skip)
{
    // The base class applies its own filter first, and a file it skips stays skipped.
    DZBaseRemoteFile::CheckStorageClassFile(info, storageClass, recall, filter, skip);
    const std::string current = MapValue(info.m_MetaDataMap, "access-tier");
    const std::string status = MapValue(info.m_MetaDataMap, "archive-status");
    // A recall that only needs readable objects keeps the archived ones no rehydration reached.
    if (!skip && (recall == -3 || recall == -4 || (storageClass < 0 && recall == 0)))
        skip = !(current == "Archive" && status.empty());
    // Without a class of at least 1 there is no target tier to compare with, so the recall test
    // above has the last word.
    if (skip || storageClass < 1)
        return true;
    std::string target;
    // With no name given, classes 4 and 5 can't match a data container and resolve to Hot and
    // Cool.
    GetStorageClassString("", storageClass, target);
    skip = current == target || RehydratingTo(status, target);
    return true;
}

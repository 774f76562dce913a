// Storage classes of S3 objects (the codes of the system and the service's class names, the
// combined codes that give container objects an archive class) and the restore of one object
// from an archive class: what to decide from its class and restore state, and the request itself.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "platform/DZClock.h"

#include <array>

namespace {

constexpr const char* kContainerMark = "SFILE_CONTAINER_";
// Both marks are matched anywhere in the "restore" property, which carries the S3 restore header,
// such as: ongoing-request="false", expiry-date="Fri, 21 Dec 2012 00:00:00 GMT".
constexpr const char* kRestoreRunning = "ongoing-request=\"true\"";
constexpr const char* kRestoreDone = "ongoing-request=\"false\"";
constexpr const char* kExpiryKey = "expiry-date=";
// Used whenever a caller asks for fewer than 1 day.
constexpr int kDefaultRestoreDays = 7;
constexpr int64_t kDaySeconds = 86400;
constexpr const char* kRestoreReplyDocument = "RestoreObjectOutput";

// One row ties a code to a class name. A class that is not listed is left out of
// GetStorageClassList() but still converts both ways; the type 24 table is returned whole without
// a look at that flag.
struct ClassName {
    int code;
    const char* name;  // as produced, and lower-cased as accepted
    bool listed;
};

// Every type but 24; code 16 is "ACCELERATED" under type 205, accepted under both names.
constexpr std::array<ClassName, 7> kClasses = {{{0, "STANDARD", true},
                                                {1, "REDUCED_REDUNDANCY", false},
                                                {2, "STANDARD_IA", true},
                                                {3, "ONEZONE_IA", true},
                                                {4, "INTELLIGENT_TIERING", true},
                                                {8, "GLACIER", true},
                                                {16, "DEEP_ARCHIVE", true}}};
// Code 1 means COLD here and REDUCED_REDUNDANCY in the table above, so a code has meaning only
// together with m_bType24.
constexpr std::array<ClassName, 3> kType24Classes = {{{0, "STANDARD", true}, {1, "COLD", true}, {2, "STANDARD_IA", true}}};

}  // namespace

// True for a name whose last part starts with the mark, or whose direct parent folder does and
// also contains ".FOLDER". For example "SFILE_CONTAINER_7.FOLDER/part" qualifies by its parent; an
// object one folder deeper does not, unless its own last part has the mark.
bool DZRFAMZS3::IsContainerObject(const std::string& name)
{
    if (name.empty())
        return false;
    std::string folder;
    std::string last;
    DZBaseRemoteFile::GetFileName(name, folder, last);
    if (last.starts_with(kContainerMark))
        return true;
    // A sub-object stored under a container's ".FOLDER".
    std::string parent;
    std::string folderLast;
    DZBaseRemoteFile::GetFileName(folder, parent, folderLast);
    return folderLast.starts_with(kContainerMark) && folderLast.find(".FOLDER") != std::string::npos;
}

std::string DZRFAMZS3::RestoreExpiryText(const std::string& restore)
{
    const size_t key = restore.find(kExpiryKey);
    if (key == std::string::npos)
        return std::string();
    // The extra 1 skips the opening quote, and the length below drops the last character as the
    // closing quote. This relies on the expiry date being the last item of the text.
    const size_t start = key + std::string_view(kExpiryKey).size() + 1;
    return start < restore.size() ? restore.substr(start, restore.size() - 1 - start) : std::string();
}

// Compares exact upper-case names. An empty class, which S3 reports for STANDARD, is therefore not
// an archive.
bool DZRFAMZS3::IsArchiveClass(const std::string& className)
{
    return className == "GLACIER" || className == "DEEP_ARCHIVE" || className == "ACCELERATED";
}

bool DZRFAMZS3::GetStorageClassList(std::vector<int>& codes)
{
    codes.clear();
    if (m_bType24) {
        for (const ClassName& entry : kType24Classes)
            codes.push_back(entry.code);
        return true;
    }
    for (const ClassName& entry : kClasses)
        if (entry.listed)
            codes.push_back(entry.code);
    return true;
}

// Unknown codes, negative ones included, fall back to STANDARD, and the result is true in every
// case. The object name matters only for combined codes, which give containers the archive class
// and other objects the remainder.
bool DZRFAMZS3::GetStorageClassString(const std::string& name, int storageClass, std::string& className)
{
    className = "STANDARD";
    if (m_bType24) {
        for (const ClassName& entry : kType24Classes)
            if (entry.code == storageClass)
                className = entry.name;
        return true;
    }
    int code = storageClass;
    // Code 18 is 16 + 2: a container gets DEEP_ARCHIVE, another object STANDARD_IA. Code 12 is 8 +
    // 4: GLACIER or INTELLIGENT_TIERING. Code 9 leaves 1 for an ordinary object, which becomes 0,
    // STANDARD.
    if (code > 16 || (code >= 9 && code <= 15)) {
        const int archive = code > 16 ? 16 : 8;
        // One reduction only; a remainder of 1 never gives reduced redundancy.
        code = IsContainerObject(name) ? archive : code - archive;
        if (code == 1)
            code = 0;
    }
    for (const ClassName& entry : kClasses)
        if (entry.code == code)
            className = entry.name;
    // Tested on the reduced code, so a container with a combined code above 16 gets this name too.
    if (code == 16 && GetVendorType() == 205)
        className = "ACCELERATED";
    return true;
}

// Ignores case and leaves storageClass untouched when the name is unknown, so callers have to
// check the result before using the code.
bool DZRFAMZS3::CheckStorageClassString(std::string className, int& storageClass)
{
    const std::string lower = ToLower(className);
    const auto match = [&](const auto& table) {
        for (const ClassName& entry : table) {
            if (lower == ToLower(entry.name)) {
                storageClass = entry.code;
                return true;
            }
        }
        return false;
    };
    if (m_bType24)
        return match(kType24Classes);
    if (match(kClasses))
        return true;
    if (lower == "accelerated") {
        storageClass = 16;
        return true;
    }
    return false;
}

// At most one flag ends up true. All three false means that the class differs from the wanted one
// and the object can be read now, either because its class is no archive or because a restored
// copy exists. The archive test is passed in so that the caller decides which classes count.
void DZRFAMZS3::ClassCheckOf(const DZBaseRemoteFile& object, const std::string& name, const DZRFInfo& info,
                             const std::string& wanted, bool (*isArchive)(const std::string&), bool& alreadySet,
                             bool& archived, bool& restoring)
{
    alreadySet = false;
    archived = false;
    restoring = false;
    const std::string current = MapValue(info.m_PropertyMap, "storage-class");
    // S3 leaves the storage class out of its answer for STANDARD objects, so an empty value has to
    // match that name.
    if (current == wanted || (current.empty() && wanted == "STANDARD")) {
        alreadySet = true;
        object.LogEventMessage(3, name + " - storage class is already " + wanted);
        return;
    }
    if (!isArchive(current))
        return;
    const auto restore = info.m_PropertyMap.find("restore");
    if (restore == info.m_PropertyMap.end()) {
        archived = true;
    } else if (restore->second.find(kRestoreDone) != std::string::npos) {
        // A restored copy is readable.
    } else if (restore->second.find(kRestoreRunning) != std::string::npos) {
        restoring = true;
        object.LogEventMessage(3, name + " - is restoring");
    } else {
        // A restore state that cannot be recognized counts as archived, so the object is not taken
        // for readable.
        archived = true;
    }
}

// Asks for the object's current information on each call. False means that this request failed,
// with all flags false; it says nothing about the class.
bool DZRFAMZS3::CheckStorageClass(const std::string& name, int storageClass, bool& alreadySet, bool& archived,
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
    ClassCheckOf(*this, name, info, wanted, IsArchiveClass, alreadySet, archived, restoring);
    return true;
}

// The general check runs first and its skip is final; the class is compared only for files that it
// keeps. The result is always true, and the decision is in skip.
bool DZRFAMZS3::CheckStorageClassFile(DZRFInfo& info, int storageClass, int recallOption, int contentFilter,
                                      bool& skip)
{
    DZBaseRemoteFile::CheckStorageClassFile(info, storageClass, recallOption, contentFilter, skip);
    if (skip)
        return true;
    skip = ListedClassSkipped(info, storageClass, "STANDARD", IsArchiveClass);
    return true;
}

// Decides from listed data without a request. The empty name passed below is no container, so
// combined codes are reduced as for ordinary objects: 18 is compared as STANDARD_IA.
bool DZRFAMZS3::ListedClassSkipped(const DZRFInfo& info, int storageClass, const char* standardClass,
                                   bool (*isArchive)(const std::string&))
{
    std::string wanted;
    GetStorageClassString("", storageClass, wanted);
    std::string current = MapValue(info.m_PropertyMap, "storage-class");
    // The class a listing reported wins over the one a HEAD did.
    const auto listed = info.m_MetaDataMap.find("storageclass");
    if (listed != info.m_MetaDataMap.end())
        current = listed->second;
    if (current.empty())
        current = standardClass;
    // A restore (a code below 0) keeps the archived objects only.
    return current == wanted || (storageClass < 0 && !isArchive(current));
}

// True asks the caller to send the restore request. False means there is nothing to send, with
// either available or inProgress set to 1. The tier is both input and output: 0 is Standard, 1
// Expedited and 2 Bulk, and it may be lowered here for the request that follows.
bool DZRFAMZS3::RestoreNeeded(const DZBaseRemoteFile& object, const std::string& name, const DZRFInfo& info,
                              int days, bool (*isArchive)(const std::string&), int& tier, long long& inProgress,
                              long long& available)
{
    const std::string className = MapValue(info.m_PropertyMap, "storage-class");
    if (!isArchive(className)) {
        available = 1;
        object.LogEventMessage(3, name + " - storage class is already readable");
        return false;
    }
    if (className == "DEEP_ARCHIVE" && tier == 1)
        tier = 0;  // no Expedited retrieval for that class

    const auto restore = info.m_PropertyMap.find("restore");
    if (restore == info.m_PropertyMap.end())
        return true;
    const std::string& state = restore->second;
    if (state.find(kRestoreDone) != std::string::npos) {
        const std::string expiryText = RestoreExpiryText(state);
        const int wantedDays = days < 1 ? kDefaultRestoreDays : days;
        const int64_t expiry =
            expiryText.empty() ? 0 : GetTimeValue(static_cast<long>(parseRfc822Time(expiryText.c_str())));
        // Allows one day of slack so that repeated calls do not extend a copy again and again.
        // With 7 days wanted, a copy that has 5 days left is extended and one with 6.5 days left
        // is reported as available. A state without an expiry date is never extended.
        if (!expiryText.empty() && expiry < DZClock::Now() + (wantedDays - 1) * kDaySeconds) {
            object.LogEventMessage(3, name + " - extend expiry date to " + ToString(wantedDays) + " days");
            return true;
        }
        available = 1;
        object.LogEventMessage(3, name + " - restored already, expiry date: " + expiryText);
        return false;
    }
    if (state.find(kRestoreRunning) != std::string::npos) {
        const std::string running = MapValue(info.m_PropertyMap, "restore-tier");
        // S3 allows a running restore to be sped up by a second request. A Bulk restore gives way
        // to Standard or Expedited, a Standard one only to Expedited; an equal or slower request
        // just reports progress.
        if ((running == "Bulk" && tier != 2) || (running == "Standard" && tier == 1)) {
            object.LogEventMessage(3, name + " - restoring, but will upgrade the retrieval option");
            return true;
        }
        inProgress = 1;
        object.LogEventMessage(3, name + " - restoring");
        return false;
    }
    // With a state it cannot interpret, the request is sent anyway and the service's answer
    // decides.
    object.LogEventMessage(1, name + " - unknown status: " + state);
    return true;
}

// S3 answers 202 when it starts a restore and 200 when a restored copy already exists. Other codes
// are only logged and change no counter.
void DZRFAMZS3::CountRestoreAnswer(const std::string& name, int status, long long& started, long long& available)
{
    if (status == 202) {
        started = 1;
        LogEventMessage(3, name + " - restoring");
    } else if (status == 200) {
        available = 1;
        LogEventMessage(3, name + " - restored already");
    } else {
        LogEventMessage(3, name + " Unknown response for restoring: " + ToString(status));
    }
}

// Looks at the object first and sends a request only if one is needed. Success with started at 0
// is normal, so callers have to read the three counters. A tier lowered by RestoreNeeded() is
// carried into the request.
bool DZRFAMZS3::RestoreRemoteFile(const std::string& name, int days, int tier, long long& started,
                                  long long& inProgress, long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    DZRFInfo info;
    if (!GetRemoteFileInfo(name, info))
        return false;
    if (!RestoreNeeded(*this, name, info, days, IsArchiveClass, tier, inProgress, available))
        return true;
    return RestoreRemoteFileNoCheck(name, days, tier, started, inProgress, available);
}

// Skips the look at the object and leaves it to the service's answer or error code to tell which
// counter is set. Counters are cleared first, so an outright failure returns them as 0.
bool DZRFAMZS3::RestoreRemoteFileNoCheck(const std::string& name, int days, int tier, long long& started,
                                         long long& inProgress, long long& available)
{
    started = 0;
    inProgress = 0;
    available = 0;
    const int restoreDays = days < 1 ? kDefaultRestoreDays : days;
    const bool ibm = GetVendorType() == 205;
    const char* tierName = tier == 2 ? "Bulk" : tier == 1 ? "Expedited" : "Standard";
    // Vendor type 205 gets a request without a retrieval tier; for the others the tier name goes
    // into the job parameters.
    const std::string body = ibm ? "<RestoreRequest><Days>" + ToString(restoreDays) + "</Days></RestoreRequest>"
                                 : "<RestoreRequest><Days>" + ToString(restoreDays) +
                                       "</Days><GlacierJobParameters><Tier>" + tierName +
                                       "</Tier></GlacierJobParameters></RestoreRequest>";

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(name);
    request.m_sSubResource = "restore";
    request.m_sContentType = "application/xml";
    request.m_bForceBackoff = tier == 1;
    RESTObjectCallbackData reply;
    // The service answers with headers alone; a body in a 2xx reply must be its restore output,
    // never an error it sent after the status or another service's page.
    reply.ReadsDocumentIfAny(kRestoreReplyDocument);
    if (!AttachRequestBody(body, request, reply)) {
        SetErrorCode(44008, "Failed to create hash for " + name);
        LogEventMessage(1, "RestoreRemoteFile() - Error: " + GetLastErrorText());
        return false;
    }
    bool sent = SendRequest(request, &reply);
    int status = reply.m_iHttpStatus;
    if (ibm) {
        // The service answers a restored or restoring object with a conflict.
        if (!sent && status == 409) {
            sent = true;
            status = 200;
        } else if (status == 200) {
            status = 202;
        }
    }
    if (sent) {
        CountRestoreAnswer(name, status, started, available);
        return true;
    }

    const uint64_t code = GetLastErrorCode();
    // An Expedited request that fails with this code is repeated as Standard, through the full
    // check, since a slower tier may no longer be worth a request. The repeat cannot recur because
    // it passes tier 0.
    if (code == 44058 && tier == 1)
        return RestoreRemoteFile(name, days, 0, started, inProgress, available);
    if (code == 44318) {
        LogEventMessage(3, name + " - restoration in progress");
        inProgress = 1;
        return true;
    }
    // An object whose class allows no restore is counted as available, so a batch that includes
    // such objects does not fail on them.
    if (code == 44317 || code == 44077) {
        LogEventMessage(3, name + " - restore operation is not valid for the object's storage class, ignored it.");
        available = 1;
        return true;
    }
    return false;
}

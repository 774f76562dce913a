// What HCP tells in element attributes: directory listings (one unpaged reply per directory,
// flat listings by walking the sub-directories) and the namespace statistics behind capacity,
// the server check and the root-folder operations.

#include "DZRemoteFile/DZRFHDSHCP.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>

namespace {

// The pointer leads into the caller's map, so it holds only while that map lives unchanged. Null
// means the attribute is absent, which keeps it apart from one that is present but empty.
const std::string* Attribute(const std::map<std::string, std::string>& attributes, const char* name)
{
    const auto found = attributes.find(name);
    return found != attributes.end() ? &found->second : nullptr;
}

// A directory entry from its attributes. Later attributes win over earlier ones of the same
// meaning ("urlName" over "name", "ingestTime" over "modTime", "type" over "fileType"); the
// directory's own "." entry is not an entry. False for such an entry. "urlName" is the name
// percent-encoded: the entry keeps the name it was written under.
bool FillEntry(const std::map<std::string, std::string>& attributes, DZRFObjectContents& entry)
{
    const std::string* value = nullptr;
    // The order of these tests is the precedence: each later match overwrites the field. An absent
    // attribute leaves its field as it was.
    if ((value = Attribute(attributes, "name")) != nullptr) {
        if (*value == ".")
            return false;
        entry.m_sKey = *value;
    }
    if ((value = Attribute(attributes, "modTime")) != nullptr)
        entry.m_sLastModified = *value;
    if ((value = Attribute(attributes, "size")) != nullptr)
        entry.m_sSize = *value;
    if ((value = Attribute(attributes, "fileType")) != nullptr)
        entry.m_bIsFolder = *value == "directory";
    // With name="a b" and urlName="a%20b" the key is set twice and ends as "a b". The "." test is
    // repeated because an entry may carry only this attribute.
    if ((value = Attribute(attributes, "urlName")) != nullptr) {
        if (*value == ".")
            return false;
        entry.m_sKey = PercentDecodeName(*value);
    }
    if ((value = Attribute(attributes, "ingestTime")) != nullptr)
        entry.m_sLastModified = *value;
    if ((value = Attribute(attributes, "type")) != nullptr)
        entry.m_bIsFolder = *value == "directory";
    return true;
}

}  // namespace

// Element text adds nothing to a result here: both listings and statistics are read from
// attributes, in ListObjectXmlCallbackByAttr.
int DZRFHDSHCP::ListObjectXmlCallback(const char*, const char*, int, void*)
{
    return 0;
}

// Serves two kinds of reply, told apart by the element path without regard to case: "statistics"
// fills the capacities of the request's record, and "directory/entry" adds one listed entry. Other
// elements are passed over with 0.
int DZRFHDSHCP::ListObjectXmlCallbackByAttr(const char* path, const std::map<std::string, std::string>& attributes,
                                           void* objectData)
{
    if (path == nullptr || objectData == nullptr)
        return 0;
    DZRFObjectData& data = *static_cast<DZRFObjectData*>(objectData);
    if (strcasecmp(path, "statistics") == 0) {
        RESTObjectCallbackData* record = data.m_pCallbackData;
        if (record == nullptr)
            return 0;
        // The total has to be stored before the used bytes are looked at, because the free space
        // is derived from it: a total of 1000 with 300 used gives 700. Without a total the
        // available figure stays untouched.
        if (const std::string* total = Attribute(attributes, "totalCapacityBytes"))
            record->m_llTotalCapacity = my_atoi64(*total);
        const std::string* used = Attribute(attributes, "usedCapacityBytes");
        if (used != nullptr && record->m_llTotalCapacity != 0)
            record->m_llAvailableCapacity = record->m_llTotalCapacity - my_atoi64(*used);
        return 0;
    }
    if (strcasecmp(path, "directory/entry") == 0) {
        // The entry is built in place in the next free slot. For "." the return comes before
        // ObjectDataEntryDone, so the slot is not handed on as an entry.
        if (!FillEntry(attributes, data.m_aContents[data.m_iContentsCount]))
            return 0;
        return DZRFRequestAPI::ObjectDataEntryDone(&data);
    }
    return 0;
}

// The figures arrive through the attribute callback while the request runs. Both outputs are
// written only on success; after a failure they keep the caller's values.
bool DZRFHDSHCP::GetServerCapacity(long long& total, long long& free)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    // The key is set directly, since GetResourceName would put "rest/" in front of it.
    request.m_sKey = "proc/statistics";
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    total = record.m_llTotalCapacity;
    free = record.m_llAvailableCapacity;
    return true;
}

// Uses the statistics request as a probe and drops its figures. A failure still counts as reached
// when IsStatusSkippable accepts its error code.
bool DZRFHDSHCP::CheckServerStatus()
{
    long long total = 0;
    long long free = 0;
    if (GetServerCapacity(total, free))
        return true;
    const unsigned long code = GetLastErrorCode();
    if (!IsStatusSkippable(static_cast<int>(code)))
        return false;
    LogEventMessage(3, "DZRFHDSHCP::CheckServerStatus() - Skip Error: " + std::to_string(code));
    return true;
}

// Nothing is created: the name is ignored and the result only tells whether the namespace of this
// object answers.
bool DZRFHDSHCP::CreateRootFolder(const std::string&)
{
    return CheckServerStatus();
}

// No request is sent and nothing is removed; the answer is success for whatever name is given.
bool DZRFHDSHCP::DeleteRootFolder(const std::string&)
{
    return true;
}

// The name plays no part: the check goes to the namespace this object was built with. Status is 1
// when it answers and 0 when not, in step with the return value.
bool DZRFHDSHCP::GetRootFolderStatus(const std::string&, int& status)
{
    const bool reached = CheckServerStatus();
    status = reached ? 1 : 0;
    return reached;
}

// Sends one request for the directory and, when flat, calls itself for each sub-directory. Results
// are appended, so what the caller's vectors already hold stays in them.
bool DZRFHDSHCP::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                   std::vector<std::string>& names, bool flat, bool details)
{
    std::vector<DZRFInfo> listedFiles;
    std::vector<std::string> listedFolders;
    RESTObjectCallbackData record;
    record.m_pFileList = &listedFiles;
    record.m_pFolderNames = &listedFolders;
    record.ListsNamesUnder("");
    record.ReadsDocument("directory");
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    // Folder "a/b" asks for "rest/a/b/", and the empty folder for "rest/".
    request.m_sKey = GetResourceName(folder) + (folder.empty() ? "" : "/");

    bool result = SendRequest(request, &record);
    // A directory that does not exist is an empty listing, not a failure: the error code is reset
    // and the outputs stay as they are. Another failure does not return here; entries read before
    // it are still delivered, and the false result is returned at the end.
    if (!result && IsItemNotFound(GetLastErrorCode())) {
        SetErrorCode(0, GetLastErrorText());
        return true;
    }
    // In root folder "ns", file "f" of folder "a" becomes "ns/a/f".
    const std::string prefix = m_sRootFolder + "/" + folder + (folder.empty() ? "" : "/");
    for (DZRFInfo& file : listedFiles) {
        file.m_sName = prefix + file.m_sName;
        objects.push_back(std::move(file));
    }
    if (details && !GetFileDetails(objects)) {
        LogEventMessage(1, "GetRemoteFileList() - failed to get detail info, error: " + GetLastErrorText());
        return false;
    }
    for (const std::string& name : listedFolders) {
        names.push_back(prefix + name);
        if (!flat)
            continue;
        // A walk that cannot go on ends, as the service may list a folder inside itself.
        const std::string below = folder.empty() ? name : folder + "/" + name;
        if (!CheckWalkedFolder(below))
            return false;
        // Each level gets vectors of its own, because GetFileDetails runs over the whole vector it
        // is given: passing the caller's down would ask again for files already done.
        std::vector<DZRFInfo> subFiles;
        std::vector<std::string> subFolders;
        const bool listed = GetRemoteFileList(below, subFiles, subFolders, flat, details);
        // What the sub-directory yielded is moved over before its result is tested, so a walk that
        // breaks off still delivers the part it has read.
        for (DZRFInfo& file : subFiles)
            objects.push_back(std::move(file));
        for (std::string& subFolder : subFolders)
            names.push_back(std::move(subFolder));
        if (!listed)
            return false;
    }
    return result;
}

bool DZRFHDSHCP::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                        std::vector<std::string>& names, bool details, unsigned long,
                                        bool& truncated, std::string&)
{
    // A directory comes in one reply, so there is never a rest to fetch: the count limit and the
    // marker are ignored.
    truncated = false;
    return GetRemoteFileList(folder, objects, names, flat, details);
}

// Swift containers and folders: container creation (in the archive class for type 22), the check
// of the service and of the container's class for types 21 and 22, the capacity answer that stops
// writes into an over-full container, folder counts from the container's counters or a paged flat
// listing (segment objects counted as the bytes of their files, not as objects of their own), and
// folder deletion by bulk delete with its one-by-one fallback.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"

namespace {

constexpr uint64_t kMillion = 1000000;

}  // namespace

bool DZRFRSCloudFiles::CreateRootFolder(const std::string& name)
{
    if (!CheckNewRootFolder(name, 1))
        return false;
    SetRootFolderForRequests(name);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName("");
    if (m_iVendorType == 22)
        request.m_sExtraHeaders = "X-Storage-Class: Archive";
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFRSCloudFiles::CheckServerStatus()
{
    m_oLogin.Clear();
    bool result = !GetSessionToken(false).empty();
    if (result && (m_iVendorType == 21 || m_iVendorType == 22)) {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_HEAD;
        request.m_sKey = GetResourceName("");
        RESTObjectCallbackData record;
        result = SendRequest(request, &record);
        if (!result && IsItemNotFound(GetLastErrorCode())) {
            // A container that does not exist yet is created in the right class.
            result = true;
        } else {
            const std::string storageClass = To_Lower(record.MetaDataValue("storage-class"));
            const bool archive = storageClass == "archive";
            if (!storageClass.empty() && m_iVendorType == 22 && !archive) {
                SetErrorCode(44067, "Container " + m_sRootFolder + " is not a Archive container.");
                result = false;
            } else if (!storageClass.empty() && m_iVendorType == 21 && archive) {
                SetErrorCode(44067, "Container " + m_sRootFolder + " is a Archive container.");
                result = false;
            }
        }
    }
    if (!result && IsStatusSkippable(static_cast<int>(GetLastErrorCode()))) {
        LogEventMessage(3, "DZRFRSCloudFiles::CheckServerStatus() - Skip Error: " + std::to_string(GetLastErrorCode()));
        result = true;
    }
    if (!result)
        LogEventMessage(1, "CheckServerStatus() - Error: " + GetLastErrorText());
    return result;
}

bool DZRFRSCloudFiles::GetServerCapacity(long long& total, long long& available)
{
    total = 0;
    available = 0;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_HEAD;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    if (SendRequest(request, &record)) {
        const std::string count = record.MetaDataValue("container-object-count");
        LogEventMessage(1, "Container[" + m_sRootFolder + "] - Object count : " + count +
                               ", bytes used : " + record.MetaDataValue("container-bytes-used"));
        const int limit = m_giMaxNumOfObjectsPerContainerInMillion.load();
        if (limit >= 1 && parseUnsignedInt(count.c_str(), false) / kMillion > static_cast<uint64_t>(limit)) {
            LogEventMessage(1, "Container[" + m_sRootFolder + "] - Object count : " + count + " > " +
                                   std::to_string(limit) + " million, will set free space to 0.");
            return true;
        }
    }
    // Swift reports no capacity otherwise.
    return DZBaseRemoteFile::GetServerCapacity(total, available);
}

bool DZRFRSCloudFiles::CreateRemoteFolder(const std::string&)
{
    // A folder comes into being with the first object under it.
    return true;
}

bool DZRFRSCloudFiles::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                           unsigned long long& size, std::vector<std::string>* names)
{
    return GetRemoteFolderInfoAndDelete(folder, count, size, names, false);
}

bool DZRFRSCloudFiles::GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                                    unsigned long long& size, std::vector<std::string>* names,
                                                    bool deleteObjects)
{
    count = 0;
    size = 0;
    // The whole container's counters, when nothing is to be named or deleted.
    if (folder.empty() && names == nullptr && !deleteObjects) {
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_HEAD;
        request.m_sKey = GetResourceName("");
        RESTObjectCallbackData record;
        if (!SendRequest(request, &record))
            return false;
        const std::string objects = record.MetaDataValue("container-object-count");
        const std::string bytes = record.MetaDataValue("container-bytes-used");
        if (!objects.empty())
            count = static_cast<unsigned long long>(StringToLongLong(objects));
        if (objects.empty() || bytes.empty()) {
            SetErrorCode(44100, "NumberOfArchives/SizeInBytes not found in the response.");
            return false;
        }
        size = static_cast<unsigned long long>(StringToLongLong(bytes));
        return true;
    }

    // Every object under the folder, at any depth.
    return WalkPrefix(folder.empty() ? std::string() : folder + "/", count, size, names, deleteObjects);
}

bool DZRFRSCloudFiles::WalkPrefix(const std::string& prefix, unsigned long long& count, unsigned long long& size,
                                  std::vector<std::string>* names, bool deleteObjects)
{
    count = 0;
    size = 0;
    const std::string query = prefix.empty() ? std::string() : "prefix=" + urlEncode(prefix);
    std::vector<DZRFInfo> objects;
    std::vector<std::string> markers;
    RESTObjectCallbackData record;
    record.m_pFileList = &objects;
    record.m_pFolderNames = &markers;
    record.ListsNamesUnder(prefix);
    record.ReadsDocument("container");
    const ListPageReader readPage = ListingPageReader(query, [] { return kNamesPerRequest; }, record, false);
    std::vector<std::string> doomed;
    return ReadPagesDeletingPassed([&](const std::string& marker, std::string& next) {
        objects.clear();
        markers.clear();
        if (!readPage(marker, next))
            return false;
        for (const DZRFInfo& object : objects) {
            // A manifest is listed with no bytes: its file's bytes are its segments'.
            size += static_cast<unsigned long long>(object.m_llSize);
            if (deleteObjects)
                doomed.push_back(object.m_sName);
            if (IsSegmentName(object.m_sName))
                continue;
            ++count;
            if (names != nullptr)
                names->push_back(object.m_sName);
        }
        // Directory markers are no objects to count, but they go with the folder.
        if (deleteObjects)
            doomed.insert(doomed.end(), markers.begin(), markers.end());
        return true;
    }, prefix, doomed);
}

bool DZRFRSCloudFiles::DeleteRemoteFolder(const std::string& name)
{
    if (!m_bSupportBatchDelete)
        return DZRESTBaseRemoteFile::DeleteRemoteFolder(name);
    const auto fastRoad = [&] {
        if (m_giBulkDelete.load() == 0) {
            std::vector<std::string> pending;
            return GetRemoteFileListAndDelete(name, static_cast<unsigned long>(m_llBatchDeleteCount), pending) &&
                   DeleteRemoteFileList(pending);
        }
        unsigned long long count = 0;
        unsigned long long size = 0;
        // The container itself is no folder object: it goes only with DeleteRootFolder.
        return GetRemoteFolderInfoAndDelete(name, count, size, nullptr, true) &&
               (m_bFolderHolder || name.empty() || DeleteRemoteFile(name));
    };
    // Whatever the fast road left is deleted one object at a time.
    return DeleteFolderWalking(name, fastRoad, [&] { return DZRESTBaseRemoteFile::DeleteRemoteFolder(name); });
}

// DZRFAMZGlacier set-up and the vault client: how every Glacier request is addressed and marked,
// the reduced upload headers, the vault's state, the list of vaults and the vault's archive
// count and size.

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"

namespace {

constexpr const char* kVersionHeader = "x-amz-glacier-version: 2012-06-01";

}  // namespace

DZRFAMZGlacier::DZRFAMZGlacier(int cloudType, const std::string& fullAccountName,
                               const std::string& fullAccountPassword, const std::string& rootFolder, int64_t jobId,
                               int uploadThreads)
    : DZRFAMZS3(cloudType, fullAccountName, fullAccountPassword, rootFolder, jobId, uploadThreads)
{
    // Archives are deleted one request each; the base destructor deletes the tree hasher.
    m_bSupportBatchDelete = false;
    m_pTreeHash = new DzcSHA256();
    m_llArchiveSize = 0;
    // The vault is part of every resource, never a host name.
    m_iUriStyle = 1;
}

DZRFAMZGlacier::~DZRFAMZGlacier() = default;

bool DZRFAMZGlacier::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    RequestInfo marked = request;
    // The service answers in JSON, but only what it is asked with a GET has a body: uploads,
    // job starts and deletes come back with headers alone. A job's output read into the
    // caller's buffer or file is the archive's bytes, which the send road leaves alone.
    marked.m_bJsonReply = request.m_iRequestType == DZRF_HTTP_GET || request.m_iRequestType == DZRF_HTTP_GET_LIST;
    marked.m_bBucketInPath = false;
    marked.m_sExtraHeaders = AddConnector(marked.m_sExtraHeaders, kVersionHeader, "\n");
    return DZRFAMZS3::SendRequest(marked, callbackData);
}

std::string DZRFAMZGlacier::GetResourceName(const std::string& name)
{
    const std::string vault = "-/vaults/" + m_sRootFolder;
    return name.empty() ? vault : vault + "/archives/" + name;
}

std::string DZRFAMZGlacier::GetMetaDataHeader(const std::string& storageClass)
{
    return DZRESTBaseRemoteFile::GetMetaDataHeader(storageClass);
}

std::string DZRFAMZGlacier::GetUserSecurityHeader()
{
    return std::string();
}

bool DZRFAMZGlacier::GetRootFolderStatus(const std::string& vault, int& status)
{
    status = 0;
    SetRootFolderForRequests(vault);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("");
    RESTObjectCallbackData record;
    if (SendRequest(request, &record)) {
        status = 1;
        return true;
    }
    return RootFolderStatusOfFailure({44107, 1005}, {44040}, status);
}

bool DZRFAMZGlacier::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>&,
                                       std::vector<std::string>& names, bool, bool, unsigned long)
{
    if (!folder.empty() || !m_bListRootFolders) {
        SetErrorCode(789, "DZRFAMZGlacier::GetRemoteFileList - not supported for GUID base server");
        return false;
    }
    std::vector<std::string> vaults;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = "-/vaults";
    RESTObjectCallbackData record;
    record.m_pFolderNames = &vaults;
    const auto query = [](const std::string& marker, uint64_t) {
        return marker.empty() ? std::string() : "marker=" + urlEncodeUseSafeChar(marker, "-_.~");
    };
    bool truncated = false;
    std::string marker;
    const bool listed = SendCountedListPages(request, record, {}, vaults, 0, 0, query, truncated, marker);
    // The vaults of the pages read are the caller's also after a failed page.
    names.insert(names.end(), vaults.begin(), vaults.end());
    return listed;
}

bool DZRFAMZGlacier::GetCloudRemoteFileList(const std::string& folder, bool, std::vector<DZRFInfo>& objects,
                                            std::vector<std::string>& names, bool details, unsigned long,
                                            bool& truncated, std::string&)
{
    truncated = false;
    return GetRemoteFileList(folder, objects, names, false, details, 0);
}

bool DZRFAMZGlacier::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count,
                                         unsigned long long& size, std::vector<std::string>*)
{
    count = 0;
    size = 0;
    if (!folder.empty() && folder != m_sRootFolder) {
        SetErrorCode(789, "DZRFAMZGlacier::GetRemoteFolderInfo - not supported for GUID base server");
        return false;
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("");
    request.m_bReplyNeeded = true;
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    const auto archives = record.m_mapMetaData.find("numberofarchives");
    bool found = archives != record.m_mapMetaData.end() && !archives->second.empty();
    if (found) {
        count = static_cast<unsigned long long>(StringToLongLong(archives->second));
        const auto bytes = record.m_mapMetaData.find("sizeinbytes");
        found = bytes != record.m_mapMetaData.end() && !bytes->second.empty();
        if (found)
            size = static_cast<unsigned long long>(StringToLongLong(bytes->second));
    }
    if (!found) {
        SetErrorCode(44100, "NumberOfArchives/SizeInBytes not found in the response.");
        return false;
    }
    return true;
}

int64_t DZRFAMZGlacier::GetArchiveSize()
{
    std::lock_guard<std::mutex> lock(m_ArchiveSizeMutex);
    return m_llArchiveSize;
}

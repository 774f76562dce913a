// A native file in parts on WebHDFS, which has no multipart upload: the file is created empty,
// then each part is appended in two steps (the name node names a data node, the data go there).
// Parts are appended strictly in part order, whichever upload threads carry them, and each
// append first checks the file's length, so that no part lands twice or after a missing one.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "backends/DZRFWebHDFSShared.h"

#include <chrono>

namespace {

// The path of a location's URL as the engine wants a key: not encoded. A "+" in a path is itself.
std::string DecodedPath(std::string path)
{
    for (size_t at = path.find('+'); at != std::string::npos; at = path.find('+', at + 3))
        path.replace(at, 1, "%2B");
    return urlDecode(path);
}

}  // namespace

bool DZRFWebHDFS::AddressDataNode(RequestInfo& request)
{
    request.m_bRedirectIsSuccess = true;
    request.m_bJsonReply = true;
    request.m_bJsonInCallerBuffer = true;
    {
        dzrf_webhdfs::SmallReply reply;
        if (!SendRequest(request, &reply.record))
            return false;
        const auto found = reply.record.m_mapMetaData.find("location");
        const std::string location = found != reply.record.m_mapMetaData.end() ? found->second : std::string();
        const size_t question = location.find('?');
        if (question != std::string::npos) {
            request.m_sSubResource = location.substr(question + 1);
            const std::string address = RemoveURLHeader(location.substr(0, question));
            const size_t slash = address.find('/');
            if (slash != std::string::npos) {
                // The data node gets what the name node put into its address, and no token of
                // ours unless it is the name node itself.
                const std::string scheme = location.starts_with("https://") ? "https://"
                                           : location.starts_with("http://") ? "http://"
                                                                               : "";
                request.m_sHost = scheme + address.substr(0, slash);
                request.m_bHostFromReply = true;
                request.m_sKey = DecodedPath(address.substr(slash + 1));
            }
        }
    }
    request.m_bRedirectIsSuccess = false;
    request.m_bJsonReply = false;
    request.m_bJsonInCallerBuffer = false;
    if (request.m_sHost.empty())
        SetErrorCode(44061, "Failed to find Redirect URL.");
    return true;
}

bool DZRFWebHDFS::InitMulitpartUpload()
{
    // One thread appends after another, in the order the parts are queued.
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(1);
    ResetAppendOrder();
    std::string name = m_sFileName;
    std::string etag;
    return SendRemoteFile(nullptr, "", 0, 0, name, "", 0, etag);
}

bool DZRFWebHDFS::UploadSinglePart(const void* data, const std::string& localFile, int index,
                                   unsigned long long offset, unsigned long long size, const std::string&,
                                   std::string& etag)
{
    etag.clear();
    if (!WaitForAppendTurn(index)) {
        // The part that failed first has left its reason.
        if (GetLastErrorCode() == 0)
            SetErrorCode(103, "UploadSinglePart() - part " + std::to_string(index) + " of " + m_sFileName +
                                  " is not appended: the upload has ended.");
        return false;
    }
    int64_t fileOffset = 0;
    {
        std::lock_guard<std::mutex> lock(m_AppendMutex);
        fileOffset = m_llAppendedLength;
    }
    const bool appended = AppendPart(data, localFile, offset, size, fileOffset);
    EndAppendTurn(index, size, appended);
    return appended;
}

bool DZRFWebHDFS::CompleteMulitpart()
{
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(m_iNumOfUploadThreads);
    return true;
}

bool DZRFWebHDFS::CleanupMulitpartUpload()
{
    if (m_pSendFileThreadPool != nullptr)
        m_pSendFileThreadPool->setMaxCount(m_iNumOfUploadThreads);
    {
        std::lock_guard<std::mutex> lock(m_AppendMutex);
        m_bAppendBroken = true;
    }
    m_AppendTurn.notify_all();
    return DeleteRemoteFile(m_sFileName);
}

void DZRFWebHDFS::ResetAppendOrder()
{
    std::lock_guard<std::mutex> lock(m_AppendMutex);
    m_iNextAppendPart = 0;
    m_llAppendedLength = 0;
    m_bAppendBroken = false;
}

bool DZRFWebHDFS::WaitForAppendTurn(int index)
{
    std::unique_lock<std::mutex> lock(m_AppendMutex);
    // Every change of the order wakes the waiters; the bound only lets a stop of the object be
    // seen that came without one.
    while (index > m_iNextAppendPart && !m_bAppendBroken && IsGoodStatus())
        m_AppendTurn.wait_for(lock, std::chrono::seconds(1));
    return index == m_iNextAppendPart && !m_bAppendBroken && IsGoodStatus();
}

void DZRFWebHDFS::EndAppendTurn(int index, unsigned long long size, bool appended)
{
    {
        std::lock_guard<std::mutex> lock(m_AppendMutex);
        if (appended) {
            m_llAppendedLength += static_cast<int64_t>(size);
            m_iNextAppendPart = index + 1;
        } else {
            m_bAppendBroken = true;
        }
    }
    m_AppendTurn.notify_all();
}

bool DZRFWebHDFS::GetOpenFileLength(int64_t& length)
{
    dzrf_webhdfs::SmallReply reply;
    if (!SendSmallRequest(DZRF_HTTP_GET, GetResourceName(m_sFileName), "op=GETFILESTATUS", reply.record))
        return false;
    length = reply.record.m_llContentLength;
    return true;
}

bool DZRFWebHDFS::AppendPart(const void* data, const std::string& localFile, unsigned long long offset,
                             unsigned long long size, int64_t fileOffset)
{
    // 0: the file ends where the part begins; -1: the part is there already (an append whose
    // answer was lost); else the code recorded.
    const int64_t partEnd = fileOffset + static_cast<int64_t>(size);
    auto checkLength = [&]() -> int {
        int64_t length = 0;
        if (!GetOpenFileLength(length))
            return GetLastErrorCode() != 0 ? static_cast<int>(GetLastErrorCode()) : 44023;
        if (length == partEnd)
            return -1;
        if (length == fileOffset)
            return 0;
        SetErrorCode(44089, "UploadSinglePart() - " + m_sFileName + " is " + std::to_string(length) +
                                " bytes long where the part begins at " + std::to_string(fileOffset) + ".");
        return 44089;
    };
    const int before = checkLength();
    if (before != 0)
        return before < 0;

    // First step: the data node to append at.
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_sSubResource = "op=APPEND&noredirect=true";
    request.m_bForceBackoff = true;
    if (!AddressDataNode(request))
        return false;
    // A name node takes no data: the part of a Hadoop file system fails here. Data Lake Gen1
    // takes the data at the account's endpoint.
    if (request.m_sHost.empty() && m_iVendorType != 31)
        return false;

    // Second step: the data. A retry first looks whether the part arrived after all.
    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, data, localFile, offset, size, file, "UploadSinglePart"))
        return false;
    int attempts = 0;
    if (!SendWebHDFSRequest(request, record, [&]() { return attempts++ == 0 ? 0 : checkLength(); }))
        return false;
    m_llTotalWriteBytes += static_cast<int64_t>(size);
    return true;
}

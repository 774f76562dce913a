// WebHDFS file-system operations: server status and capacity, root folders, directories, and the
// sending, reading, information and deletion of files, one operation request each.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "backends/DZRFWebHDFSShared.h"

using dzrf_webhdfs::SmallReply;

bool DZRFWebHDFS::SendSmallRequest(int requestType, const std::string& key, const std::string& subResource,
                                   RESTObjectCallbackData& record)
{
    RequestInfo request;
    request.m_iRequestType = requestType;
    request.m_sKey = key;
    request.m_sSubResource = subResource;
    request.m_bJsonReply = true;
    request.m_bJsonInCallerBuffer = true;
    return SendRequest(request, &record);
}

bool DZRFWebHDFS::CheckServerStatus()
{
    SmallReply reply;
    if (SendSmallRequest(DZRF_HTTP_GET, dzrf_webhdfs::kFileSystemRoot, "op=GETACLSTATUS", reply.record))
        return true;
    const unsigned long code = GetLastErrorCode();
    if (!IsStatusSkippable(static_cast<int>(code)))
        return false;
    LogEventMessage(3, "DZRFWebHDFS::CheckServerStatus() - Skip Error: " + std::to_string(code));
    return true;
}

bool DZRFWebHDFS::GetServerCapacity(long long& total, long long& available)
{
    SmallReply reply;
    if (!SendSmallRequest(DZRF_HTTP_GET, dzrf_webhdfs::kFileSystemRoot, "op=GETCONTENTSUMMARY", reply.record))
        return false;
    // Without a space quota the file system names no capacity.
    if (reply.record.m_llTotalCapacity == 0)
        return false;
    total = reply.record.m_llTotalCapacity;
    available = reply.record.m_llAvailableCapacity;
    return true;
}

bool DZRFWebHDFS::CreateRootFolder(const std::string&)
{
    return CreateRemoteFolder("");
}

bool DZRFWebHDFS::DeleteRootFolder(const std::string&)
{
    return DeleteRemoteFolder("");
}

bool DZRFWebHDFS::GetRootFolderStatus(const std::string& name, int& status)
{
    SetRootFolderForRequests(name);
    SmallReply reply;
    if (SendSmallRequest(DZRF_HTTP_GET, GetResourceName(""), "op=GETACLSTATUS", reply.record)) {
        status = 1;
        return true;
    }
    if (GetLastErrorCode() == 44107) {
        status = 2;
        return true;
    }
    return false;
}

bool DZRFWebHDFS::CreateRemoteFolder(const std::string& name)
{
    SmallReply reply;
    if (!SendSmallRequest(DZRF_HTTP_PUT, GetResourceName(name), "op=MKDIRS", reply.record))
        return false;
    // The service answers {"boolean": false} when it made no directory.
    if (reply.record.m_iStatus != 0) {
        SetErrorCode(44110, "CreateRemoteFolder() - the service did not create the folder " + name);
        return false;
    }
    return true;
}

bool DZRFWebHDFS::DeleteRemoteFile(const std::string& name)
{
    return DeletePath(name, false);
}

bool DZRFWebHDFS::DeleteRemoteFolder(const std::string& name)
{
    return DeletePath(name, true);
}

bool DZRFWebHDFS::DeletePath(const std::string& name, bool recursive)
{
    SmallReply reply;
    const std::string subResource = recursive ? "op=DELETE&recursive=true" : "op=DELETE&recursive=false";
    if (!SendSmallRequest(DZRF_HTTP_DELETE, GetResourceName(name), subResource, reply.record))
        return false;
    // {"boolean": false}: there was nothing to delete. Like a DELETE answered 404, that is done,
    // and the caller learns that the path was not there.
    if (reply.record.m_iStatus != 0)
        SetErrorCode(44107, "DeleteRemoteFile() - " + name + " does not exist");
    return true;
}

bool DZRFWebHDFS::GetRemoteFileInfo(const std::string& name, DZRFInfo& info)
{
    SmallReply reply;
    if (!SendSmallRequest(DZRF_HTTP_GET, GetResourceName(name), "op=GETFILESTATUS", reply.record))
        return false;
    const RESTObjectCallbackData& record = reply.record;
    info.m_sName = m_sRootFolder + "/" + name;
    info.m_llSize = record.m_llContentLength;
    info.m_llModifiedTime = record.m_llLastModified;
    info.m_sETag = record.m_sETag;
    info.m_sContentType = record.m_sContentType;
    info.m_StandardHeaderMap = record.m_mapStandardHeaders;
    SplitHeaderMap(record.m_mapMetaData, info.m_PropertyMap, info.m_MetaDataMap);
    return true;
}

bool DZRFWebHDFS::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset,
                                 void* buffer, long long length, long long& bytesRead)
{
    FilePointer file;
    if (!OpenReadTarget(localFile, file))
        return false;
    bytesRead = 0;
    if (length < 1) {
        // Nothing to read: only whether the file is there.
        SmallReply reply;
        return SendSmallRequest(DZRF_HTTP_GET, GetResourceName(name), "op=GETFILESTATUS", reply.record);
    }

    // The range travels as the operation's parameters only. The reply begins at the offset; a
    // Range header as well would have the reply taken for the whole file and cut once more.
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName(name);
    request.m_sSubResource = "op=OPEN&offset=" + std::to_string(offset) + "&length=" + std::to_string(length);
    request.m_bForceBackoff = true;
    RESTObjectCallbackData record;
    record.m_pReadBuffer = static_cast<char*>(buffer);
    record.m_llBufferSize = length;
    record.m_pDownloadFile = file.get();
    if (!SendRequest(request, &record))
        return false;
    bytesRead = record.m_llBytesStored;
    m_llTotalReadBytes += record.m_llBytesStored;
    return true;
}

bool DZRFWebHDFS::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                 unsigned long long length, std::string& name, const std::string&, long long,
                                 std::string& etag)
{
    etag.clear();
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = GetResourceName(name);
    request.m_sSubResource = "op=CREATE&overwrite=true";
    for (const char* key : {"permission", "replication"}) {
        const auto found = m_MetaDataMap.find(key);
        if (found != m_MetaDataMap.end())
            request.m_sSubResource += std::string("&") + key + "=" + urlEncodeUseSafeChar(found->second, "-_.~");
    }
    request.m_bForceBackoff = true;
    RESTObjectCallbackData record;
    FilePointer file;
    if (!SetUploadSource(record, buffer, localFile, offset, length, file, "SendRemoteFile"))
        return false;
    // A Hadoop name node takes no data: it names the data node they go to. Data Lake Gen1 takes
    // them at once.
    if (m_iVendorType != 31 && (!AddressDataNode(request) || request.m_sHost.empty()))
        return false;
    if (!SendRequest(request, &record))
        return false;
    m_llTotalWriteBytes += static_cast<int64_t>(length);
    return true;
}

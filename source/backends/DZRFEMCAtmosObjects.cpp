// What the Atmos backend writes and deletes: directory objects, objects created with a POST and
// filled with a PUT, and deletes; each created with the path of its parent directory as its
// listable tag, so that the service can find them by directory.

#include "DZRemoteFile/DZRFEMCAtmos.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <map>
#include <string>

namespace {

// Service codes as the error table numbers them.
constexpr int kNotYetKnown = 44222;    // 1003 of a content write right after the create
constexpr int kNotYetEmpty = 44240;    // 1023 of a directory whose content is still going
constexpr int kUntypedRefusal = 44105;  // an HTTP 400 without a service code

constexpr int64_t kSecondsPerDay = 86400;

// The directory that holds path: the text before its last "/" ("\" counts as one), a trailing
// "/" of the path left out of the search.
std::string ParentPath(const std::string& path)
{
    if (path.size() <= 1)
        return std::string();
    const size_t cut = path.find_last_of("/\\", path.size() - 2);
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The creator and the process-wide pairs as Atmos user metadata: name="value" joined by blanks.
std::string UserMetadataText(const std::string& creator, const std::map<std::string, std::string>& pairs)
{
    std::string text;
    if (!creator.empty())
        text = "creator=\"" + creator + "\"";
    for (const auto& [name, value] : pairs)
        text = AddConnector(text, name + "=\"" + value + "\"", " ");
    return text;
}

}  // namespace

bool DZRFEMCAtmos::ObjectHeaderLines(const std::string& name, bool withMetadata, std::string& lines)
{
    lines.clear();
    const std::string path = m_sRootFolder + "/" + name;
    if (!RefuseLineBreak(path, "The path"))
        return false;
    lines = "x-emc-listable-meta: " + (name.empty() ? std::string(kRootFolderTag) : ParentPath(path));
    if (!withMetadata)
        return true;
    const std::string metadata = UserMetadataText(m_sMetaHeaderCreator, GetSetting(m_gMetaDataMap));
    if (!RefuseLineBreak(metadata, "The user metadata"))
        return false;
    if (!metadata.empty())
        lines += "\nx-emc-meta: " + metadata;
    return true;
}

bool DZRFEMCAtmos::CreateRemoteFolder(const std::string& name)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sKey = DirectoryResourceName(name);
    request.m_sContentType = "application/directory";
    if (!ObjectHeaderLines(name, false, request.m_sExtraHeaders)) {
        LogEventMessage(1, "CreateRemoteFolder() - Error: " + GetLastErrorText());
        return false;
    }
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFEMCAtmos::SendRemoteFile(const void* buffer, const std::string& localFile, unsigned long long offset,
                                  unsigned long long length, std::string& name, const std::string& hash,
                                  long long retentionTime, std::string& etag)
{
    RequestInfo request;
    request.m_sKey = GetResourceName(name);
    request.m_bForceBackoff = true;
    request.m_sContentType =
        m_oFileExtraInfo.m_sContentType.empty() ? std::string("binary/octet-stream") : m_oFileExtraInfo.m_sContentType;
    if (!ObjectHeaderLines(name, true, request.m_sExtraHeaders)) {
        LogEventMessage(1, "SendRemoteFile() - Error: " + GetLastErrorText());
        return false;
    }

    request.m_iRequestType = DZRF_HTTP_POST;
    RESTObjectCallbackData created;
    const bool create = SendRequest(request, &created);
    // A new empty object is complete once created; one that was there already keeps its old
    // content until written. A service that refuses the create without saying why may still
    // take the content.
    const bool existed = create && created.m_iStatus == kAlreadyExists;
    if (!(create && (length != 0 || existed)) && created.m_iStatus != kUntypedRefusal) {
        if (create)
            etag = created.m_sETag;
        return create;
    }

    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sContentHash = hash;
    if (retentionTime > 0 && m_giDellECSRetention.load() > 0)
        request.m_sExtraHeaders += "\nx-emc-retention-period: " + std::to_string(retentionTime * kSecondsPerDay);
    RESTObjectCallbackData written;
    FilePointer file;
    if (!SetUploadSource(written, buffer, localFile, offset, length, file, "SendRemoteFile"))
        return false;
    if (!SendRepeatedOn(kNotYetKnown, request, written))
        return false;
    etag = written.m_sETag;
    m_llTotalWriteBytes += static_cast<int64_t>(length);
    return true;
}

bool DZRFEMCAtmos::DeleteRemoteFile(const std::string& name)
{
    return DeleteResource(GetResourceName(name));
}

bool DZRFEMCAtmos::DeleteFolderObject(const std::string& name)
{
    return DeleteResource(DirectoryResourceName(name));
}

bool DZRFEMCAtmos::DeleteResource(const std::string& resource)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_DELETE;
    request.m_sKey = resource;
    RESTObjectCallbackData record;
    return SendRepeatedOn(kNotYetEmpty, request, record);
}

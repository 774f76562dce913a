// The WebHDFS send road: the credentials of each attempt (delegation query or bearer line), the
// reply wanted whole kept in a temporary file or the caller's buffer and read as XML, a refused
// delegation token renewed once per call or dropped, and the end of the loop the REST base gives.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZFile.h"
#include "base/DZBaseRemoteFileEngine.h"

#include <cstdio>

// A reply wanted whole that can be large (a listing) goes to a temporary file of the call, which
// goes on every way out.
class DZRFWebHDFS::ReplyFile {
public:
    ReplyFile(RESTObjectCallbackData& record, const std::string& folder) : m_rRecord(record)
    {
        DZTempFile file;
        if (file.create(folder.c_str(), DZBaseRemoteFile::GetTempFileName().c_str()) != 0)
            return;
        m_sPath = file.getName();
        file.close();
        m_pFile = fopen(m_sPath.c_str(), "wb+");
        m_rRecord.m_pDownloadFile = m_pFile;
    }
    ~ReplyFile()
    {
        if (m_pFile != nullptr) {
            m_rRecord.m_pDownloadFile = nullptr;
            fclose(m_pFile);
        }
        if (!m_sPath.empty())
            RemoveLocalFile(m_sPath, -1);
    }
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    // What the reply wrote into the file; false when it cannot be read back.
    bool Contents(std::string& text)
    {
        text.clear();
        if (m_pFile == nullptr || fflush(m_pFile) != 0 || fseeko(m_pFile, 0, SEEK_SET) != 0)
            return false;
        char chunk[65536];
        size_t got = 0;
        while ((got = fread(chunk, 1, sizeof chunk, m_pFile)) > 0)
            text.append(chunk, got);
        return ferror(m_pFile) == 0;
    }

private:
    RESTObjectCallbackData& m_rRecord;
    std::string m_sPath;
    std::FILE* m_pFile = nullptr;
};

bool DZRFWebHDFS::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    RESTObjectCallbackData localRecord;
    return SendWebHDFSRequest(request, callbackData != nullptr ? *callbackData : localRecord, {});
}

bool DZRFWebHDFS::SendWebHDFSRequest(const RequestInfo& request, RESTObjectCallbackData& record,
                                     const std::function<int()>& beforeAttempt)
{
    if (m_pRequestAPI == nullptr) {
        SetErrorCode(44110, "communication module is not initialized.");
        return false;
    }
    DZRFPutProperties putProperties{};
    SetupPutProperties(request, putProperties);

    // Where a reply wanted whole goes: the caller's buffer when the request says it holds the
    // JSON there, else a temporary file.
    const bool replyInBuffer = request.m_bJsonReply && request.m_bJsonInCallerBuffer && record.m_pReadBuffer != nullptr;
    std::unique_ptr<ReplyFile> replyFile;
    if (request.m_bJsonReply && !replyInBuffer)
        replyFile = std::make_unique<ReplyFile>(record, LocalWorkFolder(m_sUserWriteFolder));

    // An https:// endpoint override goes over HTTPS whatever the object's servers use.
    const bool secureHost = request.m_sHost.starts_with("https://");
    const std::string hostOverride = RemoveURLHeader(request.m_sHost);

    int retryCount = 0;
    int status = 0;
    bool renewed = false;
    for (;;) {
        if (beforeAttempt) {
            status = beforeAttempt();
            if (status != 0) {
                if (status < 0)
                    status = 0;
                break;
            }
        }

        // Credentials of this attempt. The request's own query never goes with them.
        std::string query = request.m_sQuery;
        std::string headers = request.m_sExtraHeaders;
        std::string token;
        if (request.m_bSendCredentials) {
            if (!GetSessionToken(true, token))
                return false;
            query.clear();
            if (m_iVendorType == 31)
                headers = AddConnector(request.m_sExtraHeaders, "Authorization: Bearer " + token, "\n");
            else if (!token.empty())
                query = "delegation=" + urlEncodeUseSafeChar(token, "-_.~");
        }

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        const std::string host = hostOverride.empty() ? GetCurrentServer() : hostOverride;
        DZRFRequestParams params =
            AttemptRequestParams(request, record, objectData, putProperties, host, headers);
        params.m_pszQuery = query.empty() ? nullptr : query.c_str();
        if (secureHost)
            params.m_oFolderContext.m_iProtocol = 0;
        // The completion callback frees the object data.
        m_pRequestAPI->Perform(&params);

        if (request.m_bRedirectIsSuccess && record.m_iStatus == 44104) {
            status = 0;
            break;
        }
        status = SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
        // A delegation token the service refuses is renewed once in the call; one that cannot be
        // renewed is dropped, and the next attempt fetches a new one.
        if (m_iVendorType != 31 && request.m_bSendCredentials && !token.empty() && (status == 44106 || status == 44040)) {
            if (renewed)
                break;
            status = 44198;
            if (RenewSessionToken(token)) {
                renewed = true;
            } else {
                m_gCachedTokenList.Drop(DelegationTokenKey(), token);
                m_oSessionToken.Drop(token);
            }
        }
        RotateServerAfter(status, request);
        if (!IsGoodStatus())
            break;
        if (status == 0 && request.m_bJsonReply)
            status = ReadWholeReply(record, replyInBuffer, replyFile.get());
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, request.m_bForceBackoff))
            continue;
        break;
    }
    replyFile.reset();
    return SendOutcome(request, status, "DZRFWebHDFS::SendRequest");
}

int DZRFWebHDFS::ReadWholeReply(RESTObjectCallbackData& record, bool inBuffer, ReplyFile* file)
{
    for (const std::string& key : ReplyValueKeys())
        record.m_mapMetaData.erase(key);
    if (inBuffer)
        return ReadJsonReply(record, "Response", DZRF_JSONx);
    std::string text;
    if (file == nullptr || !file->IsOpen() || !file->Contents(text))
        return SetRESTErrorCode(44023, "The reply could not be kept: no temporary file for it in " +
                                           LocalWorkFolder(m_sUserWriteFolder) + ".");
    return ReadJsonText(record, text, "Response", DZRF_JSONx);
}

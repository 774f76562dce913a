// The WebHDFS send road, as hooks of the REST base's attempts: the credentials of each attempt
// (delegation query or bearer line), the reply wanted whole kept in a temporary file or the
// caller's buffer and read as XML, a refused delegation token renewed once per call and any
// refused token fetched afresh.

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

// What the WebHDFS send adds to the REST base's attempts: a look before each attempt whether the
// work is done already, the credentials of each attempt (delegation query or bearer line, in
// place of the request's own query), a redirect the request accepts as its answer, the data node
// a read is redirected to, a refused delegation token renewed once and any refused token fetched
// afresh, and the reply wanted whole.
class DZRFWebHDFS::SendRoad : public SendHooks {
public:
    SendRoad(DZRFWebHDFS& hdfs, const std::function<int()>& beforeAttempt, bool replyInBuffer, ReplyFile* replyFile)
        : SendHooks(hdfs),
          m_rHdfs(hdfs),
          m_rBeforeAttempt(beforeAttempt),
          m_bReplyInBuffer(replyInBuffer),
          m_pReplyFile(replyFile)
    {
    }

    bool Sends(SendAttempt&, int& status) override
    {
        if (!m_rBeforeAttempt)
            return true;
        status = m_rBeforeAttempt();
        if (status == 0)
            return true;
        if (status < 0)
            status = 0;
        return false;
    }

    int Credentials(SendAttempt& attempt) override
    {
        if (!attempt.m_rRequest.m_bSendCredentials)
            return 0;
        std::string token;
        if (!m_rHdfs.GetSessionToken(true, token))
            return -1;
        attempt.m_sToken = token;
        attempt.m_sQuery.clear();
        if (m_rHdfs.m_iVendorType == 31)
            attempt.m_sHeaders = AddConnector(attempt.m_sHeaders, "Authorization: Bearer " + token, "\n");
        else if (!token.empty())
            attempt.m_sQuery = "delegation=" + urlEncodeUseSafeChar(token, "-_.~");
        return 0;
    }

    int Status(SendAttempt& attempt) override
    {
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        m_bRedirectAccepted = attempt.m_rRequest.m_bRedirectIsSuccess && record.m_iStatus == 44104;
        return m_bRedirectAccepted ? 0 : m_rHdfs.SetRESTErrorCode(record.m_iStatus, record.m_sStatusText);
    }

    int ReadReply(SendAttempt& attempt) override
    {
        if (!attempt.m_rRequest.m_bJsonReply || m_bRedirectAccepted)
            return 0;
        return m_rHdfs.ReadWholeReply(attempt.m_rRecord, m_bReplyInBuffer, m_pReplyFile);
    }

    bool RefusesToken(const SendAttempt&, int status) const override
    {
        return status == 44040 || (m_rHdfs.m_iVendorType != 31 && status == 44106);
    }
    // A delegation token the service refuses is renewed once in the call.
    bool RenewToken(SendAttempt& attempt) override
    {
        return m_rHdfs.m_iVendorType != 31 && m_rHdfs.RenewSessionToken(attempt.m_sToken);
    }
    void DropToken(SendAttempt& attempt) override
    {
        if (m_rHdfs.m_iVendorType == 31)
            m_gAzureCachedTokenList.Drop(m_rHdfs.BearerTokenKey(), attempt.m_sToken);
        else
            m_gCachedTokenList.Drop(m_rHdfs.DelegationTokenKey(), attempt.m_sToken);
        m_rHdfs.m_oSessionToken.Drop(attempt.m_sToken);
    }

    // A Hadoop name node answers a read with the data node that serves it; Data Lake Gen1 serves
    // its reads itself.
    bool FollowsRedirect(const RequestInfo& request) const override
    {
        return m_rHdfs.m_iVendorType != 31 && request.m_iRequestType == DZRF_HTTP_GET &&
               request.m_sSubResource.starts_with("op=OPEN&");
    }

private:
    DZRFWebHDFS& m_rHdfs;
    const std::function<int()>& m_rBeforeAttempt;
    const bool m_bReplyInBuffer;
    ReplyFile* m_pReplyFile;
    bool m_bRedirectAccepted = false;
};

bool DZRFWebHDFS::SendWebHDFSRequest(const RequestInfo& request, RESTObjectCallbackData& record,
                                     const std::function<int()>& beforeAttempt)
{
    SendSetUp setUp(*this, request, &record, 0);
    if (!setUp.Ready())
        return false;
    // Where a reply wanted whole goes: the caller's buffer when the request says it holds the
    // JSON there, else a temporary file.
    const bool replyInBuffer = request.m_bJsonReply && request.m_bJsonInCallerBuffer && record.m_pReadBuffer != nullptr;
    std::unique_ptr<ReplyFile> replyFile;
    if (request.m_bJsonReply && !replyInBuffer)
        replyFile = std::make_unique<ReplyFile>(record, LocalWorkFolder(m_sUserWriteFolder));
    SendRoad road(*this, beforeAttempt, replyInBuffer, replyFile.get());
    const int status = SendAttempts(request, record, setUp.PutProperties(), road);
    replyFile.reset();
    return status >= 0 && SendOutcome(request, status, "DZRFWebHDFS::SendRequest");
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

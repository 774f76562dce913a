// The Data Lake send road: the service version on every request, the credentials of the object's
// kind (the shared-key engine signs; the SAS text joins the query; a bearer token is taken
// afresh before each attempt), one request per attempt on the engine of that kind, and JSON
// replies written to a temporary reply file, read back whole as XML under "Response" and removed
// on every way out.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdio>

namespace {

// Fixed for every request of this backend.
constexpr const char* kVersionLine = "x-ms-version: 2020-06-12";

// The temporary file a JSON reply is written to: made in the work folder and handed to the
// record as its download file; closed, taken back from the record and removed when it goes.
class JsonReplyFile {
public:
    explicit JsonReplyFile(RESTObjectCallbackData& record) : m_rRecord(record) {}
    ~JsonReplyFile()
    {
        if (m_pFile != nullptr) {
            if (m_rRecord.m_pDownloadFile == m_pFile)
                m_rRecord.m_pDownloadFile = nullptr;
            fclose(m_pFile);
        }
        if (!m_sPath.empty())
            std::remove(m_sPath.c_str());
    }
    JsonReplyFile(const JsonReplyFile&) = delete;
    JsonReplyFile& operator=(const JsonReplyFile&) = delete;

    // 0, or the errno of the failure.
    int Create(const DZBaseRemoteFile& object)
    {
        DZTempFile file;
        if (const int error = object.CreateWorkFile(file); error != 0)
            return error;
        m_sPath = file.getName();
        file.close();
        m_pFile = fopen(m_sPath.c_str(), "wb+");
        if (m_pFile == nullptr)
            return errno != 0 ? errno : EIO;
        m_rRecord.m_pDownloadFile = m_pFile;
        return 0;
    }
    // The bytes the last attempt stored, read back whole; false when they cannot be.
    bool Read(std::string& text) const
    {
        const int64_t length = m_rRecord.m_llBytesStored;
        text.assign(static_cast<size_t>(length > 0 ? length : 0), '\0');
        if (fflush(m_pFile) != 0 || fseeko(m_pFile, 0, SEEK_SET) != 0)
            return false;
        return text.empty() || fread(text.data(), 1, text.size(), m_pFile) == text.size();
    }

private:
    RESTObjectCallbackData& m_rRecord;
    std::FILE* m_pFile = nullptr;
    std::string m_sPath;
};

}  // namespace

bool DZRFMSDataLakeGen2::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    RequestInfo copy = request;
    copy.m_sExtraHeaders = AddConnector(copy.m_sExtraHeaders, kVersionLine, "\n");
    copy.m_bBucketInPath = false;  // the file system is the first part of the resource
    if (m_iAuthType == 1)
        copy.m_sQuery = AddConnector(copy.m_sQuery, m_sAccountPassword, "&");

    SendSetUp setUp(*this, copy, callbackData, 0);
    if (!setUp.Ready())
        return false;
    RESTObjectCallbackData& record = setUp.Record();

    JsonReplyFile replyFile(record);
    const bool replyInBuffer = copy.m_bJsonInCallerBuffer && record.m_pReadBuffer != nullptr;
    if (copy.m_bJsonReply && !replyInBuffer) {
        // Without a place for the reply the answer could only be lost or read as empty.
        if (const int error = replyFile.Create(*this); error != 0) {
            SetErrorCode(44023, "The JSON reply has no place to go: the temporary reply file could not be created, "
                                "errno = " + std::to_string(error));
            LogEventMessage(1, "DZRFMSDataLakeGen2::SendRequest() - Error: " + GetLastErrorText());
            return false;
        }
    }

    int retryCount = 0;
    int status = 0;
    for (;;) {
        std::string headers = copy.m_sExtraHeaders;
        if (m_iAuthType >= 2) {
            // Without a token nothing is sent; the failed fetch has recorded why.
            const std::string token = GetSessionToken(true);
            if (token.empty())
                return false;
            headers = AddConnector("Authorization: Bearer " + token, headers, "\n");
        }

        DZRFObjectData* objectData = NewAttemptObjectData(record);
        if (objectData == nullptr)
            return false;
        const std::string host = copy.m_sHost.empty() ? GetCurrentServer() : copy.m_sHost;
        DZRFRequestParams params =
            AttemptRequestParams(copy, record, objectData, setUp.PutProperties(), host, headers);
        params.m_oFolderContext.m_iProtocol = AttemptProtocol(copy);
        if (!PerformAttempt(EngineOfAuthType(), params, objectData))
            return false;

        // A HEAD has no body: the service's error name comes in the x-ms-error-code header.
        const std::string text =
            record.m_sStatusText.empty() ? record.MetaDataValue("error-code") : record.m_sStatusText;
        status = SetRESTErrorCode(record.m_iStatus, text);
        RotateServerAfter(status, copy);
        if (!IsGoodStatus())
            break;
        if (status == 0 && copy.m_bJsonReply) {
            if (replyInBuffer) {
                status = ReadJsonReply(record, "Response", DZRF_JSONx);
            } else {
                std::string reply;
                status = replyFile.Read(reply) ? ReadJsonText(record, reply, "Response", DZRF_JSONx)
                                               : SetRESTErrorCode(44023, "The JSON reply could not be read back.");
            }
        }
        if (status != 0 && Should_retry(status, m_iMaxRetry, retryCount, copy.m_bForceBackoff))
            continue;
        break;
    }
    return SendOutcome(copy, status, "DZRFMSDataLakeGen2::SendRequest");
}

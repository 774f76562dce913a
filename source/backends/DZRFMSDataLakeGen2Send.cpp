// The Data Lake send road, as hooks of the REST base's attempts: the service version on every
// request, the credentials of the object's kind (the shared-key engine signs; the SAS text joins
// the query; a bearer token is taken afresh before each attempt and fetched anew when refused),
// the engine of that kind, and JSON replies written to a temporary reply file, read back whole as
// XML under "Response" and removed on every way out.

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

// What the Data Lake send adds to the REST base's attempts: the credentials and engine of the
// object's kind, a refused bearer token fetched afresh, the error name of a HEAD from its header,
// and the JSON reply read from the caller's buffer or the reply file.
class DZRFMSDataLakeGen2::SendRoad : public SendHooks {
public:
    SendRoad(DZRFMSDataLakeGen2& lake, bool replyInBuffer, JsonReplyFile& replyFile)
        : SendHooks(lake), m_rLake(lake), m_bReplyInBuffer(replyInBuffer), m_rReplyFile(replyFile)
    {
    }

    void Prepare(SendAttempt& attempt) override { attempt.m_pEngine = m_rLake.EngineOfAuthType(); }

    int Credentials(SendAttempt& attempt) override
    {
        if (m_rLake.m_iAuthType == 1)
            attempt.m_sQuery = AddConnector(attempt.m_sQuery, m_rLake.m_sAccountPassword, "&");
        if (m_rLake.m_iAuthType < 2)
            return 0;
        return attempt.CarryBearer(m_rLake.GetSessionToken(true));
    }

    // A HEAD has no body: the service's error name comes in the x-ms-error-code header.
    int Status(SendAttempt& attempt) override
    {
        const RESTObjectCallbackData& record = attempt.m_rRecord;
        const std::string text = record.m_sStatusText.empty() ? record.MetaDataValue("error-code") : record.m_sStatusText;
        return m_rLake.SetRESTErrorCode(record.m_iStatus, text);
    }

    int ReadReply(SendAttempt& attempt) override
    {
        if (!attempt.m_rRequest.m_bJsonReply)
            return 0;
        if (m_bReplyInBuffer)
            return m_rLake.ReadJsonReply(attempt.m_rRecord, "Response", DZRF_JSONx);
        std::string reply;
        return m_rReplyFile.Read(reply) ? m_rLake.ReadJsonText(attempt.m_rRecord, reply, "Response", DZRF_JSONx)
                                        : m_rLake.SetRESTErrorCode(44023, "The JSON reply could not be read back.");
    }

    bool RefusesToken(const SendAttempt& attempt, int status) const override
    {
        return attempt.m_rRecord.m_iHttpStatus == 401 || status == 44132;
    }
    void DropToken(SendAttempt& attempt) override { m_rLake.DropRefusedToken(attempt.m_sToken); }

private:
    DZRFMSDataLakeGen2& m_rLake;
    const bool m_bReplyInBuffer;
    JsonReplyFile& m_rReplyFile;
};

bool DZRFMSDataLakeGen2::SendRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData)
{
    RequestInfo copy = request;
    copy.m_sExtraHeaders = AddConnector(copy.m_sExtraHeaders, kVersionLine, "\n");
    copy.m_bBucketInPath = false;  // the file system is the first part of the resource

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
    SendRoad road(*this, replyInBuffer, replyFile);
    const int status = SendAttempts(copy, record, setUp.PutProperties(), road);
    return status >= 0 && SendOutcome(copy, status, "DZRFMSDataLakeGen2::SendRequest");
}

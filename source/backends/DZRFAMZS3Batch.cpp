// Batch restore jobs of S3 Batch Operations: a manifest of names streamed into a local work
// file and uploaded into the bucket, the job created and described through S3 Control, its
// completion report sorted into result lists, and the job's objects removed afterwards.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZFile.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DzcHash.h"
#include "base/DZBaseRemoteFileRestoreJobs.h"
#include "platform/DZClock.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <tuple>

namespace {

// Folder of the uploaded manifests and first word of the request token. The report prefix in the
// job request spells the same text out as a literal, so a change here does not reach it.
constexpr const char* kBatchPrefix = "DZBatchRestore";
constexpr const char* kS3ArnPrefix = "arn:aws:s3:::";
// Length of kS3ArnPrefix, kept by hand: "arn:aws:s3:::" has 13 characters, and both constants must
// change together.
constexpr size_t kS3ArnPrefixLength = 13;
constexpr const char* kJobsResource = "v20180820/jobs";
constexpr const char* kJobDescriptionDocument = "DescribeJobResult";
constexpr const char* kS3ControlNamespace = "http://awss3control.amazonaws.com/doc/2018-08-20/";
// Days a restored copy stays available when the caller passes zero or a negative number.
constexpr int kBatchDefaultDays = 7;

// "<stamp>_<pid>_<sequence>": the sequence tells apart the jobs of one process in one second.
std::string JobName()
{
    static std::atomic<uint64_t> gSequence{0};
    const time_t now = static_cast<time_t>(DZClock::Now());
    std::tm local{};
    // The reentrant form fills the local struct, so threads naming jobs at the same moment do not
    // share a buffer.
    localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The increment comes before the value is read, so the first job of a process ends in "_1".
    // Two threads cannot draw the same number, since the counter is atomic.
    return std::string(stamp) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++gSequence);
}

// A manifest line: keys are URL-encoded, as the service reads them.
std::string ManifestLine(const std::string& bucket, const std::string& key)
{
    // The column order must match the Bucket and Key fields declared in the job request. A raw
    // comma or line break inside a key would break the two-column row, which is why the key does
    // not go in as it is.
    return bucket + "," + urlEncode(key) + "\n";
}

// The text after the 13-character ARN prefix; false when the value is too short to hold one.
bool AfterArnPrefix(const std::string& arn, std::string& rest)
{
    // Exactly 13 characters is refused too, since nothing would follow the prefix; 14 characters
    // yield a one-letter rest. On false the output string is left untouched.
    if (arn.size() <= kS3ArnPrefixLength)
        return false;
    rest = arn.substr(kS3ArnPrefixLength);
    return true;
}

// One of the four output lists: its file is emptied when its first row arrives.
class ResultList {
public:
    // Keeps a reference, so the caller's list object must outlive this one.
    explicit ResultList(DZRFListFileInfo& list) : m_rList(list) {}
    bool Add(const std::string& line)
    {
        // Opening is put off to the first row, so a list that gets no row does not touch its file
        // at all.
        if (!m_Stream.is_open()) {
            m_Stream.open(m_rList.GetFileName(), std::ios::binary | std::ios::trunc);
            if (!m_Stream)
                return false;
        }
        m_Stream << line;
        ++m_llCount;
        // A stream stays in its failed state, so one bad write makes later calls report failure as
        // well. Rows may still sit in the buffer here, so success is settled only by Close.
        return static_cast<bool>(m_Stream);
    }
    bool Close()
    {
        // A list that got no rows was not opened and counts as closed successfully.
        if (!m_Stream.is_open())
            return true;
        // Closing flushes the buffered rows; a disk that fills up at this point shows only in the
        // fail state tested next.
        m_Stream.close();
        return !m_Stream.fail();
    }
    // Hands the row count to the caller's list. It is kept apart from Close so that no count is
    // published before all four files are known to be written.
    void SetCount() { m_rList.SetCount(m_llCount); }

private:
    DZRFListFileInfo& m_rList;
    std::ofstream m_Stream;
    int64_t m_llCount = 0;
};

// The positions of the five report columns a row needs.
struct ReportColumns {
    size_t bucket = 0;
    size_t key = 0;
    size_t status = 0;     // named "ErrorCode": the task's HTTP status
    size_t errorName = 0;  // named "HTTPStatusCode": the service's error name
    size_t message = 0;
    size_t needed = 0;     // fields a row must have
};

}  // namespace

// Jobs are created and described through S3 Control, so the answer depends only on whether the
// host is flagged as an AWS one.
bool DZRFAMZS3::IsBatchRestoreJobSupported()
{
    return m_bAWSHost;
}

// True means refused, with the error already set, so callers return false on true. The host is
// tested first: another kind of host with no role reports 789, not the missing role.
bool DZRFAMZS3::RefuseBatchRestore(const char* operation, const std::string& roleName)
{
    if (!m_bAWSHost) {
        SetErrorCode(789, std::string("DZRFAMZS3::") + operation + " - Batch restore support is not supported");
        return true;
    }
    if (roleName.empty()) {
        SetErrorCode(44058, std::string("DZRFAMZS3::") + operation + " - missing IAM role");
        return true;
    }
    return false;
}

bool DZRFAMZS3::CreateBatchRestoreJob(const DZRFListFileInfo& fileList, int days, int tier,
                                      const std::string& roleName, std::string& jobId)
{
    // A list that cannot be read (missing, a folder) would make a job of no names.
    std::ifstream names;
    const std::string refusal = "DZRFAMZS3::CreateBatchRestoreJob - failed to open list file ";
    // A refused call skips opening the list but still goes on to CreateBatchRestoreJobFromNames,
    // which refuses again and returns before it asks for names. The caller thus sees the refusal
    // and not a file error.
    if (!RefuseBatchRestore("BatchRestoreFileList", roleName) &&
        !OpenListFile(*this, fileList.GetFileName(), 1005, refusal, names))
        return false;
    // The lambda holds the stream by reference, which is sound because the names are pulled before
    // this call returns. They are read one at a time, so a long list is not held in memory.
    return CreateBatchRestoreJobFromNames(
        [&names](const std::function<void(const std::string&)>& take) {
            for (std::string name; ReadListName(names, name);)
                take(name);
        },
        days, tier, roleName, jobId);
}

// Same path as the list file version; only the source of the names differs.
bool DZRFAMZS3::CreateBatchRestoreJob(const std::vector<std::string>& names, int days, int tier,
                                      const std::string& roleName, std::string& jobId)
{
    return CreateBatchRestoreJobFromNames(
        [&names](const std::function<void(const std::string&)>& take) {
            for (const std::string& name : names)
                take(name);
        },
        days, tier, roleName, jobId);
}

// Here "names" is a producer: it is called once with a consumer and passes it one name after
// another. The names become manifest lines in a work file, which is then uploaded and turned into
// a job, and the work file is removed whether or not that succeeds.
bool DZRFAMZS3::CreateBatchRestoreJobFromNames(
    const std::function<void(const std::function<void(const std::string&)>&)>& names, int days, int tier,
    const std::string& roleName, std::string& jobId)
{
    if (RefuseBatchRestore("BatchRestoreFileList", roleName))
        return false;
    // Before the manifest exists: an access point without its bucket leaves nothing behind.
    const std::string realBucket = GetRealBucket();
    if (m_bAccessPoint && realBucket.empty())
        return false;

    DZTempFile manifest;
    // CreateWorkFile returns zero on success and otherwise the error number that goes into the
    // message.
    if (const int error = CreateWorkFile(manifest); error != 0) {
        SetErrorCode(44112, "failed to create the file " + std::string(manifest.getName()) + ". Error - " +
                                std::to_string(error));
        LogEventMessage(1, "CreateBatchRestoreJob() - Error: " + GetLastErrorText());
        return false;
    }
    // Copied while the file is open, because the name is still needed for the upload and the
    // unlink after the close.
    const std::string manifestName = manifest.getName();
    bool written = true;
    names([&](const std::string& name) {
        std::string bucket;
        std::string key;
        // Splits the name into bucket and key. The return value is not used; the two strings
        // decide below whether the name goes into the manifest.
        GetRootFolderForRemoteHost(name, bucket, key);
        // The job has to be given the bucket itself, so the bucket part found in the name is
        // replaced when the connection runs through an access point.
        if (m_bAccessPoint)
            bucket = realBucket;
        // A name without a bucket or a key, such as a bare bucket, gets no line and does not fail
        // the job.
        if (bucket.empty() || key.empty())
            return;
        const std::string line = ManifestLine(bucket, key);
        // After the first failed write the remaining names are still consumed but no longer
        // written, and the flag stays false to the end.
        written = written && manifest.write(line.data(), line.size()) == 0;
    });
    // Taken before the close, while the position at the end of the written lines still gives the
    // manifest's size in bytes.
    const int64_t size = manifest.tell();
    // The close stands first in the condition so that it runs even when a write has failed. Its
    // own failure counts too, since the last lines may be lost there.
    written = manifest.close() == 0 && written;

    bool result = false;
    if (!written) {
        SetErrorCode(44112, "failed to write the file " + manifestName);
        LogEventMessage(1, "CreateBatchRestoreJob() - Error: " + GetLastErrorText());
    } else {
        result = CreateBatchRestoreJobWithFileList(manifestName, static_cast<unsigned long long>(size), days, tier,
                                                   roleName, jobId);
    }
    // Unlinked on success and failure alike, and only after the upload that reads it has returned.
    CJbUTFOSAPI::unlink(manifestName.c_str());
    // A failed write was logged above, so only a failure of the upload or the job request is
    // logged here.
    if (written && !result)
        LogEventMessage(1, "CreateBatchRestoreJob() - Send batch file list failed, Error: " + GetLastErrorText());
    return result;
}

// Hashes and uploads the manifest, then posts the job request that refers to it by ARN and ETag.
// The order is fixed: the request needs the ETag that the upload returns. The size must be the
// manifest's byte count, as it sets the range hashed and sent.
bool DZRFAMZS3::CreateBatchRestoreJobWithFileList(const std::string& manifest, unsigned long long size, int days,
                                                  int tier, const std::string& roleName, std::string& jobId)
{
    // Tested again because this method can also be entered without CreateBatchRestoreJobFromNames.
    if (RefuseBatchRestore("CreateBatchRestoreJobWithFileList", roleName))
        return false;
    std::string accountId;
    if (!GetAccountId(accountId))
        return false;
    const std::string realBucket = GetRealBucket();
    if (m_bAccessPoint && realBucket.empty())
        return false;

    std::string digest;
    bool hashed = false;
    try {
        // Hash type 2 selects SHA-256 and any other value MD5. The empty manifest below has to
        // make the same choice.
        DzcHash hasher(GetHashType() == 2 ? DzcHash::SHA256 : DzcHash::MD5);
        if (size > 0) {
            hashed = GetHashStringForFile(&hasher, manifest, 0, size, digest);
        } else {
            // With no bytes there is no range to read from the file, so the digest of empty input
            // is computed directly and Base64-encoded.
            const DzcBucket empty = DzcHash::digest(GetHashType() == 2 ? DzcHash::SHA256 : DzcHash::MD5, "", 0);
            digest = Base64Encode(empty.getData(), static_cast<int>(empty.getSize()));
            hashed = true;
        }
    } catch (...) {
        // An exception leaves the flag false, so it ends in the same log line and return as an
        // ordinary hashing failure.
        SetErrorCode(44008, "Failed to create hash.");
    }
    if (!hashed) {
        LogEventMessage(1, "CreateBatchRestoreJobWithFileList() - GetHashStringForFile failed, Error: " +
                               GetLastErrorText());
        return false;
    }

    // One name serves the manifest key, the request token and the description, so a job can be
    // matched to its manifest. S3 Control treats a repeated token as the same request, hence a
    // fresh name for each call.
    const std::string name = JobName();
    std::string manifestKey = std::string(kBatchPrefix) + "/" + name;
    std::string etag;
    {
        // The manifest is no archive: it goes without the class the server entry names.
        std::string storageClass;
        {
            // The swap empties the member and keeps the configured class in the local string. The
            // lock covers only the swap and is not held during the upload.
            std::lock_guard<std::mutex> lock(m_ServerMutex);
            storageClass.swap(m_sStorageClass);
        }
        const bool uploaded = SendRemoteFile(nullptr, manifest, 0, size, manifestKey, digest, 0, etag);
        {
            std::lock_guard<std::mutex> lock(m_ServerMutex);
            // Put back before the result is looked at, so a failed upload does not lose the
            // configured class for later ones.
            m_sStorageClass.swap(storageClass);
        }
        if (!uploaded)
            return false;
    }
    // An ETag header comes in quotes, while the job request gets the bare value: "abc" with its
    // quotes is 5 characters, and the 3 from position 1 remain. The size test keeps a lone quote,
    // which is both front and back, from being cut.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);

    // Zero and -1 both become 7, while 1 and above pass unchanged.
    const int restoreDays = days <= 0 ? kBatchDefaultDays : days;
    const std::string token = std::string(kBatchPrefix) + " " + name;
    const std::string bucketArn = kS3ArnPrefix + EscapeXmlText(realBucket);
    // Outside text such as the bucket, ETag and role is XML-escaped, while the manifest key and
    // token are built from the fixed prefix, digits and underscores and need none. With
    // ConfirmationRequired false the job starts without a separate confirmation. Tier 2 asks for
    // BULK and any other value for STANDARD. AllTasks makes the report cover successes as well as
    // failures, which GetBatchRestoreJobFileList needs to fill the started list.
    const std::string body =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<CreateJobRequest xmlns=\"" +
        kS3ControlNamespace + "\">" + "<ClientRequestToken>" + token + "</ClientRequestToken>" +
        "<ConfirmationRequired>false</ConfirmationRequired>" + "<Description>" + token + "</Description>" +
        "<Manifest><Location><ETag>" + EscapeXmlText(etag) + "</ETag>" + "<ObjectArn>" + bucketArn + "/" +
        manifestKey + "</ObjectArn></Location>" +
        // The service's model names each field of the list "member", as every SDK sends it.
        "<Spec><Fields><member>Bucket</member><member>Key</member>"
        "</Fields><Format>S3BatchOperations_CSV_20180820</Format></Spec>" +
        "</Manifest>" + "<Operation><S3InitiateRestoreObject><ExpirationInDays>" + ToString(restoreDays) +
        "</ExpirationInDays>" + "<GlacierJobTier>" + (tier == 2 ? "BULK" : "STANDARD") +
        "</GlacierJobTier></S3InitiateRestoreObject></Operation>" + "<Priority>1</Priority>" + "<Report><Bucket>" +
        bucketArn + "</Bucket>" +
        "<Enabled>true</Enabled><Format>Report_CSV_20180820</Format><Prefix>DZBatchRestore</Prefix>"
        "<ReportScope>AllTasks</ReportScope>" +
        "</Report><RoleArn>arn:aws:iam::" + accountId + ":role/" + EscapeXmlText(roleName) + "</RoleArn>" +
        "</CreateJobRequest>";

    // The request goes to the account's S3 Control host and not to the bucket, so the bucket stays
    // out of the path and the account is named in a header.
    RequestInfo request;
    request.m_sHost = GetS3ControlURL(accountId);
    request.m_sKey = kJobsResource;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sContentType = "application/xml";
    request.m_bBucketInPath = false;
    request.m_bReplyNeeded = true;
    request.m_sExtraHeaders = "x-amz-account-id: " + accountId;
    RESTObjectCallbackData reply;
    if (!AttachRequestBody(body, request, reply)) {
        LogEventMessage(1, "CreateBatchRestoreJobWithFileList() - Error: " + GetLastErrorText());
        return false;
    }
    if (!SendRequest(request, &reply)) {
        LogEventMessage(1, "CreateBatchRestoreJobWithFileList() - failed to send request, error: " + GetLastErrorText());
        return false;
    }
    // Reply fields are looked up by lower-case names. A send that succeeds but brings no ID is
    // still a failure, because the job could not be described or cleaned up later.
    jobId = MapValue(reply.m_mapMetaData, "jobid");
    if (jobId.empty()) {
        SetErrorCode(44058, "failed to find batch restore job ID");
        LogEventMessage(1, "CreateBatchRestoreJobWithFileList() - Error: " + GetLastErrorText());
        return false;
    }
    LogEventMessage(1, "Batch Restore Job created, job ID:" + jobId);
    return true;
}

// Shared by the status, result list and cleanup methods, which read what they need from the
// reply's map. The failureLog text is the caller's own prefix for the log line.
bool DZRFAMZS3::DescribeBatchRestoreJob(const std::string& jobId, const char* failureLog,
                                        RESTObjectCallbackData& reply)
{
    std::string accountId;
    if (!GetAccountId(accountId))
        return false;
    RequestInfo request;
    request.m_sHost = GetS3ControlURL(accountId);
    // The ID becomes a part of the URL path and is encoded so that it cannot alter the path.
    request.m_sKey = std::string(kJobsResource) + "/" + urlEncode(jobId);
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = false;
    request.m_bReplyNeeded = true;
    request.m_sExtraHeaders = "x-amz-account-id: " + accountId;
    // Has to be set before the send, as it names the document element the reply is read from.
    reply.ReadsDocument(kJobDescriptionDocument);
    if (SendRequest(request, &reply))
        return true;
    LogEventMessage(1, failureLog + GetLastErrorText());
    return false;
}

// A false return does not always mean the status is unknown: a job that completed with failed
// tasks also gives false, with the status and details filled in.
bool DZRFAMZS3::GetBatchRestoreJobStatus(const std::string& jobId, JobStatus& status,
                                         std::map<std::string, std::string>& details)
{
    // Zero stands for an unknown state. It remains when the request fails or the service sends a
    // word that is not in the table.
    status = static_cast<JobStatus>(0);
    RESTObjectCallbackData reply;
    if (!DescribeBatchRestoreJob(jobId, "GetBatchRestoreJobStatus() - Error: ", reply))
        return false;
    // Copied before the failed tasks are judged, so the caller has the details even when that
    // check returns false.
    details = reply.m_mapMetaData;

    // The service's state words and the JobStatus number each maps to, compared exactly and with
    // case. The numbers are cast to the enum, so they must stay in step with its values.
    static const std::array<std::pair<const char*, int>, 13> kStates = {{{"Active", 1},
                                                                         {"New", 1},
                                                                         {"Ready", 1},
                                                                         {"Cancelling", 2},
                                                                         {"Completing", 2},
                                                                         {"Failing", 2},
                                                                         {"Pausing", 2},
                                                                         {"Paused", 2},
                                                                         {"Preparing", 2},
                                                                         {"Complete", 3},
                                                                         {"Suspended", 4},
                                                                         {"Failed", 5},
                                                                         {"Cancelled", 6}}};
    const std::string word = MapValue(reply.m_mapMetaData, "status");
    for (const auto& [name, value] : kStates)
        if (word == name)
            status = static_cast<JobStatus>(value);

    // Reply field, label and log level. Fields absent from the reply are skipped.
    static const std::array<std::tuple<const char*, const char*, int>, 10> kLabels = {{
        {"creationtime", " creation time: ", 3},
        {"status", " status: ", 1},
        {"failurecode", " failure code: ", 1},
        {"failurereason", " failure reason: ", 1},
        {"suspendeddate", " suspend at ", 1},
        {"suspendedcause", " suspend cause: ", 1},
        {"totalnumberoftasks", " total tasks = ", 3},
        {"numberoftasksfailed", " failed tasks =  ", 3},
        {"numberoftaskssucceeded", " succeeded tasks =  ", 3},
        {"terminationdate", " termination at ", 1},
    }};
    for (const auto& [key, label, level] : kLabels) {
        const auto found = reply.m_mapMetaData.find(key);
        if (found != reply.m_mapMetaData.end())
            LogEventMessage(level, "batch job " + jobId + label + found->second);
    }

    // A job that ended with failed tasks did not restore everything it was given.
    const std::string failedTasks = MapValue(reply.m_mapMetaData, "numberoftasksfailed");
    long long failedCount = 0;
    // An empty or non-numeric text leaves the count at zero, so a reply without this field is not
    // taken for a failure.
    std::from_chars(failedTasks.data(), failedTasks.data() + failedTasks.size(), failedCount);
    // Status 3 is "Complete". With 2 failed tasks of 10 the call returns false and the text says
    // "completed with 2 of 10 tasks failed"; a missing total is shown as "?". A job still running
    // with failed tasks does not end up here.
    if (status == static_cast<JobStatus>(3) && failedCount > 0) {
        const std::string total = MapValue(reply.m_mapMetaData, "totalnumberoftasks");
        SetErrorCode(44103, "GetBatchRestoreJobStatus() - batch job " + jobId + " completed with " + failedTasks +
                                " of " + (total.empty() ? std::string("?") : total) + " tasks failed");
        LogEventMessage(1, GetLastErrorText());
        return false;
    }
    return true;
}

// Turns a "bucket/key" path from a job description or report into the name that the read and
// delete methods of this class take.
bool DZRFAMZS3::AddressReportObject(const std::string& path, std::string& name)
{
    if (!m_bAccessPoint)
        return GetRemoteFileName(path, name);
    // Through an access point the object is named by its key alone.
    std::string bucket;
    std::string key;
    if (!GetRootFolderForRemoteHost(path, bucket, key) || key.empty()) {
        SetErrorCode(103, "The report object " + path + " names no key.");
        return false;
    }
    // The bucket in the path is the real one, so it is dropped and the key is placed under the
    // access point's root folder.
    return GetRemoteFileName(m_sRootFolder + "/" + key, name);
}

// Reads the report's manifest.json for the column schema and the paths of the succeeded and failed
// files. An output path is assigned only if such an entry exists, so the caller passes empty
// strings and takes empty as "no such file".
bool DZRFAMZS3::GetBatchRestoreResultFiles(const std::string& manifest, std::string& succeededFile,
                                           std::string& failedFile, std::string& schema)
{
    std::string name;
    if (!AddressReportObject(manifest, name))
        return false;
    std::vector<DZRFInfo> results;
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName(name);
    request.m_bJsonReply = true;
    RESTObjectCallbackData reply;
    reply.m_pFileList = &results;
    if (!SendRequest(request, &reply)) {
        LogEventMessage(1, "GetBatchRestoreResultFiles() - Error: " + GetLastErrorText());
        return false;
    }
    schema = MapValue(reply.m_mapMetaData, "reportschema");
    for (const DZRFInfo& result : results) {
        // Entries without a task status are not result files and are passed over.
        const auto status = result.m_MetaDataMap.find("taskexecutionstatus");
        if (status == result.m_MetaDataMap.end())
            continue;
        const auto bucket = result.m_MetaDataMap.find("bucket");
        const std::string path = (bucket == result.m_MetaDataMap.end() ? std::string() : bucket->second) + "/" +
                                 result.m_sName;
        if (status->second == "succeeded")
            succeededFile = path;
        if (status->second == "failed")
            failedFile = path;
    }
    return true;
}

// Downloads a report file into a work file and hands its rows to the callback, split at commas. A
// false from the callback stops the reading and becomes the result; in that case nothing is logged
// here, so the callback's side has to report its own error.
bool DZRFAMZS3::ReadReportRows(const std::string& path, const char* failureMessage,
                               const std::function<bool(const std::vector<std::string>&)>& row)
{
    std::string name;
    if (!AddressReportObject(path, name))
        return false;
    const long long size = GetNativeFileSize(m_sRootFolder + "/" + name);
    DZTempFile copy;
    if (CreateWorkFile(copy) != 0) {
        SetErrorCode(44112, std::string("failed to create a work file for ") + path);
        return false;
    }
    const std::string copyName = copy.getName();
    // Only the name is needed from here on: the download writes to the file by its name.
    copy.close();
    // The copy goes on every road: a report may hold every name of the job.
    struct Remove {
        std::string path;
        // Runs after the input stream declared below has been destroyed, since locals go in
        // reverse order, so the file is closed before it is unlinked.
        ~Remove() { CJbUTFOSAPI::unlink(path.c_str()); }
    } remove{copyName};

    long long got = 0;
    // A size that is not positive is passed as zero, so a negative result of the size query does
    // not reach the read.
    if (!ReadRemoteFile(name, copyName, 0, nullptr, size > 0 ? size : 0, got)) {
        LogEventMessage(1, failureMessage + GetLastErrorText());
        return false;
    }
    std::ifstream lines(copyName, std::ios::binary);
    for (std::string line; std::getline(lines, line);) {
        // The file is read in binary mode, so a CR before the line break would otherwise stick to
        // the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && !row(SplitString(line, ',')))
            return false;
    }
    return true;
}

// Works only on a job in state "Complete". It finds the report folder from the job's description,
// resolves the columns, then sorts the rows of the succeeded file and after it the failed file
// into the four lists. On failure the counts stay unset, though list files may already hold rows.
bool DZRFAMZS3::GetBatchRestoreJobFileList(const std::string& jobId, DZRFListFileInfo& started,
                                           DZRFListFileInfo& inProgress, DZRFListFileInfo& ignored,
                                           DZRFListFileInfo& failed)
{
    RESTObjectCallbackData reply;
    // Always returns false, so a caller can set the error, log it and leave in one statement.
    const auto fail = [this](uint64_t code, const std::string& text) {
        SetErrorCode(code, text);
        LogEventMessage(1, "GetBatchRestoreJobFailedFileList() - Error: " + GetLastErrorText());
        return false;
    };
    if (!DescribeBatchRestoreJob(jobId, "GetBatchRestoreJobFailedFileList() - Error: ", reply))
        return false;
    const std::string status = MapValue(reply.m_mapMetaData, "status");
    if (status != "Complete")
        return fail(44077, "job " + jobId + " is not completed, status - " + status);
    std::string reportBucket;
    if (!AfterArnPrefix(MapValue(reply.m_mapMetaData, "bucket"), reportBucket))
        return fail(44100, "job " + jobId + " names no report bucket: \"" + MapValue(reply.m_mapMetaData, "bucket") + "\"");
    // With report bucket "data", prefix "DZBatchRestore" and job ID "42" the folder is
    // "data/DZBatchRestore/job-42".
    const std::string folder = AddConnector(reportBucket, MapValue(reply.m_mapMetaData, "prefix"), "/") + "/job-" + jobId;

    std::string succeededFile;
    std::string failedFile;
    std::string schema;
    if (!GetBatchRestoreResultFiles(folder + "/manifest.json", succeededFile, failedFile, schema))
        return false;

    // Columns by name; the service names the HTTP status "ErrorCode" and the error name
    // "HTTPStatusCode".
    ReportColumns columns;
    {
        const std::vector<std::string> names = SplitString(schema, ',');
        const std::array<std::pair<const char*, size_t*>, 5> wanted = {{{"Bucket", &columns.bucket},
                                                                         {"Key", &columns.key},
                                                                         {"ErrorCode", &columns.status},
                                                                         {"HTTPStatusCode", &columns.errorName},
                                                                         {"ResultMessage", &columns.message}}};
        // All five columns must be present. A missing one ends the call before any list file is
        // opened, so existing lists are not emptied for a report that cannot be read.
        for (const auto& [name, position] : wanted) {
            bool found = false;
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i] == name) {
                    *position = i;
                    found = true;
                }
            }
            if (!found)
                return fail(44100, "the report schema of job " + jobId + " has no column " + name + ": \"" + schema +
                                       "\"");
            // Highest position plus one. With the columns at 0, 1, 4, 5 and 6 this grows through
            // 1, 2, 5 and 6 to 7, so a row of 6 fields is refused.
            columns.needed = std::max(columns.needed, *position + 1);
        }
    }

    // The index is the list's number in the calls below: 0 started, 1 in progress, 2 ignored, 3
    // failed.
    std::array<ResultList, 4> lists = {ResultList(started), ResultList(inProgress), ResultList(ignored),
                                       ResultList(failed)};
    // Remembers that a short row ended the reading. ReadReportRows logs only a failed download, so
    // this error is logged separately after the lists are closed.
    bool shortRow = false;
    const auto add = [&](size_t list, const std::vector<std::string>& fields) {
        // Keys are URL-encoded in the report as in the manifest, so the key is decoded to give the
        // caller a plain "bucket/key" name.
        return lists[list].Add(fields[columns.bucket] + "/" + urlDecode(fields[columns.key]) + "\n");
    };
    const auto rowsFit = [&](const std::vector<std::string>& fields) {
        // Must pass before any field is indexed, as the positions come from the schema and not
        // from the row itself.
        if (fields.size() >= columns.needed)
            return true;
        shortRow = true;
        SetErrorCode(44100, "a row of the report of job " + jobId + " has " + std::to_string(fields.size()) +
                                " fields, " + std::to_string(columns.needed) + " needed");
        return false;
    };

    bool result = true;
    if (!succeededFile.empty()) {
        result = ReadReportRows(
            succeededFile, "GetBatchRestoreJobStatus() - Failed to get the successful result file, error: ",
            [&](const std::vector<std::string>& fields) {
                if (!rowsFit(fields))
                    return false;
                const std::string key = urlDecode(fields[columns.key]);
                // The row is logged and enters none of the lists; returning true lets the reading
                // go on with the next row.
                if (fields[columns.status] != "200") {
                    LogEventMessage(3, key + " Unknown response for restoring: " + fields[columns.status]);
                    return true;
                }
                LogEventMessage(3, key + " - restoring");
                return add(0, fields);
            });
    }
    // Skipped once the first file has failed, so its error remains the one reported.
    if (result && !failedFile.empty()) {
        result = ReadReportRows(
            failedFile, "GetBatchRestoreJobStatus() - Failed to get the failed result file, error: ",
            [&](const std::vector<std::string>& fields) {
                if (!rowsFit(fields))
                    return false;
                const std::string key = urlDecode(fields[columns.key]);
                // Stays zero if the callback sets no code for the error name, and the row then
                // falls through to the failed list.
                int32_t code = 0;
                ErrorParseCallback(fields[columns.errorName].c_str(), &code);
                // Either code sends the object to the ignored list, so it is not counted as a
                // failed restore.
                if (code == 44317 || code == 44077) {
                    LogEventMessage(3, key + " - restore operation is not valid for the object's storage class, "
                                             "ignored it.");
                    return add(2, fields);
                }
                // A restore that is already running is no failure either; the object goes to the
                // in-progress list.
                if (code == 44318) {
                    LogEventMessage(3, key + " - - restoration in progress");
                    return add(1, fields);
                }
                LogEventMessage(3, key + " - restore failed, error code " + fields[columns.status] + "/" +
                                       fields[columns.errorName] + ", " + fields[columns.message]);
                return add(3, fields);
            });
    }
    bool closed = true;
    for (ResultList& list : lists)
        closed = list.Close() && closed;
    if (shortRow)
        LogEventMessage(1, "GetBatchRestoreJobFailedFileList() - Error: " + GetLastErrorText());
    if (!result)
        return false;
    if (!closed)
        return fail(44112, "failed to write the result lists of job " + jobId);
    // Reached only when all rows were read and all files closed, so each count matches what its
    // file received in this call.
    for (size_t list : {2, 0, 1, 3})
        lists[list].SetCount();
    return true;
}

// Removes the manifest object and the report folder named in the job's description. A part the
// description does not name is skipped, and a job that cannot be described is left alone.
bool DZRFAMZS3::CleanupBatchRestoreJob(const std::string& jobId)
{
    RESTObjectCallbackData reply;
    if (!DescribeBatchRestoreJob(jobId, "CleanupBatchRestoreJob() - failed to get job status, error: ", reply))
        return false;
    bool result = true;
    const auto manifestArn = reply.m_mapMetaData.find("objectarn");
    if (manifestArn != reply.m_mapMetaData.end()) {
        std::string path;
        if (!AfterArnPrefix(manifestArn->second, path)) {
            SetErrorCode(44100, "job " + jobId + " names no manifest object: \"" + manifestArn->second + "\"");
            return false;
        }
        std::string name;
        if (!AddressReportObject(path, name))
            return false;
        // The manifest's result is kept and not returned at once, so a failure here does not stop
        // the removal of the report folder.
        result = DeleteRemoteFile(name);
        // Gone already counts as removed, also when the send took the service's 404 for success.
        if (IsItemNotFound(GetLastErrorCode())) {
            // The error is cleared along with the result, so a successful cleanup does not leave a
            // stale "not found" behind.
            SetErrorCode(0, "");
            result = true;
        }
    }
    const auto reportArn = reply.m_mapMetaData.find("bucket");
    if (reportArn != reply.m_mapMetaData.end()) {
        std::string bucket;
        if (!AfterArnPrefix(reportArn->second, bucket)) {
            SetErrorCode(44100, "job " + jobId + " names no report bucket: \"" + reportArn->second + "\"");
            return false;
        }
        std::string name;
        // Builds the same folder path that GetBatchRestoreJobFileList reads from, so the two must
        // change together.
        if (!AddressReportObject(AddConnector(bucket, MapValue(reply.m_mapMetaData, "prefix"), "/") + "/job-" + jobId,
                                 name))
            return false;
        // The delete stands first so that it runs even when the manifest could not be removed; the
        // call succeeds only if both did.
        result = DeleteRemoteFolder(name) && result;
    }
    if (result)
        LogEventMessage(1, "Batch Restore Job cleaned up, job ID:" + jobId);
    return result;
}

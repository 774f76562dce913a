// Blob batches: one POST "comp=batch" whose multipart/mixed body holds up to 256 sub-requests,
// each signed on its own, and a reply read sub-response by sub-response, each by its own
// Content-ID and status line. Batched deletes use them; so do batched tier changes, whose
// list-file job (a pool of workers, each sending one batch of names) lives here as well.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "base/DZBaseRemoteFileInternal.h"
#include "base/DZBaseRemoteFileRestoreJobs.h"
#include "base/DZRFExceptionText.h"
#include "base/DZRFTaskErrorScope.h"
#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DzcHash.h"
#include "platform/DZClock.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>

namespace {

constexpr const char* kBatchLineEnd = "\r\n";
constexpr const char* kBatchContentId = "Content-ID: ";
// The pool of a batched tier job when none is configured.
constexpr int kTierBatchPoolSize = 50;

// The status of the sub-response in body[from, until): the three digits after "HTTP/1.1 ", and
// the rest of that line as its text; 0 when its status line is missing or malformed.
int BatchSubResponseStatus(const std::string& body, size_t from, size_t until, std::string& text)
{
    const size_t line = body.find("HTTP/1.1 ", from);
    if (line == std::string::npos || line >= until)
        return 0;
    const size_t start = line + 9;
    const size_t end = std::min(body.find(kBatchLineEnd, start), body.size());
    text = DZBaseRemoteFile::TrimSpace(body.substr(start, end - start));
    const auto digit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    if (!digit(0) || !digit(1) || !digit(2) || digit(3))
        return 0;
    return std::atoi(text.substr(0, 3).c_str());
}

// The index a Content-ID names: its leading number, alone or before a "-"; -1 for none.
long long BatchContentIndex(const std::string& contentId)
{
    size_t digits = 0;
    while (digits < contentId.size() && std::isdigit(static_cast<unsigned char>(contentId[digits])))
        ++digits;
    if (digits == 0 || digits > 18 || (digits < contentId.size() && contentId[digits] != '-'))
        return -1;
    return std::atoll(contentId.substr(0, digits).c_str());
}

// One work item of a batched tier job: a group of names, owned by the task that runs it; the
// job's result lists outlive every task.
struct BatchChangeStorgeClassForFileParameters {
    std::vector<std::string> m_vNames;
    DZRFMSAzure* m_pRemoteFile = nullptr;
    int m_iStorageClass = -1;
    int m_iRecall = 0;
    StorageClassJobLists* m_pLists = nullptr;
};

// A result list's names in one hold of the job's lock, so that no other task's names come
// between them; then its count.
void RecordNames(StorageClassJobLists& lists, ListOutput& output, DzSafeFlags& count,
                 const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    {
        DzCriticalSectionLock guard(&lists.m_oLock);
        for (const std::string& name : names)
            WriteLine(output.stream(), name);
    }
    AddTo(&count, static_cast<long long>(names.size()));
}

void HandleBatchChangeStorgeClassForFileThread(void* argument)
{
    BatchChangeStorgeClassForFileParameters* item = static_cast<BatchChangeStorgeClassForFileParameters*>(argument);
    if (item == nullptr)
        return;
    DZRFMSAzure* object = item->m_pRemoteFile;
    int64_t jobId = -1;
    bool ok = false;
    std::vector<std::string> started;
    std::vector<std::string> inProgress;
    std::vector<std::string> done;
    std::vector<std::string> failed;
    if (object != nullptr) {
        jobId = object->GetJobID();
        DZRFTaskErrorScope taskErrors(object);
        try {
            ok = object->BatchChangeStorageClass(item->m_vNames, item->m_iStorageClass, item->m_iRecall, started,
                                                 inProgress, done, failed);
            if (!ok)
                DZBaseRemoteFile::LogMessage(1, jobId, "Failed to change the cloud storage tier, error: " +
                                                           object->GetLastErrorString());
        } catch (...) {
            const std::string text = "Failed to call BatchChangeStorageClass(): " + ExceptionText(std::current_exception());
            object->SetErrorCode(103, text);
            DZBaseRemoteFile::LogMessage(-1, jobId, text);
            // What the group came to is not known: none of it counts as changed.
            started.clear();
            inProgress.clear();
            done.clear();
            failed = item->m_vNames;
        }
    } else {
        failed = item->m_vNames;
    }
    StorageClassJobLists& lists = *item->m_pLists;
    RecordNames(lists, lists.m_oFirstOutput, lists.m_oFirst, started);
    RecordNames(lists, lists.m_oSecondOutput, lists.m_oSecond, inProgress);
    RecordNames(lists, lists.m_oThirdOutput, lists.m_oThird, done);
    RecordNames(lists, lists.m_oFailedOutput, lists.m_oFailed, failed);
    delete item;
    if (!ok)
        DZBaseRemoteFile::LogMessage(1, jobId, "HandleBatchChangeStorgeClassForFileThread() - failed");
}

}  // namespace

bool DZRFMSAzure::BatchBearer(std::string& bearer)
{
    bearer.clear();
    if (m_iAuthType < 2)
        return true;
    bearer = GetSessionToken(true);
    if (bearer.empty()) {
        KeepLoginFailure();
        return false;
    }
    return RefuseLineBreak(bearer, "The bearer token");
}

bool DZRFMSAzure::BatchPart(int requestType, const std::string& container, const std::string& blob,
                            const std::string& query, const std::string& headers, const std::string& contentId,
                            const std::string& bearer, std::string& part)
{
    const std::string signature = m_iAuthType == 1 ? m_sAccountPassword : std::string();
    if (!RefuseLineBreak(signature, "The shared access signature"))
        return false;
    // The date, encoded name and shared-key line the engine makes for the request on its own.
    DZRFRequestParams params;
    const std::string host = GetCurrentServer();
    params.m_pszHost = host.c_str();
    params.m_iRequestType = static_cast<DZRFHttpRequestType>(requestType);
    if (m_pFolderContext != nullptr)
        params.m_oFolderContext = *m_pFolderContext;
    params.m_oFolderContext.m_pszBucketName = container.c_str();
    params.m_pszKey = blob.c_str();
    params.m_pszQuery = query.c_str();
    params.m_pszExtraHeaders = headers.empty() ? nullptr : headers.c_str();
    DZRFRequestComputedValues computed;
    if (m_pRequestAPI == nullptr || !m_pRequestAPI->GetComputedValues(&params, &computed)) {
        SetErrorCode(44110, "Failed to sign the batch part for " + container + "/" + blob);
        return false;
    }
    const std::string date = computed.m_sDateHeader.substr(computed.m_sDateHeader.find(": ") + 2);
    std::string path = "/" + urlEncode(container) + "/" + computed.m_sEncodedKey;
    // The emulator names its account in the path.
    if (IsEmulator())
        path = "/" + m_sAccountName + path;
    std::string requestQuery = query;
    if (!signature.empty())
        requestQuery += (requestQuery.empty() ? "" : "&") + signature;
    if (!requestQuery.empty())
        path += "?" + requestQuery;
    std::string lines;
    for (size_t from = 0; from < headers.size();) {
        const size_t end = std::min(headers.find('\n', from), headers.size());
        lines += headers.substr(from, end - from) + kBatchLineEnd;
        from = end + 1;
    }
    std::string authorization;
    if (m_iAuthType == 0)
        authorization = computed.m_sAuthorizationHeader + kBatchLineEnd;
    else if (m_iAuthType >= 2)
        authorization = "Authorization: Bearer " + bearer + kBatchLineEnd;
    part = std::string("Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n") + kBatchContentId +
           contentId + "\r\n\r\n" + DZRFRequestAPI::RequestTypeString(requestType) + " " + path +
           " HTTP/1.1\r\n" + lines + "x-ms-date: " + date + kBatchLineEnd + authorization +
           "Content-Length: 0\r\n\r\n\r\n";
    return true;
}

bool DZRFMSAzure::SendBatch(const std::vector<std::string>& parts, std::string& reply)
{
    const std::string boundary = "======" + std::to_string(DZClock::Now()) + "======";
    const std::string delimiter = "--" + boundary;
    std::string body;
    for (const std::string& part : parts)
        body += delimiter + kBatchLineEnd + part;
    body += delimiter + "--" + kBatchLineEnd;

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_bBucketInPath = false;
    request.m_sQuery = "comp=batch";
    request.m_sContentType = "multipart/mixed; boundary=" + boundary;
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, body.data(), body.size());
    request.m_sContentHash = Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
    RESTObjectCallbackData record;
    record.SetUploadText(body);
    record.m_iBodyMode = 2;
    if (!SendRequest(request, &record))
        return false;
    reply = std::move(record.m_sBodyText);
    return true;
}

std::vector<DZRFMSAzure::BatchSubResponse> DZRFMSAzure::ReadBatchReply(const std::string& reply)
{
    const std::string contentId = kBatchContentId;
    std::vector<BatchSubResponse> subResponses;
    size_t at = reply.find(contentId);
    while (at != std::string::npos) {
        const size_t valueStart = at + contentId.size();
        const size_t next = reply.find(contentId, valueStart);
        const size_t valueEnd = std::min(reply.find(kBatchLineEnd, valueStart), reply.size());
        BatchSubResponse sub;
        sub.m_sContentId = TrimSpace(reply.substr(valueStart, valueEnd - valueStart));
        sub.m_llIndex = BatchContentIndex(sub.m_sContentId);
        sub.m_iStatus =
            BatchSubResponseStatus(reply, valueEnd, next == std::string::npos ? reply.size() : next, sub.m_sStatusLine);
        subResponses.push_back(std::move(sub));
        at = next;
    }
    return subResponses;
}

bool DZRFMSAzure::ChangeStorageClassWithFullList(const DZRFListFileInfo& fullList, int storageClass, int days,
                                                 int tier, long long& total, DZRFListFileInfo& started,
                                                 DZRFListFileInfo& inProgress, DZRFListFileInfo& done,
                                                 DZRFListFileInfo& failed)
{
    if (m_giAzureBatchRequest.load() == 0 || storageClass < 1)
        return DZBaseRemoteFile::ChangeStorageClassWithFullList(fullList, storageClass, days, tier, total, started,
                                                                inProgress, done, failed);
    std::ifstream input;
    if (!StorageClassJobLists::OpenInput(*this, fullList, input))
        return false;

    StorageClassJobLists lists(started, inProgress, done, failed);
    DzThreadPool pool;
    pool.initThreadPool("ChangeStorageClassWithFullList", kPoolIdleSeconds, 0, JobPoolSize(kTierBatchPoolSize), 0);

    total = 0;
    std::vector<std::string> group;
    const auto queueGroup = [&] {
        total += static_cast<long long>(group.size());
        auto* item = new BatchChangeStorgeClassForFileParameters();
        item->m_vNames.swap(group);
        item->m_pRemoteFile = this;
        item->m_iStorageClass = storageClass;
        item->m_iRecall = tier;
        item->m_pLists = &lists;
        if (!pool.doWork(HandleBatchChangeStorgeClassForFileThread, item)) {
            RecordNames(lists, lists.m_oFailedOutput, lists.m_oFailed, item->m_vNames);
            LogMessage(1, m_llJobID, "Failed to queue the tier changes of " + std::to_string(item->m_vNames.size()) +
                                         " cloud items");
            delete item;
        }
    };
    std::string line;
    while (ReadListName(input, line)) {
        group.push_back(line);
        if (group.size() == kMaxBatchParts)
            queueGroup();
        WaitForBacklog(pool);
    }
    input.close();
    if (!group.empty())
        queueGroup();
    pool.waitForAllThreads(true, true, true, -1);
    return lists.Finish(*this, input, fullList.GetFileName());
}

bool DZRFMSAzure::BatchChangeStorageClass(const std::vector<std::string>& names, int storageClass, int recall,
                                          std::vector<std::string>& started, std::vector<std::string>&,
                                          std::vector<std::string>& done, std::vector<std::string>& failed)
{
    if (names.empty())
        return true;
    if (storageClass < 1)
        storageClass = std::atoi(GetCurrentStorageClass().c_str());
    for (size_t first = 0; first < names.size(); first += kMaxBatchParts) {
        const size_t end = std::min(names.size(), first + kMaxBatchParts);
        if (!TierBatch(names, first, end, storageClass, recall, started, done, failed)) {
            // The names after a failed batch are not sent: they did not change either.
            failed.insert(failed.end(), names.begin() + static_cast<std::ptrdiff_t>(end), names.end());
            return false;
        }
    }
    return true;
}

bool DZRFMSAzure::TierBatch(const std::vector<std::string>& names, size_t first, size_t end, int storageClass,
                            int recall, std::vector<std::string>& started, std::vector<std::string>& done,
                            std::vector<std::string>& failed)
{
    std::vector<std::string> tiers(end - first);
    std::vector<std::string> parts;
    std::string bearer;
    bool built = BatchBearer(bearer);
    for (size_t i = first; built && i < end; ++i) {
        std::string container;
        std::string blob;
        GetRootFolderForRemoteHost(names[i], container, blob);
        std::string& tierName = tiers[i - first];
        GetStorageClassString(names[i], storageClass, tierName);
        std::string headers = "x-ms-access-tier: " + tierName;
        if (tierName != "Archive" && recall == -4)
            headers += "\nx-ms-rehydrate-priority: High";
        std::string part;
        built = BatchPart(DZRF_HTTP_PUT, NormalizeRootFolder(container), blob, "comp=tier", headers,
                          std::to_string(i) + "-" + tierName, bearer, part);
        parts.push_back(std::move(part));
        LogEventMessage(3, "changing tier for file " + names[i]);
    }
    std::string reply;
    if (!built || !SendBatch(parts, reply)) {
        // The batch failed as a whole: no name of it changed.
        failed.insert(failed.end(), names.begin() + static_cast<std::ptrdiff_t>(first),
                      names.begin() + static_cast<std::ptrdiff_t>(end));
        return false;
    }

    std::vector<bool> answered(end - first, false);
    size_t parsed = 0;
    bool result = true;
    for (const BatchSubResponse& sub : ReadBatchReply(reply)) {
        // Only a sub-response with a status of its own for a part of this batch, once, counts.
        if (sub.m_iStatus == 0 || sub.m_llIndex < static_cast<long long>(first) ||
            sub.m_llIndex >= static_cast<long long>(end) || answered[static_cast<size_t>(sub.m_llIndex) - first])
            continue;
        const size_t index = static_cast<size_t>(sub.m_llIndex);
        answered[index - first] = true;
        ++parsed;
        const std::string& name = names[index];
        const std::string& tierName = tiers[index - first];
        if (sub.m_iStatus == 202) {
            started.push_back(name);
            LogEventMessage(3, "changing " + name + " to storage tier " + tierName);
        } else if (sub.m_iStatus == 200) {
            done.push_back(name);
            LogEventMessage(3, name + " is set to storage tier " + tierName);
        } else {
            failed.push_back(name);
            result = false;
            if (sub.m_iStatus == 409)
                SetErrorCode(44318, name + " file status is rehydrating " + ", cannot set it to " + tierName);
            else
                SetErrorCode(static_cast<uint64_t>(DZRFRequestAPI::ConvertHTTPErrorCode(sub.m_iStatus)),
                             "failed to change storage tier " + tierName + " for " + name + ", " + sub.m_sStatusLine);
            LogEventMessage(1, "BatchChangeStorageClass() - Error: " + GetLastErrorText());
        }
    }
    if (parsed != end - first) {
        result = false;
        SetErrorCode(44100, parsed == 0 ? "The request failed with respnse: " + reply
                                        : std::string("The count of objects for changing tier is not matched."));
        LogEventMessage(1, "BatchChangeStorageClass() - Error: " + GetLastErrorText());
        // A part the reply does not answer may or may not have changed: it is not done.
        for (size_t i = first; i < end; ++i)
            if (!answered[i - first])
                failed.push_back(names[i]);
    }
    return result;
}

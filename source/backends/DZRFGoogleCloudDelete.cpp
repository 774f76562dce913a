// Cloud Storage removal of many objects: lists of names as multipart/mixed POSTs to the batch
// endpoint of the JSON interface (P12 mode; the other modes delete one object per request), the
// multipart reply read part by part, and folder trees deleted depth first in batches.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "platform/DZClock.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The service takes at most this many requests in one batch.
constexpr size_t kBatchParts = 1000;
constexpr std::string_view kReplyPartStart = "Content-ID: <response-";

// One DELETE of the batch body; its lines end with a line feed alone.
std::string DeletePart(const std::string& boundary, const std::string& bucket, const std::string& name)
{
    return "--" + boundary + "\nContent-Type: application/http\nContent-Transfer-Encoding: binary\nContent-ID: <" +
           name + ">\n\nDELETE /storage/v1/b/" + bucket + "/o/" + urlEncodeUseSafeChar(name, "-_.~=&") +
           " HTTP/1.1\nContent-Type: application/json\naccept: application/json\nContent-length: 0\n";
}

}  // namespace

bool DZRFGoogleCloud::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    if (names.size() == 1 || !m_bSupportBatchDelete)
        return DeleteEachRemoteFile(names);
    // A name with a line break would end its part's header or request line early.
    for (const std::string& name : names) {
        if (HasLineBreak(name)) {
            SetErrorCode(103, "DeleteRemoteFileList() - the object name " + name + " holds a line break.");
            return false;
        }
    }

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sHost = GetCurrentServer();
    request.m_sKey = "batch/storage/v1";
    request.m_bBucketInPath = false;
    request.m_bReplyNeeded = true;
    for (size_t next = 0; next < names.size();) {
        const std::string boundary = "======" + std::to_string(DZClock::Now()) + "======";
        request.m_sContentType = "multipart/mixed; boundary=\"" + boundary + "\"";
        std::string body;
        const size_t end = std::min(names.size(), next + kBatchParts);
        for (size_t index = next; index < end; ++index) {
            body += DeletePart(boundary, m_sRootFolder, names[index]);
            LogEventMessage(3, "Deleting file " + names[index]);
        }
        body += "--" + boundary + "--";
        const size_t sent = end - next;
        next = end;
        if (!DigestUploadBytes(DzcHash::MD5, body.data(), "", 0, body.size(), request.m_sContentHash,
                               "DeleteRemoteFileList"))
            return false;

        RESTObjectCallbackData record;
        record.SetUploadText(body);
        record.m_iBodyMode = 2;
        if (!SendRequest(request, &record))
            return false;
        uint64_t partError = 0;
        const size_t deleted = CountDeletedParts(record.m_sBodyText, partError);
        // A failed part fails the batch, also when other parts make the count up.
        if (partError != 0)
            return false;
        if (deleted != sent) {
            SetErrorCode(44100, "The count of deleting files is not match");
            return false;
        }
    }
    return true;
}

size_t DZRFGoogleCloud::CountDeletedParts(const std::string& reply, uint64_t& partError)
{
    size_t deleted = 0;
    size_t position = reply.find(kReplyPartStart);
    while (position != std::string::npos) {
        // A part runs to the next part's start: nothing of a later part is read as its own.
        const size_t nameAt = position + kReplyPartStart.size();
        const size_t next = reply.find(kReplyPartStart, nameAt);
        const std::string_view part = std::string_view(reply).substr(
            nameAt, (next == std::string::npos ? reply.size() : next) - nameAt);
        position = next;

        const size_t nameEnd = part.find('>');
        const size_t statusAt = part.find("HTTP/1.1", nameEnd == std::string_view::npos ? 0 : nameEnd);
        if (nameEnd == std::string_view::npos || statusAt == std::string_view::npos)
            continue;
        const std::string name(part.substr(0, nameEnd));
        const size_t lineEnd = part.find_first_of("\r\n", statusAt);
        const std::string status = TrimSpace(std::string(
            part.substr(statusAt + 8, (lineEnd == std::string_view::npos ? part.size() : lineEnd) - statusAt - 8)));
        const int number = std::atoi(status.c_str());
        // A name already gone counts as deleted, as it does for a single delete.
        if (number == 204 || number == 404) {
            ++deleted;
            LogEventMessage(3, (number == 204 ? "Deleted file " : "Deleted file (already gone) ") + name);
            continue;
        }
        partError = static_cast<uint64_t>(DZRFRequestAPI::ConvertHTTPErrorCode(number));
        SetErrorCode(partError, "Failed to delete file " + name + ", error = " + status);
        LogEventMessage(1, GetLastErrorText());
    }
    return deleted;
}

bool DZRFGoogleCloud::GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                                 std::vector<std::string>& names)
{
    return ListAndDeleteInBatches(folder, batchSize, names);
}

// Vault inventories: the inventory-retrieval job (optionally bounded by creation dates, a count
// and a marker) and the reading of a completed job's output, one record per archive, into a
// buffer sized from the vault's archive count.

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

// The output of one archive is reckoned at this many bytes; each later attempt takes one more
// such share.
constexpr int64_t kInventoryBytesPerArchive = 512;
constexpr int kInventoryAttempts = 3;

// A date alone stands for its first second as a start, for its last as an end.
constexpr size_t kInventoryDateLength = 10;

// "Name": "2021-03-04T00:00:00Z" of a moment in seconds; false when it has no calendar date.
bool InventoryDatePiece(const char* name, uint64_t seconds, std::string& piece)
{
    if (seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    const std::string date = FormatUtcTime("%Y-%m-%dT%H:%M:%SZ", static_cast<int64_t>(seconds));
    if (date.empty())
        return false;
    piece = std::string("\"") + name + "\": \"" + date + "\"";
    return true;
}

}  // namespace

bool DZRFAMZGlacier::Inventory(const std::string& startDate, const std::string& endDate, unsigned long limit,
                               const std::string& marker, std::string& jobId)
{
    const auto seconds = [this](std::string text, const char* dayTime, const char* which, uint64_t& moment) {
        moment = 0;
        if (text.empty())
            return true;
        if (text.size() == kInventoryDateLength)
            text += dayTime;
        const int64_t parsed = parseIso8601Time(text.c_str());
        if (parsed < 0) {
            SetErrorCode(44058, std::string("The format for the ") + which + " time string is wrong!");
            return false;
        }
        moment = static_cast<uint64_t>(parsed);
        return true;
    };
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    if (!seconds(startDate, "T00:00:00", "start", startTime) || !seconds(endDate, "T23:59:59", "end", endTime))
        return false;
    return Inventory(startTime, endTime, limit, marker, jobId);
}

bool DZRFAMZGlacier::Inventory(uint64_t startTime, uint64_t endTime, unsigned long limit, const std::string& marker,
                               std::string& jobId)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const auto& [name, moment] : {std::pair<const char*, uint64_t>{"StartDate", startTime},
                                       std::pair<const char*, uint64_t>{"EndDate", endTime}}) {
        if (moment == 0)
            continue;
        if (!InventoryDatePiece(name, moment, piece)) {
            SetErrorCode(44058, std::string("Inventory - ") + std::to_string(moment) + " is not a time for the " +
                                    name + ".");
            return false;
        }
        pieces.push_back(piece);
    }
    if (limit != 0)
        pieces.push_back("\"Limit\": \"" + std::to_string(limit) + "\"");
    if (!marker.empty())
        pieces.push_back("\"Marker\": \"" + EscapeJsonText(marker) + "\"");
    std::string parameters;
    if (!pieces.empty()) {
        std::string joined;
        for (const std::string& each : pieces)
            joined = AddConnector(joined, each, ", ");
        parameters = ", \"InventoryRetrievalParameters\": { " + joined + " }";
    }
    const std::string body = "{\"Type\": \"inventory-retrieval\" " + parameters + " }";

    RESTObjectCallbackData reply;
    if (!SendJobRequest(body, "Inventory", reply))
        return false;
    jobId = reply.MetaDataValue("job-id");
    LogEventMessage(1, "Inventory() - job id: " + jobId);
    return true;
}

bool DZRFAMZGlacier::GetInventoryResult(const std::string& jobId, std::vector<DZRFInfo>& archives)
{
    archives.clear();
    unsigned long long archiveCount = 0;
    unsigned long long vaultBytes = 0;
    if (!GetRemoteFolderInfo("", archiveCount, vaultBytes, nullptr))
        return false;
    // The description's count trails the vault: one that reports no archive still has an
    // output to read, which is given room for one.
    constexpr unsigned long long kMostArchives =
        static_cast<unsigned long long>(std::numeric_limits<int64_t>::max() / (kInventoryBytesPerArchive * kInventoryAttempts));
    if (archiveCount > kMostArchives) {
        SetErrorCode(124, "GetInventoryResult - no memory for the output of " + std::to_string(archiveCount) +
                              " archives");
        LogEventMessage(1, "Failed to get Glacier archive list - Error: " + GetLastErrorText());
        return false;
    }
    const int64_t share = kInventoryBytesPerArchive * static_cast<int64_t>(archiveCount > 0 ? archiveCount : 1);

    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("") + "/jobs/" + jobId + "/output";
    request.m_bJsonInCallerBuffer = true;
    request.m_bReplyNeeded = true;
    bool read = false;
    for (int attempt = 1; attempt <= kInventoryAttempts; ++attempt) {
        // Only an output read whole gives its archives: a cut one gives none.
        std::vector<DZRFInfo> listed;
        RESTObjectCallbackData record;
        record.m_pFileList = &listed;
        LentReplyBuffer buffer;
        if (!buffer.Lend(record, share * attempt, 0)) {
            SetErrorCode(124, "GetInventoryResult - no memory for the output of job " + jobId);
            break;
        }
        read = SendRequest(request, &record);
        if (read) {
            archives = std::move(listed);
            break;
        }
        if (GetLastErrorCode() != 44039)
            break;
    }
    if (!read)
        LogEventMessage(1, "Failed to get Glacier archive list - Error: " + GetLastErrorText());
    return read;
}

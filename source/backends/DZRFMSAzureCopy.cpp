// Server-side copies: a whole blob or share file by one PUT that names its source, followed
// until the service reports the copy ended, and one range of a source blob into the blob being
// written, as a block, as pages or as an append.

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <algorithm>
#include <cstdio>

namespace {

// Page blob ranges are copied in pieces that end on these boundaries of the source.
constexpr unsigned long long kPageCopyStep = 4194304;

std::string ByteRange(unsigned long long start, unsigned long long length)
{
    return "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1);
}

}  // namespace

std::string DZRFMSAzure::GetCopySourceURL(const std::string& source)
{
    std::string container;
    std::string object;
    GetRootFolderForRemoteHost(ToUNCPath(source), container, object);
    const std::string path = urlEncode(NormalizeRootFolder(container)) + "/" + urlEncode(object);
    const std::string server = RemoveURLHeader(GetCurrentServer());
    // The emulator names its account in the path, over plain http.
    if (IsEmulator())
        return "http://" + server + "/" + m_sAccountName + "/" + path;
    return "https://" + m_sAccountName + "." + server + "/" + path;
}

bool DZRFMSAzure::CopyRemoteFile(const std::string& source, const std::string& destination,
                                 const std::string& storageClass)
{
    RequestInfo request;
    request.m_sKey = GetResourceName(destination);
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_bForceBackoff = true;
    std::string headers = GetMetaDataHeader(storageClass);
    if (m_bAzureFile)
        headers = AddConnector(headers, GetAzureFileHeader(false, m_oFileExtraInfo), "\n");
    request.m_sExtraHeaders = AddConnector(headers, "x-ms-copy-source: " + GetCopySourceURL(source), "\n");

    RESTObjectCallbackData reply;
    const bool copied = SendMakingParents(destination, request, reply, true) && WaitForCopy(destination, reply);
    if (!copied)
        LogEventMessage(1, source + " copy to " + destination + " failed, error: " + GetLastErrorText());
    return copied;
}

bool DZRFMSAzure::WaitForCopy(const std::string& destination, RESTObjectCallbackData& reply)
{
    // The copy's own reply tells first; then a HEAD of the destination each time.
    bool first = true;
    const auto probe = [&]() {
        if (!first) {
            RequestInfo head;
            head.m_iRequestType = DZRF_HTTP_HEAD;
            head.m_sKey = GetResourceName(destination);
            reply = RESTObjectCallbackData();
            if (!SendRequest(head, &reply))
                return WaitOutcome::Failed;
        }
        first = false;
        const std::string status = MapValue(reply.m_mapMetaData, "copy-status");
        if (status.empty() || status == "success")
            return WaitOutcome::Done;
        if (status == "pending")
            return WaitOutcome::Pending;
        SetErrorCode(44147, "The copy to " + destination + " ended " + status + ": " +
                                MapValue(reply.m_mapMetaData, "copy-status-description"));
        return WaitOutcome::Failed;
    };
    int64_t minutes = 0;
    switch (WaitWhilePending(destination, "The copy to " + destination + " is pending...", probe, minutes)) {
    case WaitOutcome::Done: return true;
    case WaitOutcome::Failed: return false;
    case WaitOutcome::Pending: break;
    }
    SetErrorCode(44148, "The copy to " + destination + " is still pending after " + std::to_string(minutes) +
                            " minutes.");
    return false;
}

bool DZRFMSAzure::CopySinglePart(const std::string& source, int partNumber, unsigned long long sourceOffset,
                                 unsigned long long length, unsigned long long destinationOffset,
                                 std::string& partText)
{
    partText.clear();
    if (m_llPageMode == 3) {
        SetErrorCode(789, "DZBaseRemoteFile::CopySinglePart - Multipart copy is not supported for File Share");
        return false;
    }
    if (length == 0) {
        SetErrorCode(44058, "CopySinglePart() - an empty range of " + source + " names no bytes to copy");
        return false;
    }
    std::string sas;
    if (!GetUserSASToken(ToUNCPath(source), sas))
        return false;
    const std::string copySource = "x-ms-copy-source: " + GetCopySourceURL(source) + "?" + sas;

    RequestInfo request;
    request.m_sKey = GetResourceName(m_sFileName);
    request.m_iRequestType = DZRF_HTTP_PUT;
    RESTObjectCallbackData reply;
    bool sent = false;
    if (m_llPageMode == 1) {
        request.m_sQuery = "comp=page";
        unsigned long long from = sourceOffset;
        unsigned long long to = destinationOffset;
        for (unsigned long long left = length; left != 0;) {
            const unsigned long long piece = std::min(kPageCopyStep - from % kPageCopyStep, left);
            request.m_sExtraHeaders = "x-ms-page-write: update\nx-ms-range: " + ByteRange(to, piece) + "\n" +
                                      copySource + "\nx-ms-source-range: " + ByteRange(from, piece);
            reply = RESTObjectCallbackData();
            sent = SendRequest(request, &reply);
            if (!sent)
                break;
            from += piece;
            to += piece;
            left -= piece;
        }
    } else if (m_llPageMode == 2) {
        request.m_sQuery = "comp=appendblock";
        request.m_sExtraHeaders = "x-ms-blob-condition-appendpos: " + std::to_string(destinationOffset) + "\n" +
                                  copySource + "\nx-ms-source-range: " + ByteRange(sourceOffset, length);
        sent = SendRequest(request, &reply);
    } else {
        char number[32];
        const int size = snprintf(number, sizeof number, "%05d%03d", partNumber, 0);
        const std::string blockId = Base64Encode(reinterpret_cast<const unsigned char*>(number), size);
        request.m_sQuery = "blockid=" + urlEncode(blockId) + "&comp=block";
        request.m_sExtraHeaders =
            AddConnector(GetMetaDataHeader(GetCurrentStorageClass()),
                         copySource + "\nx-ms-source-range: " + ByteRange(sourceOffset, length), "\n");
        partText = "<Latest>" + blockId + "</Latest>";
        sent = SendRequest(request, &reply);
    }
    if (sent)
        m_llTotalWriteBytes += static_cast<int64_t>(length);
    return sent;
}

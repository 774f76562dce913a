#pragma once
// The records of one REST request: the request as a backend describes it (RequestInfo), and the
// callback record that the caller owns, the engine's callbacks and the REST base's sinks fill
// while the request runs, and from which the caller reads the outcome (RESTObjectCallbackData).
// Also the task records of the detail and restore pools. None of them is shared between
// threads: every operation and every worker task builds its own.

#include "DZRemoteFile/DZRFInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CloudThrottlingObject;
class DZRESTBaseRemoteFile;
class DzSafeFlags;
struct DZRFRequestConditions;

// One request. It carries no body: the body travels through the callback record.
struct RequestInfo {
    std::string m_sHost;  // endpoint override; empty: the object's current server
    std::string m_sFormFile;
    std::string m_sCopySourceBucket;
    std::string m_sCopySourceKey;
    std::string m_sKey;  // the object name as GetResourceName gives it; empty for the bucket itself
    std::string m_sQuery;  // without the leading "?"
    std::string m_sSubResource;
    std::string m_sContentType;
    const DZRFRequestConditions* m_pConditions = nullptr;  // only the Azure send loop passes them on
    int32_t m_iRequestType = 0;                             // DZRFHttpRequestType
    std::string m_sContentHash;                             // Base64 MD5, or SHA-256 for hash type 2
    std::string m_sContentMD5;                              // Base64 MD5 beside a SHA-256 content hash
    std::string m_sExtraHeaders;                            // "Name: value" lines joined by "\n"
    int64_t m_llStartByte = 0;
    int64_t m_llByteCount = 0;  // 0: no range, or to the end of the object
    int64_t m_llTotalSize = 0;
    // "Cache-Control", "Content-Disposition", "Content-Encoding", "Content-Language", "Expires":
    // values that take precedence over the object's pending upload information.
    std::map<std::string, std::string> m_mapHeaders;
    bool m_bSendCredentials = true;
    bool m_bJsonReply = false;
    bool m_bJsonInCallerBuffer = false;
    bool m_bNoAcl = false;
    bool m_bBucketInPath = true;
    bool m_bNeedNamespace = true;
    bool m_bForceBackoff = false;  // back off for every retryable status
    bool m_bRedirectIsSuccess = false;
    // m_sHost is an address a reply named (a next link, a data node, an upload or download URL):
    // the request carries only what that address holds, unless it is the account's own endpoint.
    bool m_bHostFromReply = false;
    // The caller reads the reply's body (a completion, a token, a result): an empty one fails the
    // request with 44023 like a cut or malformed one. Listings (a record with a list) always do.
    bool m_bReplyNeeded = false;
    // The key is a path the caller encoded itself, sent as it is; any other key is encoded.
    bool m_bKeyEncoded = false;
    // A part or status query of a resumable upload session: its 308 ("resume incomplete", with
    // the Range the service holds) is an answer. To any other request a 308 is a redirect.
    bool m_bResumable = false;
    // The reply hands out a credential (a token, a key, a login's answer): no trace dumps it.
    bool m_bReplyIsSecret = false;
};

// The response part of the outcome; first in RESTObjectCallbackData.
struct object_callback_header {
    int32_t m_iStatus = 0;
    int32_t m_iHttpStatus = 0;
    std::string m_sStatusText;
    int64_t m_llContentLength = 0;
    int64_t m_llTotalCapacity = 0;
    int64_t m_llAvailableCapacity = 0;
    int64_t m_llLastModified = 0;
    int64_t m_llResponseTime = 0;  // local epoch seconds when the reply headers were complete
    int64_t m_llServerTime = 0;    // the reply's Date in epoch seconds, 0 when absent
    bool m_bRestoreInProgress = false;
    std::string m_sContentType;
    std::string m_sContentRange;
    std::string m_sETag;
    std::map<std::string, std::string> m_mapMetaData;  // names lower-cased, vendor prefix removed
    std::map<std::string, std::string> m_mapStandardHeaders;
    std::string m_sServer;
    // The absolute address a redirect answer named (the send loop follows it or fails).
    std::string m_sRedirectLocation;
    // Where the file ends when the stored object is longer (a page blob is kept in whole pages):
    // reply-body bytes from there on are padding and are not stored. -1: the object is the file.
    int64_t m_llFileEnd = -1;

    // The total object size after the content range's last "/", 0 when there is none or it is "*";
    // the file's end when that comes first.
    int64_t GetSizeFromRange() const;
    // The value of a reply header or reply value of that (lower-cased) name; empty when absent.
    std::string MetaDataValue(const std::string& name) const
    {
        const auto found = m_mapMetaData.find(name);
        return found != m_mapMetaData.end() ? found->second : std::string();
    }
};

struct RESTObjectCallbackData : object_callback_header {
    CloudThrottlingObject* m_pThrottle = nullptr;  // set by Perform for a throttled transfer
    char* m_pReadBuffer = nullptr;
    int64_t m_llRangeStart = 0;
    int64_t m_llRangeLength = 0;
    int64_t m_llPosition = 0;  // reply-body bytes seen in this attempt
    const char* m_pUploadBuffer = nullptr;
    int64_t m_llBufferSize = 0;  // room in m_pReadBuffer; a longer reply fails with 44039
    int64_t m_llBytesStored = 0;
    int64_t m_llUploadOffset = 0;
    std::FILE* m_pDownloadFile = nullptr;
    std::FILE* m_pUploadFile = nullptr;
    int64_t m_llUploadRemaining = 0;
    int64_t m_llUploadSize = 0;
    int64_t m_llUploadStart = 0;
    int32_t m_iTruncated = 0;
    std::string m_sNextMarker;
    int32_t m_iEntryCount = 0;
    int32_t m_iDetailedList = 0;
    std::string m_asResult[5];
    std::vector<DZRFInfo>* m_pFileList = nullptr;
    std::vector<std::string>* m_pFolderNames = nullptr;
    std::vector<DZRFInfo>* m_pFolderList = nullptr;
    // The last common prefix a reply named, taken or left out, without its slashes: where a page
    // that names no marker of its own ends when its last name is a folder.
    std::string m_sLastPrefix;
    // A listing whose names become object names (ListsNamesUnder): the prefix they must begin
    // with, and whether the service percent-encodes them.
    bool m_bNamesChecked = false;
    bool m_bNamesEncoded = false;
    std::string m_sNamesPrefix;
    // The names inside the folder (beginning with the prefix) that were left out for a "." or
    // ".." segment or a NUL, and the first of them (decoded): entries of the folder that nothing
    // acts on, which a folder's delete leaves in place. A common prefix left out is one entry, a
    // folder whose keys the listing does not name: it is counted among the folders too, and
    // kept with its "/" when it is the first.
    uint64_t m_ullEntriesLeftOut = 0;
    uint64_t m_ullFoldersLeftOut = 0;
    std::string m_sFirstEntryLeftOut;
    bool m_bFirstLeftOutIsFolder = false;
    // 0: the download file, else the buffer, else the XML reader; 1: the buffer, else the XML
    // reader; 2: appended to m_sBodyText.
    int32_t m_iBodyMode = 0;
    std::string m_sBodyText;
    bool m_bReplyNeeded = false;  // this attempt's reply must have a body (from the request)
    // The document a good reply must be (ReadsDocument), and the root element an XML reply of
    // this attempt had.
    std::string m_sDocument;
    bool m_bDocumentOptional = false;
    std::string m_sReplyDocument;

    // The request's body from memory: text, which must outlive the request.
    void SetUploadText(const std::string& text)
    {
        m_pUploadBuffer = text.data();
        m_pUploadFile = nullptr;
        m_llUploadSize = static_cast<int64_t>(text.size());
        m_llUploadRemaining = m_llUploadSize;
        m_llUploadStart = 0;
    }

    // A 2xx reply is taken only as this document: an XML reply whose root element has that name
    // (letter case aside), a JSON reply that is an object holding that member (an array read
    // under a member's name holds it). Another document, such as a proxy's login page or an
    // error the service sent after its 200, or no body at all, fails the attempt with 44023: it
    // never reads as an empty listing or a finished operation. The right document with nothing
    // in it is an answer.
    void ReadsDocument(std::string document) { m_sDocument = std::move(document); }
    // As ReadsDocument, where the service may also answer with its headers alone: no body is an
    // answer too, any body must be that document.
    void ReadsDocumentIfAny(std::string document)
    {
        m_sDocument = std::move(document);
        m_bDocumentOptional = true;
    }

    // The listing's entries and folder names become object names, which are used, walked and
    // deleted: a name is taken only when it begins with prefix (the listed folder's path and "/"
    // where the service names keys from the root folder; empty where it names them within the
    // folder listed, and for root folders) and has no "." or ".." segment (judged decoded when
    // the service percent-encodes them). A resolver of paths would make another object of any
    // other name, outside the folder: it is left out of the lists with a log line at level 1,
    // and the listing goes on. A name left out that begins with prefix is counted
    // (m_ullEntriesLeftOut): it is the folder's, and stays where it is.
    void ListsNamesUnder(std::string prefix, bool encoded = false)
    {
        m_bNamesChecked = true;
        m_bNamesEncoded = encoded;
        m_sNamesPrefix = std::move(prefix);
    }
};

// One task of the "DZRFGetFileDetails" pool; the task deletes it.
struct GetFileDetailParameters {
    DZRESTBaseRemoteFile* m_pRemoteFile = nullptr;
    DZRFInfo* m_pInfo = nullptr;           // an element of the caller's list, filled in place
    std::atomic<int64_t>* m_pErrorCode = nullptr;  // shared: the last failure's code
    DzSafeFlags* m_pStopFlag = nullptr;    // shared: set by a failing task
    DzSafeFlags* m_pFilledCount = nullptr;  // shared: records filled (or skipped on purpose)
};

// One task of the "DZRFRestoreFile" pool; the task deletes it.
struct FileRestoreParameters {
    DZRESTBaseRemoteFile* m_pRemoteFile = nullptr;
    std::string m_sName;  // relative to the root folder
    int32_t m_iDays = 0;
    int32_t m_iTier = 0;
    DzSafeFlags* m_pStarted = nullptr;     // recalls started
    DzSafeFlags* m_pInProgress = nullptr;  // recalls under way
    DzSafeFlags* m_pAvailable = nullptr;   // objects already available
    DzSafeFlags* m_pStopFlag = nullptr;
    DzSafeFlags* m_pDoneCount = nullptr;  // shared: objects whose restore succeeded
};

#pragma once
// The callback record of one REST request: the caller owns it, the engine's callbacks and the
// REST base's sinks fill it while the request runs, and the caller reads the outcome from it.

#include "DZRemoteFile/DZRFInfo.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CloudThrottlingObject;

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
    std::map<std::string, std::string> m_mapMetaData;
    std::map<std::string, std::string> m_mapStandardHeaders;
    std::string m_sServer;
};

struct RESTObjectCallbackData : object_callback_header {
    CloudThrottlingObject* m_pThrottle = nullptr;  // set by Perform for a throttled transfer
    char* m_pReadBuffer = nullptr;
    int64_t m_llRangeStart = 0;
    int64_t m_llRangeLength = 0;
    int64_t m_llPosition = 0;
    const char* m_pUploadBuffer = nullptr;
    int64_t m_llBufferSize = 0;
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
    int32_t m_iBodyMode = 0;
    std::string m_sBodyText;
};

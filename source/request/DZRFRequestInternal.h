#pragma once
// Helpers shared by the engine's source files.

#include "platform/CurlWrapper.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "DZRemoteFile/DZRESTRecords.h"
#include "request/CloudThrottling.h"

#include <string>

namespace dzrf_engine {

// A record's C string, which may be unset: its text ("" when unset), and whether it is unset or
// empty.
inline std::string Text(const char* text)
{
    return text ? text : "";
}
inline bool Empty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

// The caller's REST callback record behind a request's callback data, or null.
inline RESTObjectCallbackData* RestRecord(DZRFObjectData* data)
{
    return data ? data->m_pCallbackData : nullptr;
}

// The line every refused libcurl option writes: "curl_easy_setopt_safe() set CURLoption = ...".
void LogRefusedOption(CURLoption option, CURLcode code);

// Guarded option setting: false after a refusal, which has then been logged.
bool SetLong(CURL* curl, CURLoption option, long value);
bool SetText(CURL* curl, CURLoption option, const char* value);
bool SetPointer(CURL* curl, CURLoption option, void* value);
bool SetList(CURL* curl, CURLoption option, curl_slist* value);
bool SetForm(CURL* curl, CURLoption option, curl_httppost* value);
template <typename Function>
bool SetFunction(CURL* curl, CURLoption option, Function* function)
{
    const CURLcode code = CurlWrapper::instance().Curl_easy_setopt_function(curl, option, function);
    if (code != CURLE_OK)
        LogRefusedOption(option, code);
    return code == CURLE_OK;
}

// A URL or log text with every credential value masked ('X', length kept).
std::string Masked(std::string text);

// The request's own stalled-transfer check: its low-speed limit (bytes per second) and time
// (seconds), else the engine's.
StallCheck RequestStallCheck(const DZRFRequestParams* params);

}  // namespace dzrf_engine

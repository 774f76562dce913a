#pragma once
// A CurlWrapper that records every option set on a handle and every header-list append, and
// passes each call on to libcurl (unless told to refuse an option). Installed while alive.

#include "platform/CurlWrapper.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dzrf_test {

class RecordingCurlWrapper : public CurlWrapper {
public:
    struct Option {
        CURLoption option;
        enum Kind { Long, Text, Pointer, Callback } kind;
        long number = 0;
        std::string text;          // Text: the string (an empty text for a null pointer)
        const void* pointer = nullptr;
    };

    RecordingCurlWrapper();
    ~RecordingCurlWrapper() override;

    // Every later setopt of this option fails with this code.
    void refuse(CURLoption option, CURLcode code = CURLE_UNKNOWN_OPTION);

    std::vector<Option> options() const;
    // The last value set for an option, if any.
    std::optional<Option> find(CURLoption option) const;
    std::vector<std::string> headerLines() const;
    void clear();

    using CurlWrapper::Curl_easy_setopt;
    CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, long value) override;
    CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, const char* value) override;
    CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, void* value) override;
    CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, curl_slist* value) override;
    CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, curl_httppost* value) override;
    CURLcode Curl_easy_setopt_callback(CURL* handle, CURLoption option, void (*function)()) override;
    curl_slist* Curl_slist_append(curl_slist* list, const char* text) override;
    void Curl_easy_reset(CURL* handle) override;

private:
    std::optional<CURLcode> refusal(CURLoption option) const;
    void record(Option option);

    mutable std::mutex m_mutex;
    std::vector<Option> m_options;
    std::vector<std::string> m_headerLines;
    std::map<CURLoption, CURLcode> m_refused;
};

}  // namespace dzrf_test

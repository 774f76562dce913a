/*
 * Lets a test see and steer the libcurl calls made through the CurlWrapper in use. A setopt call
 * goes through three steps: record stores the option, refusal looks for a forced result, and only
 * when there is none does the base class make the real call. Both helpers lock m_mutex themselves
 * and release it before the next step, so a caller that already holds the mutex must not use them.
 */
#include "support/RecordingCurlWrapper.h"

namespace dzrf_test {

RecordingCurlWrapper::RecordingCurlWrapper()
{
    CurlWrapper::setInstance(this);
}

RecordingCurlWrapper::~RecordingCurlWrapper()
{
    CurlWrapper::setInstance(nullptr);
}

void RecordingCurlWrapper::refuse(CURLoption option, CURLcode code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Indexing replaces the code of an option refused before. Nothing takes a refusal away again,
    // not even clear, which empties only the two records.
    m_refused[option] = code;
}

std::vector<RecordingCurlWrapper::Option> RecordingCurlWrapper::options() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

std::optional<RecordingCurlWrapper::Option> RecordingCurlWrapper::find(CURLoption option) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches from the newest entry back, so after two sets of one option the second is returned,
    // even if that set was refused.
    for (auto it = m_options.rbegin(); it != m_options.rend(); ++it)
        if (it->option == option)
            return *it;
    return std::nullopt;
}

std::vector<std::string> RecordingCurlWrapper::headerLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_headerLines;
}

void RecordingCurlWrapper::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.clear();
    m_headerLines.clear();
}

std::optional<CURLcode> RecordingCurlWrapper::refusal(CURLoption option) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_refused.find(option);
    if (it == m_refused.end())
        return std::nullopt;
    return it->second;
}

void RecordingCurlWrapper::record(Option option)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.push_back(std::move(option));
}

CURLcode RecordingCurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, long value)
{
    // Recorded before the refusal check, so options() also shows sets that were never passed on.
    record(Option{option, Option::Long, value, {}, nullptr});
    // Tests whether a code is present, not what it is: an option refused with CURLE_OK reports
    // success and still does not reach the base class.
    if (auto code = refusal(option))
        return *code;
    return CurlWrapper::Curl_easy_setopt(handle, option, value);
}

CURLcode RecordingCurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, const char* value)
{
    // The copied text outlives the caller's buffer, and the pointer beside it tells a null value
    // from an empty string.
    record(Option{option, Option::Text, 0, value ? value : "", value});
    if (auto code = refusal(option))
        return *code;
    return CurlWrapper::Curl_easy_setopt(handle, option, value);
}

CURLcode RecordingCurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, void* value)
{
    record(Option{option, Option::Pointer, 0, {}, value});
    if (auto code = refusal(option))
        return *code;
    return CurlWrapper::Curl_easy_setopt(handle, option, value);
}

CURLcode RecordingCurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, curl_slist* value)
{
    record(Option{option, Option::Pointer, 0, {}, value});
    if (auto code = refusal(option))
        return *code;
    return CurlWrapper::Curl_easy_setopt(handle, option, value);
}

CURLcode RecordingCurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, curl_httppost* value)
{
    record(Option{option, Option::Pointer, 0, {}, value});
    if (auto code = refusal(option))
        return *code;
    return CurlWrapper::Curl_easy_setopt(handle, option, value);
}

CURLcode RecordingCurlWrapper::Curl_easy_setopt_callback(CURL* handle, CURLoption option, void (*function)())
{
    record(Option{option, Option::Callback, 0, {}, reinterpret_cast<const void*>(function)});
    if (auto code = refusal(option))
        return *code;
    return CurlWrapper::Curl_easy_setopt_callback(handle, option, function);
}

curl_slist* RecordingCurlWrapper::Curl_slist_append(curl_slist* list, const char* text)
{
    {
        // The inner block releases the mutex before the base class is called.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headerLines.push_back(text ? text : "");
    }
    return CurlWrapper::Curl_slist_append(list, text);
}

void RecordingCurlWrapper::Curl_easy_reset(CURL* handle)
{
    // The records survive a reset: find still returns an option set before it.
    CurlWrapper::Curl_easy_reset(handle);
}

}  // namespace dzrf_test

#pragma once
// One libcurl request with a fresh handle, for tests that check the test peers themselves
// without going through the library's request engine.

#include <curl/curl.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace dzrf_test {

struct CurlResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    long connectStatus = 0;  // a proxy's answer to CONNECT
    std::string body;
    std::string headers;  // raw header lines of every response received, redirects included

    // The value of a header in the last response, "" when absent.
    std::string header(const std::string& name) const;
};

// Never uses a proxy from the environment; setup adds the options of the case.
CurlResult CurlFetch(const std::string& url, const std::function<void(CURL*)>& setup = {});

// A curl_slist that frees itself.
class CurlList {
public:
    CurlList(std::initializer_list<std::string> items);
    ~CurlList();
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    curl_slist* get() const { return m_pList; }

private:
    curl_slist* m_pList = nullptr;
};

}  // namespace dzrf_test

#pragma once
// Every libcurl call of the library goes through this object, so that tests can watch or replace
// what reaches libcurl (see RecordingCurlWrapper in the tests). The process uses one instance;
// tests install another for their duration.

#define CURL_DISABLE_DEPRECATION  // the form-post interface is what the engine speaks
#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(std::is_same_v<curl_off_t, long>, "curl_off_t options go through the long overload");

class CurlWrapper {
public:
    virtual ~CurlWrapper() = default;

    // The instance in use: the real one unless a test installed another. Null restores it.
    static CurlWrapper& instance();
    static void setInstance(CurlWrapper* wrapper);

    virtual CURLcode Curl_global_init(long flags);
    virtual const char* Curl_version();

    virtual CURL* Curl_easy_init();
    virtual void Curl_easy_cleanup(CURL* handle);
    virtual void Curl_easy_reset(CURL* handle);
    virtual CURLcode Curl_easy_perform(CURL* handle);
    virtual const char* Curl_easy_strerror(CURLcode code);

    // libcurl's setopt is variadic; one overload per kind of argument it takes. curl_off_t
    // options (sizes, speed caps) use the long overload: the two are one type here.
    virtual CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, long value);
    virtual CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, const char* value);
    virtual CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, void* value);
    virtual CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, curl_slist* value);
    virtual CURLcode Curl_easy_setopt(CURL* handle, CURLoption option, curl_httppost* value);
    // Callback options (CURLOPT_*FUNCTION): any function pointer, passed through unchanged.
    template <typename Function>
    CURLcode Curl_easy_setopt_function(CURL* handle, CURLoption option, Function* function)
    {
        return Curl_easy_setopt_callback(handle, option, reinterpret_cast<void (*)()>(function));
    }
    virtual CURLcode Curl_easy_setopt_callback(CURL* handle, CURLoption option, void (*function)());

    virtual CURLcode Curl_easy_getinfo(CURL* handle, CURLINFO info, long* value);
    virtual CURLcode Curl_easy_getinfo(CURL* handle, CURLINFO info, double* value);
    virtual CURLcode Curl_easy_getinfo(CURL* handle, CURLINFO info, char** value);

    virtual curl_slist* Curl_slist_append(curl_slist* list, const char* text);
    virtual void Curl_slist_free_all(curl_slist* list);

    // libcurl's URL parser, the one that resolves a redirect's Location against the request URL.
    virtual CURLU* Curl_url();
    virtual void Curl_url_cleanup(CURLU* url);
    virtual CURLUcode Curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    // The part as a text libcurl allocated; the caller frees it with Curl_free.
    virtual CURLUcode Curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags);
    virtual void Curl_free(void* pointer);

    // One curl_formadd call: the option/value pairs in order (CURLFORM_END is added here).
    // Values are passed as libcurl expects them: pointers as given, lengths cast to long.
    using FormArgument = std::pair<CURLformoption, const void*>;
    virtual CURLFORMcode Curl_formadd(curl_httppost** first, curl_httppost** last,
                                      const std::vector<FormArgument>& arguments);
    virtual void Curl_formfree(curl_httppost* form);

    // RSA-SHA256 (PKCS #1 v1.5) signature of data with the private key of a PKCS #12 file,
    // into a buffer of capacity bytes. False when the file, its password or the key does not
    // serve, or the signature would not fit.
    virtual bool SignSHA256withRSA(const std::string& certificateFile, const std::string& data,
                                   const std::string& password, unsigned char* signature, size_t capacity,
                                   uint32_t* signatureLength);
};

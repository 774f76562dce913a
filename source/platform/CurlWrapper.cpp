#include "platform/CurlWrapper.h"

#include "DZRemoteFile/DzcHash.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

CurlWrapper& RealWrapper()
{
    static CurlWrapper wrapper;
    return wrapper;
}

std::atomic<CurlWrapper*>& CurrentWrapper()
{
    static std::atomic<CurlWrapper*> wrapper{nullptr};
    return wrapper;
}

}  // namespace

CurlWrapper& CurlWrapper::instance()
{
    CurlWrapper* wrapper = CurrentWrapper().load(std::memory_order_acquire);
    return wrapper ? *wrapper : RealWrapper();
}

void CurlWrapper::setInstance(CurlWrapper* wrapper)
{
    CurrentWrapper().store(wrapper, std::memory_order_release);
}

CURLcode CurlWrapper::Curl_global_init(long flags)
{
    return curl_global_init(flags);
}

const char* CurlWrapper::Curl_version()
{
    return curl_version();
}

CURL* CurlWrapper::Curl_easy_init()
{
    return curl_easy_init();
}

void CurlWrapper::Curl_easy_cleanup(CURL* handle)
{
    curl_easy_cleanup(handle);
}

void CurlWrapper::Curl_easy_reset(CURL* handle)
{
    curl_easy_reset(handle);
}

CURLcode CurlWrapper::Curl_easy_perform(CURL* handle)
{
    return curl_easy_perform(handle);
}

const char* CurlWrapper::Curl_easy_strerror(CURLcode code)
{
    return curl_easy_strerror(code);
}

CURLcode CurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, long value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode CurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, const char* value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode CurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, void* value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode CurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, curl_slist* value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode CurlWrapper::Curl_easy_setopt(CURL* handle, CURLoption option, curl_httppost* value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode CurlWrapper::Curl_easy_setopt_callback(CURL* handle, CURLoption option, void (*function)())
{
    return curl_easy_setopt(handle, option, function);
}

CURLcode CurlWrapper::Curl_easy_getinfo(CURL* handle, CURLINFO info, long* value)
{
    return curl_easy_getinfo(handle, info, value);
}

CURLcode CurlWrapper::Curl_easy_getinfo(CURL* handle, CURLINFO info, double* value)
{
    return curl_easy_getinfo(handle, info, value);
}

CURLcode CurlWrapper::Curl_easy_getinfo(CURL* handle, CURLINFO info, char** value)
{
    return curl_easy_getinfo(handle, info, value);
}

curl_slist* CurlWrapper::Curl_slist_append(curl_slist* list, const char* text)
{
    return curl_slist_append(list, text);
}

void CurlWrapper::Curl_slist_free_all(curl_slist* list)
{
    curl_slist_free_all(list);
}

CURLU* CurlWrapper::Curl_url()
{
    return curl_url();
}

void CurlWrapper::Curl_url_cleanup(CURLU* url)
{
    curl_url_cleanup(url);
}

CURLUcode CurlWrapper::Curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags)
{
    return curl_url_set(url, part, content, flags);
}

CURLUcode CurlWrapper::Curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags)
{
    return curl_url_get(url, part, content, flags);
}

void CurlWrapper::Curl_free(void* pointer)
{
    curl_free(pointer);
}

CURLFORMcode CurlWrapper::Curl_formadd(curl_httppost** first, curl_httppost** last,
                                       const std::vector<FormArgument>& arguments)
{
    // curl_formadd is variadic; CURLFORM_ARRAY takes the pairs in one list.
    std::vector<curl_forms> forms;
    forms.reserve(arguments.size() + 1);
    for (const auto& [option, value] : arguments)
        forms.push_back(curl_forms{option, static_cast<const char*>(value)});
    forms.push_back(curl_forms{CURLFORM_END, nullptr});
    return curl_formadd(first, last, CURLFORM_ARRAY, forms.data(), CURLFORM_END);
}

void CurlWrapper::Curl_formfree(curl_httppost* form)
{
    curl_formfree(form);
}

bool CurlWrapper::SignSHA256withRSA(const std::string& certificateFile, const std::string& data,
                                    const std::string& password, unsigned char* signature, size_t capacity,
                                    uint32_t* signatureLength)
{
    std::ifstream in(certificateFile, std::ios::binary);
    if (!in)
        return false;
    std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DzcRSA rsa;
    const bool loaded = rsa.loadPkcs12(bundle, password);
    if (!bundle.empty())
        OPENSSL_cleanse(bundle.data(), bundle.size());
    if (!loaded)
        return false;
    const DzcBucket result = rsa.sign(data.data(), data.size());
    if (result.getSize() == 0 || result.getSize() > capacity)
        return false;
    memcpy(signature, result.getData(), result.getSize());
    *signatureLength = static_cast<uint32_t>(result.getSize());
    return true;
}

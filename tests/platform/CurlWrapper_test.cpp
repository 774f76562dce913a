/*
 * Checks the curl wrapper that calls are made through as one shared instance. While a recording
 * wrapper exists it is that instance, so a test can look up the options and header lines that
 * passed through it, or have an option refused. No transfer is started, so the URL needs no
 * listener.
 */
#include "platform/CurlWrapper.h"
#include "support/RecordingCurlWrapper.h"

#include <gtest/gtest.h>

namespace {

// Reports the whole block as taken; libcurl treats a smaller count as a write error.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

TEST(CurlWrapper, RecordingWrapperSeesOptionsAndRefusals)
{
    dzrf_test::RecordingCurlWrapper recorder;
    CurlWrapper& curl = CurlWrapper::instance();
    ASSERT_EQ(&curl, &recorder);
    CURL* handle = curl.Curl_easy_init();
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:1/x"), CURLE_OK);
    EXPECT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    EXPECT_EQ(curl.Curl_easy_setopt_function(handle, CURLOPT_WRITEFUNCTION, &Discard), CURLE_OK);
    // The refusal has to be in place before the option is set, since it decides what that call
    // returns.
    recorder.refuse(CURLOPT_VERBOSE);
    EXPECT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L), CURLE_UNKNOWN_OPTION);

    curl_slist* headers = curl.Curl_slist_append(nullptr, "Host: example");
    EXPECT_EQ(recorder.headerLines(), std::vector<std::string>{"Host: example"});
    curl.Curl_slist_free_all(headers);

    ASSERT_TRUE(recorder.find(CURLOPT_URL));
    EXPECT_EQ(recorder.find(CURLOPT_URL)->text, "http://127.0.0.1:1/x");
    EXPECT_EQ(recorder.find(CURLOPT_NOSIGNAL)->number, 1);
    EXPECT_EQ(recorder.find(CURLOPT_WRITEFUNCTION)->kind, dzrf_test::RecordingCurlWrapper::Option::Callback);
    curl.Curl_easy_cleanup(handle);
}

TEST(CurlWrapper, FormAddBuildsAPost)
{
    CurlWrapper& curl = CurlWrapper::instance();
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
    EXPECT_EQ(curl.Curl_formadd(&first, &last, {{CURLFORM_COPYNAME, "submit"}, {CURLFORM_COPYCONTENTS, "send"}}),
              CURL_FORMADD_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "submit");
    // Freeing the first part frees the whole chain, so last is not freed separately.
    curl.Curl_formfree(first);
}

}  // namespace

// The engine's pool of requests, its initialisation, and the status mapping of HTTP and libcurl
// failures.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <set>

using namespace dzrf_test;

namespace {

// The computed values are handed over as constructed, without a call to GetComputedValues, because
// these tests look at pooling and not at what would be sent. EXPECT is used since ASSERT needs a
// void function; after a failure the caller still gets whatever pointer the engine left.
DZRFRequest* Take(DZRFRequestAPI& engine, RequestRecord& record)
{
    DZRFRequestComputedValues computed;
    DZRFRequest* request = nullptr;
    EXPECT_EQ(engine.GetRequest(&record.m_oParams, &computed, &request), 0);
    return request;
}

TEST(RequestPool, LastReleasedIsTakenFirstAndThePoolHoldsAtMost128)
{
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "host.example");
    DZRFRequest* first = Take(*engine, record);
    DZRFRequest* second = Take(*engine, record);
    engine->ReleaseRequest(first, false);
    engine->ReleaseRequest(second, false);
    // The pool works as a stack: second was released last, so it comes out first.
    EXPECT_EQ(Take(*engine, record), second);
    EXPECT_EQ(Take(*engine, record), first);
    // The destroy flag keeps both out of the pool, so the counting below starts from an empty one.
    engine->ReleaseRequest(first, true);
    engine->ReleaseRequest(second, true);

    // All 129 requests are out at the same time, one more than the pool can hold, so each release
    // below adds a separate object: indexes 0 to 126 give a count of 127, index 127 fills the pool
    // and index 128 finds no room.
    std::vector<DZRFRequest*> taken;
    for (int i = 0; i < 129; ++i)
        taken.push_back(Take(*engine, record));
    for (int i = 0; i < 127; ++i)
        engine->ReleaseRequest(taken[i], false);
    EXPECT_EQ(engine->GetPoolCount(), 127);
    engine->ReleaseRequest(taken[127], false);
    EXPECT_EQ(engine->GetPoolCount(), 128);
    engine->ReleaseRequest(taken[128], false);  // destroyed, the pool is full
    EXPECT_EQ(engine->GetPoolCount(), 128);
    // Taking 128 requests empties the pool again. The set is searched for the address of the
    // 129th, which is only compared here and never dereferenced.
    std::set<DZRFRequest*> pooled;
    for (int i = 0; i < 128; ++i)
        pooled.insert(Take(*engine, record));
    EXPECT_EQ(pooled.count(taken[128]), 0u);
    // The requests go back undestroyed, so that Deinitialize has a filled pool to empty.
    for (DZRFRequest* request : pooled)
        engine->ReleaseRequest(request, false);
    engine->Deinitialize();
    EXPECT_EQ(engine->GetPoolCount(), 0);
}

TEST(RequestPool, DestroyFlagDestroysEvenWithAnEmptyPool)
{
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "host.example");
    // With the flag false this release would leave a count of 1.
    engine->ReleaseRequest(Take(*engine, record), true);
    EXPECT_EQ(engine->GetPoolCount(), 0);
}

TEST(RequestPool, MissingHostIsABrokenCallNotAMissingObject)
{
    Owner owner;
    ScopedEngine engine(0);
    RequestRecord record(owner.context(), "host.example");
    // One idle request is parked first, so the count of 1 in the loop shows that a refused call
    // leaves the pool as it was.
    engine->ReleaseRequest(Take(*engine, record), false);
    // The cast gives both list elements the type const char*, without which the list type could
    // not be deduced.
    for (const char* host : {static_cast<const char*>(nullptr), ""}) {
        // The last value, the empty string, stays in the record after the loop and is the host
        // that Perform gets.
        record.m_oParams.m_pszHost = host;
        DZRFRequestComputedValues computed;
        DZRFRequest* request = nullptr;
        EXPECT_EQ(engine->GetRequest(&record.m_oParams, &computed, &request), 103);
        EXPECT_EQ(engine->GetPoolCount(), 1);
    }
    // Through Perform the completion callback receives it, without details; a removal that
    // could not be sent is never taken for "not found".
    engine->Perform(&record.m_oParams);
    EXPECT_EQ(record.m_iCompletions, 1);
    EXPECT_EQ(record.m_iFinalStatus, 103);
    EXPECT_FALSE(record.m_bHadDetails);
    EXPECT_FALSE(owner.object().IsItemNotFound(record.m_iFinalStatus));
}

TEST(RequestPool, LibcurlIsInitialisedOncePerProcess)
{
    LogCapture log;
    // An earlier test in the same process may have initialised libcurl already, so the expected
    // number of version lines depends on this flag, read before the first Initialize.
    const bool before = DZRFRequestAPI::m_gInit;
    DZRFRequestAPI engine;
    EXPECT_EQ(engine.Initialize("a", 1, 999), 0);
    DZRFRequestAPI second;
    EXPECT_EQ(second.Initialize("b", 0, 12), 0);
    EXPECT_TRUE(DZRFRequestAPI::m_gInit);
    EXPECT_EQ(log.matching("CURL library version: ").size(), before ? 0u : 1u);
    // The libcurl flag is shared, but each engine keeps its own kind, the third argument of
    // Initialize.
    EXPECT_EQ(engine.GetRequestKind(), 999);
    EXPECT_EQ(second.GetRequestKind(), 12);
    engine.Deinitialize();
    second.Deinitialize();
}

TEST(RequestPool, TokenEntryIsStaleSixtySecondsBeforeItExpires)
{
    TokenInfo token;
    // With 59 seconds left the entry is stale, with exactly 60 it is still usable.
    token.m_ullExpiry = 1000 + 59;
    EXPECT_TRUE(token.IsStale(1000));
    token.m_ullExpiry = 1000 + 60;
    EXPECT_FALSE(token.IsStale(1000));
}

TEST(StatusMapping, HttpStatuses)
{
    // Each pair is an HTTP status and the engine status expected for it. Success codes have rows
    // too: 200 gives 44109, while 100 gives 0.
    const std::pair<int32_t, int32_t> table[] = {
        {0, 44038},     {100, 0},       {200, 44109},   {201, 44109},   {206, 44109},   {301, 44088},
        {302, 44104},   {304, 44109},   {307, 44104},   {308, 44088},   {400, 44105},   {401, 44040},
        {402, 44109},   {403, 44106},   {404, 44107},   {405, 44077},   {406, 44077},   {408, 44038},
        {409, 44108},   {410, 44109},   {411, 44079},   {412, 44089},   {413, 44109},   {414, 44109},
        {416, 44064},   {429, 44096},   {499, 44109},   {500, 44055},   {501, 44085},   {502, 44036},
        {503, 44096},   {504, 44036},   {599, 44109},
    };
    for (const auto& [http, status] : table)
        EXPECT_EQ(DZRFRequestAPI::ConvertHTTPErrorCode(http), status) << "HTTP " << http;
}

TEST(StatusMapping, LibcurlCodesByTheirInstalledNames)
{
    LogCapture log;
    // The row order matters: the log checks below use index 8, which must stay the
    // CURLE_OUT_OF_MEMORY row.
    const std::pair<CURLcode, int32_t> table[] = {
        {CURLE_OK, 44110},
        {CURLE_UNSUPPORTED_PROTOCOL, 44110},
        {CURLE_COULDNT_RESOLVE_PROXY, 44035},
        {CURLE_COULDNT_RESOLVE_HOST, 44035},
        {CURLE_COULDNT_CONNECT, 44036},
        {CURLE_REMOTE_ACCESS_DENIED, 44036},
        {CURLE_PARTIAL_FILE, 44087},
        {CURLE_WRITE_ERROR, 44038},
        {CURLE_OUT_OF_MEMORY, 124},
        {CURLE_OPERATION_TIMEDOUT, 44038},
        {CURLE_SSL_CONNECT_ERROR, 44038},
        {CURLE_ABORTED_BY_CALLBACK, 44110},
        {CURLE_PEER_FAILED_VERIFICATION, 44037},
        {CURLE_SSL_CERTPROBLEM, 44037},
        {CURLE_SSL_CACERT_BADFILE, 44037},
        {CURLE_SSL_ISSUER_ERROR, 44037},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 44037},
        {CURLE_SEND_FAIL_REWIND, 44110},
        {CURLE_RECV_ERROR, 44110},
    };
    for (const auto& [code, status] : table)
        EXPECT_EQ(DZRFRequestAPI::ConvertCurlErrorCode(code), status) << "CURLcode " << code;
    // The certificate failure of current libcurl is 60; it is a certificate status, not 44110.
    EXPECT_EQ(static_cast<int>(CURLE_PEER_FAILED_VERIFICATION), 60);
    // Every code is logged, the mapped ones too.
    const auto lines = log.matching("CURL error, CURLcode= ");
    // Fatal on purpose, because a shorter list would make the index 8 below invalid.
    ASSERT_EQ(lines.size(), std::size(table));
    EXPECT_EQ(lines[8].text, std::string("CURL error, CURLcode= 27, ") + curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    EXPECT_EQ(lines[8].level, 1);
    EXPECT_EQ(lines[8].jobId, -1);
}

TEST(StatusMapping, MultiCodes)
{
    LogCapture log;
    // Out of memory gives 124, as it does for the easy codes, but here without a log line. Other
    // multi codes are logged under CURLMcode instead of CURLcode.
    EXPECT_EQ(DZRFRequestAPI::ConvertCurlErrorCode(CURLM_OUT_OF_MEMORY), 124);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(DZRFRequestAPI::ConvertCurlErrorCode(CURLM_BAD_HANDLE), 44110);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "CURL error, CURLMcode= 1");
}

}  // namespace

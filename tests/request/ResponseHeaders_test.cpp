// Reply header lines into the response properties; listing accumulation in batches.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace dzrf_test;

namespace {

// Feeds raw header lines, one call per line, to the handler embedded in a request that is never
// sent. The request's kind and its two header names steer how a line is sorted, so SetUp fills
// them in before the first line is added.
class ResponseHeaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oRequest.m_pszRequestIdHeaderName = "x-ms-request-id";
        m_oRequest.m_pszVendorHeaderPrefix = "x-ms-";
        m_oRequest.m_iRequestKind = 1;
        DZRFRequestAPI::HeadersHandlerInitialize(&m_oRequest.m_oResponseHeadersHandler);
    }
    // The line is taken by value so that data() points to a writable buffer owned by this call.
    // The length goes along explicitly, line ending included.
    void Add(std::string line) { DZRFRequestAPI::HeadersHandlerAdd(&m_oRequest, line.data(), static_cast<int>(line.size())); }
    DZRFResponseHeadersHandler& Handler() { return m_oRequest.m_oResponseHeadersHandler; }

    DZRFRequest m_oRequest;
};

// Known names fill their own fields. A name with the vendor prefix loses the prefix but keeps the
// case of the rest, so X-MS-BLOB-TYPE is stored as BLOB-TYPE. Location and Range are stored under
// lower-case names. The status line, blank lines and unknown names leave nothing behind, and a
// repeated Server header keeps the last value.
TEST_F(ResponseHeaders, FieldsByNameWithoutRegardToCase)
{
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "content-type: text/xml\r\n", "ETag: \"abc\"   \r\n",
                             "Content-Length: 12345678901\r\n", "Location: https://h.example:8443/a?b=c\r\n",
                             "x-ms-meta-Tag: v\r\n", "X-MS-BLOB-TYPE: BlockBlob\r\n", "x-ms-request-id: 42\r\n",
                             "x-ms-: empty name\r\n", "Server: one\r\n", "Server: two\r\n", "   \r\n", "\r\n",
                             "Range: bytes=0-1\r\n", "Unknown: ignored\r\n", "Date: Thu, 04 Mar 2021 05:06:07 GMT\r\n"})
        Add(line);
    const DZRFResponseProperties& p = Handler();
    EXPECT_EQ(p.m_sContentType, "text/xml");
    EXPECT_EQ(p.m_sETag, "\"abc\"");
    // This length does not fit in 32 bits, so a narrower conversion on the way would show here.
    EXPECT_EQ(p.m_llContentLength, 12345678901LL);
    EXPECT_EQ(p.m_sRequestId, "42");
    EXPECT_EQ(p.m_sServer, "two");
    EXPECT_EQ(p.m_sDate, "Thu, 04 Mar 2021 05:06:07 GMT");
    // The request id carries the vendor prefix too, yet it is missing here because its own field
    // takes precedence. The location value holds further colons, so the name must end at the first
    // one.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"location", "https://h.example:8443/a?b=c"}, {"meta-Tag", "v"}, {"BLOB-TYPE", "BlockBlob"},
        {"", "empty name"},                           {"range", "bytes=0-1"},
    };
    // Copying the entries into pairs lets one comparison check names, values and order of arrival.
    std::vector<std::pair<std::string, std::string>> actual;
    for (const DZRFNameValue& entry : p.m_vMetaData)
        actual.emplace_back(entry.m_sName, entry.m_sValue);
    EXPECT_EQ(actual, expected);
}

TEST_F(ResponseHeaders, LinesAfterTheFinalHeadersCountOnlyForSomeKinds)
{
    // Set by hand to put the handler in the state it has once the final headers are in.
    Handler().m_iDone = 1;
    Add("Content-Type: late\r\n");
    EXPECT_EQ(Handler().m_sContentType, "");  // kind 1 (Azure) ignores them
    for (int32_t kind : {0, 2, 5, 8}) {
        m_oRequest.m_iRequestKind = kind;
        Add("Content-Type: late\r\n");
        EXPECT_EQ(Handler().m_sContentType, "late") << kind;
        // Cleared so that the value stored for one kind cannot satisfy the check for the next.
        Handler().m_sContentType.clear();
    }
    Add("Content-Length: 0\r\n");
    EXPECT_EQ(Handler().m_llContentLength, 0);

    // Initialising the same handler again also resets m_iDone, so it can take the lines of another
    // reply.
    DZRFRequestAPI::HeadersHandlerInitialize(&Handler());
    EXPECT_EQ(Handler().m_iDone, 0);
    EXPECT_TRUE(Handler().m_vMetaData.empty());
    EXPECT_EQ(Handler().m_llContentLength, 0);
}

// Removing a fixed two characters from the end would cut the closing quote here, so the line
// ending must be recognised for what it is.
TEST_F(ResponseHeaders, LineEndingInALoneLineFeedKeepsItsValue)
{
    Add("ETag: \"xyz\"\n");
    EXPECT_EQ(Handler().m_sETag, "\"xyz\"");
}

// The list handler's view of each flushed batch.
struct Batch {
    int32_t truncated;
    // Strings are copied, since the accumulator behind the handler's pointers is reused after a
    // flush.
    std::string marker;
    std::vector<std::string> keys;
    std::vector<std::string> prefixes;
    std::vector<int64_t> times;
    std::vector<uint64_t> sizes;
};

// Plays a backend's reader: Entry and Prefix fill the next free slot and flush when their array is
// full, Complete flushes what is left, and Handler records each flush for the test to inspect.
class Listing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set once and still needed after the initialisations between batches, which must
        // therefore leave the handler in place.
        m_oData.m_pfnListHandler = Handler;
        DZRFRequestAPI::InitializeDZRFObjectData(&m_oData);
        Batches().clear();
    }
    // Static because Handler is a plain function without access to the fixture. The list outlives
    // a single test, which is why SetUp empties it.
    static std::vector<Batch>& Batches()
    {
        static std::vector<Batch> batches;
        return batches;
    }
    static int32_t Handler(int32_t truncated, const char* marker, int32_t count, const DZRFListObjectContent* contents,
                           int32_t prefixCount, const char** prefixes, void*)
    {
        // The marker must not be null here, as it initialises a std::string; a listing without one
        // is expected to pass an empty string.
        Batch batch{truncated, marker, {}, {}, {}, {}};
        for (int32_t i = 0; i < count; ++i) {
            batch.keys.push_back(contents[i].m_pszKey);
            batch.times.push_back(contents[i].m_tLastModified);
            batch.sizes.push_back(contents[i].m_ullSize);
        }
        for (int32_t i = 0; i < prefixCount; ++i)
            batch.prefixes.push_back(prefixes[i]);
        Batches().push_back(batch);
        // Zero lets the listing go on; another value would come back as the result of
        // ObjectDataCallBack.
        return 0;
    }
    // What a backend's reader callback does at the end of an entry and of a prefix.
    void Entry(const std::string& key)
    {
        m_oData.m_aContents[m_oData.m_iContentsCount].m_sKey = key;
        // The count doubles as the index of the next free slot, so it goes up after the slot is
        // written and a full array is flushed at once. Without the initialisation that follows,
        // the next entry would be written at index kMaxContents.
        if (++m_oData.m_iContentsCount == DZRFObjectData::kMaxContents) {
            ASSERT_EQ(DZRFRequestAPI::ObjectDataCallBack(&m_oData), 0);
            DZRFRequestAPI::InitializeDZRFObjectData(&m_oData);
        }
    }
    void Prefix(const std::string& prefix)
    {
        m_oData.m_asCommonPrefixes[m_oData.m_iCommonPrefixesCount] = prefix;
        if (++m_oData.m_iCommonPrefixesCount == DZRFObjectData::kMaxCommonPrefixes) {
            ASSERT_EQ(DZRFRequestAPI::ObjectDataCallBack(&m_oData), 0);
            DZRFRequestAPI::InitializeDZRFObjectData(&m_oData);
        }
    }
    // What the completion path does; the next reply starts afresh.
    void Complete()
    {
        // Something is pending when entries or prefixes are left over, or when a marker arrived
        // after the last flush.
        if (DZRFRequestAPI::ObjectDataPending(&m_oData))
            DZRFRequestAPI::ObjectDataCallBack(&m_oData);
        DZRFRequestAPI::InitializeDZRFObjectData(&m_oData);
    }

    DZRFObjectData m_oData;
};

// Flag and marker are set before the first entry and must survive the initialisation after each
// full batch, or the second and third batch would arrive without them.
TEST_F(Listing, SeventyObjectsComeInBatchesOf32And32And6WithTheMarkerInEach)
{
    m_oData.m_sIsTruncated = "true";
    m_oData.m_sNextMarker = "m70";
    for (int i = 0; i < 70; ++i)
        Entry("k" + std::to_string(i));
    Complete();
    ASSERT_EQ(Batches().size(), 3u);
    EXPECT_EQ(Batches()[0].keys.size(), 32u);
    EXPECT_EQ(Batches()[1].keys.size(), 32u);
    EXPECT_EQ(Batches()[2].keys.size(), 6u);
    EXPECT_EQ(Batches()[2].keys.back(), "k69");
    for (const Batch& batch : Batches()) {
        EXPECT_EQ(batch.truncated, 1);
        EXPECT_EQ(batch.marker, "m70");
    }
}

// The eighth prefix fills its array and is flushed with no keys, so p8/ waits and leaves with the
// three entries. In the second half a31 is the 32nd entry, and its flush takes the waiting prefix
// along; a32 is left for Complete.
TEST_F(Listing, PrefixesAndEntriesShareBatches)
{
    for (int i = 0; i < 9; ++i)
        Prefix("p" + std::to_string(i) + "/");
    for (int i = 0; i < 3; ++i)
        Entry("k" + std::to_string(i));
    Complete();
    ASSERT_EQ(Batches().size(), 2u);
    EXPECT_EQ(Batches()[0].prefixes.size(), 8u);
    EXPECT_TRUE(Batches()[0].keys.empty());
    EXPECT_EQ(Batches()[1].prefixes, std::vector<std::string>{"p8/"});
    EXPECT_EQ(Batches()[1].keys.size(), 3u);

    Batches().clear();
    for (int i = 0; i < 31; ++i)
        Entry("a" + std::to_string(i));
    Prefix("p/");
    Entry("a31");
    Entry("a32");
    Complete();
    ASSERT_EQ(Batches().size(), 2u);
    EXPECT_EQ(Batches()[0].keys.size(), 32u);
    EXPECT_EQ(Batches()[0].prefixes.size(), 1u);
    EXPECT_EQ(Batches()[1].keys, std::vector<std::string>{"a32"});
    EXPECT_TRUE(Batches()[1].prefixes.empty());
}

// 64 entries make two full batches, both flushed before the marker is known. Complete then finds
// the marker pending and delivers a third batch that has no keys.
TEST_F(Listing, MarkerStatedAfterAnExactlyFullLastBatchIsStillDelivered)
{
    for (int i = 0; i < 64; ++i)
        Entry("k" + std::to_string(i));
    m_oData.m_sIsTruncated = "true";
    m_oData.m_sNextMarker = "k63";
    Complete();
    ASSERT_EQ(Batches().size(), 3u);
    EXPECT_EQ(Batches()[1].marker, "");
    EXPECT_EQ(Batches()[2].keys.size(), 0u);
    EXPECT_EQ(Batches()[2].truncated, 1);
    EXPECT_EQ(Batches()[2].marker, "k63");

    // A reply that said nothing more after its last full batch gets no empty flush.
    Batches().clear();
    DZRFObjectData other;
    other.m_pfnListHandler = Handler;
    DZRFRequestAPI::InitializeDZRFObjectData(&other);
    EXPECT_FALSE(DZRFRequestAPI::ObjectDataPending(&other));
}

// "TRUE", "true" and "1" count as truncated, other texts do not. Times come in three notations:
// ISO 8601, the HTTP date and milliseconds since 1970, where 1614834367000 becomes 1614834367
// seconds. Text that is no time gives 0.
TEST_F(Listing, TruncatedFlagTimesAndSizes)
{
    const std::pair<const char*, int32_t> flags[] = {{"TRUE", 1}, {"true", 1}, {"1", 1},
                                                     {"false", 0}, {"yes", 0}, {"", 0}};
    for (const auto& [text, flag] : flags) {
        m_oData.m_sIsTruncated = text;
        ASSERT_EQ(DZRFRequestAPI::ObjectDataCallBack(&m_oData), 0);
        EXPECT_EQ(Batches().back().truncated, flag) << text;
        EXPECT_TRUE(Batches().back().keys.empty());  // a flush without entries still reaches the handler
    }
    const char* times[] = {"2021-03-04T05:06:07.000Z", "Thu, 04 Mar 2021 05:06:07 GMT", "1614834367000", "letters"};
    for (const char* time : times) {
        // The slots are filled directly, because Entry sets nothing but the key.
        m_oData.m_aContents[m_oData.m_iContentsCount].m_sLastModified = time;
        m_oData.m_aContents[m_oData.m_iContentsCount].m_sSize = "12345678901";
        ++m_oData.m_iContentsCount;
    }
    ASSERT_EQ(DZRFRequestAPI::ObjectDataCallBack(&m_oData), 0);
    EXPECT_EQ(Batches().back().times, (std::vector<int64_t>{1614834367, 1614834367, 1614834367, 0}));
    EXPECT_EQ(Batches().back().sizes[0], 12345678901ULL);
}

// An exception must not escape from ObjectDataCallBack: it is turned into 124. A code that the
// handler returns, such as 44110, comes back unchanged.
TEST_F(Listing, HandlerThatThrowsEndsTheListingWithOutOfMemory)
{
    // The return type is spelled out because a body that just throws would be deduced as void and
    // not fit the function pointer.
    m_oData.m_pfnListHandler = [](int32_t, const char*, int32_t, const DZRFListObjectContent*, int32_t, const char**,
                                  void*) -> int32_t { throw std::runtime_error("no"); };
    EXPECT_EQ(DZRFRequestAPI::ObjectDataCallBack(&m_oData), 124);
    m_oData.m_pfnListHandler = [](int32_t, const char*, int32_t, const DZRFListObjectContent*, int32_t, const char**,
                                  void*) -> int32_t { return 44110; };
    EXPECT_EQ(DZRFRequestAPI::ObjectDataCallBack(&m_oData), 44110);
}

}  // namespace

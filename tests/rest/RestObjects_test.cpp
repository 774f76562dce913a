// Object operations against an in-process fake server: ranged and whole reads, information,
// header replacement and server-side copy.

#include "RestTestSupport.h"
#include "request/EngineHarness.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class RestObjects : public RestFakeServerTest {};

// Answers a GET of the whole body, honouring its Range header when asked to.
FakeHandler RangeServer(const std::string& body, bool honourRange, bool sendContentRange = true,
                        std::vector<std::pair<std::string, std::string>> headers = {})
{
    // Captures by value, because the handler runs for requests that arrive after RangeServer has
    // returned and its parameters are gone.
    return [=](const RecordedRequest& request) {
        FakeResponse reply{200, headers, body};
        reply.rawRanges = true;
        const std::string range = request.header("Range");
        if (honourRange && range.rfind("bytes=", 0) == 0) {
            // For "bytes=100-149" the number starts at index 6 and the dash is at 9, so first is
            // 100 and the tail is "149". A body of 1000 then yields 50 bytes and "bytes
            // 100-149/1000".
            const size_t dash = range.find('-');
            const size_t first = std::stoul(range.substr(6, dash - 6));
            const std::string tail = range.substr(dash + 1);
            // An open end such as "bytes=100-" runs to the last byte, and an end past the body is
            // cut back to it. The body must not be empty and the start must lie inside it, as
            // size() - 1 and substr depend on that.
            const size_t last = tail.empty() ? body.size() - 1 : std::min(std::stoul(tail), body.size() - 1);
            reply.status = 206;
            reply.body = body.substr(first, last - first + 1);
            if (sendContentRange)
                reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                std::to_string(last) + "/" + std::to_string(body.size()));
        }
        return reply;
    };
}

// A server that ignores the range sends the body from byte 0. That is still usable for a read at
// offset 0, where the first 64 bytes are kept, but at offset 100 it would deliver the wrong bytes.
// Without a Content-Range to confirm the position, such a read fails with 44064 and hands over
// nothing, even when the status is 206.
TEST_F(RestObjects, RangedReads)
{
    const std::string body = Alphabet(1000, 'A');
    struct Case {
        const char* name;
        bool honourRange;
        bool contentRange;
        long long offset;
        long long length;
        bool ok;
        unsigned long code;
        std::string data;
    } cases[] = {
        {"answered range", true, true, 100, 50, true, 0, body.substr(100, 50)},
        {"range ignored at offset 0: the filter keeps the first bytes", false, false, 0, 64, true, 0,
         body.substr(0, 64)},
        {"range ignored at an offset: no Content-Range, caller should retry", false, false, 100, 50, false, 44064,
         ""},
        {"206 without Content-Range at an offset", true, false, 100, 50, false, 44064, ""},
    };
    for (const Case& c : cases) {
        m_oServer.on("GET", "/bucket/obj", RangeServer(body, c.honourRange, c.contentRange));
        auto object = MakeObject();
        // The 8 extra bytes are a guard: they must still be '#' after the read, which shows that
        // nothing was written past the requested length.
        std::vector<char> buffer(static_cast<size_t>(c.length) + 8, '#');
        // Starts at -1 so that a failing read must set the count to 0 itself; the check against
        // the empty data would not hold otherwise.
        long long bytes = -1;
        EXPECT_EQ(object->ReadRemoteFile("obj", "", c.offset, buffer.data(), c.length, bytes), c.ok) << c.name;
        EXPECT_EQ(object->GetLastErrorCode(), c.code) << c.name;
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(bytes > 0 ? bytes : 0)), c.data) << c.name;
        EXPECT_EQ(bytes, static_cast<long long>(c.data.size())) << c.name;
        // The object is new in each case, so its running total equals the bytes of this one read,
        // and a failed read adds nothing.
        EXPECT_EQ(object->m_llTotalReadBytes.load(), static_cast<int64_t>(c.data.size())) << c.name;
        EXPECT_EQ(std::string(buffer.data() + c.length, 8), std::string(8, '#')) << c.name;
        const auto gets = Requests("GET");
        ASSERT_FALSE(gets.empty());
        // The end of a byte range is inclusive, hence the - 1: offset 100 and length 50 ask for
        // "bytes=100-149". The header is expected in every case, also where the server ignores it.
        EXPECT_EQ(gets.back().header("Range"),
                  "bytes=" + std::to_string(c.offset) + "-" + std::to_string(c.offset + c.length - 1))
            << c.name;
        m_oServer.clearRequests();
    }
}

// The server answers with 5000 bytes where the caller has room for 100. The read must fail with
// 44039 and report 0 bytes, and the 16 guard bytes behind the buffer must stay as they were.
TEST_F(RestObjects, AReplyLargerThanTheBufferFailsAndNeverOverflows)
{
    const std::string body = Alphabet(5000, 'A');
    m_oServer.on("GET", "/bucket/obj", RangeServer(body, false));
    // Without the range filter the whole reply heads for the buffer.
    ScopedSetting<int32_t> flags(DZBaseRemoteFile::m_giDebugFlags, 1);
    auto object = MakeObject();
    std::vector<char> buffer(100 + 16, '#');
    long long bytes = -1;
    EXPECT_FALSE(object->ReadRemoteFile("obj", "", 0, buffer.data(), 100, bytes));
    EXPECT_EQ(object->GetLastErrorCode(), 44039u);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(std::string(buffer.data() + 100, 16), std::string(16, '#'));

    // A whole-object read of a file whose size is known sends no range: still bounded.
    object->m_bFileSizeKnown = true;
    object->m_iSFILEReadAheadControl = 1;
    object->m_llFileSize = 100;
    EXPECT_FALSE(object->ReadRemoteFile("obj", "", 0, buffer.data(), 100, bytes));
    EXPECT_FALSE(Requests("GET").back().hasHeader("Range"));
    EXPECT_EQ(object->GetLastErrorCode(), 44039u);
    EXPECT_EQ(std::string(buffer.data() + 100, 16), std::string(16, '#'));
}

// The Range header is left out when the length covers a whole stored object: the file size, or the
// sub-file size if the file is stored as sub-objects. The second and third cases differ only in
// m_bNative. A native file of 1000 bytes is one object, so 300 bytes are just a part of it and
// need a range.
TEST_F(RestObjects, WholeObjectReadsSendNoRange)
{
    const std::string body = Alphabet(300, 'A');
    m_oServer.on("GET", "/bucket/obj", RangeServer(body, true));
    struct Case {
        const char* name;
        bool native;
        long long fileSize;
        long long subFileSize;
        long long length;
        bool range;
    } cases[] = {
        {"the file size", false, 300, 0, 300, false},
        {"the sub-file size of a file stored as sub-objects", false, 1000, 300, 300, false},
        {"the sub-file size of a native file", true, 1000, 300, 300, true},
        {"another length", false, 1000, 400, 300, true},
    };
    for (const Case& c : cases) {
        auto object = MakeObject();
        // The known size and the read-ahead setting are the same in every case, which leaves the
        // native flag and the two sizes to decide.
        object->m_bFileSizeKnown = true;
        object->m_iSFILEReadAheadControl = 1;
        object->m_bNative = c.native;
        object->m_llFileSize = c.fileSize;
        object->m_llSubFileSize = c.subFileSize;
        std::vector<char> buffer(300);
        long long bytes = 0;
        EXPECT_TRUE(object->ReadRemoteFile("obj", "", 0, buffer.data(), c.length, bytes)) << c.name;
        // The stored body is 300 bytes long, so the count is the same with or without a range.
        // Only the recorded request tells the cases apart.
        EXPECT_EQ(bytes, 300) << c.name;
        EXPECT_EQ(Requests("GET").back().hasHeader("Range"), c.range) << c.name;
    }
}

TEST_F(RestObjects, ReadsIntoALocalFileAndHeadProbes)
{
    TempDir dir;
    const std::string body = Alphabet(200, 'A');
    m_oServer.on("GET", "/bucket/obj", RangeServer(body, true));
    m_oServer.on("HEAD", "/bucket/obj", FakeResponse{200, {{"Content-Length", "200"}}, ""});
    auto object = MakeObject();
    long long bytes = 0;
    // With a null buffer the data goes to the named local file, which receives just the 100 bytes
    // from offset 50.
    EXPECT_TRUE(object->ReadRemoteFile("obj", dir.file("copy"), 50, nullptr, 100, bytes));
    EXPECT_EQ(bytes, 100);
    EXPECT_EQ(ReadWholeFile(dir.file("copy")), body.substr(50, 100));

    // The old contents make it visible that the file was emptied; a missing or already empty file
    // would prove nothing.
    WriteWholeFile(dir.file("probe"), "old contents");
    // A length of 0 cannot be written as a byte range, since offset 50 would give "bytes=50-49".
    // The object is probed with a HEAD instead, and the offset is not sent.
    EXPECT_TRUE(object->ReadRemoteFile("obj", dir.file("probe"), 50, nullptr, 0, bytes));
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(ReadWholeFile(dir.file("probe")), "") << "a length of 0 still empties the local file";
    const auto heads = Requests("HEAD");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_FALSE(heads[0].hasHeader("Range"));

    // The parent directory does not exist, so the local file cannot be opened. The error is a
    // local one that names the path.
    EXPECT_FALSE(object->ReadRemoteFile("obj", dir.file("no-such-dir/x"), 0, nullptr, 10, bytes));
    EXPECT_EQ(object->GetLastErrorCode(), 44112u);
    EXPECT_EQ(object->GetLastErrorText(), "failed to open file " + dir.file("no-such-dir/x"));
}

// Each read asks for 10 bytes at offset 10 of a 300-byte body, so the reply carries "bytes
// 10-19/300", and the number after the slash is the object size in the table. A dzsubfileinfo
// header replaces the preset sub-file size of 1000, marks the size record as read and sets
// m_iQuickDirectRead to 2. Without it those three stay as they were.
TEST_F(RestObjects, SizesLearnedFromTheReply)
{
    const std::string body = Alphabet(300, 'A');
    struct Case {
        const char* name;
        bool sizeRecordRead;
        // Going in, -1 asks for the object's total size and is replaced by it. With the size
        // record already read, 0 means nobody asked, and it stays 0.
        int64_t rangeObjectSize;
        std::vector<std::pair<std::string, std::string>> headers;
        int64_t subFileSize;
        int quickDirectRead;
        bool sizeRecordAfter;
        int64_t rangeObjectSizeAfter;
    } cases[] = {
        {"sub-file size from the metadata", false, 0, {{"x-amz-meta-dzsubfileinfo", "8388608"}}, 8388608, 2, true,
         300},
        {"no metadata: the total from Content-Range", false, 0, {}, 1000, 0, false, 300},
        {"size record read: the last sub-file's size is asked for", true, -1, {}, 1000, 0, true, 300},
        {"size record read, nothing asked", true, 0, {}, 1000, 0, true, 0},
    };
    for (const Case& c : cases) {
        m_oServer.on("GET", "/bucket/obj", RangeServer(body, true, true, c.headers));
        auto object = MakeObject();
        object->m_llSubFileSize = 1000;
        object->m_bSizeRecordRead = c.sizeRecordRead;
        object->m_llRangeObjectSize = c.rangeObjectSize;
        char buffer[10];
        long long bytes = 0;
        EXPECT_TRUE(object->ReadRemoteFile("obj", "", 10, buffer, 10, bytes)) << c.name;
        EXPECT_EQ(object->m_llSubFileSize, c.subFileSize) << c.name;
        EXPECT_EQ(object->m_iQuickDirectRead, c.quickDirectRead) << c.name;
        EXPECT_EQ(object->m_bSizeRecordRead, c.sizeRecordAfter) << c.name;
        EXPECT_EQ(object->m_llRangeObjectSize, c.rangeObjectSizeAfter) << c.name;
    }
}

// An error reply has no Content-Range either. At offset 100 that must not be reported as the
// ignored range of RangedReads (44064), because the caller needs to see that the object does not
// exist.
TEST_F(RestObjects, AMissingObjectStaysNotFoundOnARangedRead)
{
    FakeResponse missing{404, {}, "<Error><Code>NoSuchKey</Code></Error>"};
    missing.rawRanges = true;
    m_oServer.on("GET", "/bucket/gone", missing);
    auto object = MakeObject();
    char buffer[10];
    long long bytes = 0;
    EXPECT_FALSE(object->ReadRemoteFile("gone", "", 100, buffer, 10, bytes));
    EXPECT_TRUE(object->IsItemNotFound(object->GetLastErrorCode())) << object->GetLastErrorCode();
}

// One HEAD reply is sorted into separate places: the ETag loses its quotes, Last-Modified becomes
// seconds since 1970 in UTC, Cache-Control goes to the standard headers, "x-amz-meta-Owner" to the
// metadata as "owner", and the remaining vendor header to the properties without "x-amz-".
// Content-Type has its own field and does not appear in the standard map.
TEST_F(RestObjects, InformationFromTheReplyHeaders)
{
    m_oServer.on("HEAD", "/bucket/dir/obj",
                 FakeResponse{200,
                              {{"Content-Length", "12"},
                               {"Content-Type", "text/plain"},
                               {"ETag", "\"abc\""},
                               {"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"},
                               {"Cache-Control", "no-cache"},
                               {"x-amz-meta-Owner", "bob"},
                               {"x-amz-storage-class", "GLACIER"}},
                              ""});
    auto object = MakeObject();
    DZRFInfo info;
    // The reply has no tags, so an entry already in the map has to survive the call.
    info.m_TagMap = {{"kept", "yes"}};
    ASSERT_TRUE(object->GetRemoteFileInfo("dir/obj", info));
    EXPECT_EQ(info.m_sName, "bucket/dir/obj");
    EXPECT_EQ(info.m_llSize, 12);
    EXPECT_EQ(info.m_llModifiedTime, 1700000000);
    EXPECT_EQ(info.m_sETag, "abc");
    EXPECT_EQ(info.m_sContentType, "text/plain");
    EXPECT_EQ(info.m_StandardHeaderMap, (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}}));
    EXPECT_EQ(info.m_MetaDataMap, (std::map<std::string, std::string>{{"owner", "bob"}}));
    EXPECT_EQ(info.m_PropertyMap, (std::map<std::string, std::string>{{"storage-class", "GLACIER"}}));
    EXPECT_EQ(info.m_TagMap.size(), 1u);

    m_oServer.on("HEAD", "/obj", FakeResponse{200, {{"Content-Length", "3"}}, ""});
    // With an empty bucket the request goes to "/obj", and the name is reported without a leading
    // folder.
    auto noRoot = MakeObject(2, "");
    DZRFInfo bare;
    ASSERT_TRUE(noRoot->GetRemoteFileInfo("obj", bare));
    EXPECT_EQ(bare.m_sName, "obj");

    // A failed lookup must leave the caller's structure alone, so the name set beforehand is still
    // there.
    DZRFInfo untouched;
    untouched.m_sName = "before";
    EXPECT_FALSE(object->GetRemoteFileInfo("missing", untouched));
    EXPECT_EQ(untouched.m_sName, "before");
}

TEST_F(RestObjects, HeaderReplacementAndCopies)
{
    // Accepts every request with an empty 200, so this test judges the requests that were sent and
    // not their effect on a stored object.
    m_oServer.onDefault([](const RecordedRequest&) { return FakeResponse{200, {}, ""}; });
    auto object = MakeObject();
    // Metadata pending on the object from earlier must not slip into the replacement: "old" may
    // not appear among the sent headers, and the pending maps are empty afterwards.
    object->m_MetaDataMap = {{"old", "1"}};
    DZRFInfo info;
    info.m_MetaDataMap = {{"Color", "red"}};
    info.m_StandardHeaderMap = {{"Cache-Control", "max-age=9"}};
    // Headers are replaced by copying the object onto itself on the server, so path and copy
    // source are the same. The REPLACE directive makes S3 take the metadata from this request; by
    // default a copy keeps that of the source.
    EXPECT_TRUE(object->SetRemoteFileInfo("dir/obj", info));
    EXPECT_TRUE(object->m_MetaDataMap.empty());
    EXPECT_TRUE(object->m_oFileExtraInfo.m_StandardHeaderMap.empty());
    ASSERT_EQ(Requests("PUT").size(), 1u);
    const RecordedRequest copy = Requests("PUT")[0];
    EXPECT_EQ(copy.path, "/bucket/dir/obj");
    EXPECT_EQ(copy.header("x-amz-copy-source"), "/bucket/dir/obj");
    EXPECT_EQ(copy.header("x-amz-metadata-directive"), "REPLACE");
    EXPECT_EQ(copy.header("x-amz-meta-color"), "red");
    EXPECT_EQ(copy.header("Cache-Control"), "max-age=9");
    EXPECT_FALSE(copy.hasHeader("x-amz-meta-old"));

    m_oServer.clearRequests();
    // The source names its own bucket and may use backslashes, which are sent as slashes. The
    // target is relative to the bucket of the object, so "target" ends up at "/bucket/target".
    EXPECT_TRUE(object->CopyRemoteFile("bkt\\dir\\obj", "target", ""));
    ASSERT_EQ(Requests("PUT").size(), 1u);
    EXPECT_EQ(Requests("PUT")[0].path, "/bucket/target");
    EXPECT_EQ(Requests("PUT")[0].header("x-amz-copy-source"), "/bkt/dir/obj");

    auto noCopy = MakeObject(12);
    // With the flag off the copy is refused with 789 and a text naming the method, although the
    // server would have answered 200.
    noCopy->m_bSupportRemoteCopy = false;
    EXPECT_FALSE(noCopy->CopyRemoteFile("bkt/obj", "target", ""));
    EXPECT_EQ(noCopy->GetLastErrorCode(), 789u);
    EXPECT_EQ(noCopy->GetLastErrorText(), "DZRESTBaseRemoteFile::CopyRemoteFile - not supported for this vendor");
}

}  // namespace

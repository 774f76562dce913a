// The engine callbacks without a transfer: body sinks and the range filter, the body source, the
// list handler, the completion handler, and the response-property rules.

#include "RestTestBackend.h"
#include "RestTestSupport.h"
#include "request/EngineHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dzrf_test;

namespace {

// Feeds a body in chunks to the sink; returns the first non-zero status (and stops there).
int32_t Feed(RESTObjectCallbackData& record, const std::string& body, size_t chunk)
{
    for (size_t at = 0; at < body.size(); at += chunk) {
        const std::string piece = body.substr(at, chunk);
        const int32_t status =
            DZRESTBaseRemoteFile::GetObjectData(static_cast<int32_t>(piece.size()), piece.data(), &record);
        if (status != 0)
            return status;
    }
    return 0;
}

TEST(RestCallbacks, RangeFilterAndBufferBound)
{
    const std::string body = Alphabet(300);
    struct Case {
        const char* name;
        int64_t start, length;
        int httpStatus;
        const char* contentRange;
        int debugFlags;
        size_t chunk;
        int64_t bufferSize;
        int32_t status;
        std::string stored;
    } cases[] = {
        {"server ignores the range: only bytes 100-199, ended at the first chunk past it", 100, 100, 200, "", 0, 30,
         300, 44115, body.substr(100, 100)},
        {"a chunk holding the whole range", 100, 100, 200, "", 0, 300, 300, 0, body.substr(100, 100)},
        {"open-ended range", 250, 0, 200, "", 0, 64, 300, 0, body.substr(250)},
        {"range answered by the server: unfiltered", 100, 100, 206, "bytes 100-199/300", 0, 30, 300, 0, body},
        {"filter switched off by debug bit 0", 100, 100, 200, "", 1, 30, 300, 0, body},
        {"no range asked", 0, 0, 200, "", 0, 7, 300, 0, body},
        {"reply larger than the buffer", 0, 0, 200, "", 0, 64, 200, 44039, body.substr(0, 192)},
        {"a buffer of size 0 takes nothing", 0, 0, 200, "", 0, 64, 0, 44039, ""},
    };
    for (const Case& c : cases) {
        ScopedSetting<int32_t> flags(DZBaseRemoteFile::m_giDebugFlags, c.debugFlags);
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize) + 16, '#');
        RESTObjectCallbackData record;
        record.m_pReadBuffer = buffer.data();
        record.m_llBufferSize = c.bufferSize;
        record.m_llRangeStart = c.start;
        record.m_llRangeLength = c.length;
        record.m_iHttpStatus = c.httpStatus;
        record.m_sContentRange = c.contentRange;
        EXPECT_EQ(Feed(record, body, c.chunk), c.status) << c.name;
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(record.m_llBytesStored)), c.stored) << c.name;
        EXPECT_EQ(std::string(buffer.data() + c.bufferSize, 16), std::string(16, '#')) << c.name << ": overflow";
    }
}

TEST(RestCallbacks, DownloadFileAndBodyText)
{
    TempDir dir;
    const std::string body = Alphabet(120);
    {
        std::FILE* file = fopen(dir.file("out").c_str(), "wb+");
        RESTObjectCallbackData record;
        record.m_pDownloadFile = file;
        EXPECT_EQ(Feed(record, body, 50), 0);
        fclose(file);
        EXPECT_EQ(ReadWholeFile(dir.file("out")), body);
        EXPECT_EQ(record.m_llBytesStored, 120);
    }
    {
        // Longer than the range it asked for: the server answered with more than the range.
        std::FILE* file = fopen(dir.file("range").c_str(), "wb+");
        RESTObjectCallbackData record;
        record.m_pDownloadFile = file;
        record.m_llRangeLength = 100;
        record.m_sContentRange = "bytes 0-99/120";
        record.m_iHttpStatus = 206;
        EXPECT_EQ(Feed(record, body, 50), 44039);
        fclose(file);
    }
    {
        std::FILE* file = fopen(dir.file("readonly").c_str(), "wb+");
        fclose(file);
        file = fopen(dir.file("readonly").c_str(), "rb");
        RESTObjectCallbackData record;
        record.m_pDownloadFile = file;
        EXPECT_EQ(Feed(record, body, 50), 44112);
        fclose(file);
    }
    {
        RESTObjectCallbackData record;
        record.m_iBodyMode = 2;
        EXPECT_EQ(Feed(record, body, 33), 0);
        EXPECT_EQ(record.m_sBodyText, body);
    }
}

TEST(RestCallbacks, BodySourceFromBufferAndFile)
{
    TempDir dir;
    WriteWholeFile(dir.file("in"), "0123456789");
    const std::string data = "abcdefghij";
    DZRFObjectData objectData;
    RESTObjectCallbackData record;
    objectData.m_pCallbackData = &record;
    char out[16];

    record.m_pUploadBuffer = data.data();
    record.m_llUploadSize = 10;
    record.m_llUploadRemaining = 10;
    EXPECT_EQ(DZRESTBaseRemoteFile::PutObjectDataCallback(4, out, &objectData), 4);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(DZRESTBaseRemoteFile::PutObjectDataCallback(16, out, &objectData), 6);
    EXPECT_EQ(std::string(out, 6), "efghij");
    EXPECT_EQ(DZRESTBaseRemoteFile::PutObjectDataCallback(16, out, &objectData), 0);

    std::FILE* file = fopen(dir.file("in").c_str(), "rb");
    fseek(file, 3, SEEK_SET);
    RESTObjectCallbackData fromFile;
    fromFile.m_pUploadFile = file;
    fromFile.m_llUploadSize = 5;
    fromFile.m_llUploadRemaining = 5;
    objectData.m_pCallbackData = &fromFile;
    EXPECT_EQ(DZRESTBaseRemoteFile::PutObjectDataCallback(16, out, &objectData), 5);
    EXPECT_EQ(std::string(out, 5), "34567");
    EXPECT_EQ(fromFile.m_llUploadRemaining, 0);
    fclose(file);

    RESTObjectCallbackData empty;
    objectData.m_pCallbackData = &empty;
    EXPECT_EQ(DZRESTBaseRemoteFile::PutObjectDataCallback(16, out, &objectData), 0);
}

DZRFListObjectContent Entry(const char* key, bool folder, const char* etag = "\"e\"")
{
    return DZRFListObjectContent{folder, key, 1700000000, etag, 10, "", "", nullptr};
}

TEST(RestCallbacks, ListHandlerMarkersNamesAndPrefixes)
{
    DZRFObjectData data;
    RESTObjectCallbackData record;
    data.m_pCallbackData = &record;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folderNames;
    std::vector<DZRFInfo> folders;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folderNames;
    record.m_pFolderList = &folders;
    data.m_sResult1 = "one";
    data.m_sResult3 = "three";
    data.m_sResult4 = "four";
    data.m_sResult5 = "five";

    // No marker from the server: the last entry's key, a folder's with a slash added. A prefix
    // loses the one "/" that ends it, never a "/" it begins with: that is part of the keys under
    // it, and the prefix "/" itself names the folder "".
    DZRFListObjectContent first[] = {Entry("a", false), Entry("dir", true)};
    const char* prefixes[] = {"/p1/", "p2", "/", "q//"};
    DZRESTBaseRemoteFile::RESTObjectCallback(1, "", 2, first, 4, prefixes, &data);
    EXPECT_EQ(record.m_sNextMarker, "dir/");
    EXPECT_EQ(record.m_iTruncated, 1);
    EXPECT_EQ(record.m_asResult[0], "one");
    EXPECT_EQ(record.m_asResult[2], "five");
    EXPECT_EQ(record.m_asResult[3], "three");
    EXPECT_EQ(record.m_asResult[4], "four");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_sName, "a");
    EXPECT_EQ(files[0].m_sETag, "e");
    EXPECT_EQ(files[0].m_llModifiedTime, 1700000000);
    EXPECT_EQ(folderNames, (std::vector<std::string>{"dir", "/p1", "p2", "", "q/"}));
    EXPECT_EQ(record.m_sLastPrefix, "q/");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].m_sName, "dir");

    DZRFListObjectContent second[] = {Entry("b/", true), Entry("c", false, "noquotes")};
    DZRESTBaseRemoteFile::RESTObjectCallback(1, nullptr, 2, second, 0, nullptr, &data);
    EXPECT_EQ(record.m_sNextMarker, "c");
    EXPECT_EQ(files.back().m_sETag, "noquotes");

    // A flush that brings only the truncated flag keeps the marker it cannot replace.
    DZRESTBaseRemoteFile::RESTObjectCallback(0, "", 0, nullptr, 0, nullptr, &data);
    EXPECT_EQ(record.m_sNextMarker, "c");
    EXPECT_EQ(record.m_iTruncated, 0);
    DZRESTBaseRemoteFile::RESTObjectCallback(1, "server-marker", 0, nullptr, 0, nullptr, &data);
    EXPECT_EQ(record.m_sNextMarker, "server-marker");
    EXPECT_EQ(record.m_iEntryCount, 4);
}

// A name a listing hands back becomes an object name only when it lies inside the folder listed,
// with no "." or ".." segment and no NUL byte, which a percent-encoded listing can carry ("%00")
// and which would cut the name short where it becomes a path or an address.
TEST(RestCallbacks, ListHandlerTakesOnlyNamesInsideTheFolder)
{
    DZRFObjectData data;
    RESTObjectCallbackData record;
    data.m_pCallbackData = &record;
    std::vector<DZRFInfo> files;
    std::vector<std::string> folderNames;
    record.m_pFileList = &files;
    record.m_pFolderNames = &folderNames;
    record.ListsNamesUnder("dir/", true);

    DZRFListObjectContent entries[] = {Entry("dir/a", false),          Entry("dir/a%00b", false),
                                       Entry("dir/%00", false),        Entry("dir/x/%2E%2E/y", false),
                                       Entry("other/c", false),        Entry("dir/p%2500", false),
                                       Entry("dir/f%00/", true),       Entry("dir/g", true)};
    const char* prefixes[] = {"dir/q%00/", "dir/r/"};
    DZRESTBaseRemoteFile::RESTObjectCallback(0, "", 8, entries, 2, prefixes, &data);
    std::vector<std::string> names;
    for (const DZRFInfo& file : files)
        names.push_back(file.m_sName);
    EXPECT_EQ(names, (std::vector<std::string>{"dir/a", "dir/p%2500"}));
    EXPECT_EQ(folderNames, (std::vector<std::string>{"dir/g", "dir/r"}));
}

TEST(RestCallbacks, CompletionBuildsTheErrorText)
{
    RESTObjectCallbackData record;
    record.m_sStatusText = "earlier";
    DZRFErrorDetails details;
    details.m_sResource = "/bucket/key";
    DZRESTBaseRemoteFile::ResponseCompleteCallback(44107, &details, &record);
    EXPECT_EQ(record.m_iStatus, 44107);
    EXPECT_EQ(record.m_sStatusText, "earlier Resource: /bucket/key\n") << "no message: appended";

    details.m_sMessage = "Not here";
    details.m_sFurtherDetails = "more";
    details.m_vExtraDetails.emplace_back("Key", "k");
    details.m_vExtraDetails.emplace_back("RequestId", "r1");
    DZRESTBaseRemoteFile::ResponseCompleteCallback(44107, &details, &record);
    EXPECT_EQ(record.m_sStatusText, " Message: Not here\n Resource: /bucket/key\n Further Details: more\n"
                                    " Extra Details: \n    Key k\n    RequestId r1\n");

    DZRESTBaseRemoteFile::ResponseCompleteCallback(0, nullptr, &record);
    EXPECT_EQ(record.m_iStatus, 0);
}

DZRFResponseProperties Properties(std::vector<DZRFNameValue> metadata)
{
    DZRFResponseProperties properties;
    properties.m_vMetaData = std::move(metadata);
    return properties;
}

TEST(RestCallbacks, StandardPropertiesAndETagQuotes)
{
    const std::pair<const char*, const char*> etags[] = {
        {"\"abc\"", "abc"},
        {"\"abc", "ab"},
        {"abc", "abc"},
        {"\"", ""},
    };
    for (const auto& [received, stored] : etags) {
        DZRFResponseProperties properties;
        properties.m_sETag = received;
        RESTObjectCallbackData record;
        DZRESTBaseRemoteFile::ResponsePropertiesCallback(&properties, &record);
        EXPECT_EQ(record.m_sETag, stored) << received;
    }
    DZRFResponseProperties properties;
    properties.m_llContentLength = 12;
    properties.m_tLastModified = 1600000000;
    properties.m_sContentType = "text/plain";
    properties.m_sCacheControl = "no-cache";
    properties.m_sContentMD5 = "md5==";
    properties.m_sContentRange = "bytes 0-11/12";
    properties.m_sServer = "AmazonS3";
    properties.m_vMetaData = {{"Meta-Color", "blue"}, {"meta-color", "red"}, {"storage-class", "GLACIER"}};
    RESTObjectCallbackData record;
    record.m_sContentType = "kept when the reply has none";
    DZRESTBaseRemoteFile::ResponsePropertiesCallback(&properties, &record);
    EXPECT_EQ(record.m_llContentLength, 12);
    EXPECT_EQ(record.m_llLastModified, 1600000000);
    EXPECT_EQ(record.m_sContentType, "text/plain");
    EXPECT_EQ(record.m_mapStandardHeaders,
              (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}, {"Content-MD5", "md5=="}}));
    EXPECT_EQ(record.m_sContentRange, "bytes 0-11/12");
    EXPECT_EQ(record.m_sServer, "AmazonS3");
    EXPECT_EQ(record.m_mapMetaData,
              (std::map<std::string, std::string>{{"meta-color", "red"}, {"storage-class", "GLACIER"}}));
}

TEST(RestCallbacks, VendorHeaderRules)
{
    struct Case {
        const char* name;
        std::vector<DZRFNameValue> headers;
        int64_t contentLength;  // from Content-Length
        int64_t lastModified;   // from Last-Modified
        bool restoreBefore;
        // Expected:
        bool restore;
        int64_t length;
        int64_t modified;
        const char* etag;
        int32_t status;
        const char* statusText;
        int64_t total;
        int64_t available;
    } cases[] = {
        {"restore ongoing", {{"restore", "ongoing-request=\"true\""}}, 0, 0, false, true, 0, 0, "", 0, "", 0, 0},
        {"restore done", {{"Restore", "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\""}},
         0, 0, true, false, 0, 0, "", 0, "", 0, 0},
        {"restore TRUE is not true", {{"restore", "ongoing-request=\"TRUE\""}}, 0, 0, true, false, 0, 0, "", 0, "", 0,
         0},
        {"restore without the key", {{"restore", "something"}}, 0, 0, true, true, 0, 0, "", 0, "", 0, 0},
        {"archive-restore-status", {{"archive-restore-status", "in-progress"}}, 0, 0, false, true, 0, 0, "", 0, "",
         0, 0},
        {"archive-restore-status completed", {{"archive-restore-status", "completed"}}, 0, 0, true, false, 0, 0, "",
         0, "", 0, 0},
        {"archival-state Restoring", {{"archival-state", "Restoring"}}, 0, 0, false, true, 0, 0, "", 0, "", 0, 0},
        {"archival-state Archived", {{"archival-state", "Archived"}}, 0, 0, true, false, 0, 0, "", 0, "", 0, 0},
        {"mtime in milliseconds, filelength 0 keeps the length", {{"mtime", "1600000000999"}, {"filelength", "0"}},
         55, 7, false, false, 55, 1600000000, "", 0, "", 0, 0},
        {"filelength overrides", {{"filelength", "4096"}}, 55, 0, false, false, 4096, 0, "", 0, "", 0, 0},
        {"Atmos meta", {{"meta", "objectid=4f2a,mtime=2012-05-01T10:00:00Z,size=1024"}}, 0, 0, false, false, 1024,
         1335866400, "4f2a", 0, "", 0, 0},
        {"WOS quoted mtime", {{"meta", "{\"mtime\":\"2012-05-01T10:00:00Z\"}"}, {"oid", "wos-id"}}, 0, 0, false,
         false, 0, 1335866400, "wos-id", 0, "", 0, 0},
        {"asset headers only while empty",
         {{"asset-id", "asset"}, {"asset-property-meta-assetdate", "name=x, value=\"2012-05-01T10:00:00Z\""},
          {"asset-property-filesize", "name=s; value=77; more"}},
         5, 9, false, false, 5, 9, "asset", 0, "", 0, 0},
        {"asset headers fill zeros",
         {{"asset-property-meta-assetdate", "value=\"2012-05-01T10:00:00Z\""},
          {"asset-property-filesize", "value=77"}},
         0, 0, false, false, 77, 1335866400, "", 0, "", 0, 0},
        {"status with a word", {{"status", "207 partial result"}}, 0, 0, false, false, 0, 0, "", 207, "partial", 0,
         0},
        {"status without a word", {{"status", "3"}}, 0, 0, false, false, 0, 0, "", 0, "", 0, 0},
        {"capacities, the second ignored",
         {{"system-totalgbcapacity", "100"}, {"system-totalgbcapacity", "5"}, {"system-totalgbavailable", "3"}}, 0,
         0, false, false, 0, 0, "", 0, "", 107374182400, 3221225472},
        {"hcp-time in milliseconds", {{"hcp-time", "1600000000123"}}, 0, 0, false, false, 0, 1600000000, "", 0, "", 0,
         0},
        {"arctimes", {{"arctimes", "ctime=1;mtime=1500000000;atime=2"}}, 0, 0, false, false, 0, 1500000000, "", 0,
         "", 0, 0},
    };
    for (const Case& c : cases) {
        DZRFResponseProperties properties = Properties(c.headers);
        properties.m_llContentLength = c.contentLength;
        properties.m_tLastModified = c.lastModified;
        RESTObjectCallbackData record;
        record.m_bRestoreInProgress = c.restoreBefore;
        EXPECT_EQ(DZRESTBaseRemoteFile::ResponsePropertiesCallback(&properties, &record), 0) << c.name;
        EXPECT_EQ(record.m_bRestoreInProgress, c.restore) << c.name;
        EXPECT_EQ(record.m_llContentLength, c.length) << c.name;
        EXPECT_EQ(record.m_llLastModified, c.modified) << c.name;
        EXPECT_EQ(record.m_sETag, c.etag) << c.name;
        EXPECT_EQ(record.m_iStatus, c.status) << c.name;
        EXPECT_EQ(record.m_sStatusText, c.statusText) << c.name;
        EXPECT_EQ(record.m_llTotalCapacity, c.total) << c.name;
        EXPECT_EQ(record.m_llAvailableCapacity, c.available) << c.name;
    }
}

TEST(RestCallbacks, AtmosMetaOnlyIntoTheMapOnceAnETagIsKnown)
{
    DZRFResponseProperties properties = Properties({{"meta", "objectid=4f2a,mtime=2012-05-01T10:00:00Z,size=1024"}});
    properties.m_sETag = "\"etag\"";
    RESTObjectCallbackData record;
    DZRESTBaseRemoteFile::ResponsePropertiesCallback(&properties, &record);
    EXPECT_EQ(record.m_sETag, "etag");
    EXPECT_EQ(record.m_llContentLength, 0);
    EXPECT_EQ(record.m_llLastModified, 0);
    EXPECT_EQ(record.m_mapMetaData.at("meta"), "objectid=4f2a,mtime=2012-05-01T10:00:00Z,size=1024");
}

// The verbose dump of a reply's headers masks the tokens, cookies and signed locations a service
// hands back, and keeps every other line as it came.
TEST(RestCallbacks, VerboseDumpMasksTokensCookiesAndSignedLocations)
{
    ScopedSetting<bool> verbose(DZBaseRemoteFile::m_gbVerbose, true);
    const char* const secrets[] = {"AUTH_tk0123", "STORE_tk4567", "SUBJ_tk89", "sessid-42", "DELEG-77", "SASsig%2B1",
                                   "TEMPAUTH.jwt", "TOK-55"};
    DZRFResponseProperties properties = Properties({
        {"Auth-Token", "AUTH_tk0123"},
        {"Storage-Token", "STORE_tk4567"},
        {"Subject-Token", "SUBJ_tk89"},
        {"Auth-Token-Expires", "86399"},
        {"Set-Cookie", "isisessid=sessid-42; path=/"},
        {"location", "http://dn:9864/webhdfs/v1/f?op=CREATE&delegation=DELEG-77&overwrite=true"},
        {"location", "https://a.blob.example/c/b?sv=2021&se=2030&sig=SASsig%2B1"},
        {"location", "https://contoso.sharepoint.com/download.aspx?UniqueId=1&tempauth=TEMPAUTH.jwt"},
        {"location", "https://h/x?token=TOK-55"},
        {"meta-color", "blue"},
    });
    properties.m_sETag = "\"e1\"";
    LogCapture log;
    RESTObjectCallbackData record;
    DZRESTBaseRemoteFile::ResponsePropertiesCallback(&properties, &record);
    const std::string dump = log.all();
    for (const char* secret : secrets)
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret << " in\n" << dump;
    for (const char* kept : {"ETag: \"e1\"\n", "Meta Data - Auth-Token-Expires: 86399\n", "Meta Data - meta-color: blue\n",
                             "Meta Data - location: https://a.blob.example/c/b?sv=2021&se=2030&sig=XXXXXXXXXX\n",
                             "Meta Data - Auth-Token:XXXXXXXXXXXX\n"})
        EXPECT_NE(dump.find(kept), std::string::npos) << kept << " not in\n" << dump;
    EXPECT_EQ(record.m_mapMetaData.at("auth-token"), "AUTH_tk0123") << "only the log is masked";
}

}  // namespace

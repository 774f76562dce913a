// Swift listings and the reply reader: entries handed on in batches, sub-directories and
// directory markers as folders, ETags and dates of the listing, pages by marker (also after a
// directory marker and after exactly 10000 names), bounded page runs resumed by marker, account
// listings, recursive listings, and the service catalogue the identity rows collect.

#include "SwiftTestSupport.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFObjectData.h"

#include <nlohmann/json.hpp>

using namespace dzrf_test;

namespace {

FakeResponse XmlReply(const std::string& body)
{
    return FakeResponse{200, {{"Content-Type", "application/xml"}}, body};
}

// Keeps the order of arrival, so a comparison with the result also checks the order of the
// listing.
std::vector<std::string> Names(const std::vector<DZRFInfo>& objects)
{
    std::vector<std::string> names;
    for (const DZRFInfo& object : objects)
        names.push_back(object.m_sName);
    return names;
}

class SwiftListing : public SwiftFixture {
protected:
    void SetUp() override
    {
        SwiftFixture::SetUp();
        m_swift.createContainer("c");
    }
    // The listing's page requests: their sub-resource and query.
    std::vector<std::string> Pages() const
    {
        // Only GETs below "/v1/" are taken, the storage paths, so a login GET at an address such
        // as "/auth/auth" does not appear among the pages.
        std::vector<std::string> pages;
        // m_swift is const inside this const method, and the cast lets server() be called on it;
        // the requests are only read.
        for (const RecordedRequest& request : const_cast<FakeSwift&>(m_swift).server().requests())
            if (request.method == "GET" && request.path.starts_with("/v1/"))
                pages.push_back(request.query);
        return pages;
    }
};

TEST_F(SwiftListing, EntriesOfOneReplyArriveInOrderWhateverTheBatches)
{
    std::vector<std::string> expected;
    // The names run from f/A0 to f/D2 in byte order: i = 32 gives 'A' + 3 = 'D' and the digit 2.
    // Entry i has i bytes, so a size that slipped to a neighbouring entry would show.
    for (int i = 0; i < 33; ++i) {
        const std::string name = "f/" + std::string(1, static_cast<char>('A' + i / 10)) + std::to_string(i % 10);
        m_swift.putObject("c", name, std::string(static_cast<size_t>(i), 'x'));
        expected.push_back("c/" + name);
    }
    auto swift = Make();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(swift->GetRemoteFileList("f", objects, folders, false, false)) << swift->GetLastErrorText();
    EXPECT_EQ(Names(objects), expected);
    EXPECT_EQ(objects[32].m_llSize, 32);
    EXPECT_TRUE(folders.empty());
    // 33 names are far below the limit of 10000, yet a second page is asked for after f/D2: a
    // short page does not end the listing, an empty one does.
    EXPECT_EQ(Pages(), (std::vector<std::string>{"format=xml&limit=10000&prefix=f/&delimiter=/",
                                                 "format=xml&limit=10000&marker=f/D2&prefix=f/&delimiter=/"}));
}

TEST_F(SwiftListing, ReplyEntriesBecomeObjectsAndFolders)
{
    // The replies are served in turn, and the empty third one ends the listing.
    // "Application/Directory" makes a folder in spite of its capitals, while
    // "application/directory-listing" stays an object, so a matching beginning of the type is not
    // enough.
    m_swift.server().on(
        "GET", "/v1/AUTH_test/c",
        Sequence({XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"c\">"
                           "<object><name>a/dir</name><hash>d41d8cd98f00b204e9800998ecf8427e</hash><bytes>0</bytes>"
                           "<content_type>Application/Directory</content_type>"
                           "<last_modified>2023-11-14T22:13:20.500000</last_modified></object>"
                           "<object><name>a/file</name><hash>\"quoted\"</hash><bytes>12</bytes>"
                           "<content_type>text/plain</content_type>"
                           "<last_modified>2023-11-14T22:13:20.123456</last_modified></object>"
                           "<object><name>a/odd</name><hash>h</hash><bytes>1</bytes>"
                           "<content_type>application/directory-listing</content_type>"
                           "<last_modified>yesterday</last_modified></object>"
                           "<subdir name=\"a/sub/\"><name>a/sub/</name></subdir></container>"),
                  XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"c\">"
                           "<subdir name=\"a/sub/\"><name>a/sub/</name></subdir>"
                           "<object><name>a/tail</name><hash>t</hash><bytes>1</bytes>"
                           "<last_modified>2023-11-14T22:13:20</last_modified></object></container>"),
                  XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"c\"></container>")}));
    auto swift = Make();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(swift->GetRemoteFileList("a", objects, folders, false, false)) << swift->GetLastErrorText();
    // a/dir is missing because it became a folder; a/tail has no content type and is still an
    // object.
    ASSERT_EQ(Names(objects), (std::vector<std::string>{"c/a/file", "c/a/odd", "c/a/tail"}));
    EXPECT_EQ(objects[0].m_sETag, "quoted");
    EXPECT_EQ(objects[0].m_llSize, 12);
    EXPECT_EQ(objects[0].m_llModifiedTime, 1700000000) << "fractions and no zone: UTC seconds";
    EXPECT_EQ(objects[1].m_sETag, "h");
    // "yesterday" cannot be read as a date. The entry is kept, with 0 as its time.
    EXPECT_EQ(objects[1].m_llModifiedTime, 0);
    EXPECT_EQ(folders, (std::vector<std::string>{"c/a/dir", "c/a/sub"})) << "a sub-directory repeated by the next page "
                                                                            "counts once";
}

TEST_F(SwiftListing, PagesContinueAfterTheLastNameAsListed)
{
    // A directory marker that ends a page: the next page starts right after its own name, so
    // names between "d" and "d/" ("d.txt") are not skipped.
    m_swift.putObject("c", "d", "", "application/directory");
    // '.' (0x2E) sorts before '/' (0x2F), so the order is d, d.txt, d/in. A marker of "d/" after
    // the first entry would jump over d.txt.
    m_swift.putObject("c", "d.txt", "x");
    m_swift.putObject("c", "d/in", "y");
    auto swift = Make();
    std::vector<std::string> seen;
    std::string marker;
    // Each call takes one entry and hands its marker to the next. Five calls leave room for the
    // three entries, and the bound ends the loop should the marker ever stop advancing.
    for (int call = 0; call < 5; ++call) {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        // Set anew for each call, because a run that reaches the end does not touch the flag.
        bool truncated = false;
        ASSERT_TRUE(swift->GetCloudRemoteFileList("", true, objects, folders, false, 1, truncated, marker));
        for (const DZRFInfo& object : objects)
            seen.push_back(object.m_sName);
        seen.insert(seen.end(), folders.begin(), folders.end());
        if (!truncated)
            break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"c/d", "c/d.txt", "c/d/in"}));
}

// A name the listing leaves out (it leads out of the folder) still ends its page: the next page
// goes on after it, not after the last name taken, which would ask for the same page again.
TEST_F(SwiftListing, APageGoesOnAfterANameLeftOut)
{
    // In a/y/../../victim the first ".." takes away y and the second takes away a, which leaves
    // victim, outside the folder asked for.
    m_swift.server().on(
        "GET", "/v1/AUTH_test/c",
        Sequence({XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"c\">"
                           "<object><name>a/x</name><hash>h</hash><bytes>1</bytes></object>"
                           "<object><name>a/y/../../victim</name><hash>h</hash><bytes>1</bytes></object></container>"),
                  XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"c\"></container>")}));
    auto swift = Make();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(swift->GetRemoteFileList("a", objects, folders, false, false)) << swift->GetLastErrorText();
    EXPECT_EQ(Names(objects), std::vector<std::string>{"c/a/x"});
    // The marker is the name exactly as the server listed it. The resolved form, victim, would
    // sort after everything below a/ and skip the rest of the folder.
    EXPECT_EQ(Pages(), (std::vector<std::string>{"format=xml&limit=10000&prefix=a/&delimiter=/",
                                                 "format=xml&limit=10000&marker=a/y/../../victim&prefix=a/&delimiter=/"}));
}

TEST_F(SwiftListing, BoundedRunsReportTruncationAndResumeByMarker)
{
    // Twelve names, f/n 10 to f/n 21. Two digits throughout keep byte order equal to number order,
    // and the blank is there to test the encoding of the marker.
    for (int i = 0; i < 12; ++i)
        m_swift.putObject("c", "f/n " + std::to_string(10 + i), "x");
    auto swift = Make();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    bool truncated = false;
    std::string marker;
    // Five of the twelve names fit, 10 to 14, so the run stops, sets the flag and leaves its last
    // name as the marker.
    ASSERT_TRUE(swift->GetCloudRemoteFileList("f", false, objects, folders, false, 5, truncated, marker));
    EXPECT_EQ(objects.size(), 5u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(marker, "f/n 14");
    objects.clear();
    truncated = false;
    ASSERT_TRUE(swift->GetCloudRemoteFileList("f", false, objects, folders, false, 5, truncated, marker));
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"c/f/n 15", "c/f/n 16", "c/f/n 17", "c/f/n 18", "c/f/n 19"}));
    // Two runs and two requests: a run that has its five names does not ask for a further page.
    EXPECT_EQ(Pages(), (std::vector<std::string>{"format=xml&limit=5&prefix=f/&delimiter=/",
                                                 "format=xml&limit=5&marker=f/n%2014&prefix=f/&delimiter=/"}))
        << "the marker goes URL-encoded";

    // A run that lists everything leaves the caller's flag and marker alone.
    objects.clear();
    truncated = false;
    marker = "f/n 19";
    // 12 names less the 10 already listed leave 2, which is below the limit of 10, so there is
    // nothing to resume.
    ASSERT_TRUE(swift->GetCloudRemoteFileList("f", false, objects, folders, false, 10, truncated, marker));
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"c/f/n 20", "c/f/n 21"}));
    EXPECT_FALSE(truncated);
}

// "d.txt" sorts before the sub-directory "d/": a run that ends in "d/" resumes after it, and the
// next run neither repeats the folder nor loses "e".
TEST_F(SwiftListing, ARunResumedAfterAFolderRepeatsNothing)
{
    // d/x appears only as the folder d, which makes four entries. The first run of three takes c,
    // d.txt and d, and the second is left with e.
    for (const char* name : {"c", "d.txt", "d/x", "e"})
        m_swift.putObject("c", name, "x");
    auto swift = Make();
    std::vector<std::string> seen;
    std::string marker;
    // True only to enter the loop. It is set back before each call, or the last run would leave it
    // true and the loop would go on.
    bool truncated = true;
    for (int call = 0; call < 4 && truncated; ++call) {
        std::vector<DZRFInfo> objects;
        std::vector<std::string> folders;
        truncated = false;
        ASSERT_TRUE(swift->GetCloudRemoteFileList("", false, objects, folders, false, 3, truncated, marker))
            << swift->GetLastErrorText();
        for (const DZRFInfo& object : objects)
            seen.push_back(object.m_sName);
        // Folders are added after the objects of the same run. In the first run this is also the
        // sorted order, as d comes last there.
        seen.insert(seen.end(), folders.begin(), folders.end());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"c/c", "c/d.txt", "c/d", "c/e"}));
    EXPECT_FALSE(truncated);
}

TEST_F(SwiftListing, AFullPageOf10000NamesIsFollowedByTheNext)
{
    // One name more than a page holds. Leading zeros keep byte order equal to number order, so
    // o09999 ends the first page and o10000 stands alone on the second.
    for (int i = 0; i < 10001; ++i) {
        char name[16];
        snprintf(name, sizeof name, "o%05d", i);
        m_swift.putObject("c", name, "");
    }
    auto swift = Make();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(swift->GetRemoteFileList("", objects, folders, false, false)) << swift->GetLastErrorText();
    EXPECT_EQ(objects.size(), 10001u);
    EXPECT_EQ(objects.back().m_sName, "c/o10000");
    EXPECT_EQ(Pages().size(), 3u) << "two pages and the empty one that ends the listing";
}

TEST_F(SwiftListing, RootFolderListingsNameTheContainersOfTheAccount)
{
    // "b" is created after "c", so a listing in order of creation would give c, b, d and fail
    // below.
    m_swift.createContainer("b");
    m_swift.createContainer("d");
    auto swift = Make("c");
    std::vector<std::string> names;
    ASSERT_TRUE(swift->GetRootFolderList(names)) << swift->GetLastErrorText();
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d"}));
    // An ASSERT, since the next check reads the first element.
    ASSERT_FALSE(Pages().empty());
    EXPECT_EQ(Pages()[0], "format=xml&limit=10000") << "no prefix or delimiter for the account";
    // The object was made for the container "c", but a root listing must not read it.
    EXPECT_EQ(m_swift.count("GET", "/v1/AUTH_test/c"), 0u);
}

TEST_F(SwiftListing, RecursiveListingsNameEveryObjectFromTheContainerDown)
{
    // No directory markers are stored, so the folders expected below exist only through the names
    // of the objects in them. "other" lies outside t/ and must not appear.
    for (const char* name : {"t/a", "t/x/b", "t/x/y/c", "t/z/d", "other"})
        m_swift.putObject("c", name, "1");
    auto swift = Make();
    std::vector<DZRFInfo> objects;
    std::vector<std::string> folders;
    ASSERT_TRUE(swift->GetRemoteFileList("t", objects, folders, true, true)) << swift->GetLastErrorText();
    std::vector<std::string> names = Names(objects);
    // Sorted, as the order in which a recursive listing walks its folders is not what this test
    // fixes.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c/t/a", "c/t/x/b", "c/t/x/y/c", "c/t/z/d"}));
    for (const DZRFInfo& object : objects)
        EXPECT_EQ(object.m_llSize, 1) << "details filled";
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"c/t/x", "c/t/x/y", "c/t/z"}));
}

TEST_F(SwiftListing, IdentityRowsBuildTheCatalogueOfTheObjectStore)
{
    // nlohmann::json keeps members sorted by name, so "endpoints" comes before "type" in each
    // service. The reader therefore has to hold the endpoints until it knows the type, and drop
    // them in the "v2.0 other service" row.
    struct Case {
        const char* name;
        nlohmann::json reply;
        std::string catalogue;  // the published "storage-url"
    } cases[] = {
        {"v2.0",
         {{"access",
           {{"serviceCatalog",
             {{{"endpoints", {{{"internalURL", "i1"}, {"publicURL", "p1"}, {"region", "R"}}, {{"publicURL", "p2"}, {"region", "R"}}}},
               {"type", "object-store"}}}}}}},
         "(i1)p1@@@R$$$p2@@@R"},
        {"v2.0 other service",
         {{"access", {{"serviceCatalog", {{{"endpoints", {{{"publicURL", "p1"}, {"region", "R"}}}}, {"type", "compute"}}}}}}},
         ""},
        {"v3",
         {{"token",
           {{"catalog",
             {{{"endpoints", {{{"interface", "Public"}, {"region_id", "R1"}, {"url", "u1"}}, {{"interface", "admin"}, {"url", "u2"}}}},
               {"type", "Object-Store"}}}}}}},
         "[public]u1@@@R1$$$[admin]u2$$$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RESTObjectCallbackData record;
        DZRFObjectData data;
        // What the reader publishes reaches record through this handler, so record has to outlive
        // the parsing.
        data.m_pfnListHandler = DZRESTBaseRemoteFile::RESTObjectCallback;
        data.m_pCallbackData = &record;
        DZRFRequestAPI::InitializeDZRFObjectData(&data);
        data.m_oXml.Initialize(DZRFRSCloudFiles::ListObjectXmlCallback, &data, DZRFRSCloudFiles::ListObjectXmlCallbackByAttr);
        // The JSON reply is turned into XML first, so the callbacks that read container listings
        // can read identity replies as well.
        const std::string xml = DZRFJsonToXml(c.reply, DZRF_JSONx);
        ASSERT_EQ(data.m_oXml.Add(xml.data(), static_cast<int>(xml.size())), 0);
        // Add() and Finish() return 0 on success. The result is examined only after Finish(), when
        // the whole reply has been read.
        ASSERT_EQ(data.m_oXml.Finish(), 0);
        data.m_oXml.Deinitialize();
        // This is the text that ParseURLMap() takes apart. An endpoint without a region, such as
        // u2, has no "@@@" part, and the empty entry after the last "$$$" does no harm, as
        // ParseURLMap() passes over empty entries.
        EXPECT_EQ(record.MetaDataValue("storage-url"), c.catalogue);
    }
}

}  // namespace

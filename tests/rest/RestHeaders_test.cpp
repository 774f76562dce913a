// Upload header values, the user-metadata header block and the split of reply headers.

#include "RestTestBackend.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// Shows a null pointer as "<null>", so a check can tell a property that was never set from one set
// to an empty string. Building a std::string straight from null would be undefined behaviour.
std::string Text(const char* text)
{
    return text == nullptr ? "<null>" : text;
}

class RestHeaders : public ::testing::Test {
protected:
    ScopedConfigStore m_oConfig{""};
};

TEST_F(RestHeaders, PutPropertiesTakeTheRequestFirstThenThePendingInformation)
{
    RestTestBackend object("host//acct");
    object.m_sCannedAcl = "private";
    // Cache-Control stands in both maps and Expires only in this one, so the checks below show
    // both the precedence and the fallback for a single header.
    object.m_oFileExtraInfo.m_StandardHeaderMap = {{"Cache-Control", "max-age=1"}, {"Expires", "never"}};
    RequestInfo request;
    request.m_mapHeaders = {{"Cache-Control", ""}, {"Content-Language", "en"}};
    DZRFPutProperties properties{};
    EXPECT_TRUE(object.SetupPutProperties(request, properties));
    EXPECT_EQ(Text(properties.m_pszCacheControl), "") << "an empty request value wins, and is not null";
    EXPECT_EQ(Text(properties.m_pszContentLanguage), "en");
    EXPECT_EQ(Text(properties.m_pszExpires), "never");
    EXPECT_EQ(Text(properties.m_pszContentDisposition), "<null>");
    EXPECT_EQ(Text(properties.m_pszContentEncoding), "<null>");
    EXPECT_EQ(Text(properties.m_pszContentType), "<null>");
    EXPECT_EQ(Text(properties.m_pszContentHash), "") << "never null";
    EXPECT_EQ(Text(properties.m_pszContentMD5), "<null>");
    EXPECT_EQ(Text(properties.m_pszCannedAcl), "private");

    // The same properties object is filled again without a reset, so the second call has to
    // overwrite what the first one left: Cache-Control goes from "" to "max-age=1" once the
    // request no longer names it.
    request.m_mapHeaders.clear();
    request.m_sContentType = "text/plain";
    request.m_sContentHash = "hash";
    request.m_sContentMD5 = "md5";
    // m_sCannedAcl is still "private" here. The flag overrides it and gives an empty string, not
    // null.
    request.m_bNoAcl = true;
    EXPECT_TRUE(object.SetupPutProperties(request, properties));
    EXPECT_EQ(Text(properties.m_pszCacheControl), "max-age=1");
    EXPECT_EQ(Text(properties.m_pszContentType), "text/plain");
    EXPECT_EQ(Text(properties.m_pszContentHash), "hash");
    EXPECT_EQ(Text(properties.m_pszContentMD5), "md5");
    EXPECT_EQ(Text(properties.m_pszCannedAcl), "");
}

// Every case sets m_sCannedAcl to "private" and none expects it back, so a value that does arrive
// can only come from the "acl" entry of m_PropertyMap. "Default" counts as no ACL in either
// spelling, and m_bNoAcl beats an explicit "public-read".
TEST_F(RestHeaders, AlibabaTakesItsAclFromThePendingProperties)
{
    struct Case {
        const char* acl;  // null: no entry
        bool noAcl;
        const char* expected;
    } cases[] = {
        {nullptr, false, ""}, {"Default", false, ""}, {"DEFAULT", false, ""}, {"public-read", false, "public-read"},
        {"public-read", true, ""},
    };
    for (const Case& c : cases) {
        RestTestBackend object("host//acct", "secret", "bucket", 23);
        object.m_sCannedAcl = "private";
        // Indexing the map creates the entry, so the null case must skip this to test a map
        // without "acl".
        if (c.acl != nullptr)
            object.m_oFileExtraInfo.m_PropertyMap["acl"] = c.acl;
        RequestInfo request;
        request.m_bNoAcl = c.noAcl;
        DZRFPutProperties properties{};
        object.SetupPutProperties(request, properties);
        EXPECT_EQ(Text(properties.m_pszCannedAcl), c.expected) << Text(c.acl);
    }
}

// Entry names come out in lower case, with the prefix added unless they already carry it:
// "x-amz-meta-Owner" becomes "x-amz-meta-owner", not a doubled prefix. The creator line keeps the
// prefix as configured, hence "CAStor-creator" beside "castor-tag". Lines are joined by a single
// line feed with none at the end.
TEST_F(RestHeaders, MetadataHeaderBlock)
{
    struct Case {
        const char* name;
        // Decides how names are spelled: with type 3 "build-id" turns into "build_id", while type
        // 2 keeps the hyphen.
        int cloudType;
        const char* prefix;
        const char* creator;
        std::map<std::string, std::string> global;
        std::map<std::string, std::string> own;
        bool subFileInfo;
        const char* expected;
    } cases[] = {
        {"S3", 2, "x-amz-meta-", "", {{"Project", "Alpha"}}, {{"x-amz-meta-Owner", "Bob"}}, false,
         "x-amz-meta-project: Alpha\nx-amz-meta-owner: Bob"},
        {"Azure names", 3, "x-ms-meta-", "", {{"build-id", "7"}}, {}, false, "x-ms-meta-build_id: 7"},
        {"S3 keeps the hyphen", 2, "x-amz-meta-", "", {{"build-id", "7"}}, {}, false, "x-amz-meta-build-id: 7"},
        {"no prefix", 54, "", "Quillborn", {{"Key", "V"}}, {}, false, "creator: Quillborn\nkey: V"},
        {"CAStor", 51, "CAStor-", "Me", {{"Tag", "t"}}, {}, false, "CAStor-creator: Me\ncastor-tag: t"},
        {"sub-file size last", 2, "x-amz-meta-", "", {}, {{"a", "1"}}, true,
         "x-amz-meta-a: 1\nx-amz-meta-dzsubfileinfo: 33554432"},
        {"both maps, the process-wide line first", 2, "x-amz-meta-", "", {{"k", "g"}}, {{"k", "o"}}, false,
         "x-amz-meta-k: g\nx-amz-meta-k: o"},
        {"nothing", 2, "x-amz-meta-", "", {}, {}, false, ""},
        // A line break would start a header line of its own: the entry is left out.
        {"line breaks", 14, "X-Object-Meta-", "Me\nX-Evil: 1", {{"a\rb", "1"}}, {{"ok", "2"}, {"v", "x\r\nX-Object-Manifest: c/p"}},
         false, "x-object-meta-ok: 2"},
    };
    // m_gMetaDataMap is static and outlives this test, so its value is kept here and put back at
    // the end. The loop uses EXPECT, which carries on after a failure; an ASSERT there would
    // return early and leave a case's map behind for other tests.
    const auto saved = DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gMetaDataMap);
    for (const Case& c : cases) {
        {
            DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
            DZBaseRemoteFile::m_gMetaDataMap = c.global;
        }
        RestTestBackend object("host//acct", "secret", "bucket", c.cloudType);
        object.m_sMetaPrefix = c.prefix;
        object.m_sMetaHeaderCreator = c.creator;
        object.m_MetaDataMap = c.own;
        object.m_bSubFileMode = c.subFileInfo;
        // Set in every case, yet it shows up in the block only where m_bSubFileMode is on.
        object.m_llSubFileSize = 33554432;
        EXPECT_EQ(object.GetMetaDataHeader("3"), c.expected) << c.name;
    }
    DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
    DZBaseRemoteFile::m_gMetaDataMap = saved;
}

// The names in the input have already lost the vendor prefix, so metadata is recognised by what is
// left of the metadata prefix without it. "x-amz-meta-" less "x-amz-" is "meta-", which makes
// "meta-owner" the metadata entry "owner". With equal prefixes nothing is left and every name is
// metadata. With an empty metadata prefix everything is metadata too, but under its full name with
// the vendor prefix put back.
TEST_F(RestHeaders, SplitHeaderMapByPrefixes)
{
    const std::map<std::string, std::string> headers = {
        {"meta-owner", "bob"}, {"storage-class", "GLACIER"}, {"object-meta-color", "red"}};
    struct Case {
        const char* name;
        const char* general;  // the engine's vendor prefix
        const char* metaPrefix;
        std::map<std::string, std::string> properties;
        std::map<std::string, std::string> metadata;
    } cases[] = {
        {"S3", "x-amz-", "x-amz-meta-", {{"object-meta-color", "red"}, {"storage-class", "GLACIER"}},
         {{"owner", "bob"}}},
        {"Swift", "X-", "X-Object-Meta-", {{"meta-owner", "bob"}, {"storage-class", "GLACIER"}}, {{"color", "red"}}},
        {"equal prefixes", "X-", "X-", {}, headers},
        {"no metadata prefix", "x-emc-", "", {},
         {{"x-emc-meta-owner", "bob"}, {"x-emc-storage-class", "GLACIER"}, {"x-emc-object-meta-color", "red"}}},
    };
    for (const Case& c : cases) {
        RestTestBackend object("host//acct");
        // m_pRequestAPI is dereferenced right after this, so a failed Init has to end the test.
        ASSERT_TRUE(object.Init());
        const std::string saved = object.m_pRequestAPI->m_sVendorHeaderPrefix;
        object.m_pRequestAPI->m_sVendorHeaderPrefix = c.general;
        object.m_sMetaPrefix = c.metaPrefix;
        // Neither expected map holds "stale", so SplitHeaderMap has to replace the contents of
        // both outputs and not add to them.
        std::map<std::string, std::string> properties = {{"stale", "1"}};
        std::map<std::string, std::string> metadata = {{"stale", "1"}};
        object.SplitHeaderMap(headers, properties, metadata);
        object.m_pRequestAPI->m_sVendorHeaderPrefix = saved;
        EXPECT_EQ(properties, c.properties) << c.name;
        EXPECT_EQ(metadata, c.metadata) << c.name;
    }
}

}  // namespace

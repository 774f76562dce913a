// Data Lake path properties on the loopback fake: the "x-ms-" header block by mask in its fixed
// order, setProperties of a path or the file system, owner, group, ACL and permissions read and
// written with the skip flags (a permissions text ending in "+" is read all the same), and an
// account without a hierarchical namespace refused once and then left alone by every object.

#include "DataLakeTestSupport.h"

namespace dzrf_test {
namespace {

class DataLakeProperties : public DataLakeTest {
protected:
    // Uploads of the record go the Data Lake route.
    ScopedSetting<int32_t> m_blobUpload{DZBaseRemoteFile::m_giDataLakeGen2BlobUpload, 0};
};

DZRFInfo FullRecord()
{
    DZRFInfo info;
    info.m_StandardHeaderMap = {{"Cache-Control", "no-cache"},   {"Content-Disposition", "inline"},
                                {"Content-Encoding", "gzip"},    {"Content-Language", "de"},
                                {"Content-MD5", "bWQ1"},          {"Expires", "never"}};
    info.m_MetaDataMap = {{"x-ms-properties", "a=MQ=="}, {"x-ms-owner", "alice"},    {"x-ms-group", "staff"},
                          {"x-ms-acl", "user::rwx"},    {"x-ms-permissions", "rwx"}, {"other", "x"}};
    info.m_sContentType = "text/plain";
    return info;
}

TEST_F(DataLakeProperties, HeaderBlockByMaskInItsFixedOrder)
{
    auto object = Make();
    DZRFInfo permissionsOnly;
    permissionsOnly.m_MetaDataMap = {{"x-ms-permissions", "rwxr-x---+"}, {"x-ms-owner", ""}};
    DZRFInfo encodingAndLanguage;
    encodingAndLanguage.m_StandardHeaderMap = {{"Content-Encoding", "gzip"}, {"Content-Language", "de"}};
    DZRFInfo lineBreak;
    lineBreak.m_StandardHeaderMap = {{"Cache-Control", "a\r\nx-ms-acl: evil"}, {"Content-Language", "de"}};
    struct Case {
        const char* name;
        DZRFInfo info;
        int mask;
        std::string block;
    } cases[] = {
        {"content and properties", FullRecord(), 1,
         "x-ms-cache-control: no-cache\nx-ms-content-disposition: inline\nx-ms-content-encoding: gzip\n"
         "x-ms-content-language: de\nx-ms-properties: a=MQ=="},
        {"md5", FullRecord(), 2, "x-ms-content-md5: bWQ1"},
        {"access control: the ACL, never the permissions beside it", FullRecord(), 4,
         "x-ms-owner: alice\nx-ms-group: staff\nx-ms-acl: user::rwx"},
        {"all", FullRecord(), 7,
         "x-ms-cache-control: no-cache\nx-ms-content-disposition: inline\nx-ms-content-encoding: gzip\n"
         "x-ms-content-language: de\nx-ms-properties: a=MQ==\nx-ms-content-md5: bWQ1\nx-ms-owner: alice\n"
         "x-ms-group: staff\nx-ms-acl: user::rwx"},
        {"permissions alone, no empty owner", permissionsOnly, 4, "x-ms-permissions: rwxr-x---+"},
        {"encoding and language", encodingAndLanguage, 3, "x-ms-content-encoding: gzip\nx-ms-content-language: de"},
        {"nothing of the mask", encodingAndLanguage, 4, ""},
        {"a value with a line break is left out", lineBreak, 1, "x-ms-content-language: de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(object->GetPropertiesHeaders(c.info, c.mask), c.block);
    }
}

TEST_F(DataLakeProperties, SetPropertiesOfAPathOrTheFileSystemAndKeepTheRecordForUploads)
{
    m_fake.putFile("fs", "f", "x");
    auto object = Make();
    DZRFInfo none;
    none.m_MetaDataMap["x-ms-owner"] = "alice";
    ASSERT_TRUE(object->SetRemoteFileInfo("f", none)) << object->GetLastErrorText();
    EXPECT_EQ(m_fake.https().requestCount(), 0u);

    ASSERT_TRUE(object->SetRemoteFileInfo("f", FullRecord())) << object->GetLastErrorText();
    ASSERT_TRUE(object->SetRemoteFileInfo("", FullRecord())) << object->GetLastErrorText();
    const auto patches = Requests("PATCH");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].path, "/fs/f");
    EXPECT_EQ(patches[0].query, "action=setProperties");
    EXPECT_EQ(patches[0].header("x-ms-content-md5"), "bWQ1");
    EXPECT_FALSE(patches[0].hasHeader("x-ms-owner"));
    EXPECT_EQ(patches[1].path, "/fs");
    EXPECT_EQ(patches[1].query, "resource=filesystem");
    EXPECT_EQ(m_fake.pathProperty("fs", "f", "x-ms-content-language"), "de");
    EXPECT_EQ(m_fake.fileSystemProperties("fs"), "a=MQ==");

    // Later uploads of the object carry the record's properties.
    m_fake.https().clearRequests();
    std::string name = "g";
    std::string etag;
    ASSERT_TRUE(object->SendRemoteFile("", "", 0, 0, name, "", 0, etag)) << object->GetLastErrorText();
    EXPECT_EQ(Requests("PUT").at(0).header("x-ms-properties"), "a=MQ==");
}

TEST_F(DataLakeProperties, AccessControlIsReadUnlessSkippedOrWhenPermissionsEndInPlus)
{
    m_fake.putFile("fs", "f", "x");
    auto writer = Make();
    writer->SetSkipSetObjectPropertiesFlag(0);
    DZRFInfo access;
    access.m_MetaDataMap = {{"x-ms-owner", "alice"}, {"x-ms-group", "staff"}, {"x-ms-permissions", "rwxr-x---"}};
    ASSERT_TRUE(writer->SetRemoteFileExtraInfo("f", access)) << writer->GetLastErrorText();
    ASSERT_TRUE(writer->SetRemoteFileExtraInfo("", access)) << writer->GetLastErrorText();
    const auto patches = Requests("PATCH");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].path + "?" + patches[0].query, "/fs/f?action=setAccessControl");
    EXPECT_EQ(patches[0].header("x-ms-permissions"), "rwxr-x---");
    EXPECT_EQ(patches[1].path, "/fs/");
    EXPECT_EQ(m_fake.pathProperty("fs", "f", "x-ms-owner"), "alice");

    struct Case {
        const char* name;
        int skipGet;
        std::string path;
        std::string permissions;  // the record's before the call
        bool sent;
    } cases[] = {
        {"file, skipped by default", 1, "f", "", false},
        {"file, skipped, but an extended ACL", 1, "f", "rwxr-x---+", true},
        {"file system, default flag", 1, "", "", true},
        {"file system, skipped", 2, "", "", false},
        {"file, not skipped", 0, "f", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.https().clearRequests();
        auto reader = Make();
        reader->SetSkipGetObjectPropertiesFlag(c.skipGet);
        DZRFInfo info;
        info.m_MetaDataMap["x-ms-permissions"] = c.permissions;
        info.m_MetaDataMap["x-ms-acl"] = "kept";
        ASSERT_TRUE(reader->GetRemoteFileExtraInfo(c.path, info)) << reader->GetLastErrorText();
        const auto heads = Requests("HEAD");
        ASSERT_EQ(heads.size(), c.sent ? 1u : 0u);
        if (!c.sent)
            continue;
        EXPECT_EQ(heads[0].path + "?" + heads[0].query,
                  (c.path.empty() ? "/fs/" : "/fs/" + c.path) + "?action=getAccessControl");
        EXPECT_EQ(info.m_MetaDataMap["x-ms-owner"], "alice");
        EXPECT_EQ(info.m_MetaDataMap["x-ms-group"], "staff");
        EXPECT_EQ(info.m_MetaDataMap["x-ms-permissions"], "rwxr-x---");
    }

    // A failed read leaves the record as it was.
    auto reader = Make();
    reader->SetSkipGetObjectPropertiesFlag(0);
    DZRFInfo info;
    info.m_MetaDataMap["x-ms-owner"] = "before";
    EXPECT_FALSE(reader->GetRemoteFileExtraInfo("missing", info));
    EXPECT_EQ(reader->GetLastErrorCode(), 44107u);
    EXPECT_EQ(info.m_MetaDataMap, (std::map<std::string, std::string>{{"x-ms-owner", "before"}}));
}

TEST_F(DataLakeProperties, SkipFlagsOfWritesAndNothingToWrite)
{
    m_fake.putFile("fs", "f", "x");
    DZRFInfo access;
    access.m_MetaDataMap = {{"x-ms-acl", "user::rwx"}};
    struct Case {
        int skipSet;
        std::string path;
        bool sent;
    } cases[] = {{0, "f", true}, {1, "f", false}, {1, "", true}, {2, "", false}, {2, "f", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.skipSet) + " '" + c.path + "'");
        m_fake.https().clearRequests();
        auto object = Make();
        object->SetSkipSetObjectPropertiesFlag(c.skipSet);
        ASSERT_TRUE(object->SetRemoteFileExtraInfo(c.path, access)) << object->GetLastErrorText();
        ASSERT_TRUE(object->SetRemoteFileExtraInfo(c.path, DZRFInfo())) << object->GetLastErrorText();
        EXPECT_EQ(Requests("PATCH").size(), c.sent ? 1u : 0u);
    }
}

TEST_F(DataLakeProperties, AccountWithoutAHierarchicalNamespaceIsRefusedOnceForTheWholeProcess)
{
    m_fake.setFlatNamespace(FakeDataLake::kOtherAccount);
    m_fake.putFile("fs", "f", "x");
    DZRFInfo access;
    access.m_MetaDataMap = {{"x-ms-owner", "alice"}};
    auto first = Make("fs", kDataLakeKey, Account(FakeDataLake::kOtherAccount));
    first->SetSkipSetObjectPropertiesFlag(0);
    ASSERT_TRUE(first->SetRemoteFileExtraInfo("f", access)) << first->GetLastErrorText();
    EXPECT_EQ(first->GetLastErrorCode(), 0u);
    EXPECT_EQ(Requests("PATCH").size(), 1u);
    {
        DzCriticalSectionLock lock(DZRFMSDataLakeGen2::m_gCriticalSectionRemoteFile);
        EXPECT_TRUE(DZRFMSDataLakeGen2::m_gNonHierarchicalNamespaceList.contains(FakeDataLake::kOtherAccount));
    }

    m_fake.https().clearRequests();
    auto second = Make("fs", kDataLakeKey, Account(FakeDataLake::kOtherAccount));
    second->SetSkipGetObjectPropertiesFlag(0);
    second->SetSkipSetObjectPropertiesFlag(0);
    DZRFInfo info;
    EXPECT_TRUE(second->GetRemoteFileExtraInfo("f", info));
    EXPECT_TRUE(second->SetRemoteFileExtraInfo("f", access));
    EXPECT_EQ(m_fake.https().requestCount(), 0u);
    EXPECT_TRUE(info.m_MetaDataMap.empty());

    // The refusal of a read (a HEAD: the error code header alone) is remembered the same way, and
    // an account with a namespace is not affected.
    ResetDataLakeState();
    auto reader = Make("fs", kDataLakeKey, Account(FakeDataLake::kOtherAccount));
    reader->SetSkipGetObjectPropertiesFlag(0);
    EXPECT_TRUE(reader->GetRemoteFileExtraInfo("f", info)) << reader->GetLastErrorText();
    EXPECT_EQ(reader->GetLastErrorCode(), 0u);
    auto other = Make();
    other->SetSkipGetObjectPropertiesFlag(0);
    m_fake.https().clearRequests();
    EXPECT_TRUE(other->GetRemoteFileExtraInfo("f", info)) << other->GetLastErrorText();
    EXPECT_EQ(Requests("HEAD").size(), 1u);
}

}  // namespace
}  // namespace dzrf_test

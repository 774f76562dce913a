// What travels with Cloud Storage objects and buckets: the metadata header block with its
// storage-class line, and the sub-resources read into and written from a record's properties,
// with the bucket's retention policy in the OAuth modes.

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// The sub-resources of a bucket in the order they are requested. A bucket read sends one GET for
// each, 11 in HMAC mode, and one more for the retention policy in the OAuth modes.
const std::vector<std::string> kBucketProperties = {"acl",      "cors",    "storageClass", "encryptionConfig",
                                                    "lifecycle", "location", "logging",      "billing",
                                                    "tagging",  "versioning", "websiteConfig"};

// Adds nothing to the base fixture but a suite name of its own, which keeps these tests apart from
// those that use GcsTest directly.
class GcsProperties : public GcsTest {};

}  // namespace

TEST_F(GcsProperties, TheHeaderBlockNamesAClassByLaterRules)
{
    // The rows fix which source wins. The standard tier beats everything and is the only one that
    // works in HMAC mode. Next comes the record's class, if it is a known one and the cloud file
    // flag is set, and it is sent in the record's own spelling. Last comes the numeric text, where
    // 2 gives NEARLINE and 9 gives no line.
    const struct {
        const char* name;
        bool oauth;
        const char* classText;
        bool cloudFile;            // the no-root-folder flag
        const char* recordClass;   // the file record's "storage-class", "" for none
        bool standardTier;
        const char* classLine;     // "" for none
    } cases[] = {
        {"OAuth, text 2", true, "2", false, "", false, "NEARLINE"},
        {"OAuth, text 9", true, "9", false, "", false, ""},
        {"OAuth, no text", true, "", false, "", false, ""},
        {"OAuth, text not a number", true, "x", false, "", false, "STANDARD"},
        {"HMAC, text 2", false, "2", false, "", false, ""},
        {"HMAC, standard tier", false, "2", false, "", true, "STANDARD"},
        {"OAuth, standard tier wins", true, "3", true, "coldline", true, "STANDARD"},
        {"OAuth, record class in its own case", true, "2", true, "coldline", false, "coldline"},
        {"OAuth, unknown record class", true, "2", true, "icy", false, "NEARLINE"},
        {"OAuth, record class needs the flag", true, "2", false, "coldline", false, "NEARLINE"},
        {"HMAC, record class is not used", false, "", true, "coldline", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so that no flag or record property is carried over from the
        // row before.
        auto object = c.oauth ? MakeJsonKey() : MakeHmac();
        std::map<std::string, std::string> metadata = {{"Owner", "me"}};
        object->SetMetaDataMap(metadata);
        object->SetCloudFileMode(c.cloudFile);
        object->SetStandardTier(c.standardTier);
        // Set only when the row names a class, so the other rows run with a record that lacks the
        // property altogether.
        if (*c.recordClass != '\0')
            object->m_oFileExtraInfo.m_PropertyMap["storage-class"] = c.recordClass;
        // The metadata name "Owner" is lowered for the header. Lines are joined by a single
        // newline with none at the end, which the exact comparison would notice.
        std::string expected = "x-goog-meta-owner: me";
        if (*c.classLine != '\0')
            expected += std::string("\nx-goog-storage-class: ") + c.classLine;
        EXPECT_EQ(object->GetMetaDataHeader(c.classText), expected);
    }
    auto bare = MakeJsonKey();
    // Without metadata the class line is the whole block and must not start with the newline that
    // otherwise separates it.
    EXPECT_EQ(bare->GetMetaDataHeader("1"), "x-goog-storage-class: DURABLE_REDUCED_AVAILABILITY") << "no empty line";
}

TEST_F(GcsProperties, ReadingTheExtraInformation)
{
    m_fake.putObject(kBucket, "object", {"data", "", "STANDARD", {}, {{"acl", "<AccessControlList>o</AccessControlList>"}}});
    m_fake.setBucketProperty(kBucket, "cors", "<CorsConfig>c</CorsConfig>");
    m_fake.setRetentionPolicy(kBucket, R"({"retentionPeriod":"86400","effectiveTime":"2023","isLocked":true})");
    for (const char* mode : {"hmac", "json"}) {
        SCOPED_TRACE(mode);
        const bool oauth = std::string(mode) != "hmac";
        auto object = MakeMode(mode);
        m_fake.clearRequests();
        DZRFInfo info;
        // True does not mean that anything was read here: a skipped object is a success without a
        // request.
        EXPECT_TRUE(object->GetRemoteFileExtraInfo("object", info)) << "objects are skipped by default";
        EXPECT_TRUE(m_fake.storageRequests().empty());

        ASSERT_TRUE(object->GetRemoteFileExtraInfo("", info)) << object->GetLastErrorText();
        std::vector<RecordedRequest> requests = m_fake.storageRequests();
        // Asserted, not just expected, because the loop below indexes the requests by the entries
        // of kBucketProperties.
        ASSERT_EQ(requests.size(), kBucketProperties.size() + (oauth ? 1 : 0));
        for (size_t i = 0; i < kBucketProperties.size(); ++i) {
            EXPECT_EQ(requests[i].method, "GET");
            EXPECT_EQ(requests[i].path, "/backups");
            EXPECT_EQ(requests[i].query, kBucketProperties[i]);
        }
        EXPECT_EQ(info.m_PropertyMap["cors"], "<CorsConfig>c</CorsConfig>");
        // Only its presence is checked, as the test sets an acl on the object but none on the
        // bucket.
        EXPECT_EQ(info.m_PropertyMap.count("acl"), 1u);
        if (oauth) {
            // The retention policy is asked for last, after all the sub-resources, and through a
            // different path.
            EXPECT_EQ(requests.back().path, "/storage/v1/b/backups");
            EXPECT_EQ(requests.back().query, "fields=retentionPolicy");
            EXPECT_EQ(info.m_PropertyMap["islocked"], "true");
            EXPECT_EQ(info.m_PropertyMap["retentionperiod"], "86400");
        } else {
            // The bucket does have a policy, but HMAC mode does not read it. count() is used
            // because operator[] would insert the very key that must be missing.
            EXPECT_EQ(info.m_PropertyMap.count("islocked"), 0u);
        }

        // With 2 the roles are swapped: objects are read and the bucket is skipped. Both calls
        // below together send one request, the object's acl.
        object->SetSkipGetObjectPropertiesFlag(2);
        m_fake.clearRequests();
        DZRFInfo objectInfo;
        ASSERT_TRUE(object->GetRemoteFileExtraInfo("object", objectInfo));
        EXPECT_EQ(objectInfo.m_PropertyMap["acl"], "<AccessControlList>o</AccessControlList>");
        EXPECT_TRUE(object->GetRemoteFileExtraInfo("", objectInfo)) << "the bucket is skipped now";
        EXPECT_EQ(m_fake.storageRequests().size(), 1u);
    }
}

TEST_F(GcsProperties, TheRetentionPolicyDecidesABucketReadInTheOAuthModes)
{
    // A policy without "isLocked" leaves both properties out, even the period. With "isLocked"
    // false only the period is kept. An absent property reads as "" through operator[], so the
    // empty strings in the table stand for absence.
    const struct {
        const char* policy;
        const char* locked;   // "" for absent
        const char* period;
    } cases[] = {
        {R"({"retentionPeriod":"60","isLocked":true})", "true", "60"},
        {R"({"retentionPeriod":"60","isLocked":false})", "", "60"},
        {R"({"retentionPeriod":"60"})", "", ""},
        {"", "", ""},
    };
    auto object = MakeMode("p12");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        m_fake.setRetentionPolicy(kBucket, c.policy);
        // A new record for each policy, so that values read in the pass before cannot satisfy the
        // checks.
        DZRFInfo info;
        ASSERT_TRUE(object->GetRemoteFileExtraInfo("", info));
        EXPECT_EQ(info.m_PropertyMap["islocked"], c.locked);
        EXPECT_EQ(info.m_PropertyMap["retentionperiod"], c.period);
    }
    // A failed property read is passed over; a failed retention read fails the call.
    m_fake.https().on("GET", "/backups", [](const RecordedRequest& request) {
        // All sub-resources share the path "/backups" and differ only in the query, so one handler
        // refuses cors and answers the others.
        return request.query == "cors" ? GcsXmlError(403, "AccessDenied") : FakeResponse{200, {}, "<p/>"};
    });
    DZRFInfo info;
    EXPECT_TRUE(object->GetRemoteFileExtraInfo("", info));
    EXPECT_EQ(info.m_PropertyMap.count("cors"), 0u);
    EXPECT_EQ(info.m_PropertyMap["lifecycle"], "<p/>");
    // Replaces the retention answer alone. The property reads still succeed as before, so the
    // failure below can only come from this request.
    m_fake.https().on("GET", "/storage/v1/b/backups",
                      FakeResponse{404, {{"Content-Type", "application/json"}}, R"({"error":{"code":404}})"});
    EXPECT_FALSE(object->GetRemoteFileExtraInfo("", info));
    EXPECT_EQ(object->GetLastErrorCode(), 44107u);
}

TEST_F(GcsProperties, AFailedObjectPropertyReadFailsTheCall)
{
    auto object = MakeMode("hmac");
    // With 0 objects are not skipped, so the missing object is really asked for its acl.
    object->SetSkipGetObjectPropertiesFlag(0);
    LogCapture log;
    DZRFInfo info;
    EXPECT_FALSE(object->GetRemoteFileExtraInfo("absent", info));
    EXPECT_EQ(object->GetLastErrorCode(), 1005u);
    // For an object the acl read decides the result, unlike a bucket, where a failed property is
    // passed over.
    EXPECT_EQ(log.matching("getRemoteFileExtraInfo() - get acl for absent failed, error: ").size(), 1u);
}

TEST_F(GcsProperties, WritingABucketGoesOnAfterAFailure)
{
    auto object = MakeMode("hmac");
    DZRFInfo info;
    // Four entries but two requests: "unlisted" is not one of the known sub-resources and
    // "logging" has no value.
    info.m_PropertyMap = {{"cors", "<Cors/>"}, {"lifecycle", "<Lifecycle/>"}, {"unlisted", "x"}, {"logging", ""}};
    // The first PUT, for cors, is refused and the second, for lifecycle, is accepted. The call
    // still returns true, so the refusal is visible only in the log.
    m_fake.https().on("PUT", "/backups", Sequence({GcsXmlError(403, "AccessDenied"), FakeResponse{200, {}, ""}}));
    LogCapture log;
    EXPECT_TRUE(object->SetRemoteFileExtraInfo("", info));
    const std::vector<RecordedRequest> requests = m_fake.storageRequests();
    ASSERT_EQ(requests.size(), 2u) << "only listed properties with a value";
    EXPECT_EQ(requests[0].query, "cors");
    EXPECT_EQ(requests[0].body, "<Cors/>");
    EXPECT_EQ(requests[1].query, "lifecycle");
    EXPECT_FALSE(requests[1].hasHeader("Content-Type")) << "the value goes as it stands";
    EXPECT_EQ(log.matching("SetRemoteFileExtraInfo() - set cors for backups failed, error: ").size(), 1u);

    // With 2 the bucket is skipped on writing too, and the call succeeds without a request.
    object->SetSkipSetObjectPropertiesFlag(2);
    m_fake.clearRequests();
    EXPECT_TRUE(object->SetRemoteFileExtraInfo("", info));
    EXPECT_TRUE(m_fake.storageRequests().empty());
}

TEST_F(GcsProperties, AnAclRefusedForItsOwnerIsSentAgainWithoutIt)
{
    m_fake.putObject(kBucket, "object", {"data", "", "STANDARD", {}, {}});
    m_fake.setRefuseOwnerInAcl(true);
    auto object = MakeMode("p12");
    DZRFInfo info;
    info.m_PropertyMap["acl"] = "<AccessControlList><Owner><ID>old</ID></Owner><Entries/></AccessControlList>";
    ASSERT_TRUE(object->SetRemoteFileExtraInfo("object", info)) << object->GetLastErrorText();
    // The whole Owner element is cut out, with its ID, and the rest of the acl stays as it was.
    EXPECT_EQ(m_fake.object(kBucket, "object").subResources["acl"], "<AccessControlList><Entries/></AccessControlList>");
    // One refused PUT with the owner and one repeated without it.
    EXPECT_EQ(m_fake.storageRequests().size(), 2u);

    // Without an owner element nothing can be mended.
    info.m_PropertyMap["acl"] = "<AccessControlList><Owner>unclosed</AccessControlList>";
    // The owner element in this acl is never closed, so there is no complete element to cut out,
    // and the refusal becomes the result of the call.
    m_fake.https().on("PUT", "/backups/object", GcsXmlError(400, "InvalidArgument"));
    EXPECT_FALSE(object->SetRemoteFileExtraInfo("object", info));
    EXPECT_EQ(object->GetLastErrorCode(), 44058u);
}

TEST_F(GcsProperties, AMalformedAclCountsAsWritten)
{
    auto object = MakeMode("hmac");
    DZRFInfo info;
    info.m_PropertyMap["acl"] = "<bad/>";
    // Only this error code is forgiven. The refusal with AccessDenied below must still fail the
    // call.
    m_fake.https().on("PUT", "/backups/object", GcsXmlError(400, "MalformedACLError"));
    EXPECT_TRUE(object->SetRemoteFileExtraInfo("object", info));
    m_fake.https().on("PUT", "/backups/object", GcsXmlError(403, "AccessDenied"));
    EXPECT_FALSE(object->SetRemoteFileExtraInfo("object", info));
    EXPECT_EQ(object->GetLastErrorCode(), 44040u);
    // With 1 objects are skipped on writing. The refusing answer is still in place, so success
    // here means that no request was sent, which the empty log confirms.
    object->SetSkipSetObjectPropertiesFlag(1);
    m_fake.clearRequests();
    EXPECT_TRUE(object->SetRemoteFileExtraInfo("object", info));
    EXPECT_TRUE(m_fake.storageRequests().empty());
}

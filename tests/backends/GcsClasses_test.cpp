// Storage classes of Cloud Storage objects: the code table and its conversions, the check by
// HEAD, and the change by a rewrite of the object onto itself (OAuth modes only, nothing sent
// before the checks pass).

#include "GcsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

// Adds to the common fixture a way to store an object in a chosen class, the starting point of the
// checks and changes below.
class GcsClasses : public GcsTest {
protected:
    void PutObject(const std::string& key, const std::string& storageClass)
    {
        m_fake.putObject(kBucket, key, {"data", "text/plain", storageClass, {}, {}});
    }
};

}  // namespace

TEST_F(GcsClasses, CodesAndNamesConvertBothWays)
{
    auto object = MakeHmac();
    // The position in this array is the class code, so the order matters: index 2 is NEARLINE and
    // index 6 ARCHIVE.
    const char* names[] = {"STANDARD", "DURABLE_REDUCED_AVAILABILITY", "NEARLINE", "COLDLINE",
                           "REGIONAL", "MULTI_REGIONAL",               "ARCHIVE"};
    for (int code = 0; code < 7; ++code) {
        std::string name;
        EXPECT_TRUE(object->GetStorageClassString("ignored", code, name));
        EXPECT_EQ(name, names[code]);
        // Starts outside the valid range, so a call that returned true without setting the code
        // would be noticed, even for code 0.
        int back = -1;
        EXPECT_TRUE(object->CheckStorageClassString(name, back));
        EXPECT_EQ(back, code);
    }
    for (int code : {7, -1}) {
        // Filled beforehand to show that a failed lookup empties the name. The opposite
        // conversion, tested below, leaves its output as it was.
        std::string name = "kept?";
        EXPECT_FALSE(object->GetStorageClassString("", code, name));
        EXPECT_EQ(name, "");
    }
    // Case is ignored but nothing else is: a trailing space or a hyphen in place of the underscore
    // makes the text unknown.
    const struct {
        const char* text;
        bool known;
        int code;
    } texts[] = {{"Nearline", true, 2}, {"multi_regional", true, 5}, {"NEARLINE ", false, 42},
                 {"Multi-Regional", false, 42}, {"", false, 42}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        int code = 42;
        EXPECT_EQ(object->CheckStorageClassString(t.text, code), t.known);
        EXPECT_EQ(code, t.code) << "an unknown text leaves the code alone";
    }
}

TEST_F(GcsClasses, OnlyTheOAuthModesListClasses)
{
    // The stray 99 shows that the list is replaced, not appended to. HMAC mode still returns true,
    // so callers have to look at the empty list and not at the result.
    std::vector<int> codes = {99};
    EXPECT_TRUE(MakeHmac()->GetStorageClassList(codes));
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(MakeP12()->GetStorageClassList(codes));
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(GcsClasses, TheCheckReadsTheObjectsClass)
{
    PutObject("cold", "COLDLINE");
    auto object = MakeMode("hmac");
    LogCapture log;
    // All three flags start opposite to the values expected, so the call has to write each of
    // them.
    bool alreadySet = false;
    bool archived = true;
    bool restoring = true;
    EXPECT_TRUE(object->CheckStorageClass("cold", 3, alreadySet, archived, restoring));
    EXPECT_TRUE(alreadySet);
    EXPECT_FALSE(archived);
    EXPECT_FALSE(restoring);
    EXPECT_EQ(log.matching("cold - storage class is already COLDLINE").size(), 1u);

    // The object is COLDLINE, code 3, so asking for code 2 succeeds and merely reports that a
    // change is needed.
    EXPECT_TRUE(object->CheckStorageClass("cold", 2, alreadySet, archived, restoring));
    EXPECT_FALSE(alreadySet);

    log.clear();
    EXPECT_FALSE(object->CheckStorageClass("absent", 2, alreadySet, archived, restoring));
    EXPECT_TRUE(object->IsItemNotFound(object->GetLastErrorCode()));
    EXPECT_EQ(log.matching("absent get info failed, error: ").size(), 1u);

    // With the record emptied, the check at the end proves that an unknown code is turned down
    // before any HEAD is sent.
    m_fake.clearRequests();
    EXPECT_FALSE(object->CheckStorageClass("cold", 9, alreadySet, archived, restoring));
    EXPECT_FALSE(alreadySet) << "an unknown code is never already set";
    EXPECT_EQ(object->GetLastErrorCode(), 103u);
    EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(GcsClasses, TheChangeIsOneRewriteOfTheObjectOntoItself)
{
    // The slash and the space must be escaped in both the source and the target half of the path,
    // as "a%2Fb%20c.dat"; a bare slash would split the object name into two path segments.
    PutObject("a/b c.dat", "STANDARD");
    auto object = MakeMode("p12");
    // Cleared after the object is made, so only requests of the change itself are counted.
    m_fake.clearRequests();
    ASSERT_TRUE(object->SetStorageClassForRemoteFile("a/b c.dat", 2)) << object->GetLastErrorText();

    const std::vector<RecordedRequest> requests = m_fake.storageRequests();
    ASSERT_EQ(requests.size(), 1u) << "no copy runs before the rewrite";
    const RecordedRequest& rewrite = requests[0];
    EXPECT_EQ(rewrite.method, "POST");
    EXPECT_EQ(rewrite.header("Host"), "storage.googleapis.com");
    EXPECT_EQ(rewrite.path, "/storage/v1/b/backups/o/a%2Fb%20c.dat/rewriteTo/b/backups/o/a%2Fb%20c.dat");
    EXPECT_EQ(rewrite.body, "{ \"storageClass\": \"NEARLINE\" }");
    EXPECT_EQ(rewrite.header("Content-Type"), "application/json");
    EXPECT_EQ(rewrite.header("Authorization"), "Bearer " + m_fake.grants().back().token);
    EXPECT_EQ(m_fake.object(kBucket, "a/b c.dat").storageClass, "NEARLINE");
}

TEST_F(GcsClasses, ALongRewriteGoesOnUntilItIsDone)
{
    PutObject("large", "STANDARD");
    // The fake finishes on the third call. The first call carries no token, and each later one
    // sends back the token of the previous reply, escaped for the query: "continue/1+=" becomes
    // "continue%2F1%2B%3D".
    m_fake.setRewriteCalls(3);
    auto object = MakeMode("json");
    m_fake.clearRequests();
    ASSERT_TRUE(object->SetStorageClassForRemoteFile("large", 6)) << object->GetLastErrorText();
    const std::vector<RecordedRequest> requests = m_fake.storageRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[1].query, "rewriteToken=continue%2F1%2B%3D");
    EXPECT_EQ(requests[2].query, "rewriteToken=continue%2F2%2B%3D");
    EXPECT_EQ(m_fake.object(kBucket, "large").storageClass, "ARCHIVE");
}

TEST_F(GcsClasses, TheChangeRefusesWhatItCannotDoBeforeSending)
{
    PutObject("object", "STANDARD");
    auto hmac = MakeMode("hmac");
    m_fake.clearRequests();
    EXPECT_FALSE(hmac->SetStorageClassForRemoteFile("object", 2));
    EXPECT_EQ(hmac->GetLastErrorCode(), 789u);
    EXPECT_EQ(hmac->GetLastErrorText(), "DZRFGoogleCloud::SetStorageClassForRemoteFile - set storage class is not "
                                        "supported without P12 certificate or JSON authentication.");
    auto oauth = MakeMode("json");
    // 7 is one past the last code, ARCHIVE at 6.
    EXPECT_FALSE(oauth->SetStorageClassForRemoteFile("object", 7));
    EXPECT_EQ(oauth->GetLastErrorCode(), 103u);
    // The record was last cleared before either attempt, so it covers both modes, including the
    // making of the JSON object.
    EXPECT_TRUE(m_fake.requests().empty()) << "neither a copy nor a rewrite, nor a token fetch";
    EXPECT_EQ(m_fake.object(kBucket, "object").storageClass, "STANDARD");
}

TEST_F(GcsClasses, TheHostsClassChangeChecksThenRewrites)
{
    PutObject("object", "STANDARD");
    auto object = MakeMode("p12");
    long long changed = 0;
    long long restoring = 0;
    long long alreadySet = 0;
    ASSERT_TRUE(object->ChangeStorageClassForRemoteFile("object", 3, 0, 0, changed, restoring, alreadySet));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(m_fake.object(kBucket, "object").storageClass, "COLDLINE");
    // The same call again finds the object already COLDLINE. The changed counter must fall from 1
    // to 0, which shows that the counters are set by each call and not added up.
    ASSERT_TRUE(object->ChangeStorageClassForRemoteFile("object", 3, 0, 0, changed, restoring, alreadySet));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(alreadySet, 1);
}

// The header blocks of S3 writes and reads: encryption, storage class, tags, redirect, and the
// customer-key lines, on objects that send nothing.

#include "DZRemoteFile/DZRFAMZS3.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// Storage-class names stand in for the class tables: the name passed tells whether the
// container marker was seen.
class HeaderS3 : public DZRFAMZS3 {
public:
    explicit HeaderS3(const std::string& server)
        : DZRFAMZS3(2, server + "//AKID", "SECRET", "bucket", 7, 1)
    {
    }
    // Closing here, not in the base destructor, matters: once this body has ended, virtual calls
    // no longer reach the overrides below.
    ~HeaderS3() override { CloseFile(); }
    // Codes 10 and 9 give different text with and without the marker in the name, so the header
    // line reveals which name was passed. Any other code comes back spelled out, such as CODE7, so
    // an unexpected one shows in the failure text.
    bool GetStorageClassString(const std::string& name, int code, std::string& text) override
    {
        const bool container = name.find("SFILE_CONTAINER_") != std::string::npos;
        if (code == 10)
            text = container ? "GLACIER" : "STANDARD_IA";
        else if (code == 9)
            text = container ? "GLACIER" : "STANDARD";
        else
            text = "CODE" + std::to_string(code);
        return true;
    }
    // Letter case is ignored, so STANDARD_IA passes as well as standard_ia. The code is set to 2
    // even when the name is refused; only the return value tells the two apart.
    bool CheckStorageClassString(std::string name, int& code) override
    {
        code = 2;
        return To_Lower(name) == "standard_ia";
    }
    using DZRFAMZS3::m_MetaDataMap;
    using DZRFAMZS3::m_bRootFolderInFileName;
    using DZRFAMZS3::m_bStandardStorageTier;
    using DZRFAMZS3::m_gsServerSideEncryptionBase64CustomerKey;
    using DZRFAMZS3::m_gsServerSideEncryptionBase64CustomerKeyMD5;
    using DZRFAMZS3::m_gsServerSideEncryptionKeyId;
    using DZRFAMZS3::m_giReducedRedundancyStorage;
    using DZRFAMZS3::m_giServerSideEncryption;
    using DZRFAMZS3::m_iRecallOption;
    using DZRFAMZS3::m_llPageMode;
    using DZRFAMZS3::m_oFileExtraInfo;
    using DZRFAMZS3::m_sCustomerKey;
    using DZRFAMZS3::m_sCustomerKeyMD5;
    using DZRFAMZS3::m_sOutpostsPrefix;
};

// Splits at newlines without adding an empty last line: "a\n" gives one line, "a\n\nb" gives
// three, the middle one empty. An empty block gives no lines.
std::vector<std::string> Lines(const std::string& block)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        // A last line without a newline runs to the end of the block; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos)
            end = block.size();
        lines.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of the block that begin with the prefix.
std::vector<std::string> Matching(const std::string& block, const std::string& prefix)
{
    std::vector<std::string> found;
    // Searching backwards from position 0 can match only at the start of a line. Longer header
    // names sharing the prefix match too, so comparing with a one-line vector also proves that no
    // key id or customer-key line was sent.
    for (const std::string& line : Lines(block))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

class S3Headers : public ::testing::Test {
protected:
    // These three strings are static and would otherwise carry over into the next test. The two
    // integer settings have their own scoped members below.
    void TearDown() override
    {
        HeaderS3::m_gsServerSideEncryptionKeyId.clear();
        HeaderS3::m_gsServerSideEncryptionBase64CustomerKey.clear();
        HeaderS3::m_gsServerSideEncryptionBase64CustomerKeyMD5.clear();
    }
    // Members are built in this order and destroyed in reverse, so the configuration store and
    // both settings are in place before either S3 object exists and outlast both.
    ScopedConfigStore m_oConfig{""};
    ScopedSetting<int32_t> m_oEncryption{HeaderS3::m_giServerSideEncryption, 0};
    ScopedSetting<int32_t> m_oReduced{HeaderS3::m_giReducedRedundancyStorage, 0};
    HeaderS3 m_oAws{"s3.eu-west-1.amazonaws.com"};
    HeaderS3 m_oOther{"127.0.0.1:9"};
};

// The setting is read as bits and the lowest one set decides: 3 (1 + 2) gives AES256 without the
// key id line, though a key id is set, and 6 (2 + 4) gives aws:kms.
TEST_F(S3Headers, EncryptionByBitValue)
{
    HeaderS3::m_gsServerSideEncryptionKeyId = "key-1";
    HeaderS3::m_giServerSideEncryption = 3;
    EXPECT_EQ(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-server-side-encryption"),
              std::vector<std::string>{"x-amz-server-side-encryption: AES256"});

    HeaderS3::m_giServerSideEncryption = 6;
    // Bit 4 sends nothing without a customer key, so one is set here; otherwise the absence of
    // customer-key lines would not show that bit 2 wins.
    m_oAws.m_sCustomerKey = "b2JqZWN0";
    EXPECT_EQ(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-server-side-encryption"),
              (std::vector<std::string>{"x-amz-server-side-encryption: aws:kms",
                                        "x-amz-server-side-encryption-aws-kms-key-id: key-1"}));
}

TEST_F(S3Headers, CustomerKeyLines)
{
    HeaderS3::m_giServerSideEncryption = 4;
    EXPECT_EQ(m_oAws.GetUserSecurityHeader(), "") << "no key anywhere";
    EXPECT_TRUE(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-server-side-encryption").empty());

    m_oAws.m_sCustomerKey = "b2JqZWN0";
    m_oAws.m_sCustomerKeyMD5 = "b2JqLW1kNQ==";
    // The lines are joined by newlines with none after the last, because the whole header text is
    // compared. The metadata block is searched for the same text, as it may hold other lines
    // around it.
    const std::string objectKey = "x-amz-server-side-encryption-customer-algorithm: AES256\n"
                                  "x-amz-server-side-encryption-customer-key: b2JqZWN0\n"
                                  "x-amz-server-side-encryption-customer-key-md5: b2JqLW1kNQ==";
    EXPECT_EQ(m_oAws.GetUserSecurityHeader(), objectKey);
    EXPECT_NE(m_oAws.GetMetaDataHeader("").find(objectKey), std::string::npos) << "writes carry them too";

    // The object's own key and MD5 stay set, so the result shows that both values are replaced
    // together and never mixed.
    HeaderS3::m_gsServerSideEncryptionBase64CustomerKey = "cHJvY2Vzcw==";
    HeaderS3::m_gsServerSideEncryptionBase64CustomerKeyMD5 = "cHJvYy1tZDU=";
    EXPECT_EQ(m_oAws.GetUserSecurityHeader(),
              "x-amz-server-side-encryption-customer-algorithm: AES256\n"
              "x-amz-server-side-encryption-customer-key: cHJvY2Vzcw==\n"
              "x-amz-server-side-encryption-customer-key-md5: cHJvYy1tZDU=")
        << "the process-wide key wins";

    // Both keys are still set; the encryption value alone turns the customer-key lines off.
    HeaderS3::m_giServerSideEncryption = 1;
    EXPECT_EQ(m_oAws.GetUserSecurityHeader(), "");
}

// The process-wide encryption value is 0 here, so the lines can come only from the property map.
TEST_F(S3Headers, CloudFileEncryptionFromProperties)
{
    m_oAws.m_bRootFolderInFileName = true;
    m_oAws.m_oFileExtraInfo.m_PropertyMap = {{"server-side-encryption", "aws:kms"},
                                             {"server-side-encryption-aws-kms-key-id", "k9"}};
    EXPECT_EQ(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-server-side-encryption"),
              (std::vector<std::string>{"x-amz-server-side-encryption: aws:kms",
                                        "x-amz-server-side-encryption-aws-kms-key-id: k9"}));
    // The map is left filled to show that the flag, not the presence of properties, decides
    // whether they are used.
    m_oAws.m_bRootFolderInFileName = false;
    EXPECT_TRUE(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-server-side-encryption").empty());
}

TEST_F(S3Headers, StorageClassLine)
{
    struct Case {
        const char* name;
        std::string classText;
        int recallOption;
        bool standardTier;
        std::string outposts;
        int reduced;
        std::vector<std::string> expected;
    };
    // The last two rows use code 10, which gives a line in the first row, so the standard tier or
    // an outposts prefix must be what suppresses it.
    const std::vector<Case> cases = {
        {"pair code, not a container", "10", 0, false, "", 0, {"x-amz-storage-class: STANDARD_IA"}},
        {"pair code, container marker", "10", 4, false, "", 0, {"x-amz-storage-class: GLACIER"}},
        {"rest of 1 becomes standard", "9", 0, false, "", 0, {"x-amz-storage-class: STANDARD"}},
        {"empty text", "", 0, false, "", 0, {}},
        {"not a number", "abc", 0, false, "", 0, {}},
        {"override replaces the code", "", 0, false, "", 10, {"x-amz-storage-class: STANDARD_IA"}},
        {"standard tier", "10", 0, true, "", 0, {}},
        {"outposts", "10", 0, false, "op-0123", 0, {}},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps the recall option, tier and prefix from carrying over.
        // The reduced-redundancy value is static, so every row has to assign it, zero included.
        HeaderS3 object("s3.eu-west-1.amazonaws.com");
        object.m_iRecallOption = c.recallOption;
        object.m_bStandardStorageTier = c.standardTier;
        object.m_sOutpostsPrefix = c.outposts;
        HeaderS3::m_giReducedRedundancyStorage = c.reduced;
        EXPECT_EQ(Matching(object.GetMetaDataHeader(c.classText), "x-amz-storage-class"), c.expected) << c.name;
    }
}

TEST_F(S3Headers, CloudFileClassTagsAndRedirect)
{
    m_oAws.m_bRootFolderInFileName = true;
    m_oAws.m_oFileExtraInfo.m_PropertyMap = {{"storage-class", "standard_ia"},
                                             {"website-redirect-location", "/other"}};
    // The tags are given out of order on purpose: the line has them sorted by key, with a space
    // written as %20 and no equals sign after a tag whose value is empty.
    m_oAws.m_oFileExtraInfo.m_TagMap = {{"b", "2"}, {"a x", "1"}, {"solo", ""}};
    const std::string block = m_oAws.GetMetaDataHeader("");
    EXPECT_EQ(Matching(block, "x-amz-storage-class"), std::vector<std::string>{"x-amz-storage-class: standard_ia"});
    EXPECT_EQ(Matching(block, "x-amz-tagging"), std::vector<std::string>{"x-amz-tagging: a%20x=1&b=2&solo"});
    EXPECT_EQ(Matching(block, "x-amz-website-redirect-location"),
              std::vector<std::string>{"x-amz-website-redirect-location: /other"});

    // CheckStorageClassString above refuses this name, and the line is then dropped instead of
    // carrying the unknown text. An accepted name goes out as the property spells it, in lower
    // case above.
    m_oAws.m_oFileExtraInfo.m_PropertyMap = {{"storage-class", "cold-ish"}};
    EXPECT_TRUE(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-storage-class").empty()) << "unknown class name";
}

// Both objects get the same mode, so only the host can explain the difference; mode 2 then shows
// that the tag does not follow from just any nonzero value.
TEST_F(S3Headers, PageModeTagOnlyOnAws)
{
    m_oAws.m_llPageMode = 1;
    m_oOther.m_llPageMode = 1;
    EXPECT_EQ(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-tagging"),
              std::vector<std::string>{"x-amz-tagging: SFILE=true"});
    EXPECT_TRUE(Matching(m_oOther.GetMetaDataHeader(""), "x-amz-tagging").empty());
    m_oAws.m_llPageMode = 2;
    EXPECT_TRUE(Matching(m_oAws.GetMetaDataHeader(""), "x-amz-tagging").empty());
}

TEST_F(S3Headers, BaseBlockComesFirst)
{
    m_oOther.m_MetaDataMap = {{"owner", "bob"}};
    HeaderS3::m_giServerSideEncryption = 1;
    const std::vector<std::string> lines = Lines(m_oOther.GetMetaDataHeader(""));
    // This has to be fatal: front() and back() are undefined on an empty vector, and with a single
    // line the order would prove nothing.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().rfind("x-amz-meta-", 0), 0u);
    EXPECT_EQ(lines.back(), "x-amz-server-side-encryption: AES256");
}

}  // namespace

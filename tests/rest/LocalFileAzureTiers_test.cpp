// The local store with emulated Azure access tiers (type 65): tier changes written at once,
// rehydrations of archived objects that complete 450 seconds after their request, the recall
// codes, the tier questions and list checks answered without a request; all on the fake clock.
// The archive road through the factory is in LocalFileTiersFactory_test.cpp.

#include "DZRemoteFile/DZRFLocalFileWithPropAzure.h"
#include "LocalFileTestSupport.h"
#include "support/RecordingCurlWrapper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kNow = 1700000000;
constexpr const char* kToHot = "rehydrate-pending-to-hot";
constexpr const char* kToCool = "rehydrate-pending-to-cool";

using Properties = std::map<std::string, std::string>;

using Counts = RestoreCounts;

const std::string& NowText()
{
    static const std::string text = DZRFBaseLocalFileWithProp::FormatDate(kNow);
    return text;
}

class LocalFileAzureTiers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.Init()) << m_store.GetLastErrorText();
        ASSERT_TRUE(m_configured.Init()) << m_configured.GetLastErrorText();
        ASSERT_TRUE(m_store.CreateRootFolder("R")) << m_store.GetLastErrorText();
    }

    // Writes an object through store, which gives it its configured tier.
    void Write(const std::string& name, DZRFLocalFileWithPropAzure& store)
    {
        std::string objectName = name;
        std::string etag;
        const std::string data = "data of " + name;
        ASSERT_TRUE(store.SendRemoteFile(data.data(), "", 0, data.size(), objectName, "", 0, etag))
            << store.GetLastErrorText();
    }
    void Write(const std::string& name) { Write(name, m_store); }
    // Writes an object and then its side file as given.
    void Put(const std::string& name, const Properties& properties)
    {
        Write(name);
        DZRFInfo info;
        info.m_PropertyMap = properties;
        ASSERT_TRUE(m_store.SetRemoteFileInfo(name, info)) << m_store.GetLastErrorText();
    }
    Properties Stored(const std::string& name) { return StoredProperties(m_store, name); }
    bool HasSideFile(const std::string& name) { return std::filesystem::exists(m_store.GetFullName(name) + "._prop_"); }
    uint64_t Access(const std::string& name) { return AccessCode(m_store, name); }
    Counts Restore(const std::string& name, int option, DZRFLocalFileWithPropAzure& store)
    {
        Counts counts{9, 9, 9};
        EXPECT_TRUE(store.RestoreRemoteFile(name, 5, option, counts.started, counts.inProgress, counts.available))
            << store.GetLastErrorText();
        return counts;
    }
    Counts Restore(const std::string& name, int option) { return Restore(name, option, m_store); }
    // The read of one byte: 0 when it worked, else the refusal's code.
    uint64_t ReadByte(const std::string& name)
    {
        char byte = 0;
        long long got = 0;
        return m_store.ReadRemoteFile(name, "", 0, &byte, 1, got) ? 0 : m_store.GetLastErrorCode();
    }

    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock{kNow};
    TempDir m_dir;
    DZRFLocalFileWithPropAzure m_store{65, m_dir.path() + "//acct", "pw", "R", 1, 1};
    // The same store whose server entry names tier code 5 (Cool outside data containers): what
    // it writes is Cool, and recall codes -1 and -2 resolve against it.
    DZRFLocalFileWithPropAzure m_configured{65, m_dir.path() + "@5//acct", "pw", "R", 1, 1};
};

}  // namespace

// One row per tier state and target: what a read, a class change's question and a tier change
// find, and what the side file holds after the change.
TEST_F(LocalFileAzureTiers, StateTable)
{
    const Properties archived = {{"access-tier", "Archive"}};
    const Properties changedAt = {{"access-tier-change-time", NowText()}};
    const Properties toHot = {{"access-tier", "Archive"}, {"archive-status", kToHot}, {"access-tier-change-time", NowText()}};
    const Properties toCool = {
        {"access-tier", "Archive"}, {"archive-status", kToCool}, {"access-tier-change-time", NowText()}};
    const auto with = [](Properties base, const Properties& more) {
        for (const auto& [key, value] : more)
            base[key] = value;
        return base;
    };
    const struct {
        const char* what;
        Properties before;  // empty: no side file
        int target;
        uint64_t access;
        bool alreadySet;
        bool restoring;
        bool changeFails;  // with 44318
        Counts counts;
        Properties after;  // of the tier change
    } cases[] = {
        {"no tier to Hot", {}, 1, 0, true, false, false, {0, 0, 1}, {}},
        // A tier set at once is available at once; a rehydration starts.
        {"no tier to Cool", {}, 2, 0, false, false, false, {0, 0, 1}, with(changedAt, {{"access-tier", "Cool"}})},
        {"Hot to Archive", {{"access-tier", "Hot"}}, 3, 0, false, false, false, {0, 0, 1},
         with(changedAt, {{"access-tier", "Archive"}})},
        {"Cool to Cool", {{"access-tier", "Cool"}}, 2, 0, true, false, false, {0, 0, 1}, {{"access-tier", "Cool"}}},
        {"Archive to Archive", archived, 3, 44317, true, false, false, {0, 0, 1}, archived},
        {"Archive to Hot", archived, 1, 44317, false, false, false, {1, 0, 0},
         with(changedAt, with(archived, {{"archive-status", kToHot}}))},
        {"Archive to Cool", archived, 2, 44317, false, false, false, {1, 0, 0},
         with(changedAt, with(archived, {{"archive-status", kToCool}}))},
        {"to Hot asked Hot", toHot, 1, 44318, true, true, false, {0, 1, 0}, toHot},
        {"to Hot asked Cool", toHot, 2, 44318, false, true, true, {}, toHot},
        {"to Hot asked Archive", toHot, 3, 44318, false, true, true, {}, toHot},
        {"to Cool asked Cool", toCool, 2, 44318, true, true, false, {0, 1, 0}, toCool},
        {"to Cool asked Hot", toCool, 1, 44318, false, true, true, {}, toCool},
        // Another status counts as rehydrating for reads and restores only.
        {"odd status asked Archive", with(toHot, {{"archive-status", "odd"}}), 3, 44318, true, false, false,
         {0, 1, 0}, with(toHot, {{"archive-status", "odd"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "obj-" + std::to_string(&c - cases);
        if (c.before.empty())
            Write(name);
        else
            Put(name, c.before);
        EXPECT_EQ(Access(name), c.access);
        EXPECT_EQ(ReadByte(name), c.access);
        bool alreadySet = false, archivedFlag = true, restoring = false;
        ASSERT_TRUE(m_store.CheckStorageClass(name, c.target, alreadySet, archivedFlag, restoring));
        EXPECT_EQ(alreadySet, c.alreadySet);
        EXPECT_FALSE(archivedFlag) << "a tier change of an archived object is its rehydration";
        EXPECT_EQ(restoring, c.restoring);

        Counts counts{9, 9, 9};
        const bool changed =
            m_store.RestoreRemoteFileNoCheck(name, 0, c.target, counts.started, counts.inProgress, counts.available);
        EXPECT_EQ(changed, !c.changeFails);
        if (c.changeFails) {
            EXPECT_EQ(m_store.GetLastErrorCode(), 44318u);
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(Stored(name), c.after);
    }
}

TEST_F(LocalFileAzureTiers, AnObjectWithoutTierReadsAsHotWithoutWritingIt)
{
    Write("a");
    EXPECT_FALSE(HasSideFile("a"));
    DZRFInfo info;
    ASSERT_TRUE(m_store.GetRemoteFileInfo("a", info)) << m_store.GetLastErrorText();
    EXPECT_EQ(info.m_PropertyMap, (Properties{{"access-tier", "Hot"}}));
    std::vector<DZRFInfo> infos;
    std::vector<std::string> folders;
    ASSERT_TRUE(m_store.GetRemoteFileList("", infos, folders, false, false));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].m_PropertyMap, (Properties{{"access-tier", "Hot"}}));
    EXPECT_FALSE(HasSideFile("a")) << "the Hot read is never written";

    // A class change to Archive through the REST base writes it at once.
    long long changed = 0, restoring = 0, alreadySet = 0;
    ASSERT_TRUE(m_store.ChangeStorageClassForRemoteFile("a", 3, 1, 0, changed, restoring, alreadySet));
    EXPECT_EQ(Stored("a"), (Properties{{"access-tier", "Archive"}, {"access-tier-change-time", NowText()}}));
    EXPECT_EQ(ReadByte("a"), 44317u);
    EXPECT_EQ(m_store.GetLastErrorText(), "a is in archived tier");
    bool isSet = false, archived = false, isRestoring = false;
    EXPECT_FALSE(m_store.CheckStorageClass("gone", 1, isSet, archived, isRestoring));
    EXPECT_EQ(m_store.GetLastErrorCode(), 1005u);
}

TEST_F(LocalFileAzureTiers, RehydrationToCoolTakes450Seconds)
{
    Put("a", {{"access-tier", "Archive"}});
    EXPECT_EQ(Restore("a", 2), (Counts{1, 0, 0})) << "a rehydration written is a restore started";
    const Properties pending = {
        {"access-tier", "Archive"}, {"archive-status", kToCool}, {"access-tier-change-time", NowText()}};
    EXPECT_EQ(Stored("a"), pending);
    EXPECT_EQ(ReadByte("a"), 44318u);
    EXPECT_EQ(m_store.GetLastErrorText(), "Object restoring is in progress for a");

    // A conflicting request is refused; the matching one and a bare recall are in progress.
    Counts counts;
    EXPECT_FALSE(m_store.RestoreRemoteFile("a", 0, 1, counts.started, counts.inProgress, counts.available));
    EXPECT_EQ(m_store.GetLastErrorCode(), 44318u);
    EXPECT_EQ(m_store.GetLastErrorText(), "a file status is rehydrate-pending-to-cool, cannot set it to Hot");
    EXPECT_EQ(Restore("a", 2), (Counts{0, 1, 0}));
    EXPECT_EQ(Restore("a", -3), (Counts{0, 1, 0}));
    EXPECT_EQ(Stored("a"), pending);

    m_clock.advanceSeconds(450);
    EXPECT_EQ(ReadByte("a"), 44318u) << "complete only once 450 seconds have passed";
    m_clock.advanceSeconds(1);
    DZRFInfo info;
    ASSERT_TRUE(m_store.GetRemoteFileInfo("a", info));
    const Properties cool = {{"access-tier", "Cool"}, {"access-tier-change-time", NowText()}};
    EXPECT_EQ(info.m_PropertyMap, cool);
    EXPECT_EQ(Stored("a"), cool) << "the completed state is written back, the change time kept";
    EXPECT_EQ(ReadByte("a"), 0u);
}

TEST_F(LocalFileAzureTiers, RecallCodes)
{
    const struct {
        const char* what;
        Properties before;
        int option;
        Counts counts;
        const char* status;  // the rehydration written, or the tier set at once; nullptr: nothing written
        const char* tier;
    } cases[] = {
        // The configured code 5 is Cool for -1 and Archive for -2.
        {"-1 on Hot", {{"access-tier", "Hot"}}, -1, {0, 0, 1}, nullptr, "Cool"},
        {"-2 on Hot", {{"access-tier", "Hot"}}, -2, {0, 0, 1}, nullptr, "Archive"},
        {"-2 on Archive", {{"access-tier", "Archive"}}, -2, {0, 0, 1}, nullptr, nullptr},
        {"-1 on Archive", {{"access-tier", "Archive"}}, -1, {1, 0, 0}, kToCool, nullptr},
        {"-3 on Cool", {{"access-tier", "Cool"}}, -3, {0, 0, 1}, nullptr, nullptr},
        {"-4 on Hot", {{"access-tier", "Hot"}}, -4, {0, 0, 1}, nullptr, nullptr},
        // A recall that only needs the object readable rehydrates an archived one to Hot.
        {"-3 on Archive", {{"access-tier", "Archive"}}, -3, {1, 0, 0}, kToHot, nullptr},
        {"-4 on Archive", {{"access-tier", "Archive"}}, -4, {1, 0, 0}, kToHot, nullptr},
        {"0 on Cool", {{"access-tier", "Cool"}}, 0, {0, 0, 1}, nullptr, "Hot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "obj-" + std::to_string(&c - cases);
        Put(name, c.before);
        EXPECT_EQ(Restore(name, c.option, m_configured), c.counts);
        Properties expected = c.before;
        if (c.status != nullptr || c.tier != nullptr)
            expected["access-tier-change-time"] = NowText();
        if (c.status != nullptr)
            expected["archive-status"] = c.status;
        if (c.tier != nullptr)
            expected["access-tier"] = c.tier;
        EXPECT_EQ(Stored(name), expected);
    }

    Put("x", {{"access-tier", "Archive"}});
    for (int option : {-5, -100}) {
        Counts counts{9, 9, 9};
        EXPECT_FALSE(m_configured.RestoreRemoteFile("x", 0, option, counts.started, counts.inProgress, counts.available));
        EXPECT_EQ(counts, Counts{});
        EXPECT_EQ(m_configured.GetLastErrorCode(), 44058u);
        EXPECT_EQ(m_configured.GetLastErrorText(), "Unsupported recall option " + std::to_string(option));
    }
    EXPECT_EQ(Stored("x"), (Properties{{"access-tier", "Archive"}}));
}

TEST_F(LocalFileAzureTiers, RecallWithoutConfiguredTierOnlyNeedsReadable)
{
    Write("a");
    EXPECT_FALSE(HasSideFile("a")) << "no tier configured, none written";
    for (int option : {-1, -2})
        EXPECT_EQ(Restore("a", option), (Counts{0, 0, 1}));
    EXPECT_FALSE(HasSideFile("a"));
    // An archived object is made readable: rehydrated to Hot.
    Put("b", {{"access-tier", "Archive"}});
    EXPECT_EQ(Restore("b", -1), (Counts{1, 0, 0}));
    EXPECT_EQ(Stored("b"), (Properties{{"access-tier", "Archive"},
                                       {"archive-status", kToHot},
                                       {"access-tier-change-time", NowText()}}));
    EXPECT_EQ(Restore("b", -2), (Counts{0, 1, 0}));
}

TEST_F(LocalFileAzureTiers, UnreadableTimesAndOddStatusesComplete)
{
    // No change time, or one that cannot be read: complete at the next reading.
    Put("a", {{"access-tier", "Archive"}, {"archive-status", kToCool}});
    Put("b", {{"access-tier", "Archive"}, {"archive-status", kToHot}, {"access-tier-change-time", "yesterday"}});
    EXPECT_EQ(Access("a"), 0u);
    EXPECT_EQ(Stored("a"), (Properties{{"access-tier", "Cool"}}));
    EXPECT_EQ(Access("b"), 0u);
    EXPECT_EQ(Stored("b"), (Properties{{"access-tier", "Hot"}, {"access-tier-change-time", "yesterday"}}));

    // Another status is rehydrating, in progress for a restore, and completes to Hot.
    Put("c", {{"access-tier", "Archive"}, {"archive-status", "odd"}, {"access-tier-change-time", NowText()}});
    EXPECT_EQ(Restore("c", 2), (Counts{0, 1, 0}));
    m_clock.advanceSeconds(451);
    EXPECT_EQ(Access("c"), 0u);
    EXPECT_EQ(Stored("c"), (Properties{{"access-tier", "Hot"}, {"access-tier-change-time", NowText()}}));
}

TEST_F(LocalFileAzureTiers, WritesTakeTheConfiguredTier)
{
    // Code 5 is Cool for an object outside a data container.
    Put("a", {{"access-tier", "Archive"}, {"archive-status", kToHot}});
    Write("a", m_configured);
    EXPECT_EQ(Stored("a"), (Properties{{"access-tier", "Cool"}})) << "a write leaves the configured tier alone";
    ASSERT_TRUE(m_store.CreateRemoteFolder("c"));
    ASSERT_TRUE(m_store.CopyRemoteFile("R/a", "c/b", "3"));
    EXPECT_EQ(Stored("c/b"), (Properties{{"access-tier", "Archive"}}));
    ASSERT_TRUE(m_store.CopyRemoteFile("R/a", "c/d", ""));
    EXPECT_FALSE(HasSideFile("c/d"));
    ASSERT_TRUE(m_store.DeleteRemoteFile("c/b"));
    EXPECT_FALSE(HasSideFile("c/b"));
}

TEST_F(LocalFileAzureTiers, TierQuestionsSendNothing)
{
    RecordingCurlWrapper curl;
    std::vector<int> codes;
    ASSERT_TRUE(m_store.GetStorageClassList(codes));
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3}));
    const struct {
        const char* name;
        int code;
        const char* tier;
    } names[] = {{"c/SFILE_CONTAINER_7.FOLDER/12", 5, "Archive"}, {"c/SFILE_CONTAINER_7/12", 5, "Cool"},
                 {"c/data/12", 4, "Hot"}, {"", 2, "Cool"}, {"x", 3, "Archive"}, {"x", 0, "Hot"}};
    for (const auto& n : names) {
        std::string tier;
        ASSERT_TRUE(m_store.GetStorageClassString(n.name, n.code, tier));
        EXPECT_EQ(tier, n.tier) << n.name << " " << n.code;
    }

    // The list check sees the tier a listing of this store carries among the properties.
    ASSERT_TRUE(m_store.CreateRemoteFolder("d"));
    Put("d/archived", {{"access-tier", "Archive"}});
    Put("d/rehydrating", {{"access-tier", "Archive"}, {"archive-status", kToCool}, {"access-tier-change-time", NowText()}});
    Put("d/cool", {{"access-tier", "Cool"}});
    Write("d/plain");
    std::vector<std::string> recalled;
    ASSERT_TRUE(m_store.GetChangeStorageClassFiles("R/d/", -1, -3, 0, recalled)) << m_store.GetLastErrorText();
    EXPECT_EQ(recalled, (std::vector<std::string>{"R/d/archived"}));
    std::vector<std::string> toCool;
    ASSERT_TRUE(m_store.GetChangeStorageClassFiles("R/d/", 2, 0, 0, toCool));
    std::sort(toCool.begin(), toCool.end());
    EXPECT_EQ(toCool, (std::vector<std::string>{"R/d/archived", "R/d/plain"}));
    EXPECT_TRUE(curl.options().empty()) << "no request was prepared";
}

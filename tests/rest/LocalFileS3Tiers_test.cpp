// The local store with emulated S3 archive classes (type 64): restore requests written into side
// files, their completion after the delay of their tier, the expiry of restored copies at
// midnight UTC, the decisions of a restore, the class questions answered without a request, and
// restore lists; all on the fake clock. The archive road through the factory is in
// LocalFileTiersFactory_test.cpp.

#include "DZRemoteFile/DZRFLocalFileWithPropS3.h"
#include "LocalFileTestSupport.h"
#include "support/LogCapture.h"
#include "support/RecordingCurlWrapper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace dzrf_test;

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 86400;
constexpr const char* kRunning = "ongoing-request=\"true\"";

using Properties = std::map<std::string, std::string>;

using Counts = RestoreCounts;

// What Python's email.utils writes for the moment: an independent writer of the date text.
std::string PythonDate(int64_t when)
{
    // The moment is a plain number, so it needs no quoting in the shell command. usegmt=True makes
    // the text end in GMT instead of -0000.
    const std::string command =
        "/usr/bin/python3 -c 'import email.utils; print(email.utils.formatdate(" + std::to_string(when) +
        ", usegmt=True))'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr)
        return output;
    char buffer[128];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string RestoredUntil(int64_t expiry)
{
    return "ongoing-request=\"false\" expiry-date=\"" + DZRFLocalFileWithPropS3::FormatDate(expiry) + "\"";
}

// Gives each test a fresh type 64 store on a temporary directory, with the clock standing at kNow.
// Tests put an object and its properties in place with Put, move the clock, ask through Access or
// Restore, and look at the side file with Stored. The access codes are 44317 for archived, 44318
// for restoring and 0 for readable.
class S3Tiers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.Init()) << m_store.GetLastErrorText();
        ASSERT_TRUE(m_store.CreateRootFolder("R")) << m_store.GetLastErrorText();
    }

    // Writes an object and then its side file as given.
    void Put(const std::string& name, const Properties& properties)
    {
        std::string objectName = name;
        std::string etag;
        const std::string data = "data of " + name;
        // A failing ASSERT leaves only Put, not the test that called it, which carries on with the
        // object incomplete.
        ASSERT_TRUE(m_store.SendRemoteFile(data.data(), "", 0, data.size(), objectName, "", 0, etag))
            << m_store.GetLastErrorText();
        DZRFInfo info;
        info.m_PropertyMap = properties;
        ASSERT_TRUE(m_store.SetRemoteFileInfo(name, info)) << m_store.GetLastErrorText();
    }
    Properties Stored(const std::string& name) { return StoredProperties(m_store, name); }
    uint64_t Access(const std::string& name) { return AccessCode(m_store, name); }
    Counts Restore(const std::string& name, int days, int tier)
    {
        // The nines show up a counter the call fails to set. EXPECT is used because ASSERT cannot
        // stand in a function that returns a value.
        Counts counts{9, 9, 9};
        EXPECT_TRUE(m_store.RestoreRemoteFile(name, days, tier, counts.started, counts.inProgress, counts.available))
            << m_store.GetLastErrorText();
        return counts;
    }

    // Members are built in this order and destroyed in reverse: the config and the clock are in
    // place before the store, and the directory its path comes from outlives it.
    ScopedConfigStore m_oConfig{""};
    FakeClock m_clock{kNow};
    TempDir m_dir;
    DZRFLocalFileWithPropS3 m_store{64, m_dir.path() + "//acct", "pw", "R", 1, 1};
};

}  // namespace

TEST(S3TierDates, DateTextAndExpiry)
{
    // The last moment, 2099-12-31 23:59:59, is beyond 2147483647 and so fails if the seconds pass
    // through 32 signed bits.
    for (int64_t when : {int64_t{0}, kNow, int64_t{951782400} /* a leap day */, int64_t{4102444799}}) {
        SCOPED_TRACE(when);
        EXPECT_EQ(DZRFLocalFileWithPropS3::FormatDate(static_cast<uint64_t>(when)), PythonDate(when));
    }
    // 2024-01-10 23:59:59 UTC with 1 day: 00:00 UTC on the 12th, 24 hours and a second later.
    const uint64_t lateOnTheTenth = 1704931199;
    EXPECT_EQ(DZRFLocalFileWithPropS3::RestoreExpiry(lateOnTheTenth, 1), lateOnTheTenth + 1 + kDay);
    // At midnight with 0 days: the next midnight.
    const uint64_t midnight = 1704844800;
    EXPECT_EQ(DZRFLocalFileWithPropS3::RestoreExpiry(midnight, 0), midnight + kDay);
    // The days are added first and the sum moves on to the next midnight: 7 days and one second
    // after midnight falls in the eighth day, so the copy lasts to its end.
    EXPECT_EQ(DZRFLocalFileWithPropS3::RestoreExpiry(midnight + 1, 7), midnight + 8 * kDay);
}

// Takes one object through its whole life: archived, requested, restored, extended, and archived
// again after expiry. The steps share the clock, so the time at each is the sum of the advances
// before it, and changing one shifts the later dates.
TEST_F(S3Tiers, ExpeditedRestoreOfAGlacierObject)
{
    Put("a", {{"storage-class", "GLACIER"}});
    EXPECT_EQ(Access("a"), 44317u);
    long long bytes = 0;
    char byte = 0;
    EXPECT_FALSE(m_store.ReadRemoteFile("a", "", 0, &byte, 1, bytes));
    EXPECT_EQ(m_store.GetLastErrorCode(), 44317u);
    EXPECT_EQ(m_store.GetLastErrorText(), "a is in archived tier");

    EXPECT_EQ(Restore("a", 2, 1), (Counts{1, 0, 0})) << "a request written is a restore started";
    EXPECT_EQ(Stored("a"), (Properties{{"storage-class", "GLACIER"},
                                       {"restore", kRunning},
                                       {"restore-request-date", DZRFLocalFileWithPropS3::FormatDate(kNow)},
                                       {"restore-expiry-days", "2"},
                                       {"restore-tier", "Expedited"}}));
    m_clock.advanceSeconds(300);
    EXPECT_EQ(Access("a"), 44318u);
    EXPECT_FALSE(m_store.ReadRemoteFile("a", "", 0, &byte, 1, bytes));
    EXPECT_EQ(m_store.GetLastErrorText(), "Object restoring is in progress for a");

    m_clock.advanceSeconds(1);
    DZRFInfo info;
    ASSERT_TRUE(m_store.GetRemoteFileInfo("a", info));
    // kNow is 80000 seconds into its day (22 * 3600 + 13 * 60 + 20), so subtracting them gives
    // midnight of the 14th, and three days more the 17th. The request date, days and tier are gone
    // once the restore is done.
    const Properties restored = {{"storage-class", "GLACIER"}, {"restore", RestoredUntil(kNow + 3 * kDay - 80000)}};
    // Requested 22:13:20 on the 14th with 2 days: midnight starting the 17th.
    EXPECT_EQ(info.m_PropertyMap, restored);
    EXPECT_EQ(Stored("a"), restored) << "the aged state is written back";
    ASSERT_TRUE(m_store.ReadRemoteFile("a", "", 0, &byte, 1, bytes)) << m_store.GetLastErrorText();
    EXPECT_EQ(byte, 'd');

    // A restore now finds a copy readable long enough, or extends it.
    EXPECT_EQ(Restore("a", 2, 0), (Counts{0, 0, 1}));
    // Now is 22:18:21 on the 14th. Two days end before the copy's expiry at the start of the 17th,
    // so the request above found it sufficient; seven days reach past it, and a new request
    // replaces the finished one.
    EXPECT_EQ(Restore("a", 7, 0), (Counts{1, 0, 0}));
    EXPECT_EQ(Access("a"), 44318u) << "an extended copy waits for the new delay";
    m_clock.advanceSeconds(451);
    EXPECT_EQ(Access("a"), 0u);

    // Past its expiry the copy is gone and the object archived again.
    m_clock.advanceSeconds(8 * kDay);
    // The extended copy lasted until the midnight starting the 22nd. Access comes before Stored
    // because asking for the state is what ages the side file.
    EXPECT_EQ(Access("a"), 44317u);
    EXPECT_EQ(Stored("a"), (Properties{{"storage-class", "GLACIER"}}));
}

// Each row gives the properties before, the request, the counts as started, in progress and
// available, and the tier and days written, or nullptr where the side file must stay as it was.
// Days of 0 or less become 7; tier 1 is Expedited, 2 Bulk, and 0 as well as the unknown 9
// Standard. A running Bulk request gives way to a Standard one, but not to another Bulk.
TEST_F(S3Tiers, RestoreDecisions)
{
    const std::string running = kRunning;
    const std::string now = DZRFLocalFileWithPropS3::FormatDate(kNow);
    const struct {
        const char* what;
        Properties before;
        int days;
        int tier;
        Counts counts;
        const char* storedTier;  // of the request written; nullptr: nothing written
        const char* storedDays;
    } cases[] = {
        {"no side file", {}, 7, 0, {0, 0, 1}, nullptr, nullptr},
        {"readable class", {{"storage-class", "STANDARD_IA"}}, 7, 0, {0, 0, 1}, nullptr, nullptr},
        {"days 0", {{"storage-class", "GLACIER"}}, 0, 2, {1, 0, 0}, "Bulk", "7"},
        {"negative days", {{"storage-class", "GLACIER"}}, -4, 9, {1, 0, 0}, "Standard", "7"},
        {"deep archive is never expedited", {{"storage-class", "DEEP_ARCHIVE"}}, 3, 1, {1, 0, 0}, "Standard", "3"},
        {"bulk upgraded",
         {{"storage-class", "GLACIER"}, {"restore", running}, {"restore-tier", "Bulk"}, {"restore-request-date", now}},
         5, 0, {1, 0, 0}, "Standard", "5"},
        {"bulk asked again",
         {{"storage-class", "GLACIER"}, {"restore", running}, {"restore-tier", "Bulk"}, {"restore-request-date", now}},
         5, 2, {0, 1, 0}, nullptr, nullptr},
        {"expedited never rewritten",
         {{"storage-class", "GLACIER"}, {"restore", running}, {"restore-tier", "Expedited"},
          {"restore-request-date", now}},
         5, 1, {0, 1, 0}, nullptr, nullptr},
        {"restored without expiry", {{"storage-class", "GLACIER"}, {"restore", "ongoing-request=\"false\" expiry-date=\"\""}},
         7, 0, {0, 0, 1}, nullptr, nullptr},
        {"restored for long enough", {{"storage-class", "GLACIER"}, {"restore", RestoredUntil(kNow + 2 * kDay)}}, 2,
         0, {0, 0, 1}, nullptr, nullptr},
        {"extended", {{"storage-class", "GLACIER"}, {"restore", RestoredUntil(kNow + 2 * kDay)}}, 7, 0, {1, 0, 0},
         "Standard", "7"},
        {"unknown text", {{"storage-class", "GLACIER"}, {"restore", "who knows"}}, 1, 2, {1, 0, 0}, "Bulk", "1"},
    };
    // In the row "restored for long enough" the copy ends exactly two days after kNow. That
    // suffices for 2 days, although a new request would last until the following midnight, 179200
    // seconds after kNow instead of 172800.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("obj-") + std::to_string(&c - cases);
        if (c.before.empty()) {
            std::string objectName = name;
            std::string etag;
            ASSERT_TRUE(m_store.SendRemoteFile("x", "", 0, 1, objectName, "", 0, etag));
        } else {
            Put(name, c.before);
        }
        EXPECT_EQ(Restore(name, c.days, c.tier), c.counts);
        // A new request replaces the four restore properties and leaves the class alone. The clock
        // does not move in this loop, so the date of a new request is the same in each row.
        Properties expected = c.before;
        if (c.storedTier != nullptr) {
            expected["restore"] = kRunning;
            expected["restore-tier"] = c.storedTier;
            expected["restore-expiry-days"] = c.storedDays;
            expected["restore-request-date"] = now;
        }
        EXPECT_EQ(Stored(name), expected);
    }
}

TEST_F(S3Tiers, AgingOfUnreadableAndOddRequests)
{
    // No request date counts as the epoch: complete at once, its copy long expired at the next reading.
    Put("a", {{"storage-class", "DEEP_ARCHIVE"}, {"restore", kRunning}, {"restore-tier", "Bulk"},
              {"restore-expiry-days", "1"}});
    EXPECT_EQ(Access("a"), 0u);
    // The expiry counts from the request date, here 0: one day later is exactly a midnight, and
    // the next one is 2 * kDay.
    EXPECT_EQ(Stored("a"), (Properties{{"storage-class", "DEEP_ARCHIVE"}, {"restore", RestoredUntil(2 * kDay)}}));
    EXPECT_EQ(Access("a"), 44317u);

    // A tier of another name has no delay: complete a second after its request.
    Put("b", {{"storage-class", "GLACIER"},
              {"restore", kRunning},
              {"restore-tier", "Fast"},
              {"restore-request-date", DZRFLocalFileWithPropS3::FormatDate(kNow)}});
    // Zero seconds elapsed do not exceed a delay of zero, the same strict comparison that keeps
    // Expedited running at 300 seconds and ends it at 301.
    EXPECT_EQ(Access("b"), 44318u);
    m_clock.advanceSeconds(1);
    EXPECT_EQ(Access("b"), 0u);

    // Unrecognised restore text is readable, but archived for a class change.
    Put("c", {{"storage-class", "GLACIER"}, {"restore", "who knows"}});
    EXPECT_EQ(Access("c"), 0u);
    bool alreadySet = false, archived = false, restoring = false;
    ASSERT_TRUE(m_store.CheckStorageClass("c", 2, alreadySet, archived, restoring));
    EXPECT_TRUE(archived);
    // Class 8 is the one the object has, so no change is needed and archived is not reported. The
    // flag is still true from the call before, so EXPECT_FALSE also shows that it is cleared.
    ASSERT_TRUE(m_store.CheckStorageClass("c", 8, alreadySet, archived, restoring));
    EXPECT_TRUE(alreadySet);
    EXPECT_FALSE(archived);

    // An object without side file is readable and already in STANDARD.
    std::string name = "d";
    std::string etag;
    ASSERT_TRUE(m_store.SendRemoteFile("x", "", 0, 1, name, "", 0, etag));
    EXPECT_EQ(Access("d"), 0u);
    ASSERT_TRUE(m_store.CheckStorageClass("d", 0, alreadySet, archived, restoring));
    EXPECT_TRUE(alreadySet);
    EXPECT_FALSE(m_store.CheckStorageClass("gone", 0, alreadySet, archived, restoring));
    EXPECT_EQ(m_store.GetLastErrorCode(), 1005u);
}

// The same change to STANDARD_IA (class 2) is asked three times: the first starts a Standard
// restore, the second finds it running, and the third finds the copy readable and sets the class.
// The caller has to repeat the call to get there.
TEST_F(S3Tiers, ClassChangeOfAnArchivedObjectRecallsItFirst)
{
    Put("a", {{"storage-class", "GLACIER"}});
    Counts counts{9, 9, 9};  // changed, restoring, already set
    ASSERT_TRUE(m_store.ChangeStorageClassForRemoteFile("a", 2, 1, 0, counts.started, counts.inProgress,
                                                        counts.available))
        << m_store.GetLastErrorText();
    // As the service would, it cannot copy an archived object: the class waits for the restore.
    EXPECT_EQ(counts, (Counts{0, 1, 0}));
    EXPECT_EQ(Stored("a").at("storage-class"), "GLACIER");
    EXPECT_EQ(Stored("a").at("restore-tier"), "Standard");
    EXPECT_EQ(Access("a"), 44318u);
    ASSERT_TRUE(m_store.ChangeStorageClassForRemoteFile("a", 2, 1, 0, counts.started, counts.inProgress,
                                                        counts.available));
    EXPECT_EQ(counts, (Counts{0, 1, 0}));

    // Once restored, the copy onto itself sets the class.
    m_clock.advanceSeconds(451);
    ASSERT_TRUE(m_store.ChangeStorageClassForRemoteFile("a", 2, 1, 0, counts.started, counts.inProgress,
                                                        counts.available))
        << m_store.GetLastErrorText();
    EXPECT_EQ(counts, (Counts{1, 0, 0}));
    EXPECT_EQ(Stored("a"), (Properties{{"storage-class", "STANDARD_IA"}}));
    EXPECT_EQ(Access("a"), 0u);
}

TEST_F(S3Tiers, ClassQuestionsSendNothing)
{
    RecordingCurlWrapper curl;
    std::vector<int> codes;
    ASSERT_TRUE(m_store.GetStorageClassList(codes));
    EXPECT_EQ(codes, (std::vector<int>{0, 2, 3, 4, 8, 16}));
    std::string className;
    // 24 is not among the codes listed above; the name of the object decides its class,
    // DEEP_ARCHIVE for this container name and GLACIER for the other one.
    ASSERT_TRUE(m_store.GetStorageClassString("x/SFILE_CONTAINER_1", 24, className));
    EXPECT_EQ(className, "DEEP_ARCHIVE");
    ASSERT_TRUE(m_store.GetStorageClassString("x/y", 24, className));
    EXPECT_EQ(className, "GLACIER");
    DZRFInfo listed;
    listed.m_sName = "R/x";
    listed.m_PropertyMap["storage-class"] = "GLACIER";
    // skip starts at the opposite of the expected answer, here and again before the second
    // question, so a call that leaves it alone fails.
    bool skip = true;
    ASSERT_TRUE(m_store.CheckStorageClassFile(listed, -1, 0, 0, skip));
    EXPECT_FALSE(skip);
    listed.m_PropertyMap["storage-class"] = "STANDARD_IA";
    ASSERT_TRUE(m_store.CheckStorageClassFile(listed, -1, 0, 0, skip));
    EXPECT_TRUE(skip);
    EXPECT_TRUE(curl.options().empty()) << "no request was prepared";
}

// One object per state goes in, and each line of the input must come out in exactly one of the
// lists.
TEST_F(S3Tiers, RestoreListFollowsTheStateTable)
{
    ASSERT_TRUE(m_store.CreateRemoteFolder("d"));
    Put("d/archived", {{"storage-class", "GLACIER"}});
    Put("d/restoring", {{"storage-class", "GLACIER"},
                        {"restore", kRunning},
                        {"restore-tier", "Bulk"},
                        {"restore-request-date", DZRFLocalFileWithPropS3::FormatDate(kNow)}});
    Put("d/readable", {{"storage-class", "STANDARD_IA"}});
    TempDir lists;
    const auto list = [&lists](const std::string& name, const std::string& content = "") {
        DZRFListFileInfo info;
        info.m_sFileName = lists.file(name);
        if (!content.empty())
            WriteWholeFile(info.m_sFileName, content);
        return info;
    };
    // Names in the lists carry the root folder R, which Put leaves out.
    const DZRFListFileInfo input = list("full", "R/d/archived\nR/d/restoring\nR/d/readable\n");
    DZRFListFileInfo started = list("started"), inProgress = list("progress"), readable = list("readable"),
                     failed = list("failed");
    long long total = 0;
    // 1 day in tier 2, Bulk. The object already restoring in Bulk is asked for the same tier, so
    // it counts as in progress and is not started again.
    ASSERT_TRUE(m_store.RestoreFilesWithFullList(input, 1, 2, total, started, inProgress, readable, failed))
        << m_store.GetLastErrorText();
    EXPECT_EQ(total, 3);
    EXPECT_EQ(ReadWholeFile(started.m_sFileName), "R/d/archived\n");
    EXPECT_EQ(started.m_llCount, 1);
    EXPECT_EQ(ReadWholeFile(inProgress.m_sFileName), "R/d/restoring\n");
    EXPECT_EQ(ReadWholeFile(readable.m_sFileName), "R/d/readable\n");
    EXPECT_EQ(failed.m_llCount, 0);
    EXPECT_EQ(Stored("d/archived").at("restore-tier"), "Bulk");
}

// Three threads, each with a store of its own on the same directory, read one object while this
// thread keeps rewriting its side file. A side file seen empty or cut off could lack
// storage-class, and such an object passes for readable, so readable counts the torn reads. The
// clock stays at kNow, so the restore cannot finish and give a rightful readable answer.
TEST_F(S3Tiers, ReadersNeverMeetAHalfWrittenSideFile)
{
    Put("a", {{"storage-class", "GLACIER"}, {"restore", kRunning}, {"restore-tier", "Bulk"},
              {"restore-request-date", DZRFLocalFileWithPropS3::FormatDate(kNow)}});
    std::atomic<bool> stop{false};
    std::atomic<int> readable{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&, i] {
            DZRFLocalFileWithPropS3 reader(64, m_dir.path() + "//acct", "pw", "R", 1, 1);
            reader.Init();
            while (!stop.load()) {
                uint64_t code = 0;
                if (i == 0) {
                    std::vector<DZRFInfo> infos;
                    std::vector<std::string> folders;
                    if (reader.GetRemoteFileList("", infos, folders, false, false))
                        for (const DZRFInfo& info : infos)
                            if (info.m_PropertyMap.count("storage-class") == 0)
                                ++readable;
                } else if (reader.IsAccessible("a", code)) {
                    ++readable;
                }
            }
        });
    }
    // Upgrades and repeated requests rewrite the side file while the others read it.
    for (int round = 0; round < 200; ++round) {
        // Even rounds ask for Standard and so upgrade the Bulk request; odd rounds repeat Bulk.
        // SetRemoteFileInfo puts the Bulk request back, so that the next Standard is an upgrade
        // again.
        Counts counts;
        ASSERT_TRUE(m_store.RestoreRemoteFileNoCheck("a", 1, round % 2 == 0 ? 0 : 2, counts.started,
                                                     counts.inProgress, counts.available));
        DZRFInfo info;
        info.m_PropertyMap = {{"storage-class", "GLACIER"},
                              {"restore", kRunning},
                              {"restore-tier", "Bulk"},
                              {"restore-request-date", DZRFLocalFileWithPropS3::FormatDate(kNow)}};
        ASSERT_TRUE(m_store.SetRemoteFileInfo("a", info));
    }
    // The flag ends the loops, and the joins come before the count is read, so no late increment
    // is missed.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(readable.load(), 0) << "an archived object was taken for a readable one";
}

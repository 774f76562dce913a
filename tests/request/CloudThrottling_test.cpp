/*
 * Exercises bandwidth throttling from configuration to libcurl. Keys below the throttle section
 * are read into a process-wide map of groups, a request's host and root folder pick one of those
 * groups or the global one, and a group's send and receive managers divide an hourly budget among
 * the running transfers. A throttling object joins one transfer to a manager and writes the
 * granted rate to its curl handle. Because the map, the global group and the global budgets
 * outlive a test, the group fixture puts them back after each one. Managers work only once
 * initialised with a non-empty instance name, so the tests install a config store before calling
 * Init.
 */
#include "request/CloudThrottling.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/TestBackend.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingCurlWrapper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Group = CloudThrottlingManagerGroup;
using dzrf_test::LogLine;

// A host name follows as the next path segment and a root folder as the one after it, as in
// /East/Archive.
constexpr char kThrottle[] = "Loadwarden/CloudThrottle";

// Flattening the values to text lets one comparison cover all the fields, and a failure prints
// both sides in full. In each bracket the send bucket comes before the receive bucket.
std::string Describe(const CloudThrottlingGroupValues& v)
{
    return "send " + std::to_string(v.m_iMaxSendMBPerHour) + ", recv " + std::to_string(v.m_iMaxRecvMBPerHour) +
           ", dscp " + std::to_string(v.m_iQoSDSCP) + ", cert " + std::to_string(v.m_iServerCertificateNameCheck) +
           ", hours [" + v.m_sSendHourBucket + "|" + v.m_sRecvHourBucket + "], days [" + v.m_sSendDayBucket + "|" +
           v.m_sRecvDayBucket + "]";
}

// The suffix appears only while the group is configured, so an expected text without it also
// asserts that the flag is off.
std::string Describe(const Group& group)
{
    return Describe(group.GetValues()) + ", host " + group.m_sHostname + ", bucket " + group.m_sBucket +
           (group.m_bConfigured ? ", configured" : "");
}

// The process-wide settings the global group and the host defaults come from, restored after.
class GlobalSettings {
public:
    // The buckets are saved in the order in which Set reads them back by index: send hour, receive
    // hour, send day, receive day. Changing one side alone would restore values into the wrong
    // settings.
    GlobalSettings()
        : m_iSend(DZBaseRemoteFile::m_giGlobalMaxSendSpeedMBytesPerHour),
          m_iRecv(DZBaseRemoteFile::m_giGlobalMaxRecvSpeedMBytesPerHour),
          m_iDscp(DZBaseRemoteFile::m_giQoSDSCP),
          m_sBuckets{DZBaseRemoteFile::m_gsGlobalSendHourBucket, DZBaseRemoteFile::m_gsGlobalRecvHourBucket,
                     DZBaseRemoteFile::m_gsGlobalSendDayBucket, DZBaseRemoteFile::m_gsGlobalRecvDayBucket}
    {
    }
    ~GlobalSettings() { Restore(); }
    // Restoring only writes the saved values again, so it may run more than once: TearDown calls
    // it and the destructor repeats it.
    void Restore() const { Set(m_iSend, m_iRecv, m_iDscp, m_sBuckets); }

    // The vector must hold four entries, because they are indexed without a size check.
    static void Set(int send, int recv, int dscp, const std::vector<std::string>& buckets)
    {
        // One lock spans all the assignments, so code that takes the same lock can't see a
        // half-changed set of budgets.
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_giGlobalMaxSendSpeedMBytesPerHour = send;
        DZBaseRemoteFile::m_giGlobalMaxRecvSpeedMBytesPerHour = recv;
        DZBaseRemoteFile::m_giQoSDSCP = dscp;
        DZBaseRemoteFile::m_gsGlobalSendHourBucket = buckets[0];
        DZBaseRemoteFile::m_gsGlobalRecvHourBucket = buckets[1];
        DZBaseRemoteFile::m_gsGlobalSendDayBucket = buckets[2];
        DZBaseRemoteFile::m_gsGlobalRecvDayBucket = buckets[3];
    }

private:
    int m_iSend;
    int m_iRecv;
    int m_iDscp;
    std::vector<std::string> m_sBuckets;
};

// The fixture's store and saved globals are members, so they exist before a test body starts and
// are still there when TearDown runs.
class ThrottleGroups : public ::testing::Test {
protected:
    // The groups and the global budget are process-wide: the tests that follow find none.
    void TearDown() override
    {
        // The globals go back first because reading the keys copies them into the global group. In
        // the opposite order that group would keep this test's budgets.
        m_oGlobals.Restore();
        Configure({});
    }

    // Replaces the configuration with a fresh store holding the given keys.
    void Configure(const std::vector<std::vector<std::string>>& keys)
    {
        // Each entry is a section, a name and a value. Starting from an empty store means that a
        // key left out of this call is gone, which is how the tests remove a group.
        m_pStore = std::make_shared<DZMemoryConfigStore>("TestInstance");
        for (const auto& key : keys)
            m_pStore->set(key[0], key[1], key[2]);
        // The new store has to be installed before the read, which would otherwise see the
        // previous configuration.
        DZPlatformInfo::setStore(m_pStore);
        Group::ReadThrottleRegKeys();
    }

    // Using at() makes a missing key throw; operator[] would quietly add an empty group to the
    // process-wide map.
    static const Group& At(const std::string& key) { return Group::m_gCloudThrottlingManagerGroupMap.at(key); }

    // The key of the group a request finds, "global" for the global group; its values must be
    // the copy the lookup hands back.
    static std::string Find(const std::string& host, const std::string& rootFolder)
    {
        CloudThrottlingGroupValues values;
        const Group* found = Group::FindCloudThrottlingManagerGroupMap(host, rootFolder, &values);
        EXPECT_EQ(Describe(values), Describe(found->GetValues()));
        // Groups are told apart by address, not by value, since two groups may hold equal
        // settings.
        if (found == &Group::m_gGlobalCloudThrottlingManager)
            return "global";
        for (const auto& entry : Group::m_gCloudThrottlingManagerGroupMap)
            if (&entry.second == found)
                return entry.first;
        // A pointer to some other object yields a text that no expectation uses, so the comparison
        // fails with a readable reason.
        return "not in the map";
    }

    dzrf_test::ScopedConfigStore m_oConfig{"TestInstance"};
    std::shared_ptr<DZMemoryConfigStore> m_pStore;
    GlobalSettings m_oGlobals;
};

TEST_F(ThrottleGroups, HostAndRootFolderSubkeysBecomeGroupsWithTheirDefaults)
{
    // Every global differs from the others, so an inherited value in the expected texts shows
    // which setting it came from. They must be set before Configure, as groups take their defaults
    // during the read.
    GlobalSettings::Set(7, 8, 10, {"1", "2", "mo", "tu"});
    // The capture has to start before Configure, because the out-of-range messages are written
    // while the keys are read.
    dzrf_test::LogCapture log;
    Configure({
        {std::string(kThrottle) + "/East", "nCloudMaxSendMBPerHour", "100"},
        // Beyond the setting's range: refused, never wrapped to its low 32 bits (200).
        {std::string(kThrottle) + "/East", "nCloudMaxRecvMBPerHour", "4294967496"},
        {std::string(kThrottle) + "/East", "nCloudQoSDSCP", "46"},
        {std::string(kThrottle) + "/East", "sCloudSendHourBucket", " 8-17 "},
        {std::string(kThrottle) + "/East", "nCloudServerCertificateNameCheck", "1"},
        {std::string(kThrottle) + "/East/Archive", "nCloudMaxSendMBPerHour", "50"},
        {std::string(kThrottle) + "/East/Archive", "sCloudRecvDayBucket", "sa-su"},
        {std::string(kThrottle) + "/Plain", "nCloudMaxRecvMBPerHour", "4294967295"},  // not -1 either
        {std::string(kThrottle) + "/Plain/Deep/Deeper", "nCloudQoSDSCP", "1"},
    });

    // The group key is the subkey in lower case. Bucket texts keep their surrounding spaces, and
    // the refused receive budget leaves the global 8 in place.
    EXPECT_EQ(Describe(At("east")),
              "send 100, recv 8, dscp 46, cert 1, hours [ 8-17 |2], days [mo|tu], host east, bucket , configured");
    // A root-folder group inherits its host group's values, but not the certificate check.
    EXPECT_EQ(Describe(At("east_archive")),
              "send 50, recv 8, dscp 46, cert -1, hours [ 8-17 |2], days [mo|sa-su], host east, bucket archive, "
              "configured");
    // Its only key is refused, yet the subkey still makes a configured group that holds nothing
    // but defaults.
    EXPECT_EQ(Describe(At("plain")),
              "send 7, recv 8, dscp 10, cert -1, hours [1|2], days [mo|tu], host plain, bucket , configured");
    // Deeper subkeys are not read; the root-folder level still makes a group with the host's values.
    EXPECT_EQ(Describe(At("plain_deep")),
              "send 7, recv 8, dscp 10, cert -1, hours [1|2], days [mo|tu], host plain, bucket deep, configured");
    // The message names the value that stays in force, here the inherited 8, and is written once
    // per refused key.
    EXPECT_EQ(log.matching("nCloudMaxRecvMBPerHour = 4294967496 is out of range; using 8").size(), 1u) << log.all();
    EXPECT_EQ(log.matching("nCloudMaxRecvMBPerHour = 4294967295 is out of range; using 8").size(), 1u) << log.all();
    // The global group has neither host nor bucket and isn't marked as configured, although it
    // carries the global budgets.
    EXPECT_EQ(Describe(Group::m_gGlobalCloudThrottlingManager),
              "send 7, recv 8, dscp 10, cert -1, hours [1|2], days [mo|tu], host , bucket ");
    // Reading the keys also initialises a group and both its managers, which the fixture's
    // instance name makes possible.
    EXPECT_TRUE(At("east").m_bInit);
    EXPECT_TRUE(At("east").m_SendManager.IsInit());
    EXPECT_TRUE(At("east").m_RecvManager.IsInit());
}

TEST_F(ThrottleGroups, LookupPrefersTheRootFolderGroupAndCachesItsAnswers)
{
    Configure({
        {std::string(kThrottle) + "/Lake", "nCloudMaxSendMBPerHour", "100"},
        {std::string(kThrottle) + "/Lake/Archive", "nCloudMaxSendMBPerHour", "50"},
        {std::string(kThrottle) + "/Laker", "nCloudMaxSendMBPerHour", "300"},
    });
    struct Case {
        const char* host;
        const char* rootFolder;
        const char* group;
    };
    // The rows run in order against one cache, so moving a row can change the answers. For
    // a.lake.example, logs comes first and fixes the host to lake. For d.lake.example, Archive
    // comes first, and that answer survives the later lookup of logs.
    const std::vector<Case> cases = {
        {"s3.LAKE.example", "ARCHIVE", "lake_archive"},
        {"a.lake.example", "logs", "lake"},
        // The host is now cached with its host group, whatever the root folder.
        {"a.lake.example", "archive", "lake"},
        // Both lake and laker match; laker is the later key and wins the scan.
        {"b.laker.example", "logs", "laker"},
        // An empty root folder matches the first host group in key order at once.
        {"c.laker.example", "", "lake"},
        {"pond.example", "archive", "global"},
        {"d.lake.example", "Archive", "lake_archive"},
        {"d.lake.example", "logs", "lake"},
        {"d.lake.example", "archive", "lake_archive"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(c.host, c.rootFolder), c.group) << c.host << " " << c.rootFolder;
}

TEST_F(ThrottleGroups, GroupsGoneFromTheConfigurationAreEmptiedAndPassedOver)
{
    const std::vector<std::string> north = {std::string(kThrottle) + "/North", "nCloudMaxSendMBPerHour", "10"};
    const std::vector<std::string> northDscp = {std::string(kThrottle) + "/North", "nCloudQoSDSCP", "5"};
    const std::vector<std::string> northHours = {std::string(kThrottle) + "/North", "sCloudSendHourBucket", "8"};
    const std::vector<std::string> cold = {std::string(kThrottle) + "/North/Cold", "nCloudMaxRecvMBPerHour", "20"};
    Configure({north, northDscp, northHours, cold});
    // These two lookups fill the cache that the later steps rely on: host x is stored with the
    // host group and host y with the root-folder group.
    EXPECT_EQ(Find("x.north.example", "logs"), "north");
    EXPECT_EQ(Find("y.north.example", "cold"), "north_cold");

    // Without the root-folder group its cached answer is passed over.
    Configure({north, northDscp, northHours});
    // A dropped group stays in the map, or At would throw. Its values are cleared and its
    // configured mark is gone, but it keeps its host and bucket names.
    EXPECT_EQ(Describe(At("north_cold")),
              "send 0, recv 0, dscp 0, cert -1, hours [|], days [|], host north, bucket cold");
    EXPECT_EQ(Find("y.north.example", "cold"), "north");

    // Without the host group a host cached with it gets the global group.
    Configure({});
    EXPECT_EQ(Describe(At("north")), "send 0, recv 0, dscp 0, cert -1, hours [|], days [|], host north, bucket ");
    EXPECT_EQ(Find("x.north.example", "logs"), "global");

    // Named again, it is matched again with its new values.
    Configure({{std::string(kThrottle) + "/North", "nCloudMaxSendMBPerHour", "11"}});
    EXPECT_EQ(Find("x.north.example", "logs"), "north");
    // The value 11 instead of the earlier 10 shows that the group was filled again and not merely
    // switched back on.
    EXPECT_EQ(At("north").GetValues().m_iMaxSendMBPerHour, 11);
}

TEST_F(ThrottleGroups, RequestsMatchingNoGroupGetTheGlobalGroup)
{
    GlobalSettings::Set(7, 8, 10, {"1", "2", "mo", "tu"});
    Configure({});
    EXPECT_EQ(Find("nowhere.example", "bucket"), "global");
    CloudThrottlingGroupValues values;
    // Find reports only which group matched, so a direct call is needed to check the values that
    // are handed back.
    Group::FindCloudThrottlingManagerGroupMap("nowhere.example", "bucket", &values);
    EXPECT_EQ(Describe(values), "send 7, recv 8, dscp 10, cert -1, hours [1|2], days [mo|tu]");
}

TEST_F(ThrottleGroups, EverySettingsReadingRereadsTheGroups)
{
    dzrf_test::TempDir logs;
    m_oConfig.store().set("Log", "sLogDirectory", logs.path());
    // This budget reaches the global group through the settings, unlike in the tests that assign
    // the globals directly, and the group below inherits it.
    m_oConfig.store().set("Loadwarden", "nCloudGlobalMaxSendMBPerHour", "9");
    m_oConfig.store().set(std::string(kThrottle) + "/ViaSettings", "nCloudMaxRecvMBPerHour", "5");
    DZBaseRemoteFile::m_giStandAlone = -1;
    // The activity log, once open, would take every later test's log lines to its file.
    dzrf_test::ScopedSetting<bool> noActivityLog(DZBaseRemoteFile::m_gbEnableActivityLog, false);
    // Constructing the object reads the settings, and the groups with them. Nothing here calls
    // Configure, so the matches below can only come from that reading.
    dzrf_test::TestBackend object;

    EXPECT_EQ(Find("host.viasettings.test", "x"), "viasettings");
    // Sixteen characters cover exactly the send and receive parts; the remaining fields aren't
    // pinned down here.
    EXPECT_EQ(Describe(At("viasettings")).substr(0, 16), "send 9, recv 5, ");
    EXPECT_EQ(Group::m_gGlobalCloudThrottlingManager.GetValues().m_iMaxSendMBPerHour, 9);
    DZBaseRemoteFile::Destroy();  // the object started the process's statistics
}

TEST(ThrottleManager, BudgetChangesOnlyOnAnInitialisedManager)
{
    CloudThrottlingManager manager;
    // Before Init the budget is dropped, not kept for later, so the throughput stays at 0.
    manager.SetComputerMaxThroghput(100);
    EXPECT_EQ(manager.GetThrottlingManager().GetComputerThroughput(), 0u);

    EXPECT_FALSE(manager.Init("", 3));
    EXPECT_FALSE(manager.IsInit());
    EXPECT_TRUE(manager.Init("Instance", 3));  // a failure is retried
    EXPECT_TRUE(manager.Init("Instance", 3));
    manager.SetComputerMaxThroghput(100);
    EXPECT_EQ(manager.GetThrottlingManager().GetComputerThroughput(), 100u);
    manager.SetComputerMaxThroghput(100);
    EXPECT_EQ(manager.GetThrottlingManager().GetComputerThroughput(), 100u);
    // Setting the same budget twice leaves it unchanged, and a lower one replaces a higher one:
    // the value is the latest, not the largest.
    manager.SetComputerMaxThroghput(40);
    EXPECT_EQ(manager.GetThrottlingManager().GetComputerThroughput(), 40u);
}

TEST(ThrottleManager, GroupManagersNeedAnInstanceName)
{
    {
        // The inner scope removes the store without an instance name before the next one is
        // installed.
        dzrf_test::ScopedConfigStore standalone("");
        Group group;
        // Init reports nothing to the caller; a missing name shows only in the flags that stay
        // false.
        group.Init();
        EXPECT_FALSE(group.m_bInit);
        EXPECT_FALSE(group.m_SendManager.IsInit());
        EXPECT_FALSE(group.m_RecvManager.IsInit());
    }
    dzrf_test::ScopedConfigStore instance("TestInstance");
    Group group;
    group.Init();
    EXPECT_TRUE(group.m_bInit);
    EXPECT_TRUE(group.m_SendManager.IsInit());
    EXPECT_TRUE(group.m_RecvManager.IsInit());
}

class ThrottleObject : public ::testing::Test {
protected:
    ThrottleObject()
    {
        // Members are built before this body runs, so the store with the instance name is in place
        // when Init needs it, and the recording wrapper is the one that hands out the handle.
        m_oGroup.Init();
        m_pCurl = CurlWrapper::instance().Curl_easy_init();
    }
    // The handle is released while the recording wrapper still exists, since members are destroyed
    // after this body.
    ~ThrottleObject() override { CurlWrapper::instance().Curl_easy_cleanup(m_pCurl); }

    // The speed options set since the last call, as "SEND n" / "RECV n".
    std::vector<std::string> SpeedOptions()
    {
        std::vector<std::string> set;
        for (const auto& option : m_oCurl.options()) {
            if (option.option == CURLOPT_MAX_SEND_SPEED_LARGE)
                set.push_back("SEND " + std::to_string(option.number));
            else if (option.option == CURLOPT_MAX_RECV_SPEED_LARGE)
                set.push_back("RECV " + std::to_string(option.number));
        }
        // Clearing the record makes the next call show only what was set after this one.
        m_oCurl.clear();
        return set;
    }

    dzrf_test::ScopedConfigStore m_oConfig{"TestInstance"};
    dzrf_test::FakeClock m_oClock;
    dzrf_test::LogCapture m_oLog;
    dzrf_test::RecordingCurlWrapper m_oCurl;
    // The group is declared after the store, the clock and the wrapper, so it is destroyed before
    // them.
    Group m_oGroup;
    CURL* m_pCurl = nullptr;
};

TEST_F(ThrottleObject, DirectionBudgetAndCapDecideTheSpeedGivenToLibcurl)
{
    struct Case {
        int type;
        int sendCapKB;
        int recvCapKB;
        int sendMB;
        int recvMB;
        std::vector<std::string> options;
        long long sendSpeed;
        long long recvSpeed;
    };
    // The rate is the budget in MiB divided by 3600 and cut to whole bytes: 100 * 1048576 / 3600
    // gives 29127, and 1 MB gives 291. A cap of 20 KB lies below 29127 and stays, while one of 40
    // KB lies above it and is replaced.
    const std::vector<Case> cases = {
        {2, 0, 0, 100, 0, {"SEND 29127"}, 29127, 0},
        {4, 0, 0, 100, 100, {"SEND 29127"}, 29127, 0},
        {6, 0, 0, 100, 100, {"SEND 29127"}, 29127, 0},
        {1, 0, 0, 100, 100, {"RECV 29127"}, 0, 29127},
        {1, 0, 0, 1, 1, {"RECV 291"}, 0, 291},
        // Not below the transfer's own cap: the cap stays.
        {2, 20, 0, 100, 0, {}, 29127, 0},
        {1, 0, 20, 0, 100, {}, 0, 29127},
        {2, 40, 0, 100, 0, {"SEND 29127"}, 29127, 0},
        // No budget for the direction, or a type that is not throttled: nothing registered.
        {1, 0, 0, 100, 0, {}, 0, 0},
        {2, 0, 0, 0, 100, {}, 0, 0},
        {0, 0, 0, 100, 100, {}, 0, 0},
        {3, 0, 0, 100, 100, {}, 0, 0},
        {5, 0, 0, 100, 100, {}, 0, 0},
        {7, 0, 0, 100, 100, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string label = "type " + std::to_string(c.type) + " caps " + std::to_string(c.sendCapKB) + "/" +
                                  std::to_string(c.recvCapKB) + " budgets " + std::to_string(c.sendMB) + "/" +
                                  std::to_string(c.recvMB);
        {
            // The object lives only in this block, so its stream is given up before the next case;
            // otherwise the next transfer would get just a share of the budget.
            CloudThrottlingObject object(m_oGroup, "host.example", m_pCurl, 42, c.type, c.sendCapKB, c.recvCapKB,
                                         c.sendMB, c.recvMB);
            // The getter reports the granted rate even when the transfer's own cap is lower and no
            // option is set.
            EXPECT_EQ(object.GetMaxSendSpeedBytesSec(), c.sendSpeed) << label;
            EXPECT_EQ(object.GetMaxRecvSpeedBytesSec(), c.recvSpeed) << label;
            // The clock hasn't moved since construction, so this update must not add a second
            // option.
            object.UpdateTotalBytesTransferred(1000);
            EXPECT_EQ(SpeedOptions(), c.options) << label;
        }
        // One log line is expected for each option: "SEND 29127" becomes
        // "CURLOPT_MAX_SEND_SPEED_LARGE: 29127".
        std::vector<LogLine> expected;
        for (const std::string& option : c.options)
            expected.push_back({3, -1, std::string("CURLOPT_MAX_") + option.substr(0, 4) + "_SPEED_LARGE: " +
                                           option.substr(5)});
        EXPECT_EQ(m_oLog.take(), expected) << label;
    }
    // The manager's budget is the one in force for the last throttled transfer.
    EXPECT_EQ(m_oGroup.m_RecvManager.GetThrottlingManager().GetComputerThroughput(), 100u);
}

TEST_F(ThrottleObject, RateIsAskedForAtMostEveryTenSecondsAndSharedBetweenStreams)
{
    // Pointers let the test end each stream at a chosen moment.
    auto first = std::make_unique<CloudThrottlingObject>(m_oGroup, "host.example", m_pCurl, 1, 2, 0, 0, 100, 0);
    EXPECT_EQ(SpeedOptions(), std::vector<std::string>{"SEND 29127"});

    CURL* other = CurlWrapper::instance().Curl_easy_init();
    auto second = std::make_unique<CloudThrottlingObject>(m_oGroup, "host.example", other, 2, 2, 0, 0, 100, 0);
    EXPECT_EQ(SpeedOptions(), std::vector<std::string>{"SEND 14563"});  // half of 100 MB per hour

    // Within ten seconds the first stream keeps its rate and sets nothing.
    m_oClock.advanceSeconds(10);
    first->UpdateTotalBytesTransferred(100);
    EXPECT_EQ(first->GetMaxSendSpeedBytesSec(), 29127);
    EXPECT_TRUE(SpeedOptions().empty());

    m_oClock.advanceSeconds(1);
    first->UpdateTotalBytesTransferred(200);
    EXPECT_EQ(first->GetMaxSendSpeedBytesSec(), 14563);
    EXPECT_EQ(SpeedOptions(), std::vector<std::string>{"SEND 14563"});

    // The second stream's end gives the first its whole budget back.
    second.reset();
    m_oClock.advanceSeconds(11);
    first->UpdateTotalBytesTransferred(300);
    EXPECT_EQ(SpeedOptions(), std::vector<std::string>{"SEND 29127"});
    first.reset();
    CurlWrapper::instance().Curl_easy_cleanup(other);

    // Both streams are gone: a new one gets the whole budget.
    CloudThrottlingObject third(m_oGroup, "host.example", m_pCurl, 3, 2, 0, 0, 100, 0);
    EXPECT_EQ(third.GetMaxSendSpeedBytesSec(), 29127);
}

TEST(ThrottleObjectStandalone, ManagersWithoutAnInstanceNameThrottleNothing)
{
    dzrf_test::ScopedConfigStore standalone("");
    dzrf_test::RecordingCurlWrapper curl;
    Group group;
    group.Init();
    CURL* handle = CurlWrapper::instance().Curl_easy_init();
    {
        // With an initialised manager this type and send budget would give 29127, so the zero
        // below comes from the missing instance name alone.
        CloudThrottlingObject object(group, "host.example", handle, 1, 2, 0, 0, 100, 100);
        object.UpdateTotalBytesTransferred(5000);
        EXPECT_EQ(object.GetMaxSendSpeedBytesSec(), 0);
    }
    EXPECT_TRUE(curl.options().empty());
    EXPECT_EQ(group.m_SendManager.GetThrottlingManager().GetComputerThroughput(), 0u);
    CurlWrapper::instance().Curl_easy_cleanup(handle);
}

// The throttle pointer isn't owned and must be set before the transfer starts, because the write
// callback uses it without a check.
struct Download {
    std::string body;
    CloudThrottlingObject* throttle = nullptr;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    download->body.append(data, size * count);
    // The throttle is told the running total, not the size of this piece.
    download->throttle->UpdateTotalBytesTransferred(download->body.size());
    // libcurl aborts a transfer when the callback returns a count other than the one it was given.
    return size * count;
}

// Speed belongs to benchmarks: this checks only that the limit is in force at all.
TEST(ThrottledTransfer, DownloadKeepsRoughlyToTheGrantedRate)
{
    dzrf_test::ScopedConfigStore config("TestInstance");
    dzrf_test::LogCapture log;
    dzrf_test::FakeHttpServer server;
    constexpr size_t kBodyBytes = 2 * 1024 * 1024;
    server.on("GET", "/blob", dzrf_test::FakeResponse{200, {}, std::string(kBodyBytes, 'x')});

    Group group;
    group.Init();
    CurlWrapper& curl = CurlWrapper::instance();
    CURL* handle = curl.Curl_easy_init();
    ASSERT_NE(handle, nullptr);
    const std::string url = server.baseUrl() + "/blob";
    ASSERT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(curl.Curl_easy_setopt_function(handle, CURLOPT_WRITEFUNCTION, &CollectBody), CURLE_OK);
    Download download;
    ASSERT_EQ(curl.Curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&download)), CURLE_OK);

    // 3600 MB per hour is 1 MiB per second: the body needs about two seconds at that rate, and
    // well under a tenth of a second without it. libcurl's limiter lets bursts through, so the
    // bounds are loose.
    CloudThrottlingObject throttle(group, "127.0.0.1", handle, 7, 1, 0, 0, 0, 3600);
    // The record has to exist earlier for CURLOPT_WRITEDATA, while the throttle needs the handle,
    // so the two are joined only here.
    download.throttle = &throttle;
    EXPECT_EQ(throttle.GetMaxRecvSpeedBytesSec(), 1048576);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(curl.Curl_easy_perform(handle), CURLE_OK);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double speed = 0;
    // The measured speed belongs to the handle and must be read before the cleanup.
    curl.Curl_easy_getinfo(handle, CURLINFO_SPEED_DOWNLOAD, &speed);
    curl.Curl_easy_cleanup(handle);

    EXPECT_EQ(download.body.size(), kBodyBytes);
    EXPECT_GE(seconds, 0.75);
    EXPECT_LE(speed, 2.0 * 1048576);
    // A single line is expected although the callback runs many times: the updates fall within ten
    // seconds of the first request for a rate, so the option isn't set again.
    EXPECT_EQ(log.textsStartingWith("CURLOPT_MAX_RECV_SPEED_LARGE: "),
              std::vector<std::string>{"CURLOPT_MAX_RECV_SPEED_LARGE: 1048576"});
}

}  // namespace

// The preloaded library the sweep stands on: it counts the calls that change the file system below
// its folder and no others, fails the Nth of a kind with the error asked for, kills the host
// there, and reports what it saw. A library that interposed nothing would let the sweep pass with
// no steps at all.

#include "rest/StoreChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace failing_calls {

namespace fs = std::filesystem;

struct Seen {
    int status = 0;
    std::string last;  // the host's last line
    std::map<std::string, long> counts;
};

class FailingCalls : public ::testing::Test {
protected:
    FailingCalls()
    {
        fs::create_directories(m_oDir.file("store/R"));
        fs::create_directories(m_oDir.file("other"));
        m_sStore = fs::canonical(m_oDir.file("store")).string();
    }

    // A native write of 100 KiB to R/f on the local store, with the fault below folder.
    Seen Write(const std::string& below, const std::vector<std::string>& fault) const
    {
        const std::string counts = m_oDir.file("counts");
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> environment{
            std::string("LD_PRELOAD=") + DZRF_FAILING_CALLS, "DZRF_FAULT_BELOW=" + below,
            "DZRF_FAULT_COUNTS=" + counts,
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0:detect_leaks=0"};
        environment.insert(environment.end(), fault.begin(), fault.end());
        Seen seen;
        {
            dzrf_test::StoreChild child({"63", m_sStore, "R", "write-native", "R/f", "100", "64", "f"}, environment);
            EXPECT_TRUE(child.Started());
            while (child.WaitForLine("")) {
            }
            seen.status = child.Wait();
            if (!child.Lines().empty())
                seen.last = child.Lines().back();
        }
        std::ifstream in(counts);
        std::string kind;
        long count = 0;
        while (in >> kind >> count)
            seen.counts[kind] = count;
        fs::remove(counts);
        return seen;
    }

    dzrf_test::TempDir m_oDir;
    std::string m_sStore;
};

TEST_F(FailingCalls, CountsEveryKindBelowItsFolderAndNothingElsewhere)
{
    const Seen seen = Write(m_sStore, {"DZRF_FAULT_CALL=any"});
    EXPECT_EQ(seen.last, "done");
    EXPECT_GE(seen.counts.at("create"), 1);
    EXPECT_GE(seen.counts.at("write") + seen.counts.at("pwrite"), 1);
    long sum = 0;
    for (const auto& [kind, count] : seen.counts)
        if (kind != "any" && kind != "reached")
            sum += count;
    EXPECT_EQ(seen.counts.at("any"), sum);
    EXPECT_EQ(seen.counts.at("reached"), 0);

    const Seen elsewhere = Write(fs::canonical(m_oDir.file("other")).string(), {"DZRF_FAULT_CALL=any"});
    EXPECT_EQ(elsewhere.last, "done");
    EXPECT_EQ(elsewhere.counts.at("any"), 0);
}

TEST_F(FailingCalls, FailsTheNthCallOfItsKindWithTheErrorAskedFor)
{
    const Seen seen = Write(m_sStore, {"DZRF_FAULT_CALL=create", "DZRF_FAULT_AT=1", "DZRF_FAULT=edquot"});
    EXPECT_EQ(seen.status, 1);
    EXPECT_NE(seen.last.find("Disk quota exceeded"), std::string::npos) << seen.last;
    EXPECT_EQ(seen.counts.at("reached"), 1);
    EXPECT_FALSE(fs::exists(m_sStore + "/R/f"));

    // One past the last create: the write runs through.
    const long creates = Write(m_sStore, {"DZRF_FAULT_CALL=any"}).counts.at("create");
    const Seen past = Write(m_sStore, {"DZRF_FAULT_CALL=create", "DZRF_FAULT_AT=" + std::to_string(creates + 1),
                                       "DZRF_FAULT=eio"});
    EXPECT_EQ(past.last, "done");
    EXPECT_EQ(past.counts.at("reached"), 0);
}

TEST_F(FailingCalls, KillsTheHostAtTheNthCallAndStillReports)
{
    const Seen seen = Write(m_sStore, {"DZRF_FAULT_CALL=any", "DZRF_FAULT_AT=2", "DZRF_FAULT=kill"});
    EXPECT_EQ(seen.status, -1) << seen.last;
    EXPECT_EQ(seen.counts.at("reached"), 1);
    // Other threads of the host may make calls of their own between the Nth and the kill.
    EXPECT_GE(seen.counts.at("any"), 2);
}

}  // namespace failing_calls

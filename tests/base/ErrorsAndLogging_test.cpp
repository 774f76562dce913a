#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "base/DZRFTaskErrorScope.h"
#include "DZRemoteFile/EvDebug.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class LoggingRemoteFile : public dzrf_test::TestBackend {
public:
    explicit LoggingRemoteFile(int64_t jobId) : TestBackend(63, "server//account", "secret", "alpha", jobId) {}
};

void Throwing(int, const int64_t&, const std::string&)
{
    throw std::runtime_error("host callback failed");
}

std::string LogDirectoryFile(const std::string& name)
{
    return EvDebug::getLogDirectory() + "/" + name;
}

class ErrorsAndLogging : public ::testing::Test {
protected:
    void TearDown() override { DZBaseRemoteFile::SetLogMessageCallbackFunc(nullptr); }
};

TEST_F(ErrorsAndLogging, ErrorRecordAndPlatformError)
{
    LoggingRemoteFile file(42);
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
    EXPECT_FALSE(file.GetLastMMErrorCode().IsError());

    file.SetErrorCode(0, "stale text");
    EXPECT_FALSE(file.GetLastMMErrorCode().IsError()) << "only a non-zero code makes the text current";

    file.SetErrorCode(44107, "ReadFile() - Error: not found");
    CJbError notFound = file.GetLastMMErrorCode();
    EXPECT_EQ(FXErrorUtil::GetMMCode(notFound), 993);
    EXPECT_EQ(notFound.GetDetail(), "ReadFile() - Error: not found");

    file.SetErrorCode(996, "access denied");
    EXPECT_EQ(FXErrorUtil::GetMMCode(file.GetLastMMErrorCode()), 996);
    EXPECT_EQ(file.GetLastErrorString(), "access denied");

    file.SetErrorCode(0x1'0000'0005ull, "wide");
    EXPECT_EQ(FXErrorUtil::GetMMCode(file.GetLastMMErrorCode()), 5) << "low 32 bits";
}

TEST_F(ErrorsAndLogging, TasksSharingAnObjectEachReadTheirOwnError)
{
    LoggingRemoteFile file(1);
    file.SetErrorCode(5, "before the tasks");
    // Both tasks set their error before either reads: without scopes one would see the other's.
    std::barrier bothSet(2);
    struct Seen {
        uint64_t code = 0;
        std::string text;
        int mmCode = 0;
    };
    Seen seen[2];
    auto task = [&](int i, uint64_t code, const std::string& text) {
        DZRFTaskErrorScope scope(&file);
        EXPECT_EQ(file.GetLastErrorCode(), 5u) << "a task starts from the record as it stands";
        bothSet.arrive_and_wait();
        file.SetErrorCode(code, text);
        bothSet.arrive_and_wait();
        seen[i] = {file.GetLastErrorCode(), file.GetLastErrorString(),
                   FXErrorUtil::GetMMCode(file.GetLastMMErrorCode())};
        bothSet.arrive_and_wait();
        file.SetErrorCode(0, text);
        EXPECT_EQ(file.GetLastErrorCode(), 0u);
    };
    std::thread notFound(task, 0, 44107, "not found");
    std::thread failed(task, 1, 44000, "failed");
    notFound.join();
    failed.join();
    EXPECT_EQ(seen[0].code, 44107u);
    EXPECT_EQ(seen[0].text, "not found");
    EXPECT_EQ(seen[0].mmCode, 993);
    EXPECT_EQ(seen[1].code, 44000u);
    EXPECT_EQ(seen[1].text, "failed");
    // The object's own record took every error; outside the scopes it answers as before.
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
    EXPECT_TRUE(file.GetLastErrorText() == "not found" || file.GetLastErrorText() == "failed");
}

// A background task of the object (a piece upload, say) that clears its error or puts back what
// it found leaves alone an error the caller's own call set meanwhile.
TEST_F(ErrorsAndLogging, ATaskNeverWipesWhatTheCallerSetMeanwhile)
{
    struct Case {
        const char* label;
        std::function<void(LoggingRemoteFile&)> taskEnds;
    };
    const Case cases[] = {
        {"sets code 0 keeping the text", [](LoggingRemoteFile& f) { f.SetErrorCode(0, f.GetLastErrorText()); }},
        {"puts back what it found", [](LoggingRemoteFile& f) { f.SetErrorCode(103, "first refusal"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LoggingRemoteFile file(1);
        file.SetErrorCode(103, "first refusal");
        std::barrier step(2);
        std::thread task([&] {
            DZRFTaskErrorScope scope(&file);
            step.arrive_and_wait();  // the caller's next call fails
            step.arrive_and_wait();
            c.taskEnds(file);
        });
        step.arrive_and_wait();
        file.SetErrorCode(103, "second refusal");
        step.arrive_and_wait();
        task.join();
        EXPECT_EQ(file.GetLastErrorCode(), 103u);
        EXPECT_EQ(file.GetLastErrorText(), "second refusal");
    }

    // The task's own error goes with its clear while it still stands, and only then: an error the
    // caller set meanwhile stays, also one of the same code and text (two reads of one missing
    // piece answer alike).
    struct Meanwhile {
        const char* label;
        uint64_t code;  // 0: the caller sets nothing
        const char* text;
    };
    for (const Meanwhile& m : {Meanwhile{"nothing", 0, ""}, Meanwhile{"another error", 103, "refused"},
                               Meanwhile{"the same error", 44200, "attempt failed"}}) {
        SCOPED_TRACE(m.label);
        LoggingRemoteFile file(1);
        std::barrier step(2);
        std::thread task([&] {
            DZRFTaskErrorScope scope(&file);
            file.SetErrorCode(44200, "attempt failed");
            step.arrive_and_wait();
            step.arrive_and_wait();
            file.SetErrorCode(0, "");
        });
        step.arrive_and_wait();
        if (m.code != 0)
            file.SetErrorCode(m.code, m.text);
        step.arrive_and_wait();
        task.join();
        EXPECT_EQ(file.GetLastErrorCode(), m.code);
    }
}

// A read runs in a fresh scope: it sees only what it set itself. A scope inside another one of
// the same object on the same thread (a read that hands itself to another road) passes what it
// set to the outer one, whose clear then still reaches the record.
TEST_F(ErrorsAndLogging, AFreshScopeSeesItsOwnAndANestedOneHandsItOutward)
{
    LoggingRemoteFile file(1);
    file.SetErrorCode(1005, "an earlier call's not found");
    {
        DZRFTaskErrorScope outer(&file, DZRFTaskErrorScope::Start::Fresh);
        EXPECT_EQ(file.GetLastErrorCode(), 0u);
        {
            DZRFTaskErrorScope inner(&file, DZRFTaskErrorScope::Start::Fresh);
            file.SetErrorCode(976, "read failed");
        }
        EXPECT_EQ(file.GetLastErrorCode(), 976u);
        EXPECT_EQ(file.GetLastErrorText(), "read failed");
        file.SetErrorCode(0, "read failed");
        EXPECT_EQ(file.GetLastErrorCode(), 0u);
    }
    EXPECT_EQ(file.GetLastErrorCode(), 0u);
    EXPECT_EQ(file.GetLastErrorText(), "read failed");

    // A read inside a pool task that starts from the record: its failure reaches the record,
    // where the caller looks after the pool, as the task's own errors do.
    {
        DZRFTaskErrorScope task(&file);
        {
            DZRFTaskErrorScope read(&file, DZRFTaskErrorScope::Start::Fresh);
            file.SetErrorCode(44087, "read 0 byte");
        }
        EXPECT_EQ(file.GetLastErrorCode(), 44087u);
    }
    EXPECT_EQ(file.GetLastErrorCode(), 44087u);
    EXPECT_EQ(file.GetLastErrorText(), "read 0 byte");
}

TEST_F(ErrorsAndLogging, TheErrorTextHandedOutIsNotChangedByAWorker)
{
    LoggingRemoteFile file(1);
    file.SetErrorCode(977, "first error");
    const std::string& text = file.GetLastErrorString();
    // A pool task of the same object fails meanwhile.
    std::thread([&file] { file.SetErrorCode(976, std::string(500, 'w')); }).join();
    EXPECT_EQ(text, "first error") << "the caller's text stays until it asks again";
    EXPECT_EQ(file.GetLastErrorString(), std::string(500, 'w'));

    // Another object takes over code and text together.
    LoggingRemoteFile other(2);
    other.TakeLastErrorOf(file);
    EXPECT_EQ(other.GetLastErrorCode(), 976u);
    EXPECT_EQ(other.GetLastErrorString(), std::string(500, 'w'));
}

TEST_F(ErrorsAndLogging, NotFoundSet)
{
    LoggingRemoteFile file(1);
    for (uint64_t code : {1005ull, 993ull, 44107ull, 44137ull, 750ull})
        EXPECT_TRUE(file.IsItemNotFound(code)) << code;
    // 44070: a request refused before it went out, or one the service called malformed.
    for (uint64_t code : {0ull, 996ull, 44110ull, 44035ull, 44070ull, 0x1'0000'03EDull /* 1005 + 2^32 */})
        EXPECT_FALSE(file.IsItemNotFound(code)) << code;
}

TEST_F(ErrorsAndLogging, GoodStatusFlag)
{
    LoggingRemoteFile file(1);
    EXPECT_TRUE(file.IsGoodStatus());
    file.SetGoodStatus(false);
    EXPECT_FALSE(file.IsGoodStatus());
}

TEST_F(ErrorsAndLogging, CallbackGetsLinesWithTheObjectsJobId)
{
    dzrf_test::LogCapture log;
    LoggingRemoteFile file(42);
    file.LogEventMessage(3, "progress");
    DZBaseRemoteFile::LogMessage(1, -1, "static failure");
    const std::vector<dzrf_test::LogLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].jobId, 42);
    EXPECT_EQ(lines[0].text, "progress");
    EXPECT_EQ(lines[1].jobId, -1);
}

TEST_F(ErrorsAndLogging, ThrowingCallbackIsContained)
{
    DZBaseRemoteFile::SetLogMessageCallbackFunc(Throwing);
    EXPECT_NO_THROW(DZBaseRemoteFile::LogMessage(1, 5, "text"));
    EXPECT_NO_THROW(DZBaseRemoteFile::ActivityLogMessage(1, 5, "text"));
}

TEST_F(ErrorsAndLogging, WithoutCallbackLinesGoToThePlatformLogOnlyWithAnInstanceName)
{
    {
        dzrf_test::ScopedConfigStore standalone("");
        EXPECT_EQ(EvDebug::getLogDirectory(), "");
        DZBaseRemoteFile::LogMessage(1, 5, "dropped line");  // nowhere to go, and no failure
    }
    dzrf_test::TempDir dir;
    dzrf_test::ScopedConfigStore config("LogInstance");
    config.store().set("Log", "sLogDirectory", dir.path());
    DZBaseRemoteFile::LogMessage(1, 5, "platform line %s");
    const std::string log = dzrf_test::ReadWholeFile(LogDirectoryFile("DZRemoteFile.log"));
    EXPECT_NE(log.find(" 1 5 platform line %s\n"), std::string::npos) << log;
}

TEST(CloudLog, BeforeInitNothingIsWritten)
{
    CloudLog log;
    EXPECT_FALSE(log.IsInit());
    EXPECT_EQ(log.GetDebugLevel(), 1);
    log.LogEventMessage(1, 1, "nothing");
}

TEST(CloudLog, ProcessNameWithExeIsCutAndSecondInitKeepsTheFirstId)
{
    dzrf_test::TempDir dir;
    dzrf_test::ScopedConfigStore config("LogInstance");
    config.store().set("Log", "sLogDirectory", dir.path());
    config.store().set("Log", "nDebugLevel", "10");

    struct Case {
        const char* processName;
        const char* expected;
    } cases[] = {{"tool.EXE", "[tool] hello"}, {"tool", "[tool] hello"}};
    uint32_t id = 0x100;
    for (const auto& c : cases) {
        EvDebug::setProcessName(c.processName);
        CloudLog log;
        ASSERT_TRUE(log.Init("LogInstance", id));
        EXPECT_EQ(log.GetDebugLevel(), 10);
        EXPECT_TRUE(log.Init("LogInstance", id + 1)) << "already initialised";
        log.LogEventMessage(3, 7, "hello");
        char name[32];
        std::snprintf(name, sizeof(name), "%08X.log", id);
        const std::string text = dzrf_test::ReadWholeFile(dir.file(name));
        EXPECT_NE(text.find(std::string(" 3 7 ") + c.expected + "\n"), std::string::npos) << text;
        char other[32];
        std::snprintf(other, sizeof(other), "%08X.log", id + 1);
        EXPECT_FALSE(std::filesystem::exists(dir.file(other)));
        id += 0x10;
    }
    EvDebug::setProcessName("");
}

TEST(CloudLog, ActivityLogRouting)
{
    // The activity log is process-wide and cannot be closed again.
    DZRF_REQUIRE_FRESH_PROCESS();
    dzrf_test::TempDir dir;
    dzrf_test::ScopedConfigStore config("ActivityInstance");
    config.store().set("Log", "sLogDirectory", dir.path());
    EvDebug::setProcessName("host");
    ASSERT_TRUE(gCloudActivityLog.Init("ActivityInstance", kCloudActivityLogId));

    dzrf_test::LogCapture log;
    DZBaseRemoteFile::LogMessage(1, 5, "both sinks");
    DZBaseRemoteFile::ActivityLogMessage(2, 5, "activity only");
    log.uninstall();
    DZBaseRemoteFile::LogMessage(1, 6, "activity and platform");

    const std::vector<dzrf_test::LogLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "both sinks");
    const std::string activity = dzrf_test::ReadWholeFile(dir.file("2CCCF9C7.log"));
    EXPECT_NE(activity.find(" 1 5 [host] both sinks\n"), std::string::npos) << activity;
    EXPECT_NE(activity.find(" 2 5 [host] activity only\n"), std::string::npos);
    EXPECT_NE(activity.find(" 1 6 [host] activity and platform\n"), std::string::npos);
    const std::string platform = dzrf_test::ReadWholeFile(dir.file("DZRemoteFile.log"));
    EXPECT_EQ(platform.find("both sinks"), std::string::npos) << "callback and platform log never both";
    EXPECT_NE(platform.find("activity and platform"), std::string::npos);
    EvDebug::setProcessName("");
}

}  // namespace

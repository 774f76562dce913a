/*
 * Collects log lines in one process-wide list, so a test can inspect them after the tested code
 * has run. The constructor empties the list and installs a static callback, which appends under a
 * mutex; the destructor removes the callback. Reading is destructive: each call hands over what
 * has gathered since the last one.
 */
#pragma once
// Captures the lines that reach DZBaseRemoteFile's log callback while alive.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <mutex>
#include <string>
#include <vector>

namespace dzrf_test {

struct LogLine {
    int level;
    int64_t jobId;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Instances share the list and the callback slot, so keep one alive at a time.
class LogCapture {
public:
    LogCapture()
    {
        Lines().clear();
        DZBaseRemoteFile::SetLogMessageCallbackFunc(&LogCapture::Capture);
    }
    ~LogCapture() { DZBaseRemoteFile::SetLogMessageCallbackFunc(nullptr); }

    std::vector<LogLine> take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<LogLine> lines;
        lines.swap(Lines());
        return lines;
    }

    // The texts of the lines that start with prefix, in order.
    std::vector<std::string> textsStartingWith(const std::string& prefix)
    {
        std::vector<std::string> texts;
        // take() empties the list, so lines that do not match are dropped too.
        for (const LogLine& line : take())
            if (line.text.rfind(prefix, 0) == 0)
                texts.push_back(line.text);
        return texts;
    }

private:
    static void Capture(int level, const int64_t& jobId, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back({level, jobId, text});
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<LogLine>& Lines()
    {
        static std::vector<LogLine> lines;
        return lines;
    }
};

}  // namespace dzrf_test

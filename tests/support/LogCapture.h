#pragma once
// Captures the lines that reach DZBaseRemoteFile's log callback. The callback is process-wide, so
// there is one store of lines: a new capture empties it, and the last one destroyed (or told to
// uninstall) takes the callback away again.

#include <cstdint>
#include <string>
#include <vector>

namespace dzrf_test {

struct LogLine {
    int level;
    int64_t jobId;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Takes the callback away; the lines caught so far stay readable.
    void uninstall();

    std::vector<LogLine> lines() const;
    // Lines that contain the text.
    std::vector<LogLine> matching(const std::string& text) const;
    // Every line's text, each ended by a newline.
    std::string all() const;
    void clear();
    // The lines so far, leaving none behind.
    std::vector<LogLine> take();
    // The texts of the lines that start with prefix, in order; takes every line.
    std::vector<std::string> textsStartingWith(const std::string& prefix);
};

}  // namespace dzrf_test

#include "support/LogCapture.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <mutex>

namespace dzrf_test {
namespace {

std::mutex gMutex;
std::vector<LogLine> gLines;

void Capture(int level, const int64_t& jobId, const std::string& text)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.push_back({level, jobId, text});
}

}  // namespace

LogCapture::LogCapture()
{
    clear();
    DZBaseRemoteFile::SetLogMessageCallbackFunc(Capture);
}

LogCapture::~LogCapture() { uninstall(); }

void LogCapture::uninstall() { DZBaseRemoteFile::SetLogMessageCallbackFunc(nullptr); }

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}

std::vector<LogLine> LogCapture::matching(const std::string& text) const
{
    std::vector<LogLine> found;
    for (const LogLine& line : lines())
        if (line.text.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

std::string LogCapture::all() const
{
    std::string text;
    for (const LogLine& line : lines())
        text += line.text + "\n";
    return text;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
}

std::vector<LogLine> LogCapture::take()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<LogLine> lines;
    lines.swap(gLines);
    return lines;
}

std::vector<std::string> LogCapture::textsStartingWith(const std::string& prefix)
{
    std::vector<std::string> texts;
    for (const LogLine& line : take())
        if (line.text.rfind(prefix, 0) == 0)
            texts.push_back(line.text);
    return texts;
}

}  // namespace dzrf_test

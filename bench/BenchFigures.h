#pragma once
// What every bench measures of one step: wall seconds, CPU seconds and peak resident memory, of
// this process or of a program it runs, and the median of several runs. The process's peak is its
// high-water mark, set back to what it holds now when a step starts (Linux: /proc/self/clear_refs
// and VmHWM); a program reports its own through wait4.

#include "RunProgram.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Wall and CPU seconds and peak resident MiB of one step; negative wall time marks a failure.
struct Figure {
    double wall = -1;
    double cpu = 0;
    double peak = 0;
};

inline double Seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

inline double CpuSeconds(const rusage& usage)
{
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// MiB; 0 when the kernel does not say.
inline double PeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Sets this process's high-water mark back to what it holds now. Also before a program starts:
// Linux counts the high-water mark of the process that starts it into the program's own.
inline void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Measures a step of this process (all its threads) from its construction to Stop.
class Meter {
public:
    Meter()
    {
        ResetPeakResident();
        m_wall = std::chrono::steady_clock::now();
        m_cpu = OwnCpuSeconds();
    }

    Figure Stop(bool ok = true) const
    {
        Figure figure;
        figure.cpu = OwnCpuSeconds() - m_cpu;
        figure.peak = PeakResidentMiB();
        figure.wall = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count() : -1;
        return figure;
    }

private:
    static double OwnCpuSeconds()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return CpuSeconds(usage);
    }

    std::chrono::steady_clock::time_point m_wall;
    double m_cpu = 0;
};

// A program run as a step of its own (RunProgram.h says how); its peak is its own as long as this
// process holds little.
inline Figure RunMeasured(const std::vector<std::string>& arguments, bool quiet = false)
{
    ResetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    rusage usage {};
    const bool ok = RunProgram(arguments, &usage, quiet);
    Figure figure;
    figure.cpu = CpuSeconds(usage);
    figure.peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    figure.wall = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
    return figure;
}

// The run with the median wall time; a failed run counts as the slowest.
inline Figure Median(std::vector<Figure> figures)
{
    std::sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) {
        return (a.wall < 0 ? 1e300 : a.wall) < (b.wall < 0 ? 1e300 : b.wall);
    });
    return figures[figures.size() / 2];
}

// The machine's load average over 1 and 5 minutes, which skews every figure.
inline std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

}  // namespace bench

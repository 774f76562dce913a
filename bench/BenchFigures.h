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

// Wall and CPU seconds, minor page faults and peak resident MiB of one step; negative wall time
// marks a failure.
struct Figure {
    double wall = -1;
    double cpu = 0;
    double peak = 0;
    long long faults = 0;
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
        Sample(m_cpu, m_faults);
    }

    Figure Stop(bool ok = true) const
    {
        Figure figure;
        Sample(figure.cpu, figure.faults);
        figure.cpu -= m_cpu;
        figure.faults -= m_faults;
        figure.peak = PeakResidentMiB();
        figure.wall = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count() : -1;
        return figure;
    }

private:
    static void Sample(double& cpu, long long& faults)
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        cpu = CpuSeconds(usage);
        faults = usage.ru_minflt;
    }

    std::chrono::steady_clock::time_point m_wall;
    double m_cpu = 0;
    long long m_faults = 0;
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
    figure.faults = usage.ru_minflt;
    figure.peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    figure.wall = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
    return figure;
}

// The median of each figure over the runs, each on its own: on a busy machine the run with the
// median wall time need not have the median CPU time. A failed run counts as the slowest.
inline Figure Median(const std::vector<Figure>& figures)
{
    const auto median = [&figures](auto field) {
        std::vector<double> values;
        for (const Figure& figure : figures)
            values.push_back(field(figure));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Figure figure;
    const double wall = median([](const Figure& f) { return f.wall < 0 ? 1e300 : f.wall; });
    figure.wall = wall < 1e300 ? wall : -1;
    figure.cpu = median([](const Figure& f) { return f.cpu; });
    figure.peak = median([](const Figure& f) { return f.peak; });
    figure.faults = static_cast<long long>(median([](const Figure& f) { return static_cast<double>(f.faults); }));
    return figure;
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

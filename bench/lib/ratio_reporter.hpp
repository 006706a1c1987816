// A console reporter that also keeps each benchmark's CPU time per iteration, for
// benchmarks that print the ratio of two of them on their last line (CPU time is
// steadier than wall time on a loaded machine), and its real (or manual) time, for
// those that wait on other threads and processes.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    std::map<std::string, double> realTimes;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            times[r.benchmark_name()] = r.GetAdjustedCPUTime();
            realTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
};

} // namespace bench

// The main of a benchmark of the application's screens: the stop signals blocked before
// any thread, a home of the run's own, Google Benchmark's flags, the Qt application with
// the project's images; then the screen set up, the benchmarks run, the screen taken
// down, and the program's last line (the ratio) printed from the reporter's times.
#pragma once

#include "brivano_bench_home.hpp"
#include "ratio_reporter.hpp"

#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/main/StopSignals.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

namespace bench {

// A time by benchmark name, whatever way it was timed ("frameWithBar/process_time",
// "pageFlip/real_time"); 0 when no benchmark of that name ran.
inline double timeNamed(const std::map<std::string, double>& times, const std::string& name) {
    for (const auto& [full, time] : times)
        if (full == name || full.rfind(name + "/", 0) == 0) return time;
    return 0.0;
}

struct ScreenBench {
    // Sets the screen up; false (after a message on stderr) or an exception when it
    // could not, and the program then ends with 1 without running the benchmarks.
    std::function<bool()> start;
    // Takes the screen down; called once start was called, whatever it gave.
    std::function<void()> stop;
    // Prints the program's result lines from the reporter's times; the exit code.
    std::function<int(RatioReporter&)> report;
};

// The set-up and take-down of a screen driven through one session object, which the
// benchmark functions reach through `published` while the benchmarks run. The
// session's start() either gives whether the screen came up (false: `whenNotStarted` is
// printed) or throws when it could not; its stop() takes the screen down.
template <class Session>
ScreenBench sessionBench(Session& session, Session*& published, std::function<int(RatioReporter&)> report,
                         const char* whenNotStarted = "the screen did not come up") {
    return {.start =
                [&session, &published, whenNotStarted] {
                    if constexpr (std::is_same_v<decltype(session.start()), bool>) {
                        if (!session.start()) {
                            std::fprintf(stderr, "%s\n", whenNotStarted);
                            return false;
                        }
                    } else {
                        (void)whenNotStarted;   // a start that throws says why itself
                        session.start();
                    }
                    published = &session;
                    return true;
                },
            .stop =
                [&session, &published] {
                    published = nullptr;
                    session.stop();
                },
            .report = std::move(report)};
}

inline int runScreenBench(int argc, char** argv, const char* program, const ScreenBench& bench) {
    StopSignals::block();
    BrivanoBenchHome home(program);
    benchmark::Initialize(&argc, argv);
    int rc = 1;
    {
        QApplication app(argc, argv);
        brivano::ImageResources::load(brivano::ImageResources::folder(), true);
        bool started = false;
        try {
            started = bench.start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", program, e.what());
        }
        if (started) {
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            bench.stop();
            rc = bench.report(reporter);
        } else {
            bench.stop();
        }
    }
    benchmark::Shutdown();
    return rc;
}

} // namespace bench

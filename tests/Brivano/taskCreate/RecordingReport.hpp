// A statistics reporter that records the create-task reports instead of sending them.
#pragma once

#include "Corbelle/remote/KXReport.hpp"

#include <string>
#include <utility>
#include <vector>

namespace brivano::testing {

struct RecordingReport : corbelle::KXReport {
    using CreateTask = corbelle::KXReportCommon::CreateTask;
    std::vector<std::pair<CreateTask, std::string>> sent; // result, rname
    RecordingReport() : KXReport(options()) {}
    static Options options() {
        Options o;
        o.statisticsHost = "statistics.test.invalid";
        return o;
    }
    void createTask(CreateTask result, const std::string&, const std::string&, const std::string& rname,
                    const std::string&, std::int64_t, const std::string&) override {
        sent.emplace_back(result, rname);
    }
};

} // namespace brivano::testing

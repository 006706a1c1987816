// The test program's temporary HOME, set up and removed by a GoogleTest environment
// that this file registers (the file is linked in by a call of programHome()).
#include "support/ProgramHome.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace support {
namespace {

class ProgramHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { home(); }
    void TearDown() override {
        for (auto& step : endSteps()) step();
        endSteps().clear();
        holder().reset();
    }

    static std::unique_ptr<TempHome>& holder() {
        static std::unique_ptr<TempHome> h;
        return h;
    }
    static std::vector<std::function<void()>>& endSteps() {
        static std::vector<std::function<void()>> steps;
        return steps;
    }
    static TempHome& home() {
        if (!holder()) {
            holder() = std::make_unique<TempHome>();
            engineHomeWithoutUpnp(holder()->path());
        }
        return *holder();
    }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new ProgramHomeEnvironment);

}  // namespace

const std::string& programHome() { return ProgramHomeEnvironment::home().path(); }

void atProgramHomeEnd(std::function<void()> step) { ProgramHomeEnvironment::endSteps().push_back(std::move(step)); }

}  // namespace support

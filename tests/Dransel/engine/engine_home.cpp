// The engine test program's HOME, and the end of the program's task layer.
#include "engine_home.hpp"

#include "libvelmora/task/task_interface_for_engine.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace engine_test {
namespace {

class home_environment : public ::testing::Environment {
public:
    void SetUp() override { home(); }
    void TearDown() override {
        // The engine stop leaves the task loader alone; like dransel-host, the program
        // ends the task layer (joining the loader) before its HOME goes away.
        libvelmora::task::release();
        holder().reset();
    }

    static std::unique_ptr<support::TempHome>& holder() {
        static std::unique_ptr<support::TempHome> h;
        return h;
    }
    static support::TempHome& home() {
        if (!holder()) holder() = std::make_unique<support::TempHome>();
        return *holder();
    }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new home_environment);

}  // namespace

std::string const& engine_home() { return home_environment::home().path(); }

}  // namespace engine_test

// Test main of the download rows: SIGTERM and SIGINT blocked as brivano blocks them
// (the application fixture's stop-signal thread takes them), a home of their own (the
// user defaults and the task lists' database live there), offscreen Qt and the
// project's images.
#include "../OwnHomeMain.hpp"
#include "Brivano/classes/main/StopSignals.hpp"

int main(int argc, char** argv) {
    StopSignals::block();
    return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_rows_");
}

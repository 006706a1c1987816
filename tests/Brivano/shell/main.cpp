// Test main of the application shell (and of the player screen): a home of its own,
// offscreen Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_shell_"); }

// Test main of the task creation dialogs' second half: a home of their own, offscreen
// Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_task_create_"); }

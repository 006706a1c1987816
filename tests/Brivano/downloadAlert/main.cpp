// Test main of the task creation dialogs: a home of their own (Documents, the user
// defaults, the database), offscreen Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_task_wait_"); }

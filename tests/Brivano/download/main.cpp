// Test main of the download rows: a home of their own (the user defaults and the task
// lists' database live there), offscreen Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_rows_"); }

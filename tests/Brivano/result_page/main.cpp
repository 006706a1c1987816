// Test main of the search result page on scripted web views: a home of its own,
// offscreen Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_result_page_"); }

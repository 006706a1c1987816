// Test main of the search home, its hot-word list, posters and pager: a home of its own,
// offscreen Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_search_home_"); }

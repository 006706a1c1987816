// Test main of the search box, the search history store and the drop-downs: a home of
// its own, offscreen Qt and the project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_search_"); }

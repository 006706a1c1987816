// Test main of the sniffer panel: a home of its own, offscreen Qt and the project's
// images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_sniffer_panel_"); }

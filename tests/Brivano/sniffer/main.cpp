// Test main of the sniffer panel's widgets: a home of its own, offscreen Qt and the
// project's images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) { return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_sniffer_widgets_"); }

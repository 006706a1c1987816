// Test main of the web notes pop-up and the bookmark-limit alert: a home of their own
// (the database and the user defaults live there), offscreen Qt and the project's
// images.
#include "OwnHomeMain.hpp"

int main(int argc, char** argv) {
    return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_webnotes_views_");
}

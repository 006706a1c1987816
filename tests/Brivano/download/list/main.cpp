// Test main of the download list screens: a home of their own (the user defaults and
// the task lists' database live there), offscreen Qt and the project's images; an
// engine a test started is released before the process winds down.
#include "AppFixture.hpp"
#include "OwnHomeMain.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

int main(int argc, char** argv) {
    return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_downloads_", [] {
        if (brivano_test::AppFixture::enginePort() != 0) ZelDownloadTaskManager::sharedInstance().release_kernel();
    });
}

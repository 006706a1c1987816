// Test main of the download list's deletions and reports: a home of their own (the
// user defaults, the database and the engine's files live there), offscreen Qt and the
// project's images; an engine a test started is released before the process ends.
#include "AppFixture.hpp"
#include "OwnHomeMain.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

int main(int argc, char** argv) {
    return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_download_delete_", [] {
        if (brivano_test::AppFixture::enginePort() != 0) ZelDownloadTaskManager::sharedInstance().release_kernel();
    });
}

// Test main of the main screen and the upgrade check: a home of its own, offscreen Qt
// and the project's images.
#include "OwnHomeMain.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelKernelCmd.hpp"

int main(int argc, char** argv) {
    return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_main_", [] {
        // The main window's screen saves the queue order through the download framework,
        // which starts the engine: release it before the process winds down. A process
        // whose cases never started it has nothing to release (asking the task manager
        // for itself would start one just to stop it).
        if (ZelKernelCmd::kernelReturnCode() != -1) ZelDownloadTaskManager::sharedInstance().release_kernel();
    });
}

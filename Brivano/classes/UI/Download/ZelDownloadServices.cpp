// The application's services of the download list screens.
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"

#include "Brivano/classes/main/AppDelegate.hpp"
#include "Corbelle/remote/KXReport.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "ui/Workspace.hpp"

#include <filesystem>
#include <optional>

namespace brivano {

namespace {
std::optional<ZelDownloadServices>& forTests() {
    static std::optional<ZelDownloadServices> services;
    return services;
}
} // namespace

void ZelDownloadServices::setStandardForTests(std::function<ZelDownloadServices()> make) {
    if (make)
        forTests() = make();
    else
        forTests().reset();
}

const ZelDownloadServices& ZelDownloadServices::current() {
    if (forTests()) return *forTests();
    static const ZelDownloadServices application = standard();
    return application;
}

ZelDownloadServices ZelDownloadServices::standard() {
    ZelDownloadServices s;
    auto manager = [] () -> ZelDownloadTaskManager& { return ZelDownloadTaskManager::sharedInstance(); };
    s.startTask = [manager](const TaskPtr& t) { manager().startTask(t); };
    s.stopTask = [manager](const TaskPtr& t) { manager().stopTask(t); };
    s.downloadTask = [manager](const TaskPtr& t) { manager().downloadTask(t); };
    s.goTop = [manager](const TaskPtr& t, Completion c) { manager().goTop(t, std::move(c)); };
    s.goUpOneStep = [manager](const TaskPtr& t, Completion c) { manager().goUpOneStep(t, std::move(c)); };
    s.goDownOneStep = [manager](const TaskPtr& t, Completion c) { manager().goDownOneStep(t, std::move(c)); };
    s.startTasks = [manager](const TaskList& l, Completion c) { manager().startTasks(l, std::move(c)); };
    s.stopTasks = [manager](const TaskList& l, Completion c) { manager().stopTasks(l, std::move(c)); };
    s.deleteTasks = [manager](const TaskList& l, bool files, Completion c) { manager().deleteTasks(l, files, std::move(c)); };
    s.deleteSubFileWithTask = [manager](const TaskPtr& t, const FileList& files, Completion c) {
        manager().deleteSubFileWithTask(t, files, std::move(c));
    };
    s.report = [](const std::string& rname, const std::string& infohash, const std::string& retype,
                  const std::string& recontent, const std::string& contactinfo) {
        corbelle::KXReport::shareInstance().report(rname, infohash, retype, recontent, contactinfo);
    };
    s.openTask = [](const std::string& infoHash, bool openPlayer, const std::string& player) {
        corbelle::KXReport::shareInstance().openTask(infoHash, openPlayer, player);
    };
    s.openPlayerWindow = [](const platform::ui::player::BaseItemRef& item) {
        if (AppDelegate* app = AppDelegate::shared()) app->openPlayerWindow(item);
    };
    s.openFolder = [](const std::string& folder) { platform::ui::Workspace::shared().openFile(folder); };
    return s;
}

bool openExistingFolder(const std::string& folder) {
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
    const auto& services = ZelDownloadServices::current();
    if (!services.openFolder) return false;
    services.openFolder(folder);
    return true;
}

} // namespace brivano

// Start-up and shut-down of the application, its preferences, reachability watch,
// main menu and main window.
#include "Brivano/classes/main/AppDelegate.hpp"

#include "Brivano/classes/main/ZelMainWindow.hpp"
#include "Brivano/classes/main/ZelNoOpenerNotice.hpp"
#include "Brivano/classes/main/ZelPanels.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerServices.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDownloadAlert.hpp"
#include "Brivano/classes/main/ZelUpGrade.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "ui/Controls.hpp"
#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"
#include "ui/Window.hpp"
#include "ui/web/WebView.hpp"


#include "Corbelle/crash/KXCrashManager.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"
#include "Corbelle/remote/ZelCustomeSerialize.hpp"
#include "Corbelle/store/KXDataBase.hpp"
#include "Corbelle/store/ZelPathBookmark.hpp"
#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"
#include "DownloadSerivce/NetworkManager.hpp"
#include "DownloadSerivce/ZelDownloadService.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/Reachability.hpp"
#include "base/UserDefaults.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <sys/stat.h>

using namespace platform::ui;

namespace {
// The web site host from the user defaults; its ".invalid" placeholder is never looked
// up, so the monitor then asks about the network as a whole.
std::string reachabilityHost() {
    // The stored host wins, and the built-in default is used only when none is stored. The monitor
    // is created once from this answer, so a host stored later takes effect at the next start.
    auto host = platform::UserDefaults::standard().string(corbelle::ZelCustomeSerialize::kWebSiteHostKey)
                    .value_or(corbelle::ZelCustomeSerialize::kDefaultWebSiteHost);
    const std::string placeholder = ".invalid";
    const auto colon = host.rfind(':');
    // Cuts off a port: "name:80" becomes "name". A host with a closing bracket, the form of a
    // literal IPv6 address, is left whole, because its last colon may belong to the address
    // itself.
    const std::string name = colon != std::string::npos && host.find(']') == std::string::npos ? host.substr(0, colon) : host;
    // The length test must come first: for a name shorter than the placeholder the unsigned
    // subtraction would wrap round to a huge position and compare would throw. "name.invalid" has
    // 12 characters, so the comparison starts at 12 - 8 = 4 and matches.
    if (name.size() >= placeholder.size() && name.compare(name.size() - placeholder.size(), placeholder.size(), placeholder) == 0)
        return ::NetworkManager::kGeneralProbeAddress;
    return name;
}
} // namespace

// Building the service records does not start the download engine: they hold functions that fetch
// the shared objects only when called. mainScreenServices copies the downloadServices pointer, so
// downloadServices must be declared before it in the class, since members are initialised in
// declaration order. The reachability monitor is created here but started during launch.
AppDelegate::AppDelegate()
    : downloadServices(standardDownloadServices()),
      playerServices(standardPlayerServices()),
      mainScreenServices(standardMainScreenServices(downloadServices)),
      NetworkManager(platform::ReachabilityMonitor::create(reachabilityHost())) {}

AppDelegate::~AppDelegate() {
    // The observers capture this delegate, so they must not outlive it. A token is 0 when launch
    // stopped before registering.
    if (diskObserver_) platform::NotificationCenter::defaultCenter().removeObserver(diskObserver_);
    if (upgradeObserver_) platform::NotificationCenter::defaultCenter().removeObserver(upgradeObserver_);
    // The menu's items capture this delegate as well. enterFullScreenItem is set only by
    // loadMainMenu(), so a delegate that built no menu leaves the current one in place.
    if (Menu::mainMenu() && enterFullScreenItem) Menu::setMainMenu(nullptr);
}

// Null when there is no delegate or it is of another class, so callers check the result before
// using it.
AppDelegate* AppDelegate::shared() { return dynamic_cast<AppDelegate*>(Application::delegate()); }

// Runs the start-up steps in an order that matters: preferences are filled in before they are
// read, the engine is claimed before any window is built, and the menu exists before the window
// that updates one of its items.
void AppDelegate::applicationDidFinishLaunching() {
    corbelle::KXCrashManager::create()->initlizeCrashHandler();
    // Must precede the read of the download preference below: on a first run the missing value
    // becomes 1 here, and so the stored tasks are started.
    setUserDefaults();
    corbelle::KXDataBase::shareInstance();
    const bool start = platform::UserDefaults::standard().integer(MENU_PREFERENCE_DOWNLOAD_INFO) == 1;
    auto& manager = ZelDownloadTaskManager::sharedInstance(); // starts the engine
    // Can only be asked after the line above, which starts the engine and thereby finds out
    // whether another process holds it.
    if (ZelDownloadService::sharedInstance().engineHeldByAnother()) {
        // Another brivano of this HOME runs the engine: a window here would show its
        // tasks without an engine behind them. Nothing more starts.
        engineHeldByAnother_ = true;
        // Leaves the observers, menu, main window and network watch unset. Code that can run later
        // therefore has to accept a null mainWindowController.
        return;
    }
    manager.loadAllTaskStartDownload(start);
    // Captures this delegate; the token is kept so that the destructor can remove the observer.
    diskObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotEnoughDiskNotification, [this](const platform::Notification&) { showAlertDisk(); });
    upgradeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        UPGRADE_ZELABOUTAPPPANEL, [this](const platform::Notification&) { manualUpGrade(); });
    // Comes before the window, whose controller sets the title of the full-screen item that is
    // created here.
    loadMainMenu();
    loadWindowController();
    corbelle::KXReport::shareInstance().install();
    corbelle::KXReport::shareInstance().launch(false, 0);
    // false marks the check made at launch; manualUpGrade() passes true for one the user asked
    // for. Both give returnFocus() as the callback.
    ZelUpGrade::checkUpgrade(false, &AppDelegate::returnFocus);
    corbelle::ZelPlayListManager::shareInstance()->loadAllPlayList();
    corbelle::ZelPlayHistoryManager::shareInstance()->loadAllPlayHistory();
    // The web notes load on the store's own queue; nothing waits for them.
    brivano::ZelWebNoteManager::shareInstance().configCommon();
    if (NetworkManager) {
        // The second function passes the listener's calls on to the main queue, so
        // reachabilityChanged() posts its notifications there. Both are set before start(), so
        // that the first result finds a listener.
        NetworkManager->setListener([this](bool reachable) { reachabilityChanged(reachable); },
                                    [](std::function<void()> block) { platform::mainQueue().async(std::move(block)); });
        NetworkManager->start();
    }
    corbelle::ZelPathBookmark::shareInstance().loadAllBookmark();
    // Announces a missing network once at start, after the main window has been built and can
    // observe it. A missing monitor counts as no network.
    if (!NetworkManager || !NetworkManager->isReachable())
        platform::NotificationCenter::defaultCenter().post(NETWORKMANAGER_STASTUS_NOTREACHABLE, nullptr);
}

void AppDelegate::manualUpGrade() { ZelUpGrade::checkUpgrade(true, &AppDelegate::returnFocus); }

// Static, so that it can be handed over as a plain function; it looks up the delegate when called.
// An open player window takes precedence over the main window, and without either nothing happens.
void AppDelegate::returnFocus() {
    AppDelegate* app = shared();
    if (!app) return;
    if (app->playerWindow)
        app->playerWindow->makeKeyWindow();
    else if (app->mainWindowController)
        app->mainWindowController->window()->makeKeyWindow();
}

void AppDelegate::reachabilityChanged(bool reachable) {
    platform::NotificationCenter::defaultCenter().post(
        reachable ? NETWORKMANAGER_STASTUS_REACHABLE : NETWORKMANAGER_STASTUS_NOTREACHABLE, nullptr);
}

// The order of the steps matters. The watch position has to be recorded before the wait for the
// list writes, the task order has to be saved while the database is still open, and the engine is
// released last.
void AppDelegate::applicationWillTerminate() {
    if (playerWindow && playerWindow->playerViewController) playerWindow->playerViewController->recordHistory();
    // The play list and history write on queues of their own that the exit does not
    // wait for: the watch position just recorded would be lost with the process.
    corbelle::waitForSharedListWrites();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    // The same call that the main screen's saveQueueOrder service makes; it must stay ahead of
    // closeDatabase().
    manager.rightNowUpdateAllTaskSid();
    corbelle::KXDataBase::shareInstance().closeDatabase();
    manager.release_kernel();
}

// Fills in preferences that have no value yet. A missing number reads as 0, so a stored 0 cannot
// be told from a missing one: for the two entries with default 1, a saved 0 turns into 1 at the
// next launch. A choice other than the default must therefore be stored as some other non-zero
// number; a stored 2, for example, is kept and fails the "== 1" test at launch.
void AppDelegate::setUserDefaults() {
    auto& defaults = platform::UserDefaults::standard();
    const std::pair<const char*, int> entries[] = {
        {MENU_PREFERENCE_FULLSCREEN_INFO, 0},
        {MENU_PREFERENCE_DOWNLOAD_INFO, 1},
        {MENU_PREFERENCE_EXIT_INFO, 1},
    };
    for (const auto& [key, value] : entries)
        if (!defaults.integer(key)) {
            defaults.set(key, platform::JsonValue(std::int64_t(value)));
            defaults.synchronize();
        }
}

void AppDelegate::loadMainMenu() {
    auto mainMenu = std::make_shared<Menu>();
    // Adds one top-level item with its submenu and returns the submenu, so that the caller can go
    // on filling it. The item holds the submenu too, so it lives on after the local pointer is
    // gone.
    auto addTop = [&](const std::string& title) {
        auto item = std::make_shared<MenuItem>(title);
        auto sub = std::make_shared<Menu>(title);
        item->setSubmenu(sub);
        mainMenu->addItem(item);
        return sub;
    };
    auto app = addTop("Brivano");
    app->addItem(std::make_shared<MenuItem>("关于Brivano", [this](MenuItem&) { aboutAPP(); }));
    app->addItem(MenuItem::separator());
    app->addItem(std::make_shared<MenuItem>("偏好设置", [this](MenuItem&) { preferencesSetting(); }));
    app->addItem(MenuItem::separator());
    app->addItem(std::make_shared<MenuItem>("退出", [](MenuItem&) { Application::terminate(); }));
    auto file = addTop("文件");
    file->addItem(std::make_shared<MenuItem>("打开", [this](MenuItem&) { openDocument(); }));
    auto recent = std::make_shared<MenuItem>("打开最近的");
    // Has to be set before loadRecentOpen() is called below, which returns at once while this
    // pointer is null.
    recentDocMenu = std::make_shared<Menu>();
    recent->setSubmenu(recentDocMenu);
    file->addItem(recent);
    loadRecentOpen();
    auto window = addTop("窗口");
    // Turns off automatic enabling, so the item's enabled state is not worked out again from its
    // target each time the menu opens.
    window->setAutoenablesItems(false);
    // Kept as a member because the main window's controller changes its title later through the
    // callback given in loadWindowController().
    enterFullScreenItem = std::make_shared<MenuItem>("缩放", [this](MenuItem&) { enterFullScreen(); });
    window->addItem(enterFullScreenItem);
    Menu::setMainMenu(mainMenu);
}

void AppDelegate::loadWindowController() {
    auto window = std::make_unique<ZelMainWindow>(
        Rect{0, 0, 1080, 622}, WindowStyleClosable | WindowStyleMiniaturizable | WindowStyleResizable, mainScreenServices);
    window->makeKeyAndOrderFront();
    window->center();
    // Taken before the window is moved into the controller below; the unique_ptr is empty
    // afterwards, and the delegate still has to be set on the window.
    ZelMainWindow* w = window.get();
    // The window menu's full-screen item of the application delegate of the moment.
    mainWindowController = std::make_unique<ZelMainWindowController>(std::move(window), [](const std::string& title) {
        // Looks the delegate up at each call instead of capturing this, so a title change that
        // arrives when no delegate or no menu item exists is dropped.
        if (AppDelegate* app = AppDelegate::shared(); app && app->enterFullScreenItem) app->enterFullScreenItem->setTitle(title);
    });
    mainWindowController->showWindow();
    // The controller is both the owner and the delegate of the window, so this can only be done
    // once the controller exists.
    w->setDelegate(mainWindowController.get());
}

// Acts on the key window: the main window is zoomed, while another window, such as the player,
// switches full screen. Without a key window nothing happens.
void AppDelegate::enterFullScreen() {
    Window* key = Window::keyWindow();
    if (!key) return;
    if (mainWindowController && key == mainWindowController->window())
        key->zoom();
    else
        key->toggleFullScreen();
}

void AppDelegate::applicationDidHide() {
    // The local copy keeps the window alive while it closes. Closing can lead to
    // forgetPlayerWindow, which resets the member; without the copy the window could be destroyed
    // inside its own close().
    if (const auto window = playerWindow) window->close();
}

void AppDelegate::applicationOpenFiles(const std::vector<std::string>& paths) {
    Application::unhide();
    // There is no main window when launch stopped because another process holds the engine.
    if (mainWindowController) mainWindowController->window()->makeKeyAndOrderFront();
    // Only the first path is played, since there is one player window; the other paths are
    // ignored.
    if (!paths.empty()) openPlayerWindow(brivano::localPlayItem(paths.front()));
}

// Keeps to a single player window. The first item creates the window and its controller and is
// passed to the constructor; later items are handed to the existing view controller, so the window
// keeps its place and size.
void AppDelegate::openPlayerWindow(const platform::ui::player::BaseItemRef& item) {
    if (!playerWindow) {
        playerWindow = std::make_shared<ZelPlayerWindow>(
            Rect{0, 0, 1080, 622}, WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable | WindowStyleResizable,
            item, "", playerServices);
        playerWindow->makeKeyAndOrderFront();
        playerWindow->center();
        // The controller gets a plain pointer; the window itself is owned by playerWindow.
        // forgetPlayerWindow therefore releases the two together.
        playerWindowController = std::make_shared<ZelPlayerWindowController>(playerWindow.get());
        playerWindow->setDelegate(playerWindowController.get());
        playerWindowController->showWindow();
        return;
    }
    auto& controller = *playerWindow->playerViewController;
    // The current item must be saved before the next line overwrites it, and play() has to come
    // last because the new item is set by then.
    controller.oldPlayItem = controller.fileName;
    controller.fileName = item;
    controller.play();
    playerWindow->makeKeyAndOrderFront();
}

// Builds the record through which the download pages reach the engine, the reports and the player,
// so that they need not name those objects themselves. Apart from filling the record, nothing runs
// here.
std::shared_ptr<brivano::ZelDownloadServices> AppDelegate::standardDownloadServices() {
    using brivano::ZelDownloadServices;
    using Completion = ZelDownloadServices::Completion;
    auto record = std::make_shared<ZelDownloadServices>();
    ZelDownloadServices& s = *record;
    // Captures nothing and returns a reference, so each function below can hold a cheap copy of
    // it. The task manager is fetched when a service is called, not when the record is built.
    auto manager = []() -> ZelDownloadTaskManager& { return ZelDownloadTaskManager::sharedInstance(); };
    s.taskList = []() -> ZelTaskManager& { return ZelTaskManager::sharedInstance(); };
    s.startTask = [manager](const TaskPtr& t) { manager().startTask(t); };
    s.stopTask = [manager](const TaskPtr& t) { manager().stopTask(t); };
    s.downloadTask = [manager](const TaskPtr& t) { manager().downloadTask(t); };
    // The completion arrives by value and is moved on, so it is handed over without a second copy.
    // The other services that take a completion do the same.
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
        // The delegate is looked up at the time of the call; if there is none, the request is
        // dropped.
        if (AppDelegate* app = AppDelegate::shared()) app->openPlayerWindow(item);
    };
    // Without an opener on the desktop the notice says why nothing opens.
    s.openFolder = [](const std::string& folder) { brivano::openWithDesktop(folder); };
    s.taskCreation = []() -> brivano::ZelCreateTaskCommon& { return AppDelegate::taskCreation(); };
    return record;
}

// Gives task creation the engine calls it needs for seeds: add a seed task, add a local one, and
// cancel a running query. The HTTP client is returned by reference from a function, so it is
// fetched only when it is used.
brivano::ZelSeedFramework AppDelegate::standardSeedFramework() {
    using Completion = brivano::ZelSeedFramework::Completion;
    brivano::ZelSeedFramework f;
    f.addSeedTask = [](const std::shared_ptr<ZelTaskEntity>& task, Completion done) {
        ZelDownloadTaskManager::sharedInstance().addSeedTask(task, std::move(done));
    };
    f.addLocalBtTask = [](const std::shared_ptr<ZelTaskEntity>& task, Completion done) {
        ZelDownloadTaskManager::sharedInstance().addLocalBtTask(task, std::move(done));
    };
    f.cancelSeedQuery = [](const std::shared_ptr<ZelTaskEntity>& task) {
        ZelDownloadTaskManager::sharedInstance().cancelSeedQuery(task);
    };
    f.httpClient = []() -> corbelle::HttpClient& { return corbelle::HttpClient::shared(); };
    return f;
}

// The steps that pass a finished task on to the engine. freeSpace is a plain function pointer,
// while the others wrap calls on shared objects.
brivano::ZelTaskHandOver AppDelegate::standardTaskHandOver() {
    brivano::ZelTaskHandOver h;
    h.addTask = [](const std::shared_ptr<ZelTaskEntity>& t) { ZelDownloadTaskManager::sharedInstance().addTask(t); };
    h.downloadTask = [](const std::shared_ptr<ZelTaskEntity>& t) {
        ZelDownloadTaskManager::sharedInstance().downloadTask(t);
    };
    h.addBookmark = [](const std::string& folder) { corbelle::ZelPathBookmark::shareInstance().addBookmark(folder); };
    h.freeSpace = &brivano::ZelCreateTaskPanel::freeSpaceOfFolder;
    return h;
}

// Uses the same taskCreation() entry as the download services, so tasks made from sniffed links
// and from the download page go through one object.
brivano::ZelSnifferServices AppDelegate::standardSnifferServices() {
    brivano::ZelSnifferServices s;
    s.taskCreation = []() -> brivano::ZelCreateTaskCommon& { return AppDelegate::taskCreation(); };
    s.taskList = []() -> ZelTaskManager& { return ZelTaskManager::sharedInstance(); };
    s.searchClient = []() -> corbelle::ZelSearchRequest& { return corbelle::ZelSearchRequest::shareInstance(); };
    s.reporter = []() -> corbelle::KXReport& { return corbelle::KXReport::shareInstance(); };
    return s;
}

brivano::ZelCreateTaskCommon& AppDelegate::taskCreation() {
    // Made by the first call; a local static is initialised once even if several threads arrive
    // together. It is never deleted, so references handed out earlier stay valid during exit as
    // well.
    static auto* entry = new brivano::ZelCreateTaskCommon(
        standardSeedFramework(), standardTaskHandOver(),
        []() -> corbelle::KXReport& { return corbelle::KXReport::shareInstance(); });
    return *entry; // lives for the whole run
}

brivano::ZelSearchResultServices AppDelegate::standardSearchResultServices() {
    brivano::ZelSearchResultServices s;
    // Asks again at each call, so the answer is the current one and not the one from when the
    // record was built.
    s.webViewUnavailable = [] { return platform::ui::web::webViewUnavailableReason(); };
    s.sniffer = standardSnifferServices();
    s.reporter = []() -> corbelle::KXReport& { return corbelle::KXReport::shareInstance(); };
    return s;
}

brivano::ZelHotPosterServices AppDelegate::standardHotPosterServices() {
    brivano::ZelHotPosterServices s;
    s.httpClient = []() -> corbelle::HttpClient& { return corbelle::HttpClient::shared(); };
    s.reporter = []() -> corbelle::KXReport& { return corbelle::KXReport::shareInstance(); };
    return s;
}

brivano::ZelRankingServices AppDelegate::standardRankingServices() {
    brivano::ZelRankingServices s;
    s.httpClient = []() -> corbelle::HttpClient& { return corbelle::HttpClient::shared(); };
    // A copy of the function above, so both clients lead to the same shared HTTP client. If one is
    // replaced later, the other does not follow.
    s.listClient = s.httpClient;
    return s;
}

ZelMainScreenServices AppDelegate::standardMainScreenServices(std::shared_ptr<brivano::ZelDownloadServices> downloads) {
    ZelMainScreenServices s;
    // Counts at the time of the call. The unsigned size is converted to the signed 64-bit type
    // that the service returns.
    s.unfinishedCount = [] { return std::int64_t(ZelTaskManager::sharedInstance().downloadUnFinishedTasks().size()); };
    s.saveQueueOrder = [] { ZelDownloadTaskManager::sharedInstance().rightNowUpdateAllTaskSid(); };
    s.reportClick = [](const std::string& event, const std::string& location) {
        corbelle::KXReport::shareInstance().areaClickEvent(event, location);
    };
    // The parameter is the caller's own copy of the shared pointer, so moving it leaves the
    // delegate's downloadServices intact. Both refer to one record, and a change to it is seen by
    // the delegate and the main screen alike.
    s.downloadServices = std::move(downloads);
    s.resultPageServices = standardSearchResultServices();
    s.posterServices = standardHotPosterServices();
    s.rankingServices = standardRankingServices();
    return s;
}

ZelPlayerServices AppDelegate::standardPlayerServices() {
    ZelPlayerServices s;
    s.openPlayerWindow = [](const platform::ui::player::BaseItemRef& item) {
        if (AppDelegate* app = AppDelegate::shared()) app->openPlayerWindow(item);
    };
    // Read when a player asks, so a changed preference counts from the next request without a
    // restart.
    s.fullScreenAtStart = [] { return platform::UserDefaults::standard().integer(MENU_PREFERENCE_FULLSCREEN_INFO) == 1; };
    s.queryTaskFiles = [](const std::string& infoHash, std::function<void(FileList)> done) {
        ZelDownloadTaskManager::sharedInstance().queryTaskFileId(infoHash, std::move(done));
    };
    s.startTask = [](const std::string& infoHash) { ZelDownloadTaskManager::sharedInstance().startTaskWithInfoHash(infoHash); };
    s.httpClient = []() -> corbelle::HttpClient& { return corbelle::HttpClient::shared(); };
    s.reporter = []() -> corbelle::KXReport& { return corbelle::KXReport::shareInstance(); };
    s.forgetPlayerWindow = [](const ZelPlayerWindow& window) -> std::shared_ptr<ZelPlayerWindowController> {
        AppDelegate* app = AppDelegate::shared();
        // A window that is not the current player window gets null and changes nothing, so a late
        // call from an old window cannot drop its successor.
        if (!app || app->playerWindow.get() != &window) return nullptr;
        // The controller is moved out first and returned, so it lives until the caller lets go of
        // it, even though the delegate forgets it here. The next line may destroy the window, so
        // the `window` reference must not be used after it.
        std::shared_ptr<ZelPlayerWindowController> controller = std::move(app->playerWindowController);
        app->playerWindow.reset();
        app->playerWindowController.reset();
        return controller;
    };
    return s;
}

void AppDelegate::openDocument() {
    // Held as a member because the sheet's answer comes after this method has returned.
    openPanel_ = std::make_shared<OpenPanel>();
    openPanel_->setCanChooseFiles(true);
    openPanel_->setCanChooseDirectories(false);
    openPanel_->setAllowsMultipleSelection(false);
    openPanel_->setAllowedFileTypes(std::vector<std::string>(std::begin(kVideoExtensions), std::end(kVideoExtensions)));
    // The callback is stored in the panel, so a strong pointer in it would make the panel own
    // itself and stay alive for good.
    std::weak_ptr<OpenPanel> weak = openPanel_;
    openPanel_->beginSheetModalForWindow(Window::keyWindow(), [this, weak](long response) {
        auto panel = weak.lock();
        // Does nothing when the panel is gone, the user cancelled, or no file was chosen.
        if (!panel || response != ModalResponseOK || panel->urls().empty()) return;
        const std::string url = RecentDocuments::fileURL(panel->urls().front());
        // Noted before the menu is rebuilt on the next line, so that the new file already shows up
        // there.
        RecentDocuments().noteNewRecentDocumentURL(url);
        loadRecentOpen();
        openPlayerWindow(brivano::localPlayItem(url));
    });
}

// Rebuilds the whole submenu from the stored list. It must be called after each change to that
// list, as openDocument() and clearRecentOpen() do.
void AppDelegate::loadRecentOpen() {
    if (!recentDocMenu) return;
    recentDocMenu->removeAllItems();
    const auto urls = RecentDocuments().urls();
    // Shows at most five files. Item i stands for urls[i], and playLocalVedio() relies on this, so
    // nothing may be inserted in front of the files.
    for (std::size_t i = 0; i < urls.size() && i < 5; ++i) {
        const std::string path = RecentDocuments::pathOf(urls[i]);
        // Takes the part after the last slash: in "/films/a.mkv" that slash is at position 6, so
        // the title starts at 7 and reads "a.mkv". Without a slash, npos + 1 wraps to 0 and the
        // whole path becomes the title.
        const std::string title = path.substr(path.rfind('/') + 1);
        recentDocMenu->insertItem(std::make_shared<MenuItem>(title, [this](MenuItem& item) { playLocalVedio(item); }), i);
    }
    // The separator appears only when there are files above it; the clear item is added in either
    // case.
    if (!urls.empty()) recentDocMenu->addItem(MenuItem::separator());
    recentDocMenu->addItem(std::make_shared<MenuItem>("清除", [this](MenuItem&) { clearRecentOpen(); }));
}

void AppDelegate::clearRecentOpen() {
    RecentDocuments().clear();
    loadRecentOpen();
}

void AppDelegate::playLocalVedio(MenuItem& sender) {
    if (!recentDocMenu) return;
    const auto& items = recentDocMenu->items();
    // Finds the clicked item by its address, not its title, because two files in different folders
    // can share a name. Its position in the menu is then the index into the stored list.
    const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.get() == &sender; });
    if (found == items.end()) return;
    const auto urls = RecentDocuments().urls();
    const std::size_t index = std::size_t(found - items.begin());
    // The list is read again here and may be shorter than when the menu was built, in which case
    // the click does nothing.
    if (index >= urls.size()) return;
    // A file that is gone since it was opened plays nothing.
    struct stat st {};
    const std::string path = RecentDocuments::pathOf(urls[index]);
    // Folders and other things that are not regular files are refused as well. stat follows
    // symbolic links, so a link to a video still plays.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    openPlayerWindow(brivano::localPlayItem(urls[index]));
}

void AppDelegate::showAlertDisk() {
    // The notification can arrive again while the modal run below is still going on; such repeats
    // end here.
    if (diskAlert) return; // one at a time
    auto alert = std::make_unique<brivano::ZelDownloadAlert>(Rect{0, 0, 451, 148}, WindowStyleTitled | WindowStyleClosable);
    alert->center();
    alert->setTitle("提示");
    alert->setDelegate(this);
    alert->setMovableByWindowBackground(true);
    alert->showAlert(brivano::ZelDownloadAlertType::Memory);
    // Has to be set before the modal run, because windowWillClose() recognises the alert by this
    // pointer and would otherwise not end the run.
    diskAlert = alert.get();
    // Does not return until the run is stopped, so the local unique_ptr keeps the alert alive for
    // as long as it is shown.
    Application::runModal(*alert);
    if (diskAlert == alert.get()) diskAlert = nullptr; // the run ended some other way
    // Detached before the alert is destroyed at the end of the scope, so its destruction cannot
    // call back into this delegate.
    alert->setDelegate(nullptr);
}

void AppDelegate::windowWillClose(Window& window) {
    if (&window != diskAlert) return;
    // Cleared before the run is stopped, so that a second close message for the same window fails
    // the test above and cannot stop some other modal run.
    diskAlert = nullptr;
    Application::stopModal();
}

bool AppDelegate::IsPanelOpen() const { return shownPanel() != nullptr; }

// Searches the application's windows instead of keeping a pointer, so a closed panel leaves
// nothing stale behind. Only visible panels count, and the first match is returned.
Window* AppDelegate::shownPanel() const {
    for (Window* w : Window::allWindows())
        if (w->isVisible() && (dynamic_cast<const ZelAboutAppPanel*>(w) || dynamic_cast<const ZelPreferencePanel*>(w)))
            return w;
    return nullptr;
}

Window* AppDelegate::panelParent() const {
    Window* main = mainWindowController ? mainWindowController->window() : nullptr;
    Window* key = Window::keyWindow();
    // The key window becomes the parent only if it is the main or the player window, so another
    // panel or alert is not chosen. In the other cases the main window is used, which is null if
    // it was not built.
    if (key && key->isVisible() && (key == main || key == playerWindow.get())) return key;
    return main;
}

namespace {
// The open panel back in front of the user: out of the dock, ordered front, key.
void bringToFront(Window* panel) {
    // A miniaturised panel has to leave the dock before it can be ordered front and take the
    // keyboard.
    panel->deminiaturize();
    panel->orderFront();
    panel->makeKeyWindow();
}
} // namespace

void AppDelegate::aboutAPP() {
    // The two panels share one slot: if the preferences are open, asking for the about panel
    // brings the preferences forward instead of opening a second panel.
    if (Window* open = shownPanel()) return bringToFront(open);
    // The delegate keeps no pointer to the panel; shownPanel() finds it again in the window list.
    auto* panel = new ZelAboutAppPanel({0, 0, 341, 170}, WindowStyleTitled | WindowStyleClosable);
    panel->presentAsPanel(panelParent());
}

void AppDelegate::preferencesSetting() {
    // The same rule as in aboutAPP(): whichever panel is open is brought forward, and a new one is
    // made only when neither is visible.
    if (Window* open = shownPanel()) return bringToFront(open);
    auto* panel = new ZelPreferencePanel({0, 0, 450, 135}, WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable);
    panel->setTitle("偏好设置");
    panel->presentAsPanel(panelParent());
}

// The task creation entry: report values, the wait dialog, the panel, the disk alert
// and their closing.
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"

#include "ui/Application.hpp"

#include <cctype>
#include <utility>

namespace brivano {

namespace ui = platform::ui;

namespace {
std::string loweredEntityType(std::string text) {
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
bool torrentLike(const ZelTaskEntity& e) {
    // The comparison ignores case, so "BT" counts as "bt"; an entity without a type counts as not
    // torrent-like.
    const std::string type = loweredEntityType(e.type().value_or(""));
    return type == "bt" || type == "magnet" || type == "local_bt";
}
constexpr unsigned kStyle = ui::WindowStyleTitled | ui::WindowStyleClosable;
} // namespace

ZelCreateTaskCommon::ZelCreateTaskCommon(ZelSeedFramework framework, ZelTaskHandOver handOver_,
                                         std::function<corbelle::KXReport&()> reporter_)
    : seedFramework(std::move(framework)), handOver(std::move(handOver_)), reporter(std::move(reporter_)) {}

ZelCreateTaskCommon::~ZelCreateTaskCommon() {
    endLifetime();
    // The windows are destroyed after this body, as members, so the delegate is cleared first to
    // keep them from calling back into a half-destroyed object. Those in closed_ already lost
    // theirs in release().
    for (ui::Window* w : {static_cast<ui::Window*>(taskPanel_.get()), static_cast<ui::Window*>(taskAlert_.get()),
                          static_cast<ui::Window*>(diskAlert_.get())})
        if (w) w->setDelegate(nullptr);
}

void ZelCreateTaskCommon::setReportParams(const std::string& site, const std::string& mediaName,
                                          const std::optional<std::string>& searchKeyword,
                                          std::function<void()> completion) {
    siteName = site;
    mname = mediaName;
    keyword = searchKeyword && !searchKeyword->empty() ? *searchKeyword : mediaName;
    createComplete = std::move(completion);
}

double ZelCreateTaskCommon::panelHeight(const ZelTaskEntity& entity) {
    if (entity.hasSeed_list() && entity.seed_list().size() == 1) return 158;
    return torrentLike(entity) ? 375 : 158;
}

void ZelCreateTaskCommon::release(std::unique_ptr<ui::Window> window) {
    if (!window) return;
    // From here on the window no longer reports to this object. It is parked rather than deleted
    // because the caller may be running inside that window's own close.
    window->setDelegate(nullptr);
    closed_.push_back(std::move(window));
}

void ZelCreateTaskCommon::sweep() {
    std::vector<std::unique_ptr<ui::Window>> keep;
    for (auto& w : closed_)
        if (w.get() == ui::Application::modalWindow()) keep.push_back(std::move(w));
    closed_ = std::move(keep); // the others go here
}

void ZelCreateTaskCommon::createTaskAlert(std::shared_ptr<ZelTaskEntity> entity) {
    sweep();
    if (taskPanel_) {
        taskPanel_->orderFront();
        return;
    }
    // The reporter is asked only now, so constructing this object does not yet call for one.
    auto alert = std::make_unique<ZelCreateTaskAlert>(ui::Rect{0, 0, 451, 137}, kStyle, seedFramework,
                                                       reporter ? &reporter() : nullptr);
    alert->center();
    alert->setTitle("新建任务");
    alert->setDelegate(this);
    alert->setMovableByWindowBackground(true);
    alert->setTaskEntity(std::move(entity));
    alert->siteName = siteName;
    alert->mname = mname;
    ZelCreateTaskAlert* raw = alert.get();
    // The earlier dialog is not closed here; it loses its delegate and its slot, and the identity
    // check below then turns away its hand-over.
    release(std::move(taskAlert_)); // an earlier dialog gives up the slot
    taskAlert_ = std::move(alert);
    raw->requestFinishAction = ui::weakly(
        this, [raw](ZelCreateTaskCommon& s, std::shared_ptr<ZelTaskEntity> task, std::optional<FileList> exist) {
            // raw is compared with the slot before it is used, so a dialog that has been replaced
            // can neither open a panel nor close its successor.
            if (s.taskAlert_.get() != raw) return;
            // The panel is opened while the dialog still holds its slot, so the sweep inside
            // createTaskPanel cannot delete it and raw stays valid for the close.
            s.createTaskPanel(std::move(task), std::move(exist));
            raw->close(); // windowWillClose releases it and ends its modal run
        });
    raw->makeKeyWindow();
    ui::Application::runModal(*raw);
    // By now the run has ended and the dialog is no longer the modal window, so a closed one can
    // be deleted here.
    sweep();
}

void ZelCreateTaskCommon::createTaskPanel(std::shared_ptr<ZelTaskEntity> entity, std::optional<FileList> existFilelist) {
    sweep();
    if (taskPanel_) {
        taskPanel_->orderFront();
        return;
    }
    if (!entity) return;
    auto panel = std::make_unique<ZelCreateTaskPanel>(ui::Rect{0, 0, 451, panelHeight(*entity)}, kStyle, handOver,
                                                      reporter ? &reporter() : nullptr);
    panel->center();
    if (existFilelist && entity->reBuildTask()) panel->setExistFilelist(existFilelist);
    panel->setTitle("新建任务");
    panel->setDelegate(this);
    panel->setMovableByWindowBackground(true);
    panel->setTaskEntity(entity);
    panel->mname = mname;
    panel->siteName = siteName;
    panel->downloadCompleteHandler = createComplete;
    panel->keyword = keyword;
    // The slot is filled before the window is shown, because the delegate methods recognise the
    // panel by comparing it with this pointer.
    taskPanel_ = std::move(panel);
    if (entity->reBuildTask()) {
        const std::string path = entity->save_Path().value_or("");
        // Only the last path component is shown: "/Downloads/Movies" gives "Movies", a path
        // without a slash is shown whole, and one ending in a slash gives an empty text.
        const auto slash = path.rfind('/');
        taskPanel_->unEnableFileBtn(slash == std::string::npos ? path : path.substr(slash + 1));
        // A rebuilt task keeps its save folder, so the folder button gets an empty action.
        taskPanel_->openFolder()->setAction({});
    }
    taskPanel_->makeKeyWindow();
    taskPanel_->orderFront();
}

void ZelCreateTaskCommon::createAlert() { runAlert(ZelDownloadAlertType::Memory); }

void ZelCreateTaskCommon::createFailAlert() { runAlert(ZelDownloadAlertType::Fail); }

void ZelCreateTaskCommon::runAlert(ZelDownloadAlertType type) {
    sweep();
    auto alert = std::make_unique<ZelDownloadAlert>(ui::Rect{0, 0, 451, 148}, kStyle);
    alert->center();
    alert->setTitle("提示");
    alert->setDelegate(this);
    alert->setMovableByWindowBackground(true);
    alert->showAlert(type);
    release(std::move(diskAlert_));
    diskAlert_ = std::move(alert);
    // Closing the alert moves it from diskAlert_ to closed_ during this call; the object itself
    // lives on until the sweep below.
    ui::Application::runModal(*diskAlert_);
    sweep();
}

bool ZelCreateTaskCommon::windowShouldClose(ui::Window& window) {
    // The panel and the wait dialog decide for themselves, which is also how the wait dialog sends
    // its cancel report. Other windows may simply close.
    if (&window == taskPanel_.get()) return taskPanel_->windowShouldClose();
    if (&window == taskAlert_.get()) return taskAlert_->windowShouldClose();
    return true;
}

void ZelCreateTaskCommon::windowWillClose(ui::Window& window) {
    // Stopping the run lets the runModal call in createTaskAlert or runAlert return and sweep. The
    // panel has no such run, so once closed it waits in closed_ for the next request.
    if (ui::Application::modalWindow() == &window) ui::Application::stopModal();
    if (&window == taskPanel_.get()) release(std::move(taskPanel_));
    else if (&window == taskAlert_.get()) release(std::move(taskAlert_));
    else if (&window == diskAlert_.get()) release(std::move(diskAlert_));
}

} // namespace brivano

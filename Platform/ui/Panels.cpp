// File dialogs run through the modal sessions of Application.
#include "ui/Panels.hpp"

#include "ui/Application.hpp"
#include "ui/Window.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QWindow>

namespace platform::ui {

// Wraps one QFileDialog that can run in two ways: as an application-modal session, or as a sheet
// tied to one window. Both end in finished(), where a set `sheetHandler_` tells the sheet from the
// session: the sheet calls its handler, the session is stopped so that runModal can return. The
// chosen paths are cleared at each start and filled only on acceptance, before the caller gets the
// response. The open and save panels only configure the dialog.
FilePanel::FilePanel() : dialog_(std::make_unique<QFileDialog>()) {
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    QObject::connect(dialog_.get(), &QDialog::finished, [this](int result) { finished(result); });
    focusWatch_ = std::make_unique<QObject>();
    QObject::connect(qApp, &QApplication::focusChanged, focusWatch_.get(), [this](QWidget*, QWidget* now) {
        // A null `now` means that no widget of the application has the focus any more.
        if (!now || !dialog_->isAncestorOf(now)) hideCompletions();
    });
}

void FilePanel::hideCompletions() {
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>())
        if (QAbstractItemView* list = completer->popup(); list && list->isVisible()) list->hide();
}

void FilePanel::finished(int result) {
    hideCompletions();
    const long response = result == QDialog::Accepted ? ModalResponseOK : ModalResponseCancel;
    // Without a handler the dialog was run by runModal, which is waiting for this stop.
    if (!sheetHandler_) {
        Application::stopModal(response);
        return;
    }
    // A sheet ends on its own: it must not stop a modal session it does not run.
    auto handler = std::move(sheetHandler_);
    // Emptied before the call, so isSheet() is already false inside the handler; a moved-from
    // std::function is not sure to be empty.
    sheetHandler_ = nullptr;
    chosen_.clear();
    if (response == ModalResponseOK)
        for (const QString& f : dialog_->selectedFiles()) chosen_.push_back(f.toStdString());
    dialog_->hide();
    // Undoes the tie to the sheet's window, so that a later runModal does not inherit it.
    dialog_->setWindowModality(Qt::NonModal);
    if (QWindow* handle = dialog_->windowHandle()) handle->setTransientParent(nullptr);
    handler(response);
}

void FilePanel::beginSheetModalForWindow(Window* window, std::function<void(long)> handler) {
    if (!window || !window->isVisible()) {
        const long response = runModal();
        if (handler) handler(response);
        return;
    }
    chosen_.clear();
    // An empty handler is replaced by one that does nothing, because finished() would take an
    // empty one for a modal session and stop that.
    sheetHandler_ = handler ? std::move(handler) : [](long) {};
    // Modal to the window it is transient for; never a Qt child of that window, so the
    // panel keeps its own lifetime.
    dialog_->hide();
    // Qt applies a change of modality only to a hidden window, hence the hide before and the show
    // at the end.
    dialog_->setWindowModality(Qt::WindowModal);
    // winId() forces the native window into being; until then windowHandle() may be null, and both
    // handles are needed below.
    dialog_->winId();
    window->widget()->winId();
    dialog_->windowHandle()->setTransientParent(window->widget()->windowHandle());
    dialog_->show();
}

// Defined here because unique_ptr can delete a QFileDialog only where the type is complete.
FilePanel::~FilePanel() = default;

void FilePanel::setDirectory(const std::string& folder) { dialog_->setDirectory(QString::fromStdString(folder)); }
void FilePanel::setMessage(const std::string& message) { dialog_->setWindowTitle(QString::fromStdString(message)); }
void FilePanel::setPrompt(const std::string& prompt) {
    dialog_->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
}

void FilePanel::setAllowedFileTypes(const std::vector<std::string>& extensions) {
    if (extensions.empty()) {
        dialog_->setNameFilter(QString());
        return;
    }
    QStringList patterns;
    for (const auto& e : extensions) patterns << QStringLiteral("*.") + QString::fromStdString(e);
    // Spaces keep the patterns in one filter: "png" and "jpg" give "*.png *.jpg", shown together.
    dialog_->setNameFilter(patterns.join(QLatin1Char(' ')));
}

long FilePanel::runModal() {
    chosen_.clear();
    const long response = Application::runModalWidget(dialog_.get());
    if (response == ModalResponseOK)
        for (const QString& f : dialog_->selectedFiles()) chosen_.push_back(f.toStdString());
    // Any response other than OK counts as a cancel, and `chosen_` then stays empty.
    return response == ModalResponseOK ? ModalResponseOK : ModalResponseCancel;
}

OpenPanel::OpenPanel() {
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    applyMode();
}

// Derives the dialog's mode from all three flags, so the setters can be called in any order.
// Folder mode needs directories on and files off; `multiple_` counts only in the file modes.
void OpenPanel::applyMode() {
    if (directories_ && !files_)
        dialog_->setFileMode(QFileDialog::Directory);
    else
        dialog_->setFileMode(multiple_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog_->setOption(QFileDialog::ShowDirsOnly, directories_ && !files_);
}

void OpenPanel::setCanChooseFiles(bool on) {
    files_ = on;
    applyMode();
}
void OpenPanel::setCanChooseDirectories(bool on) {
    directories_ = on;
    applyMode();
}
void OpenPanel::setAllowsMultipleSelection(bool on) {
    multiple_ = on;
    applyMode();
}

// Qt's option is the reverse of this one: read-only on means no new folders.
void OpenPanel::setCanCreateDirectories(bool on) { dialog_->setOption(QFileDialog::ReadOnly, !on); }
bool OpenPanel::canCreateDirectories() const { return !dialog_->testOption(QFileDialog::ReadOnly); }

SavePanel::SavePanel() {
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user type a name that does not exist yet.
    dialog_->setFileMode(QFileDialog::AnyFile);
}

void SavePanel::setNameFieldStringValue(const std::string& name) { dialog_->selectFile(QString::fromStdString(name)); }

} // namespace platform::ui

// File dialogs run through the modal sessions of Application.
#include "ui/Panels.hpp"

#include "ui/Application.hpp"

#include <QFileDialog>

namespace platform::ui {

FilePanel::FilePanel() : dialog_(std::make_unique<QFileDialog>()) {
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    QObject::connect(dialog_.get(), &QDialog::finished, [](int result) {
        Application::stopModal(result == QDialog::Accepted ? ModalResponseOK : ModalResponseCancel);
    });
}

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
    dialog_->setNameFilter(patterns.join(QLatin1Char(' ')));
}

long FilePanel::runModal() {
    chosen_.clear();
    const long response = Application::runModalWidget(dialog_.get());
    if (response == ModalResponseOK)
        for (const QString& f : dialog_->selectedFiles()) chosen_.push_back(f.toStdString());
    return response == ModalResponseOK ? ModalResponseOK : ModalResponseCancel;
}

OpenPanel::OpenPanel() {
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    applyMode();
}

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

SavePanel::SavePanel() {
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
}

void SavePanel::setNameFieldStringValue(const std::string& name) { dialog_->selectFile(QString::fromStdString(name)); }

} // namespace platform::ui

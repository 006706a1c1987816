// Open and save panels: Qt's own (non-native) file dialog run as a modal session of
// ours, so main-queue work keeps running while it is up and the answer comes back as
// the platform's response code (ModalResponseOK or ModalResponseCancel). As a sheet it
// is modal to one window only and answers through a handler. The list of completions
// that typing a path opens never outlives the panel or its focus.
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QObject;

namespace platform::ui {

class Window;

class FilePanel {
public:
    virtual ~FilePanel();
    void setDirectory(const std::string& folder);
    void setMessage(const std::string& message);
    void setPrompt(const std::string& prompt);
    // File name extensions without the dot ("torrent"); empty: any file.
    void setAllowedFileTypes(const std::vector<std::string>& extensions);
    // Shows the panel and returns ModalResponseOK or ModalResponseCancel.
    long runModal();
    // Shows the panel as a sheet on `window` (modal to that window only) and returns at
    // once; `handler` gets the response from the event loop when the panel ends. The
    // panel must live until then. Without a visible window the panel runs
    // application-modal instead and the handler is called before this returns.
    void beginSheetModalForWindow(Window* window, std::function<void(long)> handler);
    bool isSheet() const { return bool(sheetHandler_); }

protected:
    FilePanel();
    // The Qt dialog behind the panel.
    std::unique_ptr<QFileDialog> dialog_;
    std::vector<std::string> chosen_;

private:
    friend struct platform_ui_peer;

    void finished(int result);
    // The name field's completion list is a window of its own: it goes when the panel
    // ends or the focus leaves the panel, instead of staying over the window below.
    void hideCompletions();
    std::function<void(long)> sheetHandler_;
    // The context of the focus watch: goes first, so the dialog's own destruction (which
    // moves the focus) reaches no watch.
    std::unique_ptr<QObject> focusWatch_;
};

class OpenPanel : public FilePanel {
public:
    OpenPanel();
    void setCanChooseFiles(bool on);
    void setCanChooseDirectories(bool on);
    void setAllowsMultipleSelection(bool on);
    // Whether the panel offers to make a new folder (and to rename or delete entries);
    // on by default.
    void setCanCreateDirectories(bool on);
    bool canCreateDirectories() const;
    // The chosen paths after ModalResponseOK.
    const std::vector<std::string>& urls() const { return chosen_; }

private:
    void applyMode();
    bool files_ = true, directories_ = false, multiple_ = false;
};

class SavePanel : public FilePanel {
public:
    SavePanel();
    void setNameFieldStringValue(const std::string& name);
    // The chosen path after ModalResponseOK (empty otherwise).
    std::string url() const { return chosen_.empty() ? std::string() : chosen_.front(); }
};

} // namespace platform::ui

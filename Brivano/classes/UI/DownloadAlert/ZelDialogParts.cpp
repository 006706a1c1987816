// The dialogs' root view and create-task report.
#include "Brivano/classes/UI/DownloadAlert/ZelDialogParts.hpp"

#include "ui/Style.hpp"

namespace brivano {

namespace ui = platform::ui;

// Builds the parts the task dialogs share. A dialog first installs its root view here, which
// replaces the window's content view, then adds its own views and buttons to it; the report
// function is independent of both.
ui::View* installWhiteRootView(ui::Window& window, ui::Rect contentRect, ui::Rect rootFrame) {
    auto* content = new ui::View({0, 0, contentRect.width, contentRect.height});
    window.setContentView(content);
    auto* root = new ui::View(rootFrame);
    root->setObjectName(QStringLiteral("rootView"));
    root->setWantsLayer(true);
    root->setBackgroundColor(ui::Color::white());
    content->addSubview(root);
    return root;
}

ZelBlueButton* makeDialogButton(ui::Rect frame, const char* name, ui::Color background, const std::string& title,
                                ui::Color titleColor, double fontSize, std::function<void()> action) {
    auto* button = new ZelBlueButton(frame);
    button->setObjectName(QString::fromUtf8(name));
    button->setBackgroundColor(background);
    button->setButtonTitle(title, titleColor, ui::Font::system(fontSize));
    // The action is moved into the handler, which drops the view argument. It must not be empty,
    // since calling an empty std::function throws.
    button->setAction([action = std::move(action)](ui::View*) { action(); });
    // Starts hidden, so the dialog has to reveal each button its layout uses.
    button->setHidden(true);
    return button;
}

void sendCreateTaskReport(corbelle::KXReport* report, const ZelTaskEntity* entity,
                          corbelle::KXReportCommon::CreateTask result, const std::string& siteName,
                          const std::string& mname) {
    if (!report || !entity) return;
    // The optional fields are copied once, then tested together before being dereferenced.
    const auto name = entity->name();
    const auto infoHash = entity->infoHash();
    const auto type = entity->type();
    if (!name || !infoHash || !type) return;
    report->createTask(result, siteName, mname, *name, *infoHash, entity->size(), *type);
}

} // namespace brivano

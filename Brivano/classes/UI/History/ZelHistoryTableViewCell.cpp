// One row of the watch history.
#include "Brivano/classes/UI/History/ZelHistoryTableViewCell.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/Download/ZelOpenfileBtn.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

using namespace platform::ui;
using brivano::rgbColor;
using A = LayoutAttribute;

namespace {

// Shared recipe for the row's text labels. The frame is only a starting value, because turning off
// the autoresizing translation leaves placement to the constraints each loader adds. The text is a
// placeholder, but not an idle one: several loaders measure fittingSize() on it before any entry
// has arrived.
brivano::ZelLabel* makeLabel(Rect frame, const char* name, double fontSize, TextAlignment alignment, Color colour,
                             const std::string& text) {
    auto* label = new brivano::ZelLabel(frame);
    label->setObjectName(name);
    label->setBackgroundColor(Color::clear());
    label->setFont(Font::system(fontSize));
    label->setAlignment(alignment);
    label->setTextColor(colour);
    label->setStringValue(text);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

// Treats a missing text and an empty one alike, so an entry whose info-hash is "" sends no
// task-open report.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

} // namespace

// Builds the whole row with placeholder texts; nothing of an entry shows until freshenData runs.
// `services` must not be null, because videoPlay and openDocument dereference it without a test.
ZelHistoryTableViewCell::ZelHistoryTableViewCell(Rect frame, brivano::ZelDownloadServicesRef services)
    : View(frame), services_(std::move(services)) {
    fileExist = true;
    setTranslatesAutoresizingMaskIntoConstraints(false);
    loadUI();
    setWantsLayer(true);
    setBackgroundColor(Color::clear());
}

// The order matters because constraints refer to views made earlier: the name ends at the play
// button, the size and time labels align with the name, and the date label ends at the time label.
// Moving a loader ahead of the one it depends on would hand a null view to a constraint.
void ZelHistoryTableViewCell::loadUI() {
    loadPlayBtn();
    loadNameLabel();
    loadSizeLabel();
    loadOpenFilePathBtn();
    loadDeleteBtn();
    loadTimeLabel();
    loadDateLabel();
    loadEnableLabel();
    loadGrayLine();
}

// Placed at the same spot as enableLabel (leading 520, top 23). The two share that place because
// freshenData hides one whenever it shows the other.
void ZelHistoryTableViewCell::loadPlayBtn() {
    playBtn = new brivano::ZelPointButton({440, 36, 19, 19});
    playBtn->setObjectName("playBtn");
    playBtn->setDefaultImage(Image::named("play_downloadCell"));
    playBtn->setSelectedImage(Image::named("play_downloadCell_hover"));
    // The tip and a screen reader both name the button for what it does: it plays.
    playBtn->setToolTip("播放");
    playBtn->setAccessibilityLabel("播放");
    playBtn->setAction([this](View*) { videoPlay(); });
    playBtn->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(playBtn);
    addConstraints({Constraint::equal(playBtn, A::Leading, this, A::Leading, 520),
                    Constraint::equal(playBtn, A::Top, this, A::Top, 23), Constraint::fixed(playBtn, A::Width, 19),
                    Constraint::fixed(playBtn, A::Height, 19)});
}

void ZelHistoryTableViewCell::loadNameLabel() {
    nameLabel = makeLabel({26, 36, 300, 16}, "nameLabel", 14, TextAlignment::Left, rgbColor(51, 51, 51), "文件");
    nameLabel->setLineBreakMode(LineBreakMode::TruncatingTail);
    addSubview(nameLabel);
    // Measured while the label holds its placeholder, then fixed, so the row's layout does not
    // change with the name that is filled in later.
    const double height = nameLabel->fittingSize().height;
    // Kept in a member, unlike the other constraints here, because updataNameLabelConstraints has
    // to remove exactly this one when the delete mark appears or goes.
    nameLabelLeadingConstraint = Constraint::equal(nameLabel, A::Leading, this, A::Leading, 26);
    addConstraints({Constraint::equal(nameLabel, A::Top, this, A::Top, 20), nameLabelLeadingConstraint,
                    Constraint::equal(nameLabel, A::Trailing, playBtn, A::Leading),
                    Constraint::fixed(nameLabel, A::Height, height)});
}

// Its leading edge follows the name label, so it moves along when the name makes room for the
// delete mark. No width is fixed, since the open-folder button is placed from this label's
// trailing edge.
void ZelHistoryTableViewCell::loadSizeLabel() {
    sizeLabel = makeLabel({14, 10, 100, 14}, "sizeLabel", 12, TextAlignment::Left, rgbColor(153, 153, 153), "15G");
    addSubview(sizeLabel);
    const double height = sizeLabel->fittingSize().height;
    addConstraints({Constraint::equal(sizeLabel, A::Top, this, A::Top, 45),
                    Constraint::equal(sizeLabel, A::Leading, nameLabel, A::Leading),
                    Constraint::fixed(sizeLabel, A::Height, height)});
}

// Adds no constraints here: the button's place depends on whether the entry has a readable size,
// which is known only when freshenData calls loadopenFilePathBtnConstraints.
void ZelHistoryTableViewCell::loadOpenFilePathBtn() {
    openFilePathBtn = new brivano::ZelOpenfileBtn({100, 0, 80, 16});
    openFilePathBtn->setObjectName("openFilePathBtn");
    openFilePathBtn->setTitle("打开文件夹");
    openFilePathBtn->setFont(Font::system(12));
    openFilePathBtn->setTextColor(rgbColor(153, 153, 153));
    openFilePathBtn->setImageAndHoverImage(Image::named("openFileBtn_downLoad"), Image::named("openFileBtn_downLoad_hover"));
    openFilePathBtn->setBordered(false);
    openFilePathBtn->setAction([this](View*) { openDocument(); });
    openFilePathBtn->setHidden(true);
    openFilePathBtn->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(openFilePathBtn);
}

// Starts hidden, which is the state the name label's initial leading of 26 fits. The push-on,
// push-off type gives the button a state that deleteBtnClick can read.
void ZelHistoryTableViewCell::loadDeleteBtn() {
    deleteBtn = new brivano::ZelEnterMouseButton({28, 30, 14, 14});
    deleteBtn->setObjectName("deleteBtn");
    deleteBtn->setButtonType(ButtonType::PushOnPushOff);
    deleteBtn->setBordered(false);
    deleteBtn->setImage(Image::named("select_false.png"));
    deleteBtn->setAction([this](View*) { deleteBtnClick(); });
    deleteBtn->setHidden(true);
    deleteBtn->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(deleteBtn);
    addConstraints({Constraint::equal(deleteBtn, A::Leading, this, A::Leading, 28),
                    Constraint::equal(deleteBtn, A::CenterY, this, A::CenterY), Constraint::fixed(deleteBtn, A::Width, 14),
                    Constraint::fixed(deleteBtn, A::Height, 14)});
}

// Anchored to the row's right edge with a fixed width, so times of differing length do not move
// the date label, which is placed from this label's leading edge.
void ZelHistoryTableViewCell::loadTimeLabel() {
    timeLabel = makeLabel({26, 36, 300, 16}, "timeLabel", 12, TextAlignment::Left, rgbColor(153, 153, 153), "66:66:66");
    addSubview(timeLabel);
    addConstraints({Constraint::equal(timeLabel, A::Top, nameLabel, A::Top),
                    Constraint::equal(timeLabel, A::Trailing, this, A::Trailing, -20),
                    Constraint::fixed(timeLabel, A::Width, 65), Constraint::fixed(timeLabel, A::Height, 17)});
}

// Holds the fixed caption that freshenData sets in front of the time rather than a date. Right
// alignment keeps that caption next to the time label.
void ZelHistoryTableViewCell::loadDateLabel() {
    dateLabel = makeLabel({26, 36, 300, 16}, "dateLabel", 12, TextAlignment::Right, rgbColor(153, 153, 153), "12月12日");
    addSubview(dateLabel);
    addConstraints({Constraint::equal(dateLabel, A::Top, nameLabel, A::Top),
                    Constraint::equal(dateLabel, A::Trailing, timeLabel, A::Leading, -10),
                    Constraint::fixed(dateLabel, A::Width, 60), Constraint::fixed(dateLabel, A::Height, 17)});
}

// Stands in for the play button when an entry cannot play. Its text never changes after this, so
// the fitted size can be fixed for good.
void ZelHistoryTableViewCell::loadEnableLabel() {
    enableLabel = makeLabel({440, 36, 100, 16}, "enableLabel", 14, TextAlignment::Left, rgbColor(153, 153, 153), "失效");
    addSubview(enableLabel);
    const Size fitted = enableLabel->fittingSize();
    addConstraints({Constraint::equal(enableLabel, A::Leading, this, A::Leading, 520),
                    Constraint::equal(enableLabel, A::Top, this, A::Top, 23),
                    Constraint::fixed(enableLabel, A::Width, fitted.width),
                    Constraint::fixed(enableLabel, A::Height, fitted.height)});
}

void ZelHistoryTableViewCell::loadGrayLine() {
    auto* line = new View({0, 0, 758, 1});
    line->setObjectName("grayLine");
    line->setWantsLayer(true);
    line->setBackgroundColor(rgbColor(235, 235, 235));
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(line);
    addConstraints({Constraint::equal(line, A::Bottom, this, A::Bottom),
                    Constraint::equal(line, A::Leading, this, A::Leading),
                    Constraint::equal(line, A::Trailing, this, A::Trailing), Constraint::fixed(line, A::Height, 1)});
}

// Despite the name, fractions and exponents pass: "12.5" gives 12.5 and "1e3" gives 1000. The
// parse must use up the text, so "12a" and " 12" give none, as does an overflowing "1e999". The
// finite test is needed because from_chars also accepts "inf" and "nan".
std::optional<double> ZelHistoryTableViewCell::wholeNumber(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string ZelHistoryTableViewCell::positionText(const std::string& milliseconds) {
    const auto value = wholeNumber(milliseconds);
    // Beyond what a whole count of seconds holds, or before the start: as nothing stored.
    if (!value || *value <= 0 || *value / 1000 >= 9.0e18) return "00:00:00";
    // The cast drops part seconds and is defined because the test above keeps the value below the
    // long long limit. For example, "3725000" gives 3725 s, hence 1 h, 62 % 60 = 2 min and 5 s:
    // "01:02:05". "90061000" gives "25:01:01", and "999" gives "00:00:00".
    const long long s = static_cast<long long>(*value / 1000);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

// Refills a new or reused row, so each visible part that depends on the entry must be set on both
// outcomes; a part set on only one would keep what the previous entry left. The row stores its own
// copy of the entry, so a later click still works after the page has replaced its list.
void ZelHistoryTableViewCell::freshenData(const corbelle::ZelPlayListModel& entry) {
    // 1, 3: the play item with its status (the size follows).
    const auto item = brivano::playItemOf(entry);
    item->insert_date = entry.insert_date;
    item->insert_time = entry.insert_time;
    // 2: the size, as the row shows it.
    item->size.reset();
    // A missing size counts as "0" and is shown as a formatted zero, while an empty or non-numeric
    // one hides the label. This has to be settled before the open-folder button is placed, because
    // that step reads whether the label is hidden.
    if (const auto bytes = wholeNumber(entry.size.value_or("0"))) {
        item->size = brivano::ZelHelper::downloadSizeFormat(*bytes);
        sizeLabel->setHidden(false);
    } else {
        sizeLabel->setHidden(true);
    }
    // 4: the entry and the item.
    data = entry;
    playData = item;
    // 5-6: the texts (the name as text only; empty when it does not decode).
    const std::string name = entry.file_name ? platform::ui::player::percentDecoded(*entry.file_name).value_or("") : "";
    nameLabel->setStringValue(name);
    nameLabel->sizeToFit();
    nameLabel->setToolTip(name);
    sizeLabel->setStringValue(item->size.value_or(""));
    sizeLabel->sizeToFit();
    // 7: the open-folder button beside the size (or under the name without one).
    loadopenFilePathBtnConstraints();
    // 8-9: the watch position.
    const std::string position =
        corbelle::ZelPlayHistoryManager::shareInstance()->queryPositonTime(item->full_path.value_or(""));
    // The stored position is looked up by the item's full path and comes back as text in
    // milliseconds, which positionText turns into a time.
    timeLabel->setStringValue(positionText(position));
    dateLabel->setStringValue("已观看至");
    // 10: what the status shows.
    const bool playable = item->status == 1 || item->status == 3;
    // Status 1 and 3 both count as playable. Any other status greys the name and swaps the play
    // button for the label that says the entry is no longer valid.
    nameLabel->setTextColor(playable ? rgbColor(51, 51, 51) : rgbColor(153, 153, 153));
    enableLabel->setHidden(playable);
    playBtn->setHidden(!playable);
    // Narrower than playable: an entry with status 3 can be played but gets no open-folder button.
    // mouseEntered reads this flag later, so it must be refreshed with each fill.
    fileExist = item->status == 1;
    openFilePathBtn->setHidden(!fileExist);
}

// Replaces the button's constraints as one set. The old set goes first, since a reused row would
// otherwise gather a new set per fill, with leading constraints that contradict each other once
// the size label changes between shown and hidden.
void ZelHistoryTableViewCell::loadopenFilePathBtnConstraints() {
    if (!OpenFileViewConstraints.empty()) removeConstraints(OpenFileViewConstraints);
    OpenFileViewConstraints = {
        Constraint::fixed(openFilePathBtn, A::Height, 16),
        Constraint::fixed(openFilePathBtn, A::Width, 80),
        sizeLabel->isHidden() ? Constraint::equal(openFilePathBtn, A::Leading, nameLabel, A::Leading)
                              : Constraint::equal(openFilePathBtn, A::Leading, sizeLabel, A::Trailing, 27),
        Constraint::equal(openFilePathBtn, A::CenterY, sizeLabel, A::CenterY),
    };
    addConstraints(OpenFileViewConstraints);
}

// The visibility must change before the constraints are rebuilt, because
// updataNameLabelConstraints reads it from the button.
void ZelHistoryTableViewCell::setDeleteBtnHidden(bool hidden) {
    deleteBtn->setHidden(hidden);
    updataNameLabelConstraints();
}

// Without the mark the name starts at 26. With it, the name starts 20 after the button's trailing
// edge: 28 + 14 + 20 = 62. The size label follows, being tied to the name's leading edge.
void ZelHistoryTableViewCell::updataNameLabelConstraints() {
    if (nameLabelLeadingConstraint) removeConstraint(nameLabelLeadingConstraint);
    nameLabelLeadingConstraint = deleteBtn->isHidden()
                                     ? Constraint::equal(nameLabel, A::Leading, this, A::Leading, 26)
                                     : Constraint::equal(nameLabel, A::Leading, deleteBtn, A::Trailing, 20);
    addConstraint(nameLabelLeadingConstraint);
}

// Changes the look and state only and does not tell the delegate, so a caller must keep the page's
// `deleteArray` in step itself.
void ZelHistoryTableViewCell::setMarked(bool on) {
    // The state must change with the image, since deleteBtnClick reads the state to decide whether
    // the entry is being marked or unmarked.
    deleteBtn->setState(on ? 1 : 0);
    deleteBtn->setImage(Image::named(on ? "select_true.png" : "select_false.png"));
}

// Takes the button's state as it stands when the action runs, brings the image in line and reports
// to the page, which adds the entry to or removes it from its delete list.
void ZelHistoryTableViewCell::deleteBtnClick() {
    const bool on = deleteBtn->state() == 1;
    deleteBtn->setImage(Image::named(on ? "select_true.png" : "select_false.png"));
    if (delegate && data) delegate->selectedDeleteCell(on, *data);
}

// The report and the playback are independent: an entry without an info-hash still opens the
// player. Either service may be unset and is then skipped. The report passes true here, where
// openDocument passes false.
void ZelHistoryTableViewCell::videoPlay() {
    const brivano::ZelDownloadServices& services = *services_;
    if (data && present(data->infoHash) && services.openTask) services.openTask(*data->infoHash, true, "");
    if (playData && services.openPlayerWindow) services.openPlayerWindow(playData);
}

// A row that was never filled has no entry and does nothing. Otherwise the report is sent first,
// and it goes out even when no folder can be derived from the save path.
void ZelHistoryTableViewCell::openDocument() {
    const brivano::ZelDownloadServices& services = *services_;
    if (data && present(data->infoHash) && services.openTask) services.openTask(*data->infoHash, false, "");
    // The folder as a path: "file://" text from the open panel is decoded first.
    if (const auto folder = data ? brivano::diskPathOf(data->save_path) : std::nullopt)
        brivano::openExistingFolder(services, *folder);
}

// The rectangle takes the row's bounds as they are at this moment; without a window none is added.
void ZelHistoryTableViewCell::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

// The tint goes on the superview because the row's own background is clear and lets it show
// through.
void ZelHistoryTableViewCell::mouseEntered(const Event&) {
    if (View* row = superview()) {
        row->setWantsLayer(true);
        row->setBackgroundColor(rgbColor(240, 240, 240));
    }
    if (fileExist) openFilePathBtn->setHidden(false);
}

// Hides the button whatever `fileExist` says. White matches the page's root view, so the row
// blends in again.
void ZelHistoryTableViewCell::mouseExited(const Event&) {
    openFilePathBtn->setHidden(true);
    if (View* row = superview()) row->setBackgroundColor(Color::white());
}

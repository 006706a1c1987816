// ZelHotPosterView: one poster of the hot-word row: a poster button (ZelPosterButton:
// its action on release, the picture stretched on both axes over the top (w, h - 50),
// the hot word 8 points below it, also the label's tip). Hovering only changes the
// cursor (pointing hand inside).
//
// updatePosterView shows an entity: its hot word when it has one (else the name stays),
// the placeholder "ic_poster_bg", then a GET of the poster URL when it has a non-empty
// one. A reply with a body shows the picture decoded from it (a body that is no image
// empties the picture); a reply without a body changes nothing. Every update fetches
// again; nothing is cancelled.
//
// Poster URLs come from the service: only http and https are fetched (the HTTP
// client's rule), bodies stop at 16 MiB (the search client's bound) and are decoded
// only as images. A reply applies only while the poster still shows the update it was
// asked for, so a slow download for an entity the poster has since left never
// replaces the current one's picture.
//
// The requests go through the client of the services record the poster was made with
// (a record without one: nothing is fetched).
//
// Threads: main thread only. A pending reply holds the poster weakly (ui::weakly).
#pragma once

#include "Brivano/classes/UI/Common/ZelPosterButton.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelHotPosterServices.hpp"

#include "Corbelle/remote/ZelSearchHotEntity.hpp"

#include "ui/Controls.hpp"

#include <cstdint>
#include <utility>

namespace brivano {

class ZelHotPosterView : public ZelPosterButton {
public:
    ZelHotPosterView(platform::ui::Rect frame, ZelHotPosterServices services)
        : ZelPosterButton(frame), services_(std::move(services)) {}

    void updatePosterView(const corbelle::ZelSearchHotEntity& entity);

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void viewDidMoveToWindow() override;

private:
    ZelHotPosterServices services_;
    // Counts the updates: a reply applies only to the update that asked for it.
    std::uint64_t shown_ = 0;
};

}  // namespace brivano

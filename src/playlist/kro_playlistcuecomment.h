#pragma once
// The comment of one cue row of a playlist page: an editable text button
// whose label is the comment text. Its page is its command target (code
// 100 + cue), so a click and an edited text reach the page; dragging its
// right edge sets the width of the page's comment column. GUI thread only.
#include "widgets/kro_editabletextbutton.h"

class kro_playlistcontainer;

class kro_playlistcuecomment : public kro_editabletextbutton {
public:
    // Only the right edge may be dragged.
    explicit kro_playlistcuecomment(kro_playlistcontainer *page) : page(page) { edge_flags |= edge_right; }

    // Sets the width of the page's comment column (at least 1.0); the
    // button's own box follows when the page lays out its rows.
    void on_user_resize(float x1, float y1, float x2, float y2) override;

    kro_playlistcontainer *page;
};

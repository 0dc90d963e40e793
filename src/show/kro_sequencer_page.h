#pragma once
// The sequencer as the show editor embeds it. The sequencer lives in the
// playlist folder, above the show floor; the shell makes it and attaches it
// to the show editor (kro_editor::attach_sequencer), which draws it on the
// "Sequencer" tab: its "Create Timeline" button at the top left and the
// timelines below. GUI thread only.
#include "widgets/kro_widget.h"

class kro_sequencer_page {
public:
    virtual ~kro_sequencer_page() = default;

    virtual kro_widget &widget() = 0;
    // Drawn and picked by the page, not by the sequencer.
    virtual kro_widget &create_button() = 0;
};

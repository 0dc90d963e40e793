#pragma once
// The sequencer: a list of timelines whose sequences move widget values
// along curves. Once per frame, in the widget update pass, every timeline's
// sections follow the beat (when linked), the playing timelines advance with
// the show clock, then every timeline hands its position to its sequences,
// whether it plays or not. Addresses under "/kro/sequencer/" reach the
// points of the active sequence's curve. GUI thread only.
#include <vector>

#include <wx/tokenzr.h>

#include "playlist/kro_timeline.h"
#include "show/kro_sequencer_page.h"
#include "widgets/kro_textbutton.h"

class kro_sequencer : public kro_widget, public kro_sequencer_page {
public:
    kro_sequencer();
    ~kro_sequencer() override;

    int get_type_code() override { return 45; }
    // The timelines stacked downwards from below the "Create Timeline" row
    // of a page 34 units high.
    void paint() override;
    // Follows the beat, advances and evaluates every timeline; the
    // sequencer's own routes, fader and conditions are not run.
    void update() override;
    // Code 0 ("Create Timeline") on release appends a timeline.
    void command(float code, float value, float value2, float origin) override;

    void add_timeline();
    // "timeline", "active", then the active timeline's rest; the levels
    // compare case-sensitively. Empty on any mismatch.
    kro_wptr<kro_widget> resolve_path(wxStringTokenizer &tokens);
    // The same for the segments after "sequencer".
    kro_wptr<kro_widget> resolve_segments(const std::vector<wxString> &segments);

    kro_widget &widget() override { return *this; }
    kro_widget &create_button() override { return create_timeline_button; }

    kro_textbutton create_timeline_button;
    std::vector<kro_timeline *> timelines;  // owned
};

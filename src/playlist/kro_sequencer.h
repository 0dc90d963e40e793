#pragma once
// The sequencer: a list of timelines whose sequences move widget values
// along curves. Once per frame, in the widget update pass, every timeline's
// sections follow the beat (when linked), the playing timelines advance with
// the show clock, then every timeline hands its position to its sequences,
// whether it plays or not. Addresses under "/kro/sequencer/" reach the
// points of the active sequence's curve. GUI thread only.
#include <algorithm>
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
    // The shown timeline below the "Create Timeline" row of a page 34 units
    // high, and right of that button the switch between the timelines.
    void paint() override;
    // Follows the beat, advances and evaluates every timeline; the
    // sequencer's own routes, fader and conditions are not run.
    void update() override;
    // Code 0 ("Create Timeline") on release appends a timeline; codes 1 and
    // 2 show the previous and the next one.
    void command(float code, float value, float value2, float origin) override;

    // The new timeline is shown, and is the active one.
    void add_timeline();
    // Shows the timeline at the index (wrapping round) and makes it the
    // active one: the timeline the operator sees is the one addresses reach.
    void show_timeline(int index);
    // The index of the timeline shown, inside the list.
    size_t shown_index() const { return timelines.empty() ? 0 : std::min(shown, timelines.size() - 1); }
    // "timeline", "active", then the active timeline's rest; the levels
    // compare case-sensitively. Empty on any mismatch.
    kro_wptr<kro_widget> resolve_path(wxStringTokenizer &tokens);
    // The same for the segments after "sequencer".
    kro_wptr<kro_widget> resolve_segments(const std::vector<wxString> &segments);

    kro_widget &widget() override { return *this; }
    kro_widget &create_button() override { return create_timeline_button; }

    kro_textbutton create_timeline_button;
    kro_textbutton previous_timeline_button, timeline_number_box, next_timeline_button;
    std::vector<kro_timeline *> timelines;  // owned
    size_t shown = 0;
};

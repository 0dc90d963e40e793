#pragma once
// One row of the sequencer: a time axis made of sections, the transport
// (step-first, play, "Go Time .."), the navigator choosing the visible part,
// a drop target for patches and the sequence containers made from them. The
// newest timeline is the active one. GUI thread only.
#include <vector>

#include <wx/tokenzr.h>

#include "playlist/kro_oneactivemember.h"
#include "playlist/kro_patchreceiving_textbutton.h"
#include "playlist/kro_sequence_container.h"
#include "playlist/kro_timeline_navigator.h"
#include "playlist/kro_timelinesection.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

class kro_timeline : public kro_widget, public kro_class_with_one_single_active_member<kro_timeline> {
public:
    kro_timeline();
    ~kro_timeline() override;

    int get_type_code() override { return 46; }
    void paint() override;
    // Code 1 (step-first) on release: every section back to the start, and
    // the timeline stops.
    void command(float code, float value, float value2, float origin) override;

    bool playing() const { return play_button.playing(); }
    // While playing, every section advances to the show clock now (ms).
    void advance(double now);
    // Hands the position to every sequence of every container.
    void evaluate();
    // The sections' positions over their lengths; NaN without sections.
    double normalised_position();
    double total_length_ms();
    void add_sequence_container(const kro_wptr<kro_patch> &patch);
    // "sequence_container", "active", then the active container's rest.
    kro_wptr<kro_widget> resolve_path(wxStringTokenizer &tokens);

    // The ruler's label at t ms for a visible span of span ms.
    static wxString ruler_label(double t, double span);

    kro_timeline_navigator navigator;
    kro_playbutton play_button;
    kro_textbutton go_time_button;
    kro_stepfirstbutton step_first_button;
    kro_patchreceiving_textbutton drop_button;
    std::vector<kro_timelinesection *> sections;         // owned
    std::vector<kro_sequence_container *> containers;  // owned

private:
    void paint_ruler(float width, float margin, double start, double size);
};

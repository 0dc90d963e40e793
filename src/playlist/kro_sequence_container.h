#pragma once
// The sequences made from one patch, under a name button titled by the
// patch. A release makes it the active container (its last sequence the
// active sequence) and, with "send_to_motorfader" on, sends its curve's
// points to the MIDI device's motor faders; a double click at rest folds or
// unfolds it over nine drawings. GUI thread only.
#include <vector>

#include <wx/tokenzr.h>

#include "core/kro_rect.h"
#include "playlist/kro_oneactivemember.h"
#include "playlist/kro_sequence.h"
#include "widgets/kro_editabletextbutton.h"

class kro_patch;

class kro_sequence_container : public kro_widget,
                               public kro_class_with_one_single_active_member<kro_sequence_container> {
public:
    // Throws "Null pointer" for an empty patch, before anything is made.
    explicit kro_sequence_container(const kro_wptr<kro_patch> &patch);
    ~kro_sequence_container() override;

    int get_type_code() override { return 50; }
    void handle_mouse(t_widget_mouse_event &event) override;
    // Drawn by its timeline through paint_in_window.
    void paint() override {}
    void command(float, float, float, float) override {}
    void on_made_active() override;

    // Appends one new sequence and makes the container active.
    void add_sequence();
    // "sequence", "active", then the active sequence's rest.
    kro_wptr<kro_widget> resolve_path(wxStringTokenizer &tokens);
    void paint_in_window(double start, double size);
    // One drawing's fold step: returns the fold before it and sets the box.
    float step_fold();
    // Sequences are drawn only while fully unfolded.
    bool sequences_shown() const { return fold == 1.0f; }

    std::vector<kro_sequence *> sequences;  // owned
    kro_editabletextbutton name_button;
    t_rect folded_box{0, 0, 32, 1};
    t_rect unfolded_box{0, 0, 32, 10};
    float fold = 1.0f;
    float fold_direction = 1.0f;
    float fold_step = 0.12f;

private:
    void send_motorfader_feedback();
};

#pragma once
// One value automation of the sequencer: a curve whose y, read at the
// timeline's position through the end mode, becomes the value of a receiver
// widget below the active layer of the active track. The receiver is named
// by the text of the selected entry ("Layer 1 - Scale", "Clip 1 - Speed",
// or one added through "Custom ..."), worked out and resolved again at every
// evaluation, so a sequence follows the active track and layer. GUI thread
// only.
#include <wx/arrstr.h>
#include <wx/tokenzr.h>

#include "mapping/kro_splinecontrol.h"
#include "playlist/kro_oneactivemember.h"
#include "widgets/kro_choice2.h"

class kro_sequence : public kro_widget, public kro_class_with_one_single_active_member<kro_sequence> {
public:
    kro_sequence();
    ~kro_sequence() override;

    int get_type_code() override { return 51; }
    // Drawn by its container through paint_in_window.
    void paint() override {}
    // With origin 1: code 0 (the receiver list) asks for a custom receiver
    // when "Custom ..." is chosen; code 1 (the end-mode list) sets the
    // curve's end mode.
    void command(float code, float value, float value2, float origin) override;

    // Stores the position, reads the curve there and sets the receiver.
    void set_position(double p);
    // The receiver's address for the entry text; empty when it names no
    // widget (a text that ends in a blank).
    static wxString receiver_address(const wxString &entry);
    // "pivot", then the curve's point number and child name.
    kro_wptr<kro_widget> resolve_path(wxStringTokenizer &tokens);
    void paint_in_window(double start, double size);

    // Shared by every sequence and kept for the whole run; entries added
    // through "Custom ..." stay.
    static wxArrayString receiver_entries;
    static wxArrayString end_mode_entries;

    kro_choice2 receiver_choice;
    kro_choice2 end_mode_choice;
    kro_splinecontrol curve;
    double position = 0;

private:
    void ask_custom_receiver();
    int last_receiver = 0;  // the entry chosen before "Custom ..."
};

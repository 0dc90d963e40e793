#pragma once
// The modal expression editor of one route: ready-made formulas or the
// operator's favourites in an editable list, "Base" and "Range" sliders that
// write a linear formula, a syntax check while typing and an optional live
// apply. Favourites and the live-apply default live in "/routeediting/".
// Typing checks the text once the operator pauses (typing_pause_ms), so a
// keystroke never costs the frame loop a check; Enter, an entry of the list
// and the sliders check at once. The box takes at most max_formula_length
// characters (a formula the route held already, however long): keys past it
// are refused, cheaply, with a message, and a longer text is not checked
// and OK waits for a shorter one.
//
// The frame loop runs during the modal loop, so the route may be deleted
// meanwhile: the dialog holds it weakly and checks texts on a parser of its
// own. The route's evaluator only ever gets a text that passed the check.
#include <cstddef>
#include <memory>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "widgets/kro_ptrbase.h"

namespace mu {
class Parser;
}
class kro_route;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxCommandEvent;
class wxScrollEvent;
class wxSlider;
class wxStaticLine;
class wxStaticText;
class wxTextCtrl;

class kro_routedialog : public wxDialog {
public:
    kro_routedialog(wxWindow *parent, wxWindowID id, const wxString &title, const kro_wptr<kro_route> &route,
                    const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                    long style = wxDEFAULT_DIALOG_STYLE);
    ~kro_routedialog() override;

    static constexpr std::size_t max_formula_length = 1024;
    // The pause in typing after which the text is checked.
    static constexpr int typing_pause_ms = 300;

    // The dialog's result, read after wxID_OK.
    wxString get_expression() const;

    // The linear formula "base + range*x" of two slider positions (0..1000),
    // its numbers with a decimal point in any locale.
    static wxString linear_formula(int base, int range);
    // The slider positions of the first linear form "a [+-] b*x" in text;
    // false (and both untouched) when there is none.
    static bool read_linear_form(const wxString &text, int &base, int &range);

    virtual void on_base_range_scroll(wxScrollEvent &event);
    // Whether typed text waits for its check.
    bool check_pending() const { return check_timer.IsRunning(); }

    std::unique_ptr<mu::Parser> parser;
    wxStaticText *help_text = nullptr;
    wxStaticLine *separator = nullptr;
    wxStaticText *base_label = nullptr;
    wxStaticText *range_label = nullptr;
    wxSlider *base_slider = nullptr;
    wxSlider *range_slider = nullptr;
    wxComboBox *expression_box = nullptr;
    wxCheckBox *update_check = nullptr;
    wxTextCtrl *status_line = nullptr;
    wxButton *ok_button = nullptr;
    wxButton *favourites_button = nullptr;
    wxButton *cancel_button = nullptr;
    kro_wptr<kro_route> route;

private:
    void set_properties();
    void do_layout();
    void load_favourites();
    void on_expression_changed(wxCommandEvent &event);
    void on_check_timer(wxTimerEvent &event);
    void on_too_long(wxCommandEvent &event);
    // The check of the text as it is now, and the live apply.
    void check_expression();
    // False (with the status and OK disabled) when the text is too long.
    bool length_allowed(const wxString &text);
    void on_update_while_typing_toggled(wxCommandEvent &event);
    void on_add_to_favourites(wxCommandEvent &event);

    // The variables the check binds, copied from the route before each check.
    double x = 0, millis = 0, delta = 0;
    wxTimer check_timer;
    // The box refused keys at its limit: the text there is not the
    // operator's whole formula.
    bool limit_reached = false;

    wxDECLARE_EVENT_TABLE();
};

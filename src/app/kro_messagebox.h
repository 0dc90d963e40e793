#pragma once
// The system's one modal question and notice box. It takes the arguments and
// style bits of the toolkit's message dialog but shows its own buttons: Yes,
// No and Cancel, or one "OK" for the style wxOK alone. Results: wxID_YES
// (also for "OK"), wxID_NO, wxID_CANCEL (also for the title bar's close box).
// The caption is shown after "Kroventis: ". Every box opens where the
// operator left the last one ("/dialog_message/" "posx", "posy", default 50);
// a stored place that no display shows gives way to the main window's.
#include <wx/dialog.h>

class wxButton;
class wxStaticText;

class kro_messagebox : public wxDialog {
public:
    kro_messagebox(wxWindow *parent, const wxString &message, const wxString &caption, long style = 0,
                   const wxPoint &pos = wxDefaultPosition);
    // The placeholder box: "Modal Question ?" with all three buttons.
    kro_messagebox(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                   const wxSize &size, long style);
    // Remembers where the box stands for the next one.
    ~kro_messagebox() override;

    void on_yes(wxCommandEvent &event);
    void on_no(wxCommandEvent &event);
    void on_close(wxCloseEvent &event);

    wxStaticText *message_label = nullptr;
    wxButton *yes_button = nullptr;
    wxButton *no_button = nullptr;
    wxButton *cancel_button = nullptr;

private:
    void create_controls(const wxString &message);
    void apply_style(long style);
    void move_to_remembered_place();

    wxDECLARE_EVENT_TABLE();
};

// Runs one box modally and returns its result.
int kro_ask(wxWindow *parent, const wxString &message, const wxString &caption, long style);

// The three labels of a question's buttons, in the places of Yes, No and Cancel.
struct kro_ask_labels {
    wxString yes, no, cancel;
};
// A Yes, No, Cancel question whose buttons carry the labels (Cancel the
// default); wxID_YES, wxID_NO or wxID_CANCEL.
int kro_ask_labelled(wxWindow *parent, const wxString &message, const wxString &caption, const kro_ask_labels &labels);

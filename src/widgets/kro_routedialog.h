#pragma once
// The modal expression editor of one route: a combo box with the formula and
// a few ready-made ones, and a line that says whether the text parses.
#include <wx/dialog.h>

class kro_route;
class wxCheckBox;
class wxComboBox;
class wxCommandEvent;
class wxStaticText;

class kro_routedialog : public wxDialog {
public:
    kro_routedialog(wxWindow *parent, wxWindowID id, const wxString &title, kro_route *route,
                    const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);

    // The accepted text.
    wxString get_expression() const;
    void set_expression(const wxString &text);
    // The syntax line ("Syntax Ok." or the parser's message).
    wxString get_status() const;
    // Checks the text as the operator types (section "/routeediting/", key
    // "updatewhiletyping"); applies each valid text while the box is ticked.
    void check_expression();

private:
    void on_text(wxCommandEvent &event);

    kro_route *route;
    wxComboBox *expression = nullptr;
    wxStaticText *status = nullptr;
    wxCheckBox *apply_while_typing = nullptr;
};

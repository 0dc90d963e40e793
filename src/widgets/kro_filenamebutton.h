#pragma once
// A text button holding a file path: a click opens the file selector
// filtered by its wildcard and the chosen path becomes the label; cancelling
// the selector offers to clear the entry. A change tells the command target
// with (code, 0, 0, 9), origin 9 meaning "the user edited the label"; the
// owner reads the path from the button and stores it.
#include <wx/string.h>

#include "widgets/kro_textbutton.h"

class kro_filenamebutton : public kro_textbutton {
public:
    explicit kro_filenamebutton(const wxString &wildcard = wxString());
    ~kro_filenamebutton() override {}

    void handle_mouse(t_widget_mouse_event &event) override;
    // Also sets the prompt "Choose a file of type " + " " + wildcard and
    // empties the default folder and file.
    void set_wildcard(const wxString &text);

    wxString wildcard;
    wxString message;
    wxString default_folder;
    wxString default_file;
};

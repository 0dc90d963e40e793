#pragma once
// Where a playlist file goes into the pages: the 1-based column and row of
// its first cel. The playlist sets both ranges and values and reads them
// after OK.
#include <wx/dialog.h>

class wxSpinCtrl;

class kro_dialog_insertplaylist : public wxDialog {
public:
    // The title is always "Insert Playlist".
    kro_dialog_insertplaylist(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                              const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                              long style = wxDEFAULT_DIALOG_STYLE);

    wxSpinCtrl *column = nullptr;
    wxSpinCtrl *row = nullptr;
};

#pragma once
// File drop target of the main window and the main canvas: set files load as
// the set, everything else is offered to the widget under the drop point.
#include <wx/dnd.h>

class kro_droptarget : public wxFileDropTarget {
public:
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &names) override;
};

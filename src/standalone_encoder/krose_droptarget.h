#pragma once
// Files dropped on the job panel become waiting jobs.
#include <wx/dnd.h>

class krose_frame;

class krose_droptarget : public wxFileDropTarget {
public:
    explicit krose_droptarget(krose_frame *frame) : frame(frame) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &filenames) override;

private:
    krose_frame *frame;
};

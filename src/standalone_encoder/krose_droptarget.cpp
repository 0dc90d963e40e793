/*
 * Turns dropped file names into UTF-8 paths and adds them as jobs without the picture size check.
 */
#include "standalone_encoder/krose_droptarget.h"

#include "standalone_encoder/krose_frame.h"

bool krose_droptarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString &filenames)
{
    std::vector<std::string> paths;
    for (const wxString &name : filenames)
        paths.push_back(std::string(name.utf8_str()));
    frame->add_jobs(paths, false);
    return true;
}

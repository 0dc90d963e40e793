#include "app/kro_droptarget.h"

#include <string>
#include <vector>

#include "core/kro_framestate.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_set.h"
#include "widgets/kro_showchanged.h"

bool kro_droptarget::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &names)
{
    std::vector<std::string> media;
    for (const wxString &name : names) {
        // Set files first, in the order of the drop; ".krs" anywhere counts.
        if (name.Contains(".krs")) {
            if (global_set)
                global_set->load_file(name.utf8_string());
        } else {
            media.push_back(name.utf8_string());
        }
    }
    if (global_mediacache)
        global_mediacache->open_files(media, x, canvas_height - y);
    // Dropped files make clips of the show (or a set of patches): it changed.
    if (!names.empty())
        widget_show_changed();
    return false;
}

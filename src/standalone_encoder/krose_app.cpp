/*
 * Brings up the encoder's single main window; the library assert handlers are installed first, so
 * they already cover the frame's construction.
 */
#include "standalone_encoder/krose_app.h"

#include <wx/scrolwin.h>

#include "core/kro_error.h"
#include "standalone_encoder/krose_droptarget.h"
#include "standalone_encoder/krose_frame.h"

wxIMPLEMENT_APP(krose_app);

bool krose_app::OnInit()
{
    install_library_assert_handlers();
    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    SetTopWindow(frame);
    frame->job_panel()->SetDropTarget(new krose_droptarget(frame));
    frame->Show(true);
    return true;
}

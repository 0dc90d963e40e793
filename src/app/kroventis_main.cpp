// The program's entry: the crash marker and configuration copies bracket the
// whole run, the application object does the rest.
#include "app/kroApp.h"
#include "app/kro_startupguard.h"
#include "platform/kro_clock.h"

namespace {
startup_guard guard;
// Before any GL context is made: the renderer's threads for its passes.
[[maybe_unused]] const bool renderer_threads_held = kro_hold_renderer_threads(4);
}

wxIMPLEMENT_APP(kroApp);

// The program's entry: the crash marker and configuration copies bracket the
// whole run, the application object does the rest.
#include "app/kroApp.h"
#include "app/kro_startupguard.h"

namespace {
startup_guard guard;
}

wxIMPLEMENT_APP(kroApp);

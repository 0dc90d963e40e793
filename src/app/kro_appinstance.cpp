// wxGetApp and the application factory for everything linked without the
// program's entry (the test programs). The program defines both itself, so
// the linker never takes this file into it.
#include "app/kroApp.h"

wxIMPLEMENT_APP_NO_MAIN(kroApp);

// The toolkit of the widgets program: started by the first test that needs
// it and shut down after the last test, while the process is still whole.
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "kro_widget_fixture.h"

namespace {

enum class toolkit_state { not_started, running, unavailable, shut_down };
toolkit_state toolkit = toolkit_state::not_started;

class toolkit_environment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (toolkit != toolkit_state::running)
            return;
        wxTheApp->OnExit();
        wxEntryCleanup();
        wxSetDefaultAssertHandler();
        toolkit = toolkit_state::shut_down;
    }
};

::testing::Environment *const toolkit_teardown = ::testing::AddGlobalTestEnvironment(new toolkit_environment);

bool start()
{
    static int argc = 1;
    static char name[] = "kro_widgets_tests";
    static char *argv[] = {name, nullptr};
    if (!wxTheApp)
        wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return false;
    // A failed toolkit assertion is printed, never shown in a box that
    // would wait for a click.
    wxSetAssertHandler([](const wxString &file, int line, const wxString &func, const wxString &cond,
                          const wxString &msg) {
        fprintf(stderr, "wx assertion %s:%d %s: %s %s\n", static_cast<const char *>(file.utf8_str()), line,
                static_cast<const char *>(func.utf8_str()), static_cast<const char *>(cond.utf8_str()),
                static_cast<const char *>(msg.utf8_str()));
    });
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return true;
}

}  // namespace

bool start_toolkit()
{
    // Tried once: a failed start is not retried, and a toolkit that was shut
    // down (environments torn down between repeats) is not started again.
    if (toolkit == toolkit_state::not_started)
        toolkit = start() ? toolkit_state::running : toolkit_state::unavailable;
    return toolkit == toolkit_state::running;
}

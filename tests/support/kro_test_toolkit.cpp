#include "kro_test_toolkit.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

enum class toolkit_state { not_started, gui, console, unavailable, shut_down };
toolkit_state toolkit = toolkit_state::not_started;
// Set when the application object is the plain one made here: its start-up
// and exit are then ours to run.
bool plain_app = false;

class toolkit_environment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (toolkit == toolkit_state::gui && plain_app) {
            wxTheApp->OnExit();
            wxEntryCleanup();
            wxSetDefaultAssertHandler();
            toolkit = toolkit_state::shut_down;
        } else if (toolkit == toolkit_state::console) {
            wxUninitialize();
            toolkit = toolkit_state::shut_down;
        }
    }
};

::testing::Environment *const toolkit_teardown = ::testing::AddGlobalTestEnvironment(new toolkit_environment);

int argc = 1;
// The program's own name, as the toolkit would have it from the command line.
char name[] = KRO_TEST_PROGRAM;
char *argv[] = {name, nullptr};

bool start_gui()
{
    if (!wxApp::GetInstance() && !wxApp::GetInitializerFunction()) {
        wxApp::SetInstance(new wxApp);
        plain_app = true;
    }
    if (!wxEntryStart(argc, argv))
        return false;
    if (plain_app && !wxTheApp->CallOnInit())
        return false;
    // A failed toolkit assertion is printed, never shown in a box that would
    // wait for a click; records passed on by log windows go to standard error.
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

namespace kro_test {

bool start_toolkit()
{
    if (toolkit == toolkit_state::not_started)
        toolkit = start_gui() ? toolkit_state::gui : toolkit_state::unavailable;
    return toolkit == toolkit_state::gui;
}

bool start_toolkit_or_console()
{
    const char *display = std::getenv("DISPLAY");
    if (toolkit == toolkit_state::not_started && display && *display)
        start_toolkit();
    if (toolkit == toolkit_state::not_started || toolkit == toolkit_state::unavailable) {
        // Without a display, the application object (whichever a failed GUI
        // start left) is replaced by a console one, which needs none.
        wxApp::SetInstance(new wxAppConsole());
        plain_app = true;
        toolkit = wxInitialize() ? toolkit_state::console : toolkit_state::unavailable;
    }
    return toolkit == toolkit_state::gui || toolkit == toolkit_state::console;
}

}  // namespace kro_test

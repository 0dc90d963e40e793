#pragma once
// The toolkit started once per test program (the application object is
// created, its start-up is not run), for tests that need windows.
#include <wx/app.h>
#include <wx/log.h>

inline bool kro_start_toolkit()
{
    static bool started = [] {
        static int argc = 1;
        static char name[] = "kro_app_tests";
        static char *argv[] = {name, nullptr};
        // A program that links no application class of its own gets the
        // toolkit's plain GUI application, not a console one.
        if (!wxApp::GetInstance() && !wxApp::GetInitializerFunction())
            wxApp::SetInstance(new wxApp);
        if (!wxEntryStart(argc, argv))
            return false;
        // Records passed on by log windows go to standard error, never to
        // message boxes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }();
    return started;
}

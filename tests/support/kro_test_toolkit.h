#pragma once
// The toolkit of a test program: started by the first test that needs it and
// shut down after the last test, never in between (it cannot be started again
// after its clean-up). A failed start is not retried.
namespace kro_test {

// The toolkit as a GUI application, for tests that open windows or dialogs;
// false where there is no display. A program that links an application class
// gets that class, whose start-up is not run; any other program gets the
// toolkit's plain GUI application, started in full.
bool start_toolkit();

// The toolkit's threads and events for a program whose tests need them with
// or without a display: the GUI toolkit where there is a display, else a
// console application.
bool start_toolkit_or_console();

}  // namespace kro_test

#pragma once
// The script console: a small modeless window that collects what scripts
// print with "print_console" and the script engine's error reports. It is
// made the first time something is written to it or it is shown and then
// stays (hidden or shown) until its parent, the main window, goes. GUI
// thread only.
#include <functional>
#include <string>

#include <wx/dialog.h>

class wxButton;
class wxTextCtrl;

class kro_jsconsole : public wxDialog {
public:
    static constexpr int id_clear = 7029;

    explicit kro_jsconsole(wxWindow *parent);
    ~kro_jsconsole() override;

    void append(const std::string &text);
    void clear();
    std::string text() const;

    wxTextCtrl *output = nullptr;
    wxButton *close_button = nullptr;
    wxButton *clear_button = nullptr;
};

// The one console, null until it is first made.
extern kro_jsconsole *global_jsconsole;
// The window the console is made over; the shell installs the main window.
extern std::function<wxWindow *()> jsconsole_parent;

// Makes the console when needed and shows or hides it; after showing it the
// keyboard focus goes back to the console's parent.
void jsconsole_show(bool show);
// Makes the console when needed (hidden) and appends the text as it is;
// true then. In a process without a window toolkit, or once the program is
// closing, the text goes to the log instead (false).
bool jsconsole_append(const std::string &text);

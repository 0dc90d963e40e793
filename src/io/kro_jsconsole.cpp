/*
 * Sends script text into one dialog, or into the log when that dialog cannot exist. jsconsole_show
 * and jsconsole_append both ask toolkit_running first and then console(), which makes the window
 * on demand. The shared state is global_jsconsole: console() sets it and the window's destructor
 * clears it, so a destroyed console can be followed by a new one.
 */
#include "io/kro_jsconsole.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "core/kro_error.h"
#include "core/kro_framestate.h"

kro_jsconsole *global_jsconsole = nullptr;
std::function<wxWindow *()> jsconsole_parent;

namespace {

bool toolkit_running()
{
    // The cast gives null both without an application object and for a console-only one, so a
    // process with no GUI never gets as far as making a window.
    return dynamic_cast<wxApp *>(wxAppConsole::GetInstance()) && wxIsMainThread();
}

// None is made once the program is closing: its parent may be gone.
kro_jsconsole *console()
{
    if (!global_jsconsole && app_shutting_down)
        return nullptr;
    if (!global_jsconsole)
        global_jsconsole = new kro_jsconsole(jsconsole_parent ? jsconsole_parent() : nullptr);
    return global_jsconsole;
}

}  // namespace

kro_jsconsole::kro_jsconsole(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, wxGetTranslation("Javascript Console"), wxDefaultPosition, wxSize(500, 300))
{
    output = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    close_button = new wxButton(this, wxID_OK, wxGetTranslation("Close"));
    clear_button = new wxButton(this, id_clear, wxGetTranslation("Clear"));

    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(output, 1, wxEXPAND | wxALL, 2);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(close_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    row->Add(clear_button, 0, wxALL, 2);
    column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(column);
    Layout();

    close_button->SetDefault();
    close_button->SetFocus();
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { Hide(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { clear(); }, id_clear);
    // A close that can be refused only hides the window, so its text is still there when it is
    // shown again. A forced close destroys it.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &event) {
        if (event.CanVeto()) {
            event.Veto();
            Hide();
            return;
        }
        Destroy();
    });
}

kro_jsconsole::~kro_jsconsole()
{
    // Only the shared instance clears the pointer; destroying another kro_jsconsole leaves it
    // alone.
    if (global_jsconsole == this)
        global_jsconsole = nullptr;
}

void kro_jsconsole::append(const std::string &text)
{
    output->AppendText(wxString::FromUTF8(text.c_str()));
}

void kro_jsconsole::clear()
{
    output->Clear();
}

std::string kro_jsconsole::text() const
{
    return std::string(output->GetValue().utf8_str());
}

void jsconsole_show(bool show)
{
    kro_jsconsole *window = toolkit_running() ? console() : nullptr;
    if (!window)
        return;
    window->Show(show);
    if (!show)
        return;
    window->Raise();
    if (wxWindow *parent = window->GetParent())
        parent->SetFocus();
}

bool jsconsole_append(const std::string &text)
{
    kro_jsconsole *window = toolkit_running() ? console() : nullptr;
    if (!window) {
        log_message("%s", text.c_str());
        return false;
    }
    // Appending does not show a hidden window.
    window->append(text);
    return true;
}

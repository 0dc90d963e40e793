/*
 * Runs a modal two-page settings dialog and copies its values between the controls and the
 * configuration. run_settings drives it all: the constructor builds the controls with provisional
 * values, the stored keys then fill them, the dialog runs, and closing it with OK writes them back
 * in one go. Integer keys are clamped to what their control can hold on the way in, so the way
 * back can store just what the control shows. The program and folder fields follow the watchdog
 * box through on_watchdog, which serves both loading and clicking.
 */
#include "dialogs/kro_dialogperfstab.h"

#include <algorithm>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_startupchecks.h"
#include "dialogs/kro_password_protector.h"
#include "dialogs/kro_settingsdialog.h"

namespace {

// The event table binds id_set_password and id_watchdog; the other ids only label their controls,
// whose values are read directly once the dialog has closed.
enum {
    id_crash_callback = 6999,
    id_set_password = 7001,
    id_watchdog = 7003,
    id_program = 7005,
    id_folder = 7006,
    id_vsync = 7007,
    id_frame_rate = 7009,
    id_antialiasing = 7011,
    id_lookahead = 7013,
};

const char *const stability = "/stability/";
const char *const performance = "/performance/";

// The running program, as a full path, and its folder with a trailing "/".
std::string program_path()
{
    return wxStandardPaths::Get().GetExecutablePath().utf8_string();
}

std::string program_folder()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPathWithSep().utf8_string();
}

// A radio box with two items side by side. The index of the chosen item, 0 for first and 1 for
// second, is what run_settings stores, so swapping the two texts would turn the meaning of stored
// values around.
wxRadioBox *two_choices(wxWindow *parent, const char *label, const char *first, const char *second,
                        const char *name)
{
    wxArrayString items;
    items.Add(wxGetTranslation(first));
    items.Add(wxGetTranslation(second));
    return new wxRadioBox(parent, wxID_ANY, wxGetTranslation(label), wxDefaultPosition, wxDefaultSize, items, 2,
                          wxRA_SPECIFY_COLS, wxDefaultValidator, name);
}

// The limits passed here must match those given to shown() in run_settings: a wider range there
// could hand the slider a value it can't hold. wxSL_LABELS makes the slider print its numbers.
wxSlider *value_slider(wxWindow *parent, int id, int initial, int minimum, int maximum, const char *name)
{
    return new wxSlider(parent, id, initial, minimum, maximum, wxDefaultPosition, wxDefaultSize,
                        wxSL_HORIZONTAL | wxSL_LABELS, wxDefaultValidator, name);
}

// A stored value shown in a control that holds minimum to maximum.
int shown(int value, int minimum, int maximum)
{
    // With limits 1 and 200 a stored 500 shows as 200 and a stored 0 as 1, while 25 stays 25.
    // Loading leaves the configuration alone, but an OK writes the shown value back, so the 500
    // then becomes 200 there as well. std::clamp requires that minimum doesn't exceed maximum.
    return std::clamp(value, minimum, maximum);
}

}  // namespace

wxBEGIN_EVENT_TABLE(kro_dialogperfstab, wxDialog)
    EVT_BUTTON(id_set_password, kro_dialogperfstab::on_set_password)
    EVT_CHECKBOX(id_watchdog, kro_dialogperfstab::on_watchdog)
wxEND_EVENT_TABLE()

kro_dialogperfstab::kro_dialogperfstab(wxWindow *parent, wxWindowID id, const wxString &, const wxPoint &position,
                                       const wxSize &size)
    : wxDialog(parent, id, wxGetTranslation("Stability and Performance"), position, size, wxDEFAULT_DIALOG_STYLE)
{
    auto *notebook = new wxNotebook(this, wxID_ANY);
    auto *stability_page = new wxPanel(notebook, wxID_ANY);
    auto *performance_page = new wxPanel(notebook, wxID_ANY);

    // The position in this list is the stored log level, from 0 for "Show nothing" to 3 for "Show
    // informations", so the order is part of the configuration format. A fifth entry would also
    // need the upper limit 3 in run_settings raised.
    wxArrayString levels;
    for (const char *level : {"Show nothing", "Show errors", "Show warnings", "Show informations"})
        levels.Add(wxGetTranslation(level));
    log_level = new wxChoice(stability_page, wxID_ANY, wxDefaultPosition, wxDefaultSize, levels, 0,
                             wxDefaultValidator, "loglevel");
    crash_callback = new wxCheckBox(stability_page, id_crash_callback, wxGetTranslation("Enable crash callback (r: at the next start)"),
                                    wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "crashmail");
    auto *password_box =
        new wxStaticBoxSizer(wxVERTICAL, stability_page, wxGetTranslation("Protect settings with password"));
    set_password = new wxButton(password_box->GetStaticBox(), id_set_password, wxGetTranslation("Set password"),
                                wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "Set password");
    watchdog = new wxCheckBox(stability_page, id_watchdog, wxGetTranslation("Enable watchdog (r: at the next start)"), wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "watchdog");
    auto *program_box = new wxStaticBoxSizer(
        wxHORIZONTAL, stability_page,
        wxGetTranslation("1. A program(or script) to run and 2. The directory to run in"));
    program_field = new wxTextCtrl(program_box->GetStaticBox(), id_program, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "executable");
    folder_field = new wxTextCtrl(program_box->GetStaticBox(), id_folder, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "directory");
    program_field->SetMinSize(wxSize(250, -1));
    folder_field->SetMinSize(wxSize(250, -1));

    auto *stability_sizer = new wxBoxSizer(wxVERTICAL);
    stability_sizer->Add(log_level, 0, wxALL, 5);
    stability_sizer->Add(crash_callback, 0, wxALL, 5);
    password_box->Add(set_password, 0, wxALL, 5);
    stability_sizer->Add(password_box, 1, wxEXPAND | wxALL, 5);
    stability_sizer->Add(watchdog, 0, wxALL, 5);
    program_box->Add(program_field, 1, wxALL, 5);
    program_box->Add(folder_field, 1, wxALL, 5);
    stability_sizer->Add(program_box, 0, wxEXPAND | wxALL, 5);
    stability_page->SetSizer(stability_sizer);

    // Six rows of two cells, filled left to right and row by row: a text or a 20 x 20 spacer on
    // the left, the control on the right. The order of the Add calls below is therefore the
    // layout; leaving out one spacer would shift the later cells by one.
    auto *grid = new wxFlexGridSizer(6, 2, 3, 5);
    grid->AddGrowableCol(1);
    auto label = [&](const char *text) {
        grid->Add(new wxStaticText(performance_page, wxID_ANY, wxGetTranslation(text)), 0, wxALIGN_CENTER_VERTICAL);
    };
    vsync = new wxCheckBox(performance_page, id_vsync,
                           wxGetTranslation("(reduces horizontal tearing in fast moving footage)"), wxDefaultPosition,
                           wxDefaultSize, 0, wxDefaultValidator, "vsync");
    frame_rate = value_slider(performance_page, id_frame_rate, 25, 1, 200, "framerate");
    antialiasing = value_slider(performance_page, id_antialiasing, 0, 0, 16, "keystone_multisampling_size");
    lookahead = value_slider(performance_page, id_lookahead, 8, 0, 10, "video_disk_seconds_loadahead");
    vj_or_mediaserver =
        two_choices(performance_page, "VJ or Mediaserver Mode", "VJ", "Mediaserver", "perf_vj_or_mediaserver_mode");
    vj_or_mediaserver->SetToolTip(wxGetTranslation(
        "Under high performance in VJ mode\nrendering will be halted\nto  keep the UI responsive"));
    rendering_mode = two_choices(performance_page, "Rendering Mode (r)", "Linear - default", "Block",
                                 "perf_render_nearest_or_linear");
    rendering_mode->SetToolTip(wxGetTranslation(
        "Change texture mode from linear to nearest\nto have no interpolated pixels and better preview accuracy"));
    label("Enable OpenGL VSync(r)");
    grid->Add(vsync, 0, wxEXPAND);
    label("Target Frame Rate(r)(p)");
    grid->Add(frame_rate, 0, wxEXPAND);
    label("Output Antialiasing(r)");
    grid->Add(antialiasing, 0, wxEXPAND);
    label("Video Disk Lookahead(r)");
    grid->Add(lookahead, 0, wxEXPAND);
    grid->Add(20, 20);
    grid->Add(vj_or_mediaserver, 0, wxEXPAND);
    grid->Add(20, 20);
    grid->Add(rendering_mode, 0, wxEXPAND);
    auto *performance_sizer = new wxBoxSizer(wxVERTICAL);
    performance_sizer->Add(grid, 1, wxEXPAND | wxALL, 5);
    performance_page->SetSizer(performance_sizer);

    notebook->AddPage(stability_page, wxGetTranslation("Stability"));
    notebook->AddPage(performance_page, wxGetTranslation("Performance"));
    kro_settings_dialog_layout(*this, *notebook);
    // The pages must already be in the notebook, and the dialog must have its sizer, before Fit
    // measures them; Centre then works with the final size.
    GetSizer()->Fit(this);
    Centre();

    // Starting values for a dialog built without run_settings, which replaces each of them from
    // the configuration.
    log_level->SetSelection(0);
    crash_callback->SetValue(true);
    watchdog->SetValue(true);
    vj_or_mediaserver->SetSelection(0);
    rendering_mode->SetSelection(0);
}

kro_dialogperfstab::~kro_dialogperfstab() = default;

int kro_dialogperfstab::run_settings(wxWindow *parent)
{
    kro_dialogperfstab dialog(parent);
    singleton_ref<kro_config> cfg;
    // ChangeValue sets the text without sending a text event, unlike SetValue. With nothing
    // stored, the fields start with the running program and its folder.
    dialog.program_field->ChangeValue(wxString::FromUTF8(cfg->get_string(stability, "executable", program_path())));
    dialog.folder_field->ChangeValue(wxString::FromUTF8(cfg->get_string(stability, "directory", program_folder())));
    dialog.crash_callback->SetValue(cfg->get_bool(stability, "crashmail", true));
    dialog.log_level->SetSelection(shown(cfg->get_int(stability, "loglevel", 1), 0, 3));
    dialog.watchdog->SetValue(cfg->get_bool(stability, "watchdog", false));
    // SetValue on a checkbox sends no event, so the handler is called by hand with an empty one.
    // Without this the path fields would stay enabled although the watchdog was loaded as off.
    wxCommandEvent loaded;
    dialog.on_watchdog(loaded);
    dialog.frame_rate->SetValue(shown(cfg->get_int(performance, "framerate", 25), 1, 200));
    dialog.vsync->SetValue(cfg->get_bool(performance, "vsync", false));
    dialog.antialiasing->SetValue(shown(cfg->get_int(performance, "keystone_multisampling_size", 0), 0, 16));
    dialog.vj_or_mediaserver->SetSelection(shown(cfg->get_int(performance, "perf_vj_or_mediaserver_mode", 0), 0, 1));
    dialog.rendering_mode->SetSelection(shown(cfg->get_int(performance, "perf_render_nearest_or_linear", 0), 0, 1));
    dialog.lookahead->SetValue(shown(cfg->get_int(performance, "video_disk_seconds_loadahead", 8), 0, 10));
    // Has to follow construction, because the constructor centres the dialog and would override an
    // earlier move.
    dialog.Move(dialog_position("Stability"));

    const int result = dialog.ShowModal();
    // Leaves before the first write: closing other than with OK keeps the keys handled here and
    // the stored position as they were. A password set meanwhile isn't taken back.
    if (result != wxID_OK)
        return result;
    store_dialog_position("Stability", dialog.GetPosition());
    cfg->set_string(stability, "executable", dialog.program_field->GetValue().utf8_string());
    cfg->set_string(stability, "directory", dialog.folder_field->GetValue().utf8_string());
    cfg->set_bool(stability, "crashmail", dialog.crash_callback->GetValue());
    cfg->set_bool(stability, "watchdog", dialog.watchdog->GetValue());
    cfg->set_int(stability, "loglevel", dialog.log_level->GetSelection());
    cfg->set_int(performance, "framerate", dialog.frame_rate->GetValue());
    cfg->set_int(performance, "keystone_multisampling_size", dialog.antialiasing->GetValue());
    cfg->set_bool(performance, "vsync", dialog.vsync->GetValue());
    cfg->set_int(performance, "perf_vj_or_mediaserver_mode", dialog.vj_or_mediaserver->GetSelection());
    cfg->set_int(performance, "perf_render_nearest_or_linear", dialog.rendering_mode->GetSelection());
    cfg->set_int(performance, "video_disk_seconds_loadahead", dialog.lookahead->GetValue());
    return result;
}

void kro_dialogperfstab::on_watchdog(wxCommandEvent &event)
{
    event.Skip();
    // The state is read from the box and not from the event, which is why run_settings can pass an
    // empty one.
    const bool on = watchdog->GetValue();
    program_field->Enable(on);
    folder_field->Enable(on);
}

void kro_dialogperfstab::on_set_password(wxCommandEvent &)
{
    // Works outside the load and store of run_settings, so it doesn't wait for OK.
    kro_password_protector::set_password();
}

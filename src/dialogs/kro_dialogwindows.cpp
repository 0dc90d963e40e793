/*
 * Builds the ten-page settings dialog for windows, startup, layers, SDI and playlists, and moves
 * its values to and from the configuration. Construction makes the pages first and then calls
 * bind_settings, which ties controls to a section, a key and a default in the bindings list.
 * load_settings walks that list in order and runs the handlers that enable dependent fields once
 * their group is filled; store_settings looks the bindings up by section and key in a write order
 * of its own. Some handlers act on the live windows while the dialog is open, but keys are written
 * through store_settings.
 */
#include "dialogs/kro_dialogwindows.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <stdexcept>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_windowsettings.h"
#include "dialogs/kro_keystone2domewizard.h"
#include "io/kro_iomapline.h"
#include "media/kro_globalmediacache.h"
#include "playlist/kro_playlist.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"

namespace {

// Ids tie controls to the event table below, though a control without a handler there may carry
// one too. They need to be unique within this dialog, or an event from one control would reach the
// handler of another.
enum {
    id_remember = 6999,
    id_specify = 7001,
    id_main_x = 7003,
    id_main_y = 7005,
    id_main_width = 7007,
    id_main_height = 7009,
    id_open_output = 7011,
    id_remove_decoration = 7013,
    id_output_width = 7015,
    id_output_height = 7017,
    id_output_x = 7019,
    id_output_y = 7021,
    id_output_do = 7023,
    id_different_rendersize = 7025,
    id_render_width = 7027,
    id_render_height = 7029,
    id_default_clip = 7031,
    id_sdi_reopen = 7053,
    id_sdi_state = 7055,
    id_dome_wizard = 7057,
    id_startup_showfile = 7059,
    id_startup_set_type = 7061,
    id_startup_set = 7063,
    id_layer_scale = 7065,
    id_layer_repeat = 7066,
    id_notebook = 7067,
};

// binding() compares sections as whole strings, so a section must be spelled the same way, closing
// slash included, in bind_settings, in the table of store_settings and in the kro_int_setting
// constants that bind_settings takes in. The preload and playlist names carry no closing slash.
const char *const main_section = "/windows/main/";
const char *const out_section = "/windows/out/";
const char *const sdi_section = "/windows/sdi/";
const char *const dome_section = "/windows/domecalibration/";
const char *const misc_section = "/windows/misc/";
const char *const set_section = "/windows/defaultset/";
const char *const media_section = "/media/general/";
const char *const preload_section = "/windows/misc/preload";
const char *const playlist_section = "/windows/misc/playlistgrid";

// One position per line in the form x,y,width,height/name. The second line puts a 1024 x 768 area
// directly to the right of the first, and the third starts at 2 * 1024 = 2048.
const char *const default_layer_positions = "0,0,1024,768/XGA 1\n1024,0,1024,768/XGA 2\n2048,0,1024,768/XGA 3";

wxString tr(const char *text)
{
    return wxGetTranslation(text);
}

// A spin control that starts at its minimum. A min_width of -1 leaves the width to the toolkit;
// 100 asks for at least 100 pixels, and if the best size is 130 the control gets 130.
wxSpinCtrl *spin(wxWindow *parent, int id, int minimum, int maximum, int min_width = -1)
{
    auto *control = new wxSpinCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                   minimum, maximum, minimum);
    // Never narrower than the toolkit draws a spin control.
    if (min_width > 0)
        control->SetMinSize(wxSize(std::max(min_width, control->GetBestSize().x), -1));
    return control;
}

// Selects the first entry at once, because a wxChoice otherwise starts with nothing selected. The
// list must therefore hold at least one item.
wxChoice *choice(wxWindow *parent, const std::vector<const char *> &items)
{
    wxArrayString texts;
    for (const char *item : items)
        texts.Add(tr(item));
    auto *control = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, texts);
    control->SetSelection(0);
    return control;
}

// Item order carries meaning: the selection is handled by its index, as in on_startup_set_choice,
// so new items belong at the end.
wxRadioBox *radio_box(wxWindow *parent, int id, const wxString &label, const std::vector<const char *> &items,
                      long style)
{
    wxArrayString texts;
    for (const char *item : items)
        texts.Add(tr(item));
    return new wxRadioBox(parent, id, label, wxDefaultPosition, wxDefaultSize, texts, 0, style);
}

wxStaticText *label(wxWindow *parent, const char *text)
{
    return new wxStaticText(parent, wxID_ANY, tr(text));
}

// A path field at least 400 wide and its "..." button (named after the key
// the field edits), side by side in the sizer.
void add_path_field(wxSizer *sizer, wxWindow *parent, int button_id, const char *key, wxTextCtrl *&field,
                    wxButton *&button)
{
    // Field and button are handed back through the reference parameters, which sets the dialog's
    // members so that they can be enabled and bound later. Both windows belong to the parent,
    // which deletes them.
    field = new wxTextCtrl(parent, wxID_ANY, wxEmptyString);
    field->SetMinSize(wxSize(400, -1));
    button = new wxButton(parent, button_id, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->SetName(wxString(key) + " ...");
    sizer->Add(field, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    sizer->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
}

// A label and its control, side by side in the sizer.
void add_labelled(wxSizer *sizer, wxWindow *parent, const char *text, wxWindow *control)
{
    sizer->Add(label(parent, text), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    sizer->Add(control, 0, wxALL, 5);
}

// Takes up one grid cell without a window. Flex grids fill their cells strictly in the order of
// the Add calls, so a cell meant to stay blank needs this to keep the controls after it in their
// columns.
wxSizerItem *empty_cell(wxSizer *sizer, int width, int height)
{
    return sizer->Add(width, height, 0, 0, 0);
}

// Bound with kind::choice_index, so a format is known by its position, counted from 0: index 1 is
// the 576i PAL entry. Inserting or sorting entries would give numbers already in a configuration
// another meaning.
const std::vector<const char *> signal_formats = {
    "487i    59.94Hz  (SMPTE259) NTSC", "576i    50.00Hz  (SMPTE259) PAL", "720p    59.94Hz  (SMPTE296)",
    "720p    60.00Hz  (SMPTE296)",      "1035i   59.94Hz  (SMPTE260)",    "1035i   60.00Hz  (SMPTE260)",
    "1080i   50.00Hz  (SMPTE295)",      "1080i   50.00Hz  (SMPTE274)",    "1080i   59.94Hz  (SMPTE274)",
    "1080i   60.00Hz  (SMPTE274)",      "1080PsF 23.976Hz (SMPTE274)",    "1080PsF 24.00Hz  (SMPTE274)",
    "1080PsF 25.00Hz  (SMPTE274)",      "1080PsF 30.00Hz  (SMPTE274)",    "1080p   23.976Hz (SMPTE274)",
    "1080p   24.00Hz  (SMPTE274)",      "1080p   25.00Hz  (SMPTE274)",    "1080p   29.97Hz  (SMPTE274)",
    "1080p   30.00Hz  (SMPTE274)",      "1080PsF 29.97Hz  (SMPTE274)",    "720p    50.00Hz  (SMPTE296)",
    "720p    30.00Hz  (SMPTE296)",      "720p    29.97Hz  (SMPTE296)",    "720p    25.00Hz  (SMPTE296)",
    "720p    24.00Hz  (SMPTE296)",      "720p    23.98Hz  (SMPTE296)",    "1080i   48.00Hz  (SMPTE296)",
    "1080i   47.96Hz  (SMPTE296)",      "1080PsF 23.98Hz  (SMPTE296)",
};

// Addressed by position like signal_formats, so the order has to stay as it is: index 0 is the
// first YCrCb entry, index 6 the first RGB one.
const std::vector<const char *> data_formats = {
    "R8:G8:B8 => YCrCb  (4:4:4)",
    "R8:G8:B8:A8  => YCrCbA (4:4:4:4)",
    "R8:G8:B8:Z10 => YCrCbZ (4:4:4:4)",
    "R8:G8:B8 => YCrCb  (4:2:2)",
    "R8:G8:B8:A8 => YCrCbA (4:2:2:4)",
    "R8:G8:B8:Z10 => YCrCbZ (4:2:2:4)",
    "R8:G8:B8 => RGB    (4:4:4)",
    "R8:G8:B8:A8 => RGBA   (4:4:4:4)",
    "R8:G8:B8:Z10 => RGBZ   (4:4:4:4)",
    "Y10:CR10:CB10 => YCrCb  (4:4:4)",
    "Y10:CR8:CB8 => YCrCb  (4:4:4)",
    "Y10:CR8:CB8:A10 => YCrCbA (4:4:4:4)",
    "Y10:CR8:CB8:Z10 => YCrCbZ (4:4:4:4)",
    "R8:G8:B8 + R8:G8:B8  => YCrCb  (4:2:2 + 4:2:2)",
    "Y8:CR8:CB8 + Y8:CR8:CB8 => YCrCb  (4:2:2 + 4:2:2)",
};

}  // namespace

// Hands out the shared list by reference, so the wheel box offers the same targets as the list
// itself and needs no copy to be kept in step.
const std::vector<const char *> &mousewheel_target_examples()
{
    return io_receiver_suggestions;
}

// Both radio buttons share one handler, and so do the four main window spins, because those
// handlers read the controls themselves and don't need to know which one changed.
wxBEGIN_EVENT_TABLE(kro_dialogwindows, wxDialog)
    EVT_RADIOBUTTON(id_remember, kro_dialogwindows::on_window_ui_mode)
    EVT_RADIOBUTTON(id_specify, kro_dialogwindows::on_window_ui_mode)
    EVT_SPINCTRL(id_main_x, kro_dialogwindows::on_main_window_spin)
    EVT_SPINCTRL(id_main_y, kro_dialogwindows::on_main_window_spin)
    EVT_SPINCTRL(id_main_width, kro_dialogwindows::on_main_window_spin)
    EVT_SPINCTRL(id_main_height, kro_dialogwindows::on_main_window_spin)
    EVT_BUTTON(id_output_do, kro_dialogwindows::on_output_do)
    EVT_CHECKBOX(id_different_rendersize, kro_dialogwindows::on_different_rendersize)
    EVT_BUTTON(id_dome_wizard, kro_dialogwindows::on_dome_wizard)
    EVT_RADIOBOX(id_startup_set_type, kro_dialogwindows::on_startup_set_choice)
    EVT_BUTTON(id_default_clip, kro_dialogwindows::choose_default_clip)
    EVT_BUTTON(id_startup_showfile, kro_dialogwindows::choose_startup_showfile)
    EVT_BUTTON(id_startup_set, kro_dialogwindows::choose_startup_set)
wxEND_EVENT_TABLE()

kro_dialogwindows::kro_dialogwindows(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                     const wxSize &size)
    : wxDialog(parent, id, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    // A hook held in a member, so it can be replaced; on_main_window_spin checks it before use.
    // The size is a client size: border and title bar come on top of the numbers. A dialog without
    // a parent moves nothing.
    move_main_window = [this](const wxPoint &position, const wxSize &client_size) {
        if (wxWindow *main = GetParent()) {
            main->Move(position);
            main->SetClientSize(client_size);
        }
    };
    // Another replaceable hook, tested by on_dome_wizard before the call.
    dome_wizard = dome_wizard_run;

    notebook = new wxNotebook(this, id_notebook, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    // The notebook has to exist by now, as it is the parent of the pages built here. They become
    // tabs only with the AddPage calls further down.
    build_window_pages();
    build_misc_pages();
    // An empty label with a stock id lets wxWidgets supply its usual text for OK and Cancel.
    ok_button = new wxButton(this, wxID_OK, wxEmptyString);
    cancel_button = new wxButton(this, wxID_CANCEL, wxEmptyString);

    // Frames rest while the dialog is open (kroFrame::on_output_windows):
    // its title says so.
    SetTitle(tr("Windows Startup Misc") + " " + tr("(the output rests while this is open)"));
    SetSize(wxSize(1000, 624));
    ok_button->SetDefault();

    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(notebook, 1, wxEXPAND, 0);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    SetSizer(column);

    // The order of the tabs comes from these calls, not from the order in which the pages were
    // built.
    notebook->AddPage(window_ui_page, tr("Window UI"));
    notebook->AddPage(window_output_page, tr("Window Output"));
    notebook->AddPage(misc_page, tr("Misc"));
    notebook->AddPage(sdi_page, tr("SDI Output"));
    notebook->AddPage(dome_page, tr("Dome Calibration"));
    notebook->AddPage(startup_page, tr("Startup Actions"));
    notebook->AddPage(layers_page, tr("Layers"));
    notebook->AddPage(set_page, tr("Set"));
    notebook->AddPage(track_page, tr("Track"));
    notebook->AddPage(preload_playlist_page, tr("Preload/Playlist"));
    notebook->SetSelection(0);
    // 1000 x 624, or more where a page's controls need it.
    SetSize(wxSize(1000, 624));
    // Sizing comes before Centre, which works from the current size; the other way round a dialog
    // that grows would end up off centre.
    fit_to_content();
    Centre();

    // Shown for what it holds; nothing on it can be changed.
    sdi_page->Enable(false);
    // Comes after the pages are built because the bindings take the control pointers as they are
    // at this moment.
    bind_settings();
}

kro_dialogwindows::~kro_dialogwindows() = default;

// Creates the Window UI, Window Output, SDI Output and Dome Calibration pages with their controls.
// The constructor adds them to the notebook afterwards. Each page owns the sizer it is given, and
// the blocks in braces only keep the sizer names local.
void kro_dialogwindows::build_window_pages()
{
    // "Window UI"
    window_ui_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    wxPanel *p = window_ui_page;
    // wxRB_GROUP opens a group that the next radio button joins, so choosing one clears the other.
    // That is why a single key, bound to specify_geometry, covers both: when it is off, "Remember"
    // is meant.
    remember_geometry = new wxRadioButton(p, id_remember, tr("Remember Last Position And Size"), wxDefaultPosition,
                                          wxDefaultSize, wxRB_GROUP);
    specify_geometry = new wxRadioButton(p, id_specify, tr("Specify Size and Position"));
    // Main window positions start at 0, while the output positions further down reach to -10000,
    // which allows a screen to the left of or above the primary one.
    main_x = spin(p, id_main_x, 0, 10000, 100);
    main_y = spin(p, id_main_y, 0, 10000, 100);
    main_width = spin(p, id_main_width, 10, 10000, 100);
    main_height = spin(p, id_main_height, 10, 10000, 100);
    lock_window = new wxCheckBox(p, wxID_ANY, tr("Lock"));
    remember_geometry->SetValue(true);
    {
        auto *column = new wxBoxSizer(wxVERTICAL);
        column->Add(remember_geometry, 0, wxALL, 5);
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(specify_geometry, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        row->Add(main_x, 0, wxALL, 5);
        row->Add(label(p, "X"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        add_labelled(row, p, "Y", main_y);
        add_labelled(row, p, "Width", main_width);
        add_labelled(row, p, "Height", main_height);
        row->Add(lock_window, 0, wxALIGN_CENTER_VERTICAL, 0);
        column->Add(row, 0, 0, 0);
        p->SetSizer(column);
    }

    // "Window Output"
    window_output_page = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // A scrolled window scrolls only once it has a scroll step, here 10 pixels each way.
    // fit_to_content sets the area to scroll over.
    window_output_page->SetScrollRate(10, 10);
    wxWindow *o = window_output_page;
    open_output_window = new wxCheckBox(o, id_open_output, tr("Open Output Window"));
    remove_decoration = new wxCheckBox(o, id_remove_decoration, tr("Remove Window Decoration(r)"));
    auto *group = new wxStaticBoxSizer(wxHORIZONTAL, o, tr("Size and Position"));
    // Controls of a static box sizer are created as children of its box rather than of the page,
    // so that the box and its contents don't overlap as siblings.
    wxWindow *g = group->GetStaticBox();
    output_width = spin(g, id_output_width, 1, 10000, 100);
    output_height = spin(g, id_output_height, 1, 10000, 100);
    output_x = spin(g, id_output_x, -10000, 10000, 100);
    output_y = spin(g, id_output_y, -10000, 10000, 100);
    output_do = new wxButton(g, id_output_do, tr("do!"));
    output_do->SetMinSize(wxSize(70, -1));
    different_rendersize = new wxCheckBox(g, id_different_rendersize, tr("Different Rendering Size"));
    different_rendersize->SetToolTip(
        tr("Rendering size can be different than output size \n( eg. lower for performance reaons )"));
    render_width = spin(g, id_render_width, 1, 10000, 100);
    render_height = spin(g, id_render_height, 1, 10000, 100);
    open_output_window->SetValue(true);
    {
        // Eighteen cells in six rows: three spacers that hold the columns at 100 or more, the
        // size, the position, "do!" in the third column, the rendering size box in the first, and
        // the rendering width and height. Taking out an empty cell would move the controls after
        // it into the wrong column.
        auto *grid = new wxFlexGridSizer(6, 3, 0, 0);
        for (int i = 0; i < 3; ++i)
            empty_cell(grid, 100, 20);
        grid->Add(new wxStaticText(g, wxID_ANY, tr("Size")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        grid->Add(output_width, 0, wxALL, 5);
        grid->Add(output_height, 0, wxALL, 5);
        grid->Add(new wxStaticText(g, wxID_ANY, tr("Position")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        grid->Add(output_x, 0, wxALL, 5);
        grid->Add(output_y, 0, wxALL, 5);
        empty_cell(grid, 0, 0);
        empty_cell(grid, 0, 0);
        grid->Add(output_do, 0, wxALL | wxALIGN_CENTER, 5);
        grid->Add(different_rendersize, 0, wxALL, 5);
        empty_cell(grid, 0, 0);
        empty_cell(grid, 0, 0);
        grid->Add(new wxStaticText(g, wxID_ANY, tr("Size")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        grid->Add(render_width, 0, wxALL, 5);
        grid->Add(render_height, 0, wxALL, 5);
        group->Add(grid, 0, 0, 0);
        auto *column = new wxBoxSizer(wxVERTICAL);
        auto *checks = new wxBoxSizer(wxHORIZONTAL);
        checks->Add(open_output_window, 0, wxALL, 5);
        checks->Add(remove_decoration, 0, wxALL, 5);
        column->Add(checks, 0, 0, 0);
        column->Add(group, 0, wxALL, 5);
        o->SetSizer(column);
    }

    // "SDI Output"
    sdi_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    wxPanel *s = sdi_page;
    sdi_enable = new wxCheckBox(s, wxID_ANY, tr("Enable SDI Output (r)"));
    sdi_signal_format = choice(s, signal_formats);
    sdi_data_format = choice(s, data_formats);
    sdi_sync_source = choice(s, {"No Sync", "SDI Sync  (Digital input)", "COMP Sync (Composite input)"});
    sdi_sync_type = choice(s, {"Auto", "Bi Level", "Tri Level"});
    sdi_safe_area = choice(s, {"Full Size", "Safe Action", "Safe Title"});
    sdi_reopen = new wxButton(s, id_sdi_reopen, tr("Reopen SDI Output"));
    sdi_state_info = new wxButton(s, id_sdi_state, tr("Get SDI State Info"));
    auto *sdi_note = new wxStaticText(
        s, wxID_ANY, tr("There is no SDI output on this machine: the page shows the stored values only."));
    {
        // One row of spacers and one for each of the nine controls make ten. The controls sit in
        // the middle column with a spacer on both sides, and the 350 wide spacer sets the least
        // width of that column.
        auto *grid = new wxFlexGridSizer(10, 3, 0, 0);
        empty_cell(grid, 100, 20);
        empty_cell(grid, 350, 20);
        empty_cell(grid, 100, 20);
        wxWindow *const rows[] = {sdi_enable,    sdi_signal_format, sdi_data_format, sdi_sync_source,
                                  sdi_sync_type, sdi_safe_area,     sdi_reopen,      sdi_state_info,
                                  sdi_note};
        for (wxWindow *control : rows) {
            empty_cell(grid, 100, 20);
            // The choices fill the column so that their edges line up; the checkbox, the buttons
            // and the note keep their own size.
            const bool stretch = dynamic_cast<wxChoice *>(control) != nullptr;
            grid->Add(control, 0, wxALL | (stretch ? wxEXPAND : 0), control == sdi_enable ? 2 : 5);
            empty_cell(grid, 100, 20);
        }
        s->SetSizer(grid);
    }

    // "Dome Calibration"
    dome_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    // on_dome_wizard reads this box after the wizard has run, to decide whether a restart message
    // is due.
    dome_correction = new wxCheckBox(dome_page, wxID_ANY, tr("Activate Dome Correction"));
    dome_wizard_button = new wxButton(dome_page, id_dome_wizard, tr("Dome Calibration Wizard ..."));
    {
        auto *column = new wxBoxSizer(wxVERTICAL);
        column->Add(dome_correction, 0, wxALL, 5);
        column->Add(dome_wizard_button, 0, wxALL, 5);
        dome_page->SetSizer(column);
    }
}

// Creates the Misc, Startup Actions, Layers, Set, Track and Preload/Playlist pages. The variable
// column is reused: SetSizer hands the finished sizer to its page, and the next page has to begin
// with a new one, or its controls would land in the layout of the page before.
void kro_dialogwindows::build_misc_pages()
{
    // "Misc"
    misc_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    wxPanel *m = misc_page;
    auto *column = new wxBoxSizer(wxVERTICAL);
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, m, tr("Default Clip (opened by the New Clip button)"));
        wxWindow *g = group->GetStaticBox();
        add_path_field(group, g, id_default_clip, "defaultclip", default_clip, default_clip_button);
        column->Add(group, 0, wxALL, 5);
    }
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, m, tr("The Mousewheel Controls ..."));
        wxWindow *g = group->GetStaticBox();
        wxArrayString examples;
        for (const char *example : mousewheel_target_examples())
            examples.Add(wxString::FromUTF8(example));
        // The examples are suggestions only: a wxCB_DROPDOWN box without wxCB_READONLY takes free
        // text as well, so its key is bound as text and not as an index.
        wheel_target = new wxComboBox(g, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 21), examples,
                                      wxCB_DROPDOWN);
        wheel_target->SetMinSize(wxSize(400, 21));
        // The range begins at 1, so a sensitivity of 0 can't be chosen here.
        fader_sensitivity = new wxSlider(g, wxID_ANY, 1, 1, 1000);
        fader_sensitivity->SetMinSize(wxSize(200, -1));
        group->Add(wheel_target, 0, wxALL, 5);
        group->Add(fader_sensitivity, 0, wxALL, 5);
        column->Add(group, 0, wxALL, 5);
    }
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, m, tr("System location ( needed for sunrise calculation )"));
        wxWindow *g = group->GetStaticBox();
        latitude = new wxTextCtrl(g, wxID_ANY, wxEmptyString);
        longitude = new wxTextCtrl(g, wxID_ANY, wxEmptyString);
        // Counted in minutes, with a range of 180 / 60 = 3 hours either way.
        suntimes_offset = spin(g, wxID_ANY, -180, 180, 60);
        suntimes_offset->SetToolTip(
            tr("If you set '30' here, the trigger will be 30 minutes before sunrise and 30 minutes after sunset"));
        add_labelled(group, g, "Latitude ( Berlin: +52.5 )", latitude);
        add_labelled(group, g, "Longitude ( Berlin: +13.5 )", longitude);
        add_labelled(group, g, "Trigger delay into night", suntimes_offset);
        column->Add(group, 0, wxALL, 5);
    }
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, m, tr("Timer settings"));
        wxWindow *g = group->GetStaticBox();
        daily_trigger_time = new wxTextCtrl(g, wxID_ANY, wxEmptyString);
        daily_trigger_time->SetToolTip(
            tr("Enter a time, eg. '12:00' here, an the trigger will happen at this time"));
        add_labelled(group, g, "'Daily' event triggers at", daily_trigger_time);
        column->Add(group, 0, wxALL, 5);
    }
    column->Add(new wxStaticLine(m, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    show_splash = new wxCheckBox(m, wxID_ANY, tr("Show Splash"));
    tiny_output_cursor = new wxCheckBox(m, wxID_ANY, tr("Show tiny cursor in output window(r)"));
    ask_for_alternative_path = new wxCheckBox(m, wxID_ANY, tr("Prompt for replacement path when files are not found"));
    for (wxWindow *check : {show_splash, tiny_output_cursor, ask_for_alternative_path})
        column->Add(check, 0, wxALL, 5);
    m->SetSizer(column);

    // "Startup Actions"
    startup_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    wxPanel *a = startup_page;
    column = new wxBoxSizer(wxVERTICAL);
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, a, tr("On Start, load Showfile .."));
        wxWindow *g = group->GetStaticBox();
        kiosk_mode = new wxCheckBox(
            g, wxID_ANY, tr("Go show mode: raise output window, disable screensaver,\nmove+hide mouse cursor, go kiosk mode"));
        group->Add(kiosk_mode, 0, wxALL, 5);
        add_path_field(group, g, id_startup_showfile, "defaultshowfile", startup_showfile, startup_showfile_button);
        column->Add(group, 0, wxALL, 5);
    }
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, a, tr("On Start, load Set .."));
        wxWindow *g = group->GetStaticBox();
        // The index is what counts: 0 is nothing, 1 the last set, 2 a specific set.
        // on_startup_set_choice tests for 2. The preselected 1 agrees with the default of the
        // "type" binding.
        startup_set_type = radio_box(g, id_startup_set_type, wxEmptyString, {"Nothing", "Last Set", "Specific Set"},
                                     wxRA_SPECIFY_COLS);
        startup_set_type->SetSelection(1);
        group->Add(startup_set_type, 0, wxALL, 5);
        add_path_field(group, g, id_startup_set, "defaultsetpath", startup_set_path, startup_set_button);
        column->Add(group, 0, wxALL, 5);
    }
    {
        auto *group = new wxStaticBoxSizer(wxHORIZONTAL, a, tr("Startup Action"));
        wxWindow *g = group->GetStaticBox();
        startup_command = new wxTextCtrl(g, wxID_ANY, wxEmptyString);
        startup_command->SetMinSize(wxSize(400, -1));
        group->Add(label(g, "Command issued on startup. Example:\nKeyboard (space)"), 0, wxALL, 5);
        group->Add(startup_command, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        column->Add(group, 0, wxALL, 5);
    }
    a->SetSizer(column);

    // "Layers"
    layers_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    wxPanel *l = layers_page;
    layer_scale_mode = radio_box(l, id_layer_scale, tr("Layer Scale Mode"),
                                 {"fill", "fill , keep aspect", "1:1 media size", "pixelwise"}, wxRA_SPECIFY_COLS);
    layer_repeat_mode = radio_box(l, id_layer_repeat, tr("Layer Repeat Mode"),
                                  {"no repeat", "x repeat", "y repeat", "xy repeat"}, wxRA_SPECIFY_COLS);
    layer_scale_mode->SetSelection(0);
    layer_repeat_mode->SetSelection(0);
    column = new wxBoxSizer(wxVERTICAL);
    {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(layer_scale_mode, 0, wxALL, 5);
        row->Add(layer_repeat_mode, 0, wxALL, 5);
        auto *blend_group = new wxStaticBoxSizer(wxHORIZONTAL, l, tr("Layer Default Blit Mode (r)"));
        // Without a track manager the list stays empty and the choice has no entries; the null
        // test lets the dialog be built all the same. The binding goes by the text of the entry,
        // since a list that is only known at run time gives no fixed indexes.
        wxArrayString blend_names;
        if (global_trackmanager)
            blend_names = global_trackmanager->layer_mode_names;
        layer_blend_mode = new wxChoice(blend_group->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        blend_names);
        blend_group->Add(layer_blend_mode, 0, wxALL, 5);
        row->Add(blend_group, 0, wxALL, 5);
        auto *positions_group =
            new wxStaticBoxSizer(wxHORIZONTAL, l, tr("Predefined Positions ( PosX,PosY,SizeX,SizeY )(r)"));
        // Multi-line because the value holds one position per line, as default_layer_positions
        // does.
        layer_positions = new wxTextCtrl(positions_group->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                                         wxDefaultSize, wxTE_MULTILINE);
        layer_positions->SetMinSize(wxSize(300, 140));
        positions_group->Add(layer_positions, 1, wxALL | wxEXPAND, 5);
        row->Add(positions_group, 1, wxALL | wxEXPAND, 5);
        column->Add(row, 0, wxEXPAND, 0);
    }
    layer_fadein = spin(l, wxID_ANY, 0, 100000, 100);
    // Runs in whole percent from 0 to 100. It is bound as percent_slider with a double for its
    // default, unlike fader_sensitivity, which is a plain slider with an integer setting.
    layer_opacity = new wxSlider(l, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxDefaultSize,
                                 wxSL_HORIZONTAL | wxSL_LABELS);
    layer_opacity->SetMinSize(wxSize(200, -1));
    layer_affect_preload = new wxCheckBox(l, wxID_ANY, tr("Layer moves affect preload"));
    layer_affect_preload_no_opacity = new wxCheckBox(l, wxID_ANY, tr("Excluding opacity"));
    clip_affect_preload = new wxCheckBox(l, wxID_ANY, tr("Clip changes affect preload"));
    {
        // Seven of the eight cells are used: two for each of the two labelled controls and one for
        // each of the three checkboxes, 2 * 2 + 3 = 7.
        auto *grid = new wxFlexGridSizer(4, 2, 0, 0);
        add_labelled(grid, l, "Layer fade in time (ms)", layer_fadein);
        add_labelled(grid, l, "Layer opacity default value", layer_opacity);
        grid->Add(layer_affect_preload, 0, wxALL, 5);
        grid->Add(layer_affect_preload_no_opacity, 0, wxALL, 5);
        grid->Add(clip_affect_preload, 0, wxALL, 5);
        column->Add(grid, 0, 0, 0);
    }
    l->SetSizer(column);

    // "Set"
    set_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    track_fadein = spin(set_page, wxID_ANY, 0, 100000, 100);
    {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        add_labelled(row, set_page, "Default track fade in time (ms)", track_fadein);
        set_page->SetSizer(row);
    }

    // "Track"
    track_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    track_count = spin(track_page, wxID_ANY, 0, 4, 60);
    crossfade_on_start = new wxCheckBox(track_page, wxID_ANY, tr("Crossfade on start"));
    {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        add_labelled(row, track_page, "Default track count (r)", track_count);
        row->Add(crossfade_on_start, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        track_page->SetSizer(row);
    }

    // "Preload/Playlist"
    preload_playlist_page =
        new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    wxPanel *pp = preload_playlist_page;
    // Column and cue counts start at 1, while the preload rows may go down to 0. The defaults in
    // bind_settings have to stay inside these ranges.
    preload_cols = spin(pp, wxID_ANY, 1, 10, 60);
    preload_rows = spin(pp, wxID_ANY, 0, 100, 60);
    playlist_cols = spin(pp, wxID_ANY, 1, 10, 60);
    playlist_cues = spin(pp, wxID_ANY, 1, 1000, 60);
    playlist_max_fade = spin(pp, wxID_ANY, 0, INT_MAX, 100);
    playlist_undo = new wxCheckBox(pp, wxID_ANY, tr("Enable Undo"));
    {
        // Two rows of eight cells. The first holds two labelled pairs, 4 cells, and four spacers;
        // the second holds three pairs, 6 cells, the undo box and one spacer. Without the four
        // spacers the playlist fields would slide up into the preload row.
        auto *grid = new wxFlexGridSizer(2, 8, 0, 0);
        add_labelled(grid, pp, "Default preload cols (r)", preload_cols);
        add_labelled(grid, pp, "Default preload rows (r)", preload_rows);
        for (int i = 0; i < 4; ++i)
            empty_cell(grid, 30, 30);
        add_labelled(grid, pp, "Default playlist cols (r)", playlist_cols);
        add_labelled(grid, pp, "Default playlist rows (r)", playlist_cues);
        add_labelled(grid, pp, "Max fade time in ms", playlist_max_fade);
        grid->Add(playlist_undo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        empty_cell(grid, 30, 30);
        pp->SetSizer(grid);
    }
}

// Fills the bindings list with one entry for each control that edits a key. Order matters:
// load_settings goes through it from front to back and runs an enabling handler at the last
// control of a group, so a switch must stand before the fields it governs. Meant to run once,
// after the pages are built; a second run would append the entries again.
void kro_dialogwindows::bind_settings()
{
    using kind = kro_setting_binding::kind;
    namespace ws = window_settings;
    // Trailing defaults let a call name only what it uses; a text default needs the integer slot
    // filled, hence the 0 in front of it. The record takes the double before the text, the other
    // way round from these parameters, and its last field, true, marks the entry as stored.
    auto add = [this](kind what, const char *section, const char *key, wxWindow *control, int int_default = 0,
                      const std::string &text_default = std::string(), double double_default = 0.0) {
        bindings.push_back({what, section, key, control, int_default, double_default, text_default, true});
    };
    // Takes section, key and default from one shared constant, so the control can't show a
    // different default than the setting declares.
    auto add_int = [&](kind what, const kro_int_setting &setting, wxWindow *control) {
        add(what, setting.section, setting.key, control, setting.def);
    };
    // In the load order.
    add(kind::radio_button, main_section, "rememberorspecify", specify_geometry, 1);
    add(kind::check, main_section, "lock_window", lock_window, 0);
    add_int(kind::spin, ws::main_x, main_x);
    add_int(kind::spin, ws::main_y, main_y);
    add_int(kind::spin, ws::main_width, main_width);
    add_int(kind::spin, ws::main_height, main_height);
    add(kind::check, out_section, "showoutwin", open_output_window, 1);
    // Only the default comes from window_settings here. Section and key are written out and have
    // to agree with the entry in store_settings.
    add(kind::check, out_section, "removedecoration", remove_decoration, ws::remove_decoration.def);
    add_int(kind::spin, ws::output_x, output_x);
    add_int(kind::spin, ws::output_y, output_y);
    add_int(kind::spin, ws::output_width, output_width);
    add_int(kind::spin, ws::output_height, output_height);
    add(kind::check, out_section, "use_different_rendersize", different_rendersize, ws::use_different_rendersize.def);
    add_int(kind::spin, ws::render_width, render_width);
    add_int(kind::spin, ws::render_height, render_height);

    // Stands before defaultsetpath because load_settings refreshes the enabling of the path field
    // when it reaches the path, and by then the type must be loaded. A missing key means 1, "Last
    // Set".
    add(kind::radio_box, set_section, "type", startup_set_type, 1);
    add(kind::text, set_section, "defaultsetpath", startup_set_path);
    add(kind::text, misc_section, "default_start_io_command", startup_command);
    add_int(kind::slider, ws::fader_sensitivity, fader_sensitivity);
    add(kind::text, ws::wheel_target.section, ws::wheel_target.key, wheel_target, 0, ws::wheel_target.def);
    add(kind::text, misc_section, "defaultclip", default_clip, 0, kro_globalmediacache::default_clip_path());
    add(kind::text, misc_section, "defaultshowfile", startup_showfile);
    add(kind::check, misc_section, "showsplash", show_splash, 1);
    add(kind::check, misc_section, "kiosk_mode", kiosk_mode, 0);
    add(kind::check, media_section, "check_and_ask_for_alternative_path", ask_for_alternative_path, 0);
    add(kind::check, misc_section, "clip_affect_preload", clip_affect_preload, 1);
    add(kind::check, misc_section, "layer_affect_preload", layer_affect_preload, 1);
    add(kind::check, misc_section, "layer_affect_preload_no_opacity", layer_affect_preload_no_opacity, 1);
    add(kind::check, misc_section, "crossfadeonstart", crossfade_on_start, 1);
    add(kind::radio_box, misc_section, "scalemode", layer_scale_mode, 0);
    add(kind::radio_box, misc_section, "repeatmode", layer_repeat_mode, 0);
    add(kind::choice_by_text, misc_section, "layer_blitmode", layer_blend_mode);
    add(kind::text, misc_section, "latitude", latitude, 0, "52.5");
    add(kind::text, misc_section, "longitude", longitude, 0, "13.5");
    add(kind::spin, misc_section, "suntimes_trigger_offset", suntimes_offset, 0);
    add(kind::text, misc_section, "timer_daily_triggertime", daily_trigger_time, 0, "12:00");
    add(kind::text, misc_section, "layer_default_layerpos", layer_positions, 0, default_layer_positions);
    add(kind::check, out_section, "hideorusetinyoutwincursor", tiny_output_cursor, 1);
    add(kind::spin, misc_section, "layer_default_fadein", layer_fadein, 500);
    // The empty string only fills the text slot on the way to the double default 1.0.
    add(kind::percent_slider, misc_section, "layer_default_fadein_value", layer_opacity, 0, std::string(), 1.0);
    add(kind::spin, misc_section, "track_default_fadein", track_fadein, 2000);
    // The default comes from the track manager instead of a number repeated here; it has to fit
    // the 0 to 4 of the spin control.
    add(kind::spin, misc_section, "track_count", track_count, kro_trackmanager::default_track_count());
    add(kind::spin, preload_section, "cols", preload_cols, 3);
    add(kind::spin, preload_section, "rows", preload_rows, 5);
    add(kind::spin, playlist_section, "cols", playlist_cols, 3);
    add(kind::spin, playlist_section, "cues", playlist_cues, 20);
    add(kind::spin, playlist_section, "max_fade_time", playlist_max_fade, 100000);
    // Key and default come from kro_playlist, while the table in store_settings names the key as a
    // literal. A new key name has to be entered there as well, or binding() throws on storing.
    add(kind::check, playlist_section, kro_playlist::undo_setting.key, playlist_undo, kro_playlist::undo_setting.def);

    add(kind::check, sdi_section, "open_on_start", sdi_enable, 0);
    add(kind::choice_index, sdi_section, "safe_area", sdi_safe_area, 0);
    add(kind::choice_index, sdi_section, "dataformat", sdi_data_format, 0);
    add(kind::choice_index, sdi_section, "signal_format", sdi_signal_format, 0);
    add(kind::choice_index, sdi_section, "sync_source", sdi_sync_source, 0);
    add(kind::choice_index, sdi_section, "sync_type", sdi_sync_type, 0);
    // Marks the six SDI entries just added as not stored, since their page only displays them. The
    // 6 counts the add calls directly above, so a seventh SDI entry needs a 7 here, and the dome
    // entry has to stay below the loop to remain a stored one.
    for (size_t i = bindings.size() - 6; i < bindings.size(); ++i)
        bindings[i].stored = false;
    add(kind::check, dome_section, "open_on_start", dome_correction, 0);

    // Controls that edit no key of their own go by their labels.
    kro_name_bound_controls(bindings);
    for (wxWindow *control : std::initializer_list<wxWindow *>{remember_geometry, output_do, sdi_reopen,
                                                               sdi_state_info, dome_wizard_button})
        control->SetName(control->GetLabel());
}

// Returns the first entry whose section and key both match. The key alone isn't enough: posX
// belongs to both the main and the output window, cols to both preload and playlist. A miss means
// that a table entry has no binding, and it throws instead of skipping the setting silently. The
// reference points into the bindings vector, so it holds only until an entry is added.
const kro_setting_binding &kro_dialogwindows::binding(const std::string &section, const std::string &key) const
{
    for (const kro_setting_binding &b : bindings)
        if (b.section == section && b.key == key)
            return b;
    throw std::logic_error("no control for " + section + key);
}

// Fills the controls from the configuration in binding order. Setting a checkbox or radio control
// from code sends no event, so the enabling handlers are called by hand, each when the last
// control of its group has been loaded; the switch it reads comes earlier in the list.
void kro_dialogwindows::load_settings(kro_config &cfg)
{
    for (const kro_setting_binding &b : bindings) {
        kro_load_setting(cfg, b);
        // These calls only enable or grey out fields. on_main_window_spin isn't among them, so
        // loading the four numbers doesn't move the main window.
        if (b.control == main_height) {
            wxCommandEvent none;
            on_window_ui_mode(none);
        } else if (b.control == render_height) {
            wxCommandEvent none;
            on_different_rendersize(none);
        } else if (b.control == startup_set_path) {
            wxCommandEvent none;
            on_startup_set_choice(none);
        }
    }
    // The baseline for store_settings, which compares the box with it. Ticking and unticking the
    // box in between leaves no trace.
    loaded_remove_decoration = remove_decoration->GetValue();
    // Loaded texts and numbers may need more room than the built ones.
    fit_to_content();
}

// Grows the dialog until its contents fit and doesn't shrink it: at 1000 x 624 with 1100 x 500
// needed, the result is 1100 x 624. Runs at the end of construction and again after loading, and
// needs the dialog's sizer to be set.
void kro_dialogwindows::fit_to_content()
{
    // Sets the scrollable area of the output page from its sizer, so its controls stay within
    // reach when the page is smaller than they need.
    window_output_page->FitInside();
    // CalcMin gives a client size, while GetSize and SetSize include border and title bar. Without
    // the conversion the dialog would come out too small by the size of its frame.
    const wxSize needed = ClientToWindowSize(GetSizer()->CalcMin());
    const wxSize now = GetSize();
    SetSize(wxSize(std::max(now.x, needed.x), std::max(now.y, needed.y)));
    Layout();
}

// Writes the settings named in the table below, in that order. The table also decides what is
// written: a binding without a line here is loaded but not stored, as with the SDI keys, so a new
// setting needs an add call in bind_settings and an entry here. An entry without a binding makes
// binding() throw partway, after the entries before it have been handled.
void kro_dialogwindows::store_settings(kro_config &cfg)
{
    // The write order differs from the load order in a few places.
    static const std::pair<const char *, const char *> order[] = {
        {main_section, "rememberorspecify"},
        {main_section, "lock_window"},
        {main_section, "posX"},
        {main_section, "posY"},
        {main_section, "sizeX"},
        {main_section, "sizeY"},
        {out_section, "showoutwin"},
        {out_section, "removedecoration"},
        {out_section, "posX"},
        {out_section, "posY"},
        {out_section, "sizeX"},
        {out_section, "sizeY"},
        {out_section, "use_different_rendersize"},
        {out_section, "rendersizeX"},
        {out_section, "rendersizeY"},
        {set_section, "type"},
        {set_section, "defaultsetpath"},
        {misc_section, "default_start_io_command"},
        {misc_section, "fadersensivity"},
        {misc_section, "defaulttarget"},
        {misc_section, "defaultclip"},
        {misc_section, "defaultshowfile"},
        {misc_section, "showsplash"},
        {misc_section, "kiosk_mode"},
        {misc_section, "crossfadeonstart"},
        {media_section, "check_and_ask_for_alternative_path"},
        {misc_section, "clip_affect_preload"},
        {misc_section, "layer_affect_preload"},
        {misc_section, "layer_affect_preload_no_opacity"},
        {misc_section, "scalemode"},
        {misc_section, "repeatmode"},
        {misc_section, "layer_blitmode"},
        {misc_section, "layer_default_layerpos"},
        {misc_section, "latitude"},
        {misc_section, "longitude"},
        {misc_section, "suntimes_trigger_offset"},
        {misc_section, "timer_daily_triggertime"},
        {out_section, "hideorusetinyoutwincursor"},
        {misc_section, "layer_default_fadein"},
        {misc_section, "layer_default_fadein_value"},
        {misc_section, "track_default_fadein"},
        {misc_section, "track_count"},
        {preload_section, "cols"},
        {preload_section, "rows"},
        {playlist_section, "cols"},
        {playlist_section, "cues"},
        {playlist_section, "max_fade_time"},
        {playlist_section, "checkbox_playlist_undo"},
        {dome_section, "open_on_start"},
    };
    for (const auto &[section, key] : order)
        kro_store_setting(cfg, binding(section, key));
    // Compares with the value from load_settings, which therefore has to run first. The flag is
    // only raised here and not lowered, so a request made earlier stands.
    if (remove_decoration->GetValue() != loaded_remove_decoration)
        restart_requested = true;
}

// Enables the position and size fields while "Specify" is chosen and greys them out for
// "Remember". It reads the radio button and not the event, which lets load_settings call it with
// an empty one.
void kro_dialogwindows::on_window_ui_mode(wxCommandEvent &event)
{
    const bool specified = specify_geometry->GetValue();
    for (wxWindow *control : {main_x, main_y, main_width, main_height})
        control->Enable(specified);
    event.Skip();
}

// A change in one of the four spins passes on all four current values, so a new x goes along with
// the y and the size shown in the dialog. The window follows at once, while the keys wait for
// store_settings. An empty hook does nothing.
void kro_dialogwindows::on_main_window_spin(wxSpinEvent &)
{
    if (move_main_window)
        move_main_window(wxPoint(main_x->GetValue(), main_y->GetValue()),
                         wxSize(main_width->GetValue(), main_height->GetValue()));
}

// Applies the output fields to the live window when the button is pressed, unlike the main window
// spins, which act on each change. Width and height are the client size, so 1920 x 1080 is the
// picture without borders. The rendering size isn't touched, and with no output window the button
// does nothing.
void kro_dialogwindows::on_output_do(wxCommandEvent &)
{
    if (!output_window)
        return;
    output_window->Move(output_x->GetValue(), output_y->GetValue());
    output_window->SetClientSize(output_width->GetValue(), output_height->GetValue());
}

// The rendering width and height can be edited only while the box is ticked. load_settings calls
// this as well, which works because the state comes from the box and the event is ignored.
void kro_dialogwindows::on_different_rendersize(wxCommandEvent &)
{
    const bool different = different_rendersize->GetValue();
    render_width->Enable(different);
    render_height->Enable(different);
}

// Runs the wizard hook, then reminds the user of the restart that the dome correction needs. An
// empty hook is skipped, but the reminder can still appear.
void kro_dialogwindows::on_dome_wizard(wxCommandEvent &)
{
    // The wizard reports its own failures; one that escapes it ends here.
    try {
        if (dome_wizard)
            dome_wizard();
    } catch (...) {
        // A wizard that ended with an exception gets no restart message. Letting the exception out
        // would send it through the wxWidgets event loop.
        return;
    }
    // Read only now, so the box counts as it stands when the wizard has ended; with the correction
    // off there is nothing to restart for.
    if (dome_correction->GetValue())
        current_asker().message_box(tr("Please restart to activate correction.\nSet Render Size to full Warpmap Size."),
                                    tr("Please restart to activate correction"), wxOK);
}

// Index 2 is "Specific Set". For 0 and 1 the field and its button are greyed out, but the text
// stays in the field and store_settings still handles it.
void kro_dialogwindows::on_startup_set_choice(wxCommandEvent &)
{
    const bool specific = startup_set_type->GetSelection() == 2;
    startup_set_path->Enable(specific);
    startup_set_button->Enable(specific);
}

// Shared by the three "..." buttons. It asks through current_asker() and changes the field only
// when the question was confirmed and a path came back, so cancelling keeps the old text. Only the
// first path is used, because a field holds a single one. The choice reaches the configuration
// with store_settings, not here.
void kro_dialogwindows::choose_into(wxTextCtrl *field, const wxString &title, const wxString &file,
                                    const wxString &wildcard)
{
    kro_file_request request;
    request.title = title;
    request.file = file;
    request.wildcard = wildcard;
    request.style = wxFD_OPEN;
    // Passes on the corner of this dialog, so the question can appear where the user is working.
    request.position = GetPosition();
    kro_file_reply reply;
    if (current_asker().choose_file(request, reply) && !reply.paths.empty())
        field->SetValue(reply.paths[0]);
}

void kro_dialogwindows::choose_default_clip(wxCommandEvent &)
{
    // The wildcard "*" filters out no file type, so a clip may have any extension.
    choose_into(default_clip, tr("Default Clip"), "*.*", "*");
}

void kro_dialogwindows::choose_startup_showfile(wxCommandEvent &)
{
    // A wildcard in the wxWidgets form: the part before the bar is the text shown, the part after
    // it the filter, with a semicolon between its two patterns. The empty string means that no
    // file name is proposed.
    choose_into(startup_showfile, tr("Startup Showfile"), wxEmptyString,
                "KRO and KROShowfile files (*.kro;*.kroshowfile)|*.kro;*.kroshowfile");
}

void kro_dialogwindows::choose_startup_set(wxCommandEvent &)
{
    // "*.krs" is handed over as the initial file name and "*" as the wildcard, so the filter
    // itself admits other extensions too.
    choose_into(startup_set_path, tr("Default Set"), "*.krs", "*");
}

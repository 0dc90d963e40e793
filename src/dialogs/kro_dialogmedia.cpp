/*
 * Builds a tabbed media settings dialog and moves values between its controls and the
 * configuration. The constructor creates the pages, lays them out and loads the settings whose
 * handlers store at once; run then has load_settings fill in the rest, calls three handlers
 * directly to set enable states, and shows the dialog modally. From there values take two ways:
 * some handlers write through store_at_once while the dialog is open, so their changes survive
 * Cancel, and store_settings writes the remaining values on OK. The live device list also carries
 * state: its rows are filled on opening, changed when a device is activated, and read back on OK.
 */
#include "dialogs/kro_dialogmedia.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_startupchecks.h"
#include "dialogs/kro_dialog_livedevice_settings.h"
#include "dialogs/kro_settingcontrols.h"
#include "media/kro_cachedtext.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_asker.h"

namespace {

// The distances inside the two picture groups matter: build_edge_group derives the radio box and
// spin control identifiers as open_id + 2 and open_id + 4. For sequences that gives 7008, 7010 and
// 7012, for images 7014, 7016 and 7018, and the event table relies on exactly these values.
enum : int {
    id_avi_open = 6999,
    id_quicktime_open = 7001,
    id_flash_open = 7003,
    id_flash_handler = 7005,
    id_flash_limit = 7007,
    id_sequences_open = 7008,
    id_sequences_shrink = 7010,
    id_sequences_maxedge = 7012,
    id_images_open = 7014,
    id_images_shrink = 7016,
    id_images_maxedge = 7018,
    id_glcompress = 7020,
    id_live_open = 7022,
    id_live_devices = 7024,
    id_live_ignore_unknown = 7026,
    id_virtual_open = 7028,
    id_capture_width = 7030,
    id_capture_height = 7032,
    id_font = 7034,
    id_text_colour = 7036,
    id_background_colour = 7038,
};

// Configuration sections. Each ends in a slash because code appends directly to it: device_section
// adds a device key to the live section, and build_edge_group adds "open", "shrink" or "maxedge"
// to form window names.
const char *const avi = "/media/avi/";
const char *const quicktime = "/media/quicktime/";
const char *const ffmpeg = "/media/ffmpeg/";
const char *const swf = "/media/swf/";
const char *const sequences = "/media/imagesequences/";
const char *const images = "/media/images/";
const char *const live = "/media/live/";
const char *const virtual_device = "/media/virtual/";
const char *const jitter = "/media/jitter_bridges/";
const char *const text = "/media/text/";

// The cell texts of a device's state (the list's texts are not translated).
const char *const state_texts[] = {"known", "unknown", "fail"};
// Indexes into state_texts, so both must keep the same order. The same numbers are used as the
// selection of the status control in the live device settings dialog.
enum { state_known, state_unknown, state_fail };

// The translation is looked up at the moment of the call, so a control keeps the language that was
// active while the dialog was being built.
wxString tr(const char *text) { return wxGetTranslation(text); }

// The configuration section of one capture device. Loading, storing and the device dialog all get
// the section from here, so they agree on it for the same name. A name that sanitizing leaves as
// "cam" yields "/media/live/cam/".
std::string device_section(const std::string &name)
{
    // A separate copy is handed to sanitize_key, so the caller's name, which is also what the list
    // shows and what opens the device, stays as it is.
    std::string key = name;
    return live + kro_config::sanitize_key(key) + "/";
}

// The last argument becomes the window name. Some callers pass a text that looks like a
// configuration path, but loading and storing name their section and key themselves, so changing a
// window name does not move a setting.
wxCheckBox *check_box(wxWindow *parent, int id, const char *label, const std::string &name)
{
    return new wxCheckBox(parent, id, tr(label), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name);
}

// The text is left empty and the number comes from value. That number is just a start value; where
// a setting belongs to the control, loading replaces it later.
wxSpinCtrl *spin(wxWindow *parent, int id, int minimum, int maximum, int value, const std::string &name)
{
    return new wxSpinCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, minimum,
                          maximum, value, name);
}

// One major dimension with wxRA_SPECIFY_COLS puts the items in a single column. The configuration
// stores the index of the selected item, so reordering or inserting items changes what already
// stored numbers mean.
wxRadioBox *radio_box(wxWindow *parent, int id, const char *label, std::initializer_list<const char *> items,
                      const std::string &name)
{
    wxArrayString choices;
    for (const char *item : items)
        choices.Add(tr(item));
    return new wxRadioBox(parent, id, tr(label), wxDefaultPosition, wxDefaultSize, choices, 1, wxRA_SPECIFY_COLS,
                          wxDefaultValidator, name);
}

wxStaticText *label(wxWindow *parent, const char *text, long style = 0)
{
    return new wxStaticText(parent, wxID_ANY, tr(text), wxDefaultPosition, wxDefaultSize, style);
}

// A minimum width that never squeezes a control below its own natural width
// (the toolkit complains about, and clips, a control given less).
void at_least_wide(wxWindow *control, int width)
{
    // With a width of 120, a control whose best width is 90 gets 120, and one whose best width is
    // 150 keeps 150. The -1 leaves the minimum height unspecified.
    control->SetMinSize(wxSize(std::max(width, control->GetBestSize().x), -1));
}

// A page filled by one group, a little inside its edges.
void fill_page(wxWindow *page, wxSizer *group)
{
    auto *outer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND lets the group take the whole page in both directions. SetSizer
    // then hands the sizers to the page, which deletes them, so callers must not keep or reuse the
    // group elsewhere.
    outer->Add(group, 1, wxALL | wxEXPAND, 5);
    page->SetSizer(outer);
}

// What every at-once handler does: stores its control's value, then lets
// the event travel on.
void store_at_once(wxEvent &event, const char *section, const char *key, int value)
{
    {
        // The inner block ends the configuration reference before the event is marked for further
        // handling.
        singleton_ref<kro_config> cfg;
        cfg->set_int(section, key, value);
    }
    // Skip merely sets a flag on the event, so this also works for the empty event that run passes
    // when it calls handlers directly.
    event.Skip();
}

// Check boxes are stored as the integers 0 and 1 and read back with get_bool.
int state_of(const wxCheckBox *box) { return box->IsChecked() ? 1 : 0; }

// A "Size Control" box: its selection is stored, and the edge limit beside
// it is usable only for "Specify Limit".
void store_size_control(wxEvent &event, const char *section, const wxRadioBox *box, wxSpinCtrl *edge)
{
    // Index 1 is "Specify Limit" in the list given by build_edge_group. Since the enable state is
    // set here, calling the handler once after loading is enough to bring the edge field in line
    // with the loaded selection. The limit itself is stored separately, under "maxedge".
    edge->Enable(box->GetSelection() == 1);
    store_at_once(event, section, "shrink", box->GetSelection());
}

}  // namespace

// Replaceable source of the device names. Without a media cache it yields an empty list, so the
// page simply shows no rows. Names leave here as UTF-8, and fill_live_devices converts them back
// with FromUTF8.
std::function<std::vector<std::string>()> kro_dialogmedia::live_device_names = [] {
    std::vector<std::string> names;
    if (global_mediacache)
        for (const wxString &name : global_mediacache->live_device_names)
            names.push_back(name.utf8_string());
    return names;
};

// Replaceable opener for one device. Without a media cache it logs the reason and returns false,
// which on_live_device_activated shows as "fail". That caller holds a gl_context_guard around the
// call.
std::function<bool(const std::string &)> kro_dialogmedia::open_live_device = [](const std::string &device) {
    if (!global_mediacache) {
        log_error("live input: " + device + ": the media cache is not running");
        return false;
    }
    return global_mediacache->open_live_device(device);
};

// Input controls created with wxID_ANY have no entry here, so changing them stores nothing until
// store_settings runs. A new control that is to store at once needs its own identifier, an entry
// here and a handler.
wxBEGIN_EVENT_TABLE(kro_dialogmedia, wxDialog)
    EVT_CHECKBOX(id_avi_open, kro_dialogmedia::on_avi_open)
    EVT_CHECKBOX(id_quicktime_open, kro_dialogmedia::on_quicktime_open)
    EVT_CHECKBOX(id_flash_open, kro_dialogmedia::on_flash_open)
    EVT_RADIOBOX(id_flash_handler, kro_dialogmedia::on_flash_handler)
    EVT_CHECKBOX(id_sequences_open, kro_dialogmedia::on_sequences_open)
    EVT_RADIOBOX(id_sequences_shrink, kro_dialogmedia::on_sequences_shrink)
    EVT_SPINCTRL(id_sequences_maxedge, kro_dialogmedia::on_sequences_maxedge)
    EVT_CHECKBOX(id_images_open, kro_dialogmedia::on_images_open)
    EVT_RADIOBOX(id_images_shrink, kro_dialogmedia::on_images_shrink)
    EVT_SPINCTRL(id_images_maxedge, kro_dialogmedia::on_images_maxedge)
    EVT_CHECKBOX(id_glcompress, kro_dialogmedia::on_glcompress)
    EVT_CHECKBOX(id_live_open, kro_dialogmedia::on_live_open)
    EVT_LIST_ITEM_ACTIVATED(id_live_devices, kro_dialogmedia::on_live_device_activated)
    EVT_CHECKBOX(id_live_ignore_unknown, kro_dialogmedia::on_live_ignore_unknown)
    EVT_CHECKBOX(id_virtual_open, kro_dialogmedia::on_virtual_open)
    EVT_BUTTON(id_font, kro_dialogmedia::on_choose_font_size)
    EVT_BUTTON(id_text_colour, kro_dialogmedia::on_choose_text_colour)
    EVT_BUTTON(id_background_colour, kro_dialogmedia::on_choose_background_colour)
wxEND_EVENT_TABLE()

kro_dialogmedia::kro_dialogmedia(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position,
                                 const wxSize &size, long)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    // The notebook comes first because the page panels are created as its children. The panels in
    // turn must exist before the build functions run, since these use them as parents.
    notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    auto page = [this] {
        return new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                           "panel");
    };
    movies_page = page();
    flash_page = page();
    sequences_page = page();
    pictures_page = page();
    live_page = page();
    virtual_page = page();
    jitter_page = page();
    text_page = page();
    build_movies_page();
    build_flash_page();
    build_sequences_page();
    build_pictures_page();
    build_live_page();
    build_virtual_page();
    build_jitter_page();
    build_text_page();
    // An empty label with a stock identifier makes wxWidgets supply the button text. wxID_OK and
    // wxID_CANCEL also let wxDialog end the modal loop by itself, which is why no handler for
    // either button is in the event table.
    ok_button = new wxButton(this, wxID_OK, wxEmptyString);
    cancel_button = new wxButton(this, wxID_CANCEL, wxEmptyString);

    // Frames rest while the dialog is open (kro_dialogmedia::run): its
    // title says so.
    SetTitle(tr("Media Settings") + " " + tr("(the output rests while this is open)"));
    ok_button->SetDefault();

    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(notebook, 1, wxEXPAND, 0);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    // The order of these calls is the order of the tabs, and the first page added is the one shown
    // on opening.
    notebook->AddPage(movies_page, tr("Avi / Qt"));
    notebook->AddPage(flash_page, tr("Flash Movies"));
    notebook->AddPage(sequences_page, tr("Imagesequence"));
    notebook->AddPage(pictures_page, tr("Pictures"));
    notebook->AddPage(live_page, tr("Live Devices"));
    notebook->AddPage(virtual_page, tr("Virtual Camera"));
    notebook->AddPage(jitter_page, tr("Jitter Bridge"));
    notebook->AddPage(text_page, tr("Supertitle Text"));
    SetSizer(column);
    // At least the given size; larger where the texts of this system's
    // fonts need more room.
    wxSize window = GetBestSize();
    // IncTo raises width and height independently: a best size of 900 by 500 becomes 900 by 563.
    // The best size is only meaningful after SetSizer, because it comes from the column's
    // contents.
    window.IncTo(wxSize(863, 563));
    SetSize(window);
    Layout();

    // This comes last because it touches controls of several pages, so the build functions must
    // have set those pointers already.
    load_at_once_settings();
}

// Nothing is deleted by hand: the control pointers do not own their windows, and wxWidgets
// destroys child windows together with their parent.
kro_dialogmedia::~kro_dialogmedia() = default;

void kro_dialogmedia::build_movies_page()
{
    wxWindow *p = movies_page;
    // The boxes are created before the controls they enclose. Box and controls are siblings on the
    // page here, and wxWidgets expects the box first so that the stacking order puts it behind
    // them.
    avi_box = new wxStaticBox(p, wxID_ANY, tr("AVI Settings"));
    quicktime_box = new wxStaticBox(p, wxID_ANY, tr("Quicktime Settings"));
    const wxString prefer_tip =
        tr("If you check this toolbox, the software will not ask \"Internal or External\" any more");
    avi_open = check_box(p, id_avi_open, "Open avi media", "/media/avi/open");
    avi_prefer_external = check_box(p, wxID_ANY, "Prefer external codecs", "/media/avi/prefer_external");
    avi_prefer_external->SetToolTip(prefer_tip);
    quicktime_open = check_box(p, id_quicktime_open, "Open Quicktime Media", "/media/quicktime/open");
    quicktime_prefer_external =
        check_box(p, wxID_ANY, "Prefer external codecs", "/media/quicktime/prefer_external");
    quicktime_prefer_external->SetToolTip(prefer_tip);
    // The range 0 to 2 limits what can be entered; the start value 0 stands until load_settings
    // reads "preloaded_decoders" from the ffmpeg section, not from the avi or quicktime one.
    preloaded_decoders = spin(p, wxID_ANY, 0, 2, 0, "preloaded_decoders");
    preloaded_decoders_label = label(p, "Max. preloaded decoders ( gm )");

    auto *column = new wxBoxSizer(wxVERTICAL);
    auto *avi_group = new wxStaticBoxSizer(avi_box, wxVERTICAL);
    avi_group->Add(avi_open, 0, wxALL, 5);
    avi_group->Add(avi_prefer_external, 0, wxALL, 5);
    column->Add(avi_group, 1, wxALL | wxEXPAND, 5);
    column->Add(20, 10, 0, 0, 0);
    auto *quicktime_group = new wxStaticBoxSizer(quicktime_box, wxVERTICAL);
    quicktime_group->Add(quicktime_open, 0, wxALL, 5);
    quicktime_group->Add(20, 10, 0, 0, 0);
    quicktime_group->Add(quicktime_prefer_external, 0, wxALL, 5);
    column->Add(quicktime_group, 1, wxALL | wxEXPAND, 5);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(preloaded_decoders, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(preloaded_decoders_label, 0, wxALIGN_CENTER_VERTICAL, 0);
    column->Add(row, 0, wxEXPAND, 0);
    p->SetSizer(column);
}

void kro_dialogmedia::build_flash_page()
{
    wxWindow *p = flash_page;
    flash_box = new wxStaticBox(p, wxID_ANY, tr("Flash Movie Settings"));
    flash_limit_box = new wxStaticBox(p, wxID_ANY, tr("Scratchable or Script Controlled?"));
    flash_open = check_box(p, id_flash_open, "Open Flash Media", "/media/swf/open");
    flash_handler = radio_box(p, id_flash_handler, "Open Flash with",
                              {"Built-in player (best compatibility)", "OpenGL player (fastest)"}, "handler");
    flash_limit_label = label(p, "If swf frame count shorter \nthan this limit, let AS (ActionScript) \ncontrol flash progress");
    // The slider has an identifier but no entry in the event table: its value is loaded by
    // load_settings and written by store_settings, so moving it changes nothing stored before OK.
    flash_limit = new wxSlider(p, id_flash_limit, 0, 0, 100, wxDefaultPosition, wxDefaultSize,
                               wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS, wxDefaultValidator, "ASlimit");

    auto *group = new wxStaticBoxSizer(flash_box, wxVERTICAL);
    group->Add(flash_open, 0, wxALL, 5);
    group->Add(flash_handler, 0, 0, 0);
    auto *limit = new wxStaticBoxSizer(flash_limit_box, wxHORIZONTAL);
    limit->Add(flash_limit_label, 0, wxALL, 5);
    limit->Add(flash_limit, 1, wxALL | wxEXPAND, 5);
    limit->Add(200, 20, 0, 0, 0);
    group->Add(limit, 1, wxALL | wxEXPAND, 5);
    fill_page(p, group);
}

namespace {

// The group both picture pages show: the page's check box, "Size Control"
// and the edge limit with its label; identifiers open_id, open_id + 2 and
// open_id + 4.
struct edge_group {
    wxStaticBox *box;
    wxCheckBox *open;
    wxRadioBox *shrink;
    wxSpinCtrl *maxedge;
    wxStaticText *maxedge_label;
    // Not yet attached to a page when the group is returned. The caller must pass it to fill_page
    // and may add rows before that, as the pictures page does.
    wxStaticBoxSizer *sizer;
};

// Creates the group and hands back its controls, because the same layout serves two sets of dialog
// members. The section is used here just for window names. A row_proportion of 1 gives the edge
// row the spare height of the group; 0 keeps it at its natural height.
edge_group build_edge_group(wxWindow *p, const std::string &section, int open_id, const char *open_label,
                            int row_proportion)
{
    edge_group g;
    g.box = new wxStaticBox(p, wxID_ANY, tr("Image Sequence Settings"));
    g.open = check_box(p, open_id, open_label, section + "open");
    g.shrink = radio_box(p, open_id + 2, "Size Control",
                         {"Open in Original Size (Shrink to OpenGL Maximum)", "Specify Limit"}, section + "shrink");
    g.maxedge = spin(p, open_id + 4, 64, 4096, 64, section + "maxedge");
    at_least_wide(g.maxedge, 120);
    g.maxedge_label = label(p, "Maximum Edge Length");

    g.sizer = new wxStaticBoxSizer(g.box, wxVERTICAL);
    g.sizer->Add(g.open, 0, wxALL, 5);
    g.sizer->Add(g.shrink, 0, 0, 0);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(g.maxedge, 0, wxALL, 5);
    row->Add(g.maxedge_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    g.sizer->Add(row, row_proportion, wxEXPAND, 0);
    return g;
}

}  // namespace

void kro_dialogmedia::build_sequences_page()
{
    // The handlers and the loading code work through the dialog's members, so each pointer in the
    // returned group has to be copied into its member below; one left out would be unset when
    // load_at_once_settings uses it.
    const edge_group g = build_edge_group(sequences_page, sequences, id_sequences_open, "Check for image sequences", 1);
    sequences_box = g.box;
    sequences_open = g.open;
    sequences_shrink = g.shrink;
    sequences_maxedge = g.maxedge;
    sequences_maxedge_label = g.maxedge_label;
    fill_page(sequences_page, g.sizer);
}

void kro_dialogmedia::build_pictures_page()
{
    const edge_group g = build_edge_group(pictures_page, images, id_images_open, "Open Images", 0);
    pictures_box = g.box;
    images_open = g.open;
    images_shrink = g.shrink;
    images_maxedge = g.maxedge;
    images_maxedge_label = g.maxedge_label;
    glcompress = check_box(pictures_page, id_glcompress, "GL Compress", "glcompress");
    glcompress->SetToolTip(tr("Compresses Image using the OpenGL default format.\nSaves up to eight times memory "
                              "but loses aplha and is slower on loading"));
    // Added to the group before fill_page, so the check box appears inside the box, beneath the
    // edge limit row.
    g.sizer->Add(glcompress, 0, wxALL, 5);
    fill_page(pictures_page, g.sizer);
}

void kro_dialogmedia::build_live_page()
{
    wxWindow *p = live_page;
    live_box = new wxStaticBox(p, wxID_ANY, tr("Live Capture Device Settings"));
    live_open = check_box(p, id_live_open, "Open Live Capture Devices(r)(p)", "/media/live/open");
    live_hint = label(p, "Ignore Device: (Click to change Setting)");
    // Report mode provides the columns that fill_live_devices inserts. The identifier ties
    // activating a row to on_live_device_activated.
    live_devices = new wxListCtrl(p, id_live_devices, wxDefaultPosition, wxDefaultSize,
                                  wxLC_REPORT | wxBORDER_SUNKEN, wxDefaultValidator, "live_devices");
    live_ignore_unknown = check_box(p, id_live_ignore_unknown, "Ignore New and Unknown Devices(r)", "ignoreunknown");
    max_frame_queue = spin(p, wxID_ANY, 0, 100, 0, "max_frame_queue");
    max_frame_queue_label = label(p, "Max Frame Queue Length (r)");
    // Live capture has no settings dialog of its own and no direct GPU
    // transfer: both boxes stay disabled and keep their stored keys.
    show_settings_dialog = check_box(p, wxID_ANY, "Open Live Device Settings on Start", "show_settings_dialog");
    try_direct_transfer = check_box(p, wxID_ANY, "Use direct GPU transfer when available", "try_visionrgb_dma");
    live_disabled_note = label(p, "Greyed: capture devices on this system have no settings dialog of their own, "
                                  "and there is no direct GPU transfer.");

    auto *group = new wxStaticBoxSizer(live_box, wxVERTICAL);
    group->Add(live_open, 0, wxALL, 5);
    group->Add(live_hint, 0, wxALL, 5);
    group->Add(live_devices, 1, wxALL | wxEXPAND, 5);
    group->Add(live_ignore_unknown, 0, wxALL, 5);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(max_frame_queue, 0, wxALL, 5);
    row->Add(max_frame_queue_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(show_settings_dialog, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(try_direct_transfer, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    group->Add(row, 0, wxEXPAND, 0);
    group->Add(live_disabled_note, 0, wxALL, 5);
    fill_page(p, group);
}

void kro_dialogmedia::build_virtual_page()
{
    wxWindow *p = virtual_page;
    virtual_box = new wxStaticBox(p, wxID_ANY, tr("Kroventis Virtual Capture Device"));
    virtual_open = check_box(p, id_virtual_open,
                             "Start and Register Kroventis Virtual Capture and Feedback Device(r)(p)",
                             "/media/virtual/open");
    capture_width_label = label(p, "Capture Width(r)");
    capture_width = spin(p, id_capture_width, 1, 4096, 320, "Capture Width(r)");
    at_least_wide(capture_width, 120);
    capture_height_label = label(p, "Capture Height(r)");
    capture_height = spin(p, id_capture_height, 1, 4096, 240, "Capture Height(r)");
    // Both size fields get a minimum of 120 so that they keep a usable width in a row they share
    // with three labels.
    at_least_wide(capture_height, 120);
    capture_note = label(p, " / This sets the avi capture size, too.");
    pure_internal = check_box(p, wxID_ANY, "Strict internal feedback(r)", "pure_internal");
    pure_internal_note = label(p, "Much faster feedback, but does not work\nwith external applications such as "
                                  "stream encoders,\nor when capturing to a movie file");

    auto *group = new wxStaticBoxSizer(virtual_box, wxVERTICAL);
    group->Add(virtual_open, 0, wxALL, 2);
    auto *size_row = new wxBoxSizer(wxHORIZONTAL);
    // The element type is spelled out because the list mixes wxStaticText and wxSpinCtrl pointers,
    // from which the compiler could not deduce a common type.
    for (wxWindow *w : std::initializer_list<wxWindow *>{capture_width_label, capture_width, capture_height_label,
                                                         capture_height, capture_note})
        size_row->Add(w, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    group->Add(size_row, 0, wxEXPAND, 0);
    auto *feedback_row = new wxBoxSizer(wxHORIZONTAL);
    feedback_row->Add(pure_internal, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    feedback_row->Add(pure_internal_note, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    group->Add(feedback_row, 0, wxEXPAND, 0);
    fill_page(p, group);
}

void kro_dialogmedia::build_jitter_page()
{
    wxWindow *p = jitter_page;
    jitter_title = label(p, "\nJitter To Kroventis Bridge");
    jitter_title->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    jitter_label = label(p, "Amount of Jitter Bridges (0 = dont create any )(r)");
    jitter_bridges = spin(p, wxID_ANY, 0, 4, 0, "/media/jitter_bridges/open");
    jitter_help = label(p, "If you want to send video ( matrix ) data from Jitter(r) to kro, \nplug the "
                           "jit.kroventis external, which is built with Kroventis, into your jitter patch. "
                           "\nRun your Jitter patch, fire up Kroventis and check for the live\ndevices named "
                           "\"Jitter 1\"");

    // Four columns, five rows, spacers in the empty cells.
    auto *grid = new wxFlexGridSizer(5, 4, 0, 0);
    // wxFlexGridSizer fills its cells row by row in the order of the Add calls, so an empty cell
    // needs a spacer or all later controls would move one cell to the left.
    auto gap = [grid] { grid->Add(20, 20, 0, 0, 0); };
    gap();
    grid->Add(jitter_title, 0, wxALL, 2);
    gap();
    gap();
    gap();
    grid->Add(jitter_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    grid->Add(jitter_bridges, 0, wxALL, 2);
    gap();
    // Rows three and four stay empty. The count works out as 4 cells for the title row, 4 for the
    // bridge row, these 8, and 4 for the help row: 20 cells, matching five rows of four.
    for (int cell = 0; cell < 8; ++cell)
        gap();
    gap();
    grid->Add(jitter_help, 0, wxALL, 2);
    gap();
    gap();
    p->SetSizer(grid);
}

void kro_dialogmedia::build_text_page()
{
    wxWindow *p = text_page;
    text_title = label(p, "Text Appearance", wxALIGN_CENTRE_HORIZONTAL);
    text_preview = new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_READONLY | wxTE_RICH | wxTE_DONTWRAP | wxBORDER_NONE, wxDefaultValidator,
                                  "preview");
    font_button = new wxButton(p, id_font, tr("Choose Font"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "Choose Font Size");
    text_colour_button = new wxButton(p, id_text_colour, tr("Choose Text Color"), wxDefaultPosition,
                                      wxDefaultSize, 0, wxDefaultValidator, "Choose Text Color");
    background_colour_button = new wxButton(p, id_background_colour, tr("Choose Background Color (r)"),
                                            wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                            "Choose Background Color (r)");
    alpha_label = label(p, "Text Background Alpha", wxALIGN_CENTRE_HORIZONTAL);
    text_bg_alpha = new wxSlider(p, wxID_ANY, 0, 0, 255, wxDefaultPosition, wxDefaultSize,
                                 wxSL_HORIZONTAL | wxSL_LABELS, wxDefaultValidator, "text_bg_alpha");
    at_least_wide(text_bg_alpha, 218);
    text_bg_alpha->SetToolTip(tr("0 = Full Transparency"));
    const wxString anchor_tip = tr("Text anchor position in pixels.\nThis is where the text is positioned.");
    anchor_v_label = label(p, "Text Offset Vertical");
    anchor_v_label->SetToolTip(anchor_tip);
    text_anchor_v = spin(p, wxID_ANY, -4096, 4096, 0, "text_anchorV");
    at_least_wide(text_anchor_v, 120);
    text_anchor_v->SetToolTip(tr("This is the top pixel position of the text"));
    anchor_h_label = label(p, "Text Offset Horizontal");
    anchor_h_label->SetToolTip(anchor_tip);
    text_anchor_h = spin(p, wxID_ANY, -4096, 4096, 0, "text_anchorH");
    at_least_wide(text_anchor_h, 120);
    text_anchor_h->SetToolTip(
        tr("This is the anchor position of the text\nRight aligned text will be right of this pixel position."));
    text_valignment =
        radio_box(p, wxID_ANY, "Text Alignment Vertical", {"From Top", "From Bottom"}, "text_Valignment");
    text_halignment =
        radio_box(p, wxID_ANY, "Text Alignment Horizontal", {"Left", "Center", "Right"}, "text_Halignment");
    layer_label = label(p, "Layer Position");
    text_layer = spin(p, wxID_ANY, 1, 8, 1, "text_layer_pos");
    track_label = label(p, "Track Position");
    text_track = spin(p, wxID_ANY, 1, 4, 1, "text_track_pos");

    // Eight rows of five cells: one for the preview, three for the buttons, then one each for
    // alpha, offsets, alignment, and layer with track. The calls below add exactly 40 cells; when
    // a control is added or removed, its row must still come to five.
    auto *grid = new wxFlexGridSizer(8, 5, 5, 5);
    auto gap = [grid] { grid->Add(20, 20, 0, 0, 0); };
    auto cell = [grid](wxWindow *w, int flags = 0, int border = 0) { grid->Add(w, 0, flags, border); };
    // This spacer is 125 high and so gives the first row its height, which the preview then fills
    // because it is added with wxEXPAND.
    grid->Add(20, 125, 0, 0, 0);
    cell(text_title, wxALIGN_CENTER);
    cell(text_preview, wxALL | wxEXPAND, 5);
    gap();
    gap();
    // Each pass adds one complete row: a spacer, the button in the second column, and three more
    // spacers.
    for (wxButton *button : {font_button, text_colour_button, background_colour_button}) {
        gap();
        cell(button, wxEXPAND);
        gap();
        gap();
        gap();
    }
    gap();
    cell(alpha_label, wxALIGN_CENTER);
    cell(text_bg_alpha);
    gap();
    gap();
    gap();
    cell(anchor_v_label, wxALIGN_CENTER_VERTICAL);
    cell(text_anchor_v);
    cell(anchor_h_label, wxALIGN_CENTER_VERTICAL);
    cell(text_anchor_h);
    gap();
    cell(text_valignment);
    gap();
    cell(text_halignment);
    gap();
    gap();
    cell(layer_label, wxALIGN_CENTER_VERTICAL);
    cell(text_layer);
    cell(track_label, wxALIGN_CENTER_VERTICAL);
    cell(text_track);
    // Column index 2, the third, takes any extra width. It holds the preview, the alpha slider,
    // the vertical offset and the layer number.
    grid->AddGrowableCol(2);
    p->SetSizer(grid);
}

// The controls whose handlers store at once, and the live, virtual and
// supertitle pages' own start.
void kro_dialogmedia::load_at_once_settings()
{
    {
        // This reference is still held while fill_live_devices runs, and show_device_sizes takes
        // another one there, so references to the configuration are nested on this path.
        singleton_ref<kro_config> cfg;
        avi_open->SetValue(cfg->get_bool(avi, "open", true));
        quicktime_open->SetValue(cfg->get_bool(quicktime, "open", true));
        flash_open->SetValue(cfg->get_bool(swf, "open", true));
        kro_show_clamped(flash_handler, cfg->get_int(swf, "handler", 0));
        sequences_open->SetValue(cfg->get_bool(sequences, "open", true));
        kro_show_clamped(sequences_shrink, cfg->get_int(sequences, "shrink", 0));
        kro_show_clamped(sequences_maxedge, cfg->get_int(sequences, "maxedge", 1024));
        sequences_shrink->Disable();
        sequences_maxedge->Disable();
        sequences_maxedge_label->Disable();
        images_open->SetValue(cfg->get_bool(images, "open", true));
        kro_show_clamped(images_shrink, cfg->get_int(images, "shrink", 0));
        kro_show_clamped(images_maxedge, cfg->get_int(images, "maxedge", 1024));

        live_open->SetValue(cfg->get_bool(live, "open", true));
        fill_live_devices();
        live_ignore_unknown->SetValue(cfg->get_bool(live, "ignoreunknown", true));
        virtual_open->SetValue(cfg->get_bool(virtual_device, "open", true));
        // The size fields start disabled. When the dialog is opened through run, its direct call
        // of on_virtual_open enables them if the virtual device box is checked.
        capture_width->Disable();
        capture_height->Disable();
        jitter_bridges->SetRange(0, 4);
    }
    update_text_preview();
    // Replaces the label given in build_text_page; the button's handler changes just the point
    // size of the font, not the face.
    font_button->SetLabel(tr("Choose Font Size"));
    flash_handler->Disable();
}

// Fills the controls whose values wait for OK. It needs a fully constructed dialog, and the second
// value in each read is the default for a missing key, for example 10 for the flash limit and 5
// for the frame queue.
void kro_dialogmedia::load_settings(kro_config &cfg)
{
    avi_prefer_external->SetValue(cfg.get_bool(avi, "prefer_external", true));
    kro_show_clamped(preloaded_decoders, cfg.get_int(ffmpeg, "preloaded_decoders", 0));
    quicktime_prefer_external->SetValue(cfg.get_bool(quicktime, "prefer_external", true));
    glcompress->SetValue(cfg.get_bool(images, "glcompress", false));
    kro_show_clamped(flash_limit, cfg.get_int(swf, "ASlimit", 10));

    kro_show_clamped(max_frame_queue, cfg.get_int(live, "max_frame_queue", 5));
    show_settings_dialog->SetValue(cfg.get_bool(live, "show_settings_dialog", false));
    try_direct_transfer->SetValue(cfg.get_bool(live, "try_visionrgb_dma", false));
    // Fixed rather than loaded: the box shows checked and cannot be changed, and store_settings
    // writes the constant 1 to match.
    pure_internal->SetValue(true);
    pure_internal->Disable();
    show_settings_dialog->Disable();
    try_direct_transfer->Disable();
    kro_show_clamped(jitter_bridges, cfg.get_int(jitter, "open", 0));

    // The defaults are item indexes: 1 means "Center" in the horizontal box and "From Bottom" in
    // the vertical one.
    kro_show_clamped(text_halignment, cfg.get_int(text, "text_Halignment", 1));
    kro_show_clamped(text_valignment, cfg.get_int(text, "text_Valignment", 1));
    kro_show_clamped(text_bg_alpha, cfg.get_int(text, "text_bg_alpha", 255));
    kro_show_clamped(text_anchor_h, cfg.get_int(text, "text_anchorH", 0));
    kro_show_clamped(text_anchor_v, cfg.get_int(text, "text_anchorV", 20));
    // Stored zero-based, shown from 1; clamped first so that no stored
    // value overflows on the way.
    kro_show_clamped(text_layer, std::clamp(cfg.get_int(text, "text_layer_pos", 7), 0, 7) + 1);
    // With no stored values the layer shows 8 (7 + 1) and the track shows 1 (0 + 1). A stored
    // track of 9 is first limited to 3 and then shown as 4.
    kro_show_clamped(text_track, std::clamp(cfg.get_int(text, "text_track_pos", 0), 0, 3) + 1);
}

// Writes what load_settings read, plus the two edge limits that also have handlers of their own,
// plus the device states. Disabled boxes are written back with their loaded value, so their keys
// keep their meaning.
void kro_dialogmedia::store_settings(kro_config &cfg)
{
    cfg.set_int(avi, "prefer_external", state_of(avi_prefer_external));
    cfg.set_int(ffmpeg, "preloaded_decoders", preloaded_decoders->GetValue());
    cfg.set_int(quicktime, "prefer_external", state_of(quicktime_prefer_external));
    cfg.set_int(swf, "ASlimit", flash_limit->GetValue());
    cfg.set_int(sequences, "maxedge", sequences_maxedge->GetValue());
    cfg.set_int(images, "maxedge", images_maxedge->GetValue());
    cfg.set_int(images, "glcompress", state_of(glcompress));

    cfg.set_int(live, "max_frame_queue", max_frame_queue->GetValue());
    cfg.set_int(live, "show_settings_dialog", state_of(show_settings_dialog));
    cfg.set_int(live, "try_visionrgb_dma", state_of(try_direct_transfer));
    // The list is the source here, compared by its untranslated cell text. Only "known" is stored
    // as known, so a device whose opening failed, shown as "fail", is stored as "unknown".
    for (int row = 0; row < live_devices->GetItemCount(); ++row) {
        const std::string name = live_devices->GetItemText(row, 0).utf8_string();
        const bool known = live_devices->GetItemText(row, 1) == state_texts[state_known];
        cfg.set_string(device_section(name), "opening_state", known ? "known" : "unknown");
    }
    cfg.set_int(virtual_device, "pure_internal", 1);
    cfg.set_int(jitter, "open", jitter_bridges->GetValue());
    cfg.set_int(text, "text_Halignment", text_halignment->GetSelection());
    cfg.set_int(text, "text_Valignment", text_valignment->GetSelection());
    cfg.set_int(text, "text_bg_alpha", text_bg_alpha->GetValue());
    cfg.set_int(text, "text_anchorH", text_anchor_h->GetValue());
    cfg.set_int(text, "text_anchorV", text_anchor_v->GetValue());
    // The reverse of the shift in load_settings: layer 8 on screen is stored as 7, and track 1 as
    // 0. Both places must change together.
    cfg.set_int(text, "text_layer_pos", text_layer->GetValue() - 1);
    cfg.set_int(text, "text_track_pos", text_track->GetValue() - 1);
}

int kro_dialogmedia::run(wxWindow *parent)
{
    // Frames rest from before the dialog is built until after it is gone,
    // however the command ends.
    frames_suspended_scope frames;
    // The constructor loads the at-once settings; load_settings below adds the others. Both have
    // to be done before the handlers are called, because these take the loaded selections from the
    // controls.
    kro_dialogmedia dialog(parent, wxID_ANY, tr("Media Settings"));
    singleton_ref<kro_config> cfg;
    dialog.load_settings(*cfg);
    // A default event stands in for a user's action. The three calls set the enable states of the
    // edge limits and capture sizes from the loaded values, and in doing so also write those
    // values back to the configuration.
    wxCommandEvent none;
    dialog.on_sequences_shrink(none);
    dialog.on_images_shrink(none);
    dialog.on_virtual_open(none);
    dialog.Move(dialog_position("Media"));
    const int result = dialog.ShowModal();
    // Anything but OK skips the position and store_settings. Changes that the at-once handlers
    // wrote in the meantime stay in the configuration either way.
    if (result == wxID_OK) {
        store_dialog_position("Media", dialog.GetPosition());
        dialog.store_settings(*cfg);
    }
    return result;
}

// --- the first four pages

void kro_dialogmedia::on_avi_open(wxCommandEvent &event) { store_at_once(event, avi, "open", state_of(avi_open)); }
void kro_dialogmedia::on_quicktime_open(wxCommandEvent &event)
{
    store_at_once(event, quicktime, "open", state_of(quicktime_open));
}
void kro_dialogmedia::on_flash_open(wxCommandEvent &event) { store_at_once(event, swf, "open", state_of(flash_open)); }
void kro_dialogmedia::on_flash_handler(wxCommandEvent &event)
{
    store_at_once(event, swf, "handler", flash_handler->GetSelection());
}
void kro_dialogmedia::on_sequences_open(wxCommandEvent &event)
{
    store_at_once(event, sequences, "open", state_of(sequences_open));
}
// Also called by run with an empty event, so it must read the control and not the event;
// on_images_shrink follows the same rule.
void kro_dialogmedia::on_sequences_shrink(wxCommandEvent &event)
{
    store_size_control(event, sequences, sequences_shrink, sequences_maxedge);
}
// The value comes from the control rather than from the event. store_settings writes the same key
// again on OK.
void kro_dialogmedia::on_sequences_maxedge(wxSpinEvent &event)
{
    store_at_once(event, sequences, "maxedge", sequences_maxedge->GetValue());
}
void kro_dialogmedia::on_images_open(wxCommandEvent &event)
{
    store_at_once(event, images, "open", state_of(images_open));
}
void kro_dialogmedia::on_images_shrink(wxCommandEvent &event)
{
    store_size_control(event, images, images_shrink, images_maxedge);
}
void kro_dialogmedia::on_images_maxedge(wxSpinEvent &event)
{
    store_at_once(event, images, "maxedge", images_maxedge->GetValue());
}
// "GL Compress" is stored on OK only.
void kro_dialogmedia::on_glcompress(wxCommandEvent &event) { event.Skip(); }

// --- the last four pages

void kro_dialogmedia::on_live_open(wxCommandEvent &event) { store_at_once(event, live, "open", state_of(live_open)); }
void kro_dialogmedia::on_live_ignore_unknown(wxCommandEvent &event)
{
    store_at_once(event, live, "ignoreunknown", state_of(live_ignore_unknown));
}
// Keeps the capture size fields usable only while the box is checked, then stores the box. run
// calls it once after loading to set the first state.
void kro_dialogmedia::on_virtual_open(wxCommandEvent &event)
{
    capture_width->Enable(virtual_open->IsChecked());
    capture_height->Enable(virtual_open->IsChecked());
    store_at_once(event, virtual_device, "open", state_of(virtual_open));
}

void kro_dialogmedia::fill_live_devices()
{
    // ClearAll removes the columns as well as the rows, so the columns have to be inserted again
    // before any row is filled.
    live_devices->ClearAll();
    const char *const headings[] = {"Device name", "State", "Size X", "Size Y", "Frames per second"};
    for (int column = 0; column < 5; ++column)
        live_devices->InsertColumn(column, headings[column], wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    // The hook is a replaceable std::function, and calling an empty one would throw; without a
    // hook the list simply stays empty.
    const std::vector<std::string> names = live_device_names ? live_device_names() : std::vector<std::string>();
    for (size_t i = 0; i < names.size(); ++i) {
        // The index returned by InsertItem is used for the further cells, not the loop counter, so
        // the cells land in the row the control really created.
        const long row = live_devices->InsertItem(long(i), wxString::FromUTF8(names[i]));
        const bool known = kro_globalmediacache::is_live_device_known(names[i]);
        live_devices->SetItem(row, 1, state_texts[known ? state_known : state_unknown]);
        show_device_sizes(row, device_section(names[i]), true);
    }
    // Sets a fixed width of 100 once the rows are in, replacing the automatic width requested when
    // the columns were inserted.
    for (int column = 0; column < 5; ++column)
        live_devices->SetColumnWidth(column, 100);
}

// Fills columns 2 to 4 of a row from the device's section, with 320, 240 and 25 for missing keys.
// With dash_zero a stored 0 appears as "-", as on first filling; after the device dialog it is
// false, so an entered 0 is shown as "0".
void kro_dialogmedia::show_device_sizes(long row, const std::string &section, bool dash_zero)
{
    struct setting {
        const char *key;
        int def;
    };
    const setting settings[] = {{"size_w", 320}, {"size_h", 240}, {"fps", 25}};
    singleton_ref<kro_config> cfg;
    for (int i = 0; i < 3; ++i) {
        // The cast makes the argument match "%ld", whatever integer type get_int returns.
        const wxString shown = wxString::Format("%ld", long(cfg->get_int(section, settings[i].key, settings[i].def)));
        live_devices->SetItem(row, i + 2, dash_zero && shown == "0" ? wxString("-") : shown);
    }
}

void kro_dialogmedia::on_live_device_activated(wxListEvent &event)
{
    // Done first so that the early returns below also let the event travel on.
    event.Skip();
    const long row = event.GetIndex();
    if (row < 0 || row >= live_devices->GetItemCount())
        return;
    // No locale object here: one would switch the whole process's numeric
    // format, and numbers written meanwhile by any thread would get its
    // decimal separator.
    kro_dialog_livedevice_settings settings(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                            wxDEFAULT_DIALOG_STYLE);
    const wxString name = live_devices->GetItemText(row, 0);
    settings.device_name->SetLabelText(name);
    const wxString state = live_devices->GetItemText(row, 1);
    // Turns the cell text back into an index. A text that matches none of the three states counts
    // as unknown.
    int shown_state = state_unknown;
    for (int s = 0; s < 3; ++s)
        if (state == state_texts[s])
            shown_state = s;
    settings.status->SetSelection(shown_state);
    wxSpinCtrl *const fields[] = {settings.capture_width, settings.capture_height, settings.capture_rate};
    for (int i = 0; i < 3; ++i) {
        // A "-" is no number: the field keeps its start value 0.
        long value = 0;
        // The limits are applied while the value is still a long, so narrowing it to int cannot
        // overflow: 5000000 becomes 1000000 before it reaches the field.
        if (live_devices->GetItemText(row, i + 2).ToLong(&value))
            kro_show_clamped(fields[i], int(std::clamp<long>(value, -1000000, 1000000)));
    }
    // Leaving the device dialog without OK keeps the stored sizes and the row's state unchanged.
    if (settings.ShowModal() != wxID_OK)
        return;

    const std::string device = name.utf8_string();
    // The sizes are stored before the device is opened and stay stored even if opening fails. The
    // reference ends with the block, before open_live_device is called.
    const std::string section = device_section(device);
    {
        singleton_ref<kro_config> cfg;
        cfg->set_int(section, "size_w", settings.capture_width->GetValue());
        cfg->set_int(section, "size_h", settings.capture_height->GetValue());
        cfg->set_int(section, "fps", settings.capture_rate->GetValue());
    }
    int new_state = state_unknown;
    // Choosing "known" is a request to open the device at once, and the outcome decides between
    // "known" and "fail". Any other choice, "fail" included, leaves the row at "unknown" without
    // trying to open anything.
    if (settings.status->GetSelection() == state_known) {
        bool opened = false;
        {
            gl_context_guard gl;
            // The first operand guards against an empty hook, which counts as a failed opening.
            // The enclosing block keeps the GL context guard just for this call.
            opened = open_live_device && open_live_device(device);
        }
        new_state = opened ? state_known : state_fail;
    }
    // Only the list changes here; "opening_state" is written by store_settings, so cancelling the
    // media dialog drops the new state while the sizes above remain stored.
    live_devices->SetItem(row, 1, state_texts[new_state]);
    show_device_sizes(row, section, false);
}

void kro_dialogmedia::update_text_preview()
{
    // Font and colours are read afresh through kro_cachedtext, so a caller must have stored its
    // change before calling this.
    const wxFont font = kro_cachedtext::text_font();
    const wxColour foreground = kro_cachedtext::text_colour();
    const wxColour background = kro_cachedtext::background_colour();
    // A one-line field is styled as a whole: the toolkit cannot style runs
    // inside it.
    text_preview->SetDefaultStyle(wxTextAttr(foreground, background, font, wxTEXT_ALIGNMENT_LEFT));
    text_preview->SetFont(font);
    text_preview->SetForegroundColour(foreground);
    text_preview->SetBackgroundColour(background);
    // The old text is removed and the sample added after the default style is set, because that
    // style applies to text inserted from then on.
    text_preview->Clear();
    text_preview->AppendText(tr("Sample Text"));
    text_preview->Refresh();
}

void kro_dialogmedia::on_choose_font_size(wxCommandEvent &event)
{
    event.Skip();
    wxFont font = kro_cachedtext::text_font();
    const long answer = current_asker().number_entry(tr("Enter new font size"), tr("Font Size"), tr("Font Size"),
                                                     font.GetPointSize(), 5, 500);
    // The prompt accepts 5 too; only larger sizes are taken.
    if (answer <= 5 || answer > 500)
        return;
    // Just the size of the local font object changes; face, weight and style come from the current
    // font. The whole description is then stored as one string, and the preview is updated after
    // the configuration reference has ended.
    font.SetPointSize(int(answer));
    {
        singleton_ref<kro_config> cfg;
        cfg->set_string(text, "font_string", font.GetNativeFontInfoDesc().utf8_string());
    }
    update_text_preview();
}

void kro_dialogmedia::on_choose_text_colour(wxCommandEvent &event)
{
    event.Skip();
    wxColour chosen;
    if (!current_asker().choose_colour(wxString(), kro_cachedtext::text_colour(), chosen))
        return;
    // Reached only when a colour was chosen, so chosen is filled in. The colour is set before the
    // preview is redrawn, since update_text_preview fetches it again.
    kro_cachedtext::set_text_colour(chosen);
    update_text_preview();
}

void kro_dialogmedia::on_choose_background_colour(wxCommandEvent &event)
{
    event.Skip();
    wxColour chosen;
    // The current background colour is offered as the start; if the prompt is declined, neither
    // the colour nor the preview changes.
    if (!current_asker().choose_colour(wxString(), kro_cachedtext::background_colour(), chosen))
        return;
    kro_cachedtext::set_background_colour(chosen);
    update_text_preview();
}

/*
 * Builds and runs the device settings dialog. The events page works on copies: load_lines reads
 * the chosen device's stored map into lines, the handlers edit these, and apply_changes asks
 * before merging them back into the device. The object in lines owns its eventmaps while the list
 * items just point at them, so the list has to be refilled whenever lines are replaced or removed.
 * The other pages mostly edit the configuration store through one table, settings(), which
 * read_settings and write_settings walk in the same order. Neither the constructor nor the
 * destructor calls these two. The audio page also works directly on the running audio manager.
 */
#include "io/kro_IOdialog.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>

#include "audio/kro_audiomanager.h"
#include "audio/kro_audiosettings.h"
#include "core/kro_boundary.h"
#include "core/kro_error.h"
#include "core/kro_settingkeys.h"
#include "io/kro_iobase.h"
#include "io/kro_iokinds.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomapline.h"
#include "io/kro_iomidi.h"
#include "io/kro_iosettings.h"
#include "io/kro_jsconsole.h"
#include "osc/kro_oscsettings.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_showchanged.h"

namespace {

// Settings that nothing but this dialog reads: the serial line's port, the
// CITP server, the e:cue output and the Wii controller are kept and shown.
namespace own_settings {
// Each constant holds a section, a key and a default. The store finds a value by section and key,
// so altering either string leaves the user's stored value behind and the default is read in its
// place.
constexpr kro_int_setting comport_number{"/osc/rs232/", "comport_number", 1};
constexpr kro_bool_setting open_citp{"/io/dmx/artnet/", "open_citp", false};
constexpr kro_int_setting citp_tcp_port{"/io/dmx/artnet/", "citp_tcp_port", 60000};
constexpr kro_text_setting citp_base_lib_path{"/io/dmx/artnet/", "citp_base_lib_path", ""};
constexpr kro_text_setting citp_name{"/io/dmx/artnet/", "citp_name", "Kroventis Mediaserver"};
constexpr kro_bool_setting start_render2butler{"/io/dmx/ecue/", "startRENDER2BUTLER", false};
constexpr kro_text_setting patchelor_file{"/io/dmx/ecue/", "patchelorfile", ""};
constexpr kro_bool_setting open_wii{"/io/wii", "open_wii", false};
// A position in device_choice, not an id of the device kind. If the kinds are put in another
// order, the stored number opens a different one.
constexpr kro_int_setting last_open{"/io/dialogsettings/", "lastopen", 0};
}  // namespace own_settings

const char *const send_tooltip = "Check this to send OSC commands. Be aware of network traffic issues.";
const char *const host_tooltip = "Choose a range or type in your own. '255' defines subnets.";
const char *const citp_library_tooltip =
    "Inside this library may be up to 255 Folders with\nup to 255 Media elements inside";

// Translation happens at the call, so constants such as the tooltips above and the group titles
// can stay untranslated and still appear in the language in force when the dialog is built.
wxString tr(const char *text) { return wxGetTranslation(text); }

wxArrayString translated(std::initializer_list<const char *> texts)
{
    wxArrayString list;
    for (const char *text : texts)
        list.Add(tr(text));
    return list;
}

// Every control is found by its member name.
template <typename T> T *named(T *control, const char *name)
{
    control->SetName(name);
    return control;
}

wxCheckBox *check_box(wxWindow *parent, const char *label, const char *name)
{
    return named(new wxCheckBox(parent, wxID_ANY, tr(label)), name);
}

// The control starts at low, and a non-empty initial text then replaces that. With "7000" and the
// range 1024 to 65535 it shows 7000; the RS232 port passes "" and so starts at 1. A min_width of
// -1 leaves the toolkit's own size alone.
wxSpinCtrl *spin(wxWindow *parent, int low, int high, const char *initial, const char *name, int min_width = -1)
{
    auto *control = new wxSpinCtrl(parent, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, low,
                                   high, low);
    if (*initial)
        control->SetValue(wxAtoi(initial));
    // The least width asked for, never narrower than the toolkit's arrows need.
    if (min_width > 0)
        control->SetMinSize(wxSize(std::max(min_width, control->GetBestSize().x), -1));
    return named(control, name);
}

wxTextCtrl *text_field(wxWindow *parent, const char *name, long style = 0)
{
    return named(new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, style), name);
}

// The drop-down is not read-only: the entries are suggestions and the user may type another
// address. That is why check_hosts has to judge the text and cannot go by the selection.
wxComboBox *host_combo(wxWindow *parent, std::initializer_list<const char *> entries, const char *name)
{
    return named(new wxComboBox(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, translated(entries),
                                wxCB_DROPDOWN),
                 name);
}

wxStaticText *label(wxWindow *parent, const char *text) { return new wxStaticText(parent, wxID_ANY, tr(text)); }

// A titled group: its box was made before the controls, so that it lies
// beneath them.
struct t_group {
    wxStaticBox *box;
    wxStaticBoxSizer *sizer;
};
// The title is the untranslated key under which make_group_boxes stored the box; at() throws if
// the two texts differ by a single character. A box can go into one sizer only, because
// wxStaticBoxSizer takes its box over, so a title must not be asked for twice.
t_group group(const std::map<std::string, wxStaticBox *> &boxes, const char *title, int orientation = wxVERTICAL)
{
    wxStaticBox *box = boxes.at(title);
    return {box, new wxStaticBoxSizer(box, orientation)};
}

// Text controls get proportion 1 and share the width left over, while the other controls keep
// their best size. A wxComboBox is not a wxTextCtrl, so the host fields in such rows do not
// stretch.
void add_row(wxSizer *sizer, std::initializer_list<wxWindow *> row)
{
    auto *line = new wxBoxSizer(wxHORIZONTAL);
    for (wxWindow *w : row)
        line->Add(w, w->IsKindOf(wxCLASSINFO(wxTextCtrl)) ? 1 : 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    sizer->Add(line, 0, wxEXPAND);
}

// The last column takes the spare width, which lets the labels in front stay as narrow as their
// text. The two fixed numbers are the gaps between rows and between columns, in pixels.
wxFlexGridSizer *grid(int columns)
{
    auto *sizer = new wxFlexGridSizer(columns, 2, 5);
    sizer->AddGrowableCol(columns - 1);
    return sizer;
}

void add_pair(wxFlexGridSizer *sizer, wxWindow *first, wxWindow *second)
{
    sizer->Add(first, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    sizer->Add(second, 0, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 2);
}

}  // namespace

// wxWidgets tries the entries from top to bottom and goes on to the next match when a handler
// calls Skip. The entries with a number therefore stand before the wxID_ANY entry of the same
// event. The wxID_ANY handlers for choices and check boxes look at the sender themselves and skip
// events of other controls.
wxBEGIN_EVENT_TABLE(kro_IOdialog, wxDialog)
    EVT_CHOICE(6999, kro_IOdialog::on_device_choice)
    EVT_LIST_ITEM_SELECTED(wxID_ANY, kro_IOdialog::on_line_selected)
    EVT_BUTTON(7001, kro_IOdialog::on_up)
    EVT_BUTTON(7003, kro_IOdialog::on_down)
    EVT_BUTTON(7005, kro_IOdialog::on_add)
    EVT_BUTTON(7007, kro_IOdialog::on_remove)
    EVT_BUTTON(7009, kro_IOdialog::on_load)
    EVT_BUTTON(7011, kro_IOdialog::on_save)
    EVT_BUTTON(7013, kro_IOdialog::on_save_html)
    EVT_BUTTON(7015, kro_IOdialog::on_learn)
    EVT_CHOICE(wxID_ANY, kro_IOdialog::on_suggestion_choice)
    EVT_COMBOBOX(wxID_ANY, kro_IOdialog::on_type_changed)
    EVT_CHECKBOX(wxID_ANY, kro_IOdialog::on_console_check)
    EVT_BUTTON(7017, kro_IOdialog::on_apply)
    EVT_BUTTON(7019, kro_IOdialog::on_library_button)
    EVT_BUTTON(7021, kro_IOdialog::on_spare_event)
    EVT_COMMAND_SCROLL(wxID_ANY, kro_IOdialog::on_latency_scroll)
    EVT_BUTTON(7027, kro_IOdialog::on_reopen_audio)
    EVT_NOTEBOOK_PAGE_CHANGING(20000, kro_IOdialog::on_page_changing)
    EVT_KEY_DOWN(kro_IOdialog::on_key_down)
    EVT_KEY_UP(kro_IOdialog::on_key_up)
    EVT_CHAR_HOOK(kro_IOdialog::on_char_hook)
wxEND_EVENT_TABLE()

kro_IOdialog::kro_IOdialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position,
                           const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE | wxWANTS_CHARS, "dialog")
{
    // The pages are children of the notebook from the start but become tabs only in do_layout,
    // through AddPage. Until then the build methods can use them as parents in whatever order they
    // like.
    notebook = named(new wxNotebook(this, 20000), "notebook");
    events_page = named(new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
                        "events_page");
    dmx_page = named(new wxPanel(notebook, 20005, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
                     "dmx_page");
    osc_page = named(new wxScrolledWindow(notebook, 20004, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL),
                     "osc_page");
    midi_page = named(new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
                      "midi_page");
    audio_page = named(
        new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
        "audio_page");
    wii_page = named(new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
                     "wii_page");

    // The boxes come first: siblings made later lie above earlier ones, so a box made after its
    // controls could cover them. The build methods follow, and set_properties and do_layout run
    // last because they use the controls of all pages and both buttons.
    make_group_boxes();
    build_event_page();
    build_dmx_page();
    build_osc_page();
    build_midi_page();
    build_audio_page();
    build_wii_page();

    ok_button = named(new wxButton(this, kro_id_iodialog_ok, ""), "ok_button");
    cancel_button = named(new wxButton(this, kro_id_iodialog_cancel, ""), "cancel_button");
    // With these two ids wxDialog itself ends the dialog on its buttons and treats Escape as
    // Cancel. That is why the event table has no entry for either button.
    SetAffirmativeId(kro_id_iodialog_ok);
    SetEscapeId(kro_id_iodialog_cancel);

    set_properties();
    do_layout();

    // Disabled controls other than the label, the file button and the slider are still rows of
    // settings(). They are filled from the store and written back unchanged, so a value set there
    // earlier survives the dialog.
    for (wxWindow *control : {static_cast<wxWindow *>(de_check), static_cast<wxWindow *>(showjockey_check),
                              static_cast<wxWindow *>(patchelor_label), static_cast<wxWindow *>(butler_check),
                              static_cast<wxWindow *>(patchelor_text), static_cast<wxWindow *>(patchelor_button),
                              static_cast<wxWindow *>(latency_slider)})
        control->Disable();
    // Comes after do_layout, which measures the audio choices while they still hold their wide
    // placeholder entry; this call clears it.
    fill_audio_page();
    // Overrides the 8 point teletype font given in set_properties with the system's fixed-width
    // font.
    script_text->SetFont(wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT));
    // fill_event_list rebuilds these columns, but on_device_choice returns before reaching it when
    // the remembered kind has no device. The columns made here are then the ones on show.
    event_list->AppendColumn(tr("Event"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
    event_list->AppendColumn(tr("Target"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);

    // From here on the blank placeholder entries of the four event combos give way to the real
    // suggestions. The order of the types matters: show_line and on_apply use the position in
    // type_combo as the line's type number.
    receiver_combo->Clear();
    for (const char *receiver : io_receiver_suggestions)
        receiver_combo->Append(receiver);
    type_combo->Clear();
    for (const wxString &type : io_mapping_type_names())
        type_combo->Append(type);
    time_combo->Clear();
    for (const char *time : io_time_choices)
        time_combo->Append(time);
    value_combo->Clear();
    for (const char *value : io_step_choices)
        value_combo->Append(value);
    // ChangeValue, unlike SetValue, sends no text event, so the fields can be emptied without
    // starting a handler.
    for (wxComboBox *combo : {receiver_combo, type_combo, time_combo, value_combo}) {
        combo->SetSelection(wxNOT_FOUND);
        combo->ChangeValue("");
    }

    // A stored page outside the list opens on "DMX".
    {
        // The inner block ends this reference to the store before on_device_choice takes its own.
        // The range test covers a stored -1, which on_device_choice writes when nothing is
        // selected, as well as a number from a longer list.
        singleton_ref<kro_config> cfg;
        const int last = own_settings::last_open.get(*cfg);
        device_choice->SetSelection(last >= 0 && last < int(device_choice->GetCount()) ? last : 0);
    }
    // Setting a selection from code sends no choice event, so the handler is called by hand to
    // load the lines of the remembered device.
    wxCommandEvent chosen(wxEVT_CHOICE, 0);
    on_device_choice(chosen);

    wii_open_check->Disable();
    rs232_connect_check->Disable();
    rs232_port_spin->Disable();
}

// The map is keyed by the untranslated title, and do_layout looks the boxes up with the same text.
// Titles must be unique over all pages, or the later box would replace the earlier one in the map.
// The long literals are split at other places in do_layout, which is harmless because adjacent
// literals are joined before the comparison.
void kro_IOdialog::make_group_boxes()
{
    const std::pair<wxWindow *, const char *> boxes[] = {
        {events_page, "Do Action"},
        {events_page, "Do Script"},
        {events_page, "Event Settings"},
        {events_page, "Events"},
        {dmx_page, "ArtNet"},
        {dmx_page, "DMX IO Devices"},
        {dmx_page, "CITP"},
        {dmx_page, "e:cue DMX Video Output"},
        {osc_page, "Receive OSC ( Needed for LAN based remote control eg. receiving DMX from e:cue, pure data, "
                   "Trigonel etc. )"},
        {osc_page, "Receive OSC over RS232"},
        {osc_page, "Send OSC ( Useful to sync a pool of Kroventis systems - NOT needed for eg. Trigonel )"},
        {osc_page, "Broadcast And Receive Time Over OSC ( Useful to time-sync a pool of Kroventis systems - NOT "
                   "needed for eg. Trigonel )"},
        {osc_page, "OSC reply channel ( Reply to received osc commands. Needed for eg. Trigonel )"},
        {midi_page, "Midi Device Selection"},
        {midi_page, "Audio"},
        {midi_page, "Time Loop"},
        {audio_page, "Audio Output"},
        {audio_page, "Audio Settings"},
        {wii_page, "Wii"},
    };
    for (const auto &[page, title] : boxes)
        group_boxes[title] = new wxStaticBox(page, wxID_ANY, tr(title));
}

void kro_IOdialog::build_event_page()
{
    wxWindow *page = events_page;
    // on_device_choice asks for the kinds with the same sort key, choice_place, and uses the
    // selected position as an index. Both lists have to keep the same order, so no entry may be
    // added to the choice by itself.
    wxArrayString device_labels;
    for (const kro_iokind *kind : kro_io_kinds_by(&kro_iokind::choice_place))
        device_labels.Add(tr(kind->choice_label));
    device_choice = named(new wxChoice(page, 6999, wxDefaultPosition, wxDefaultSize, device_labels), "device_choice");
    event_list = named(new wxListCtrl(page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN),
                       "event_list");
    up_button = named(new wxButton(page, 7001, "^"), "up_button");
    down_button = named(new wxButton(page, 7003, "v"), "down_button");
    add_button = named(new wxButton(page, 7005, "+"), "add_button");
    remove_button = named(new wxButton(page, 7007, "-"), "remove_button");
    load_button = named(new wxButton(page, 7009, tr("Load")), "load_button");
    save_button = named(new wxButton(page, 7011, tr("Save")), "save_button");
    html_button = named(new wxButton(page, 7013, tr("Save as HTML")), "html_button");
    event_label = named(label(page, "Event"), "event_label");
    learn_button = named(new wxButton(page, 7015, "--/--"), "learn_button");
    event_text = text_field(page, "event_text", wxTE_CENTRE);
    suggestion_choice = named(new wxChoice(page, wxID_ANY), "suggestion_choice");
    // The entries are blanks that the constructor replaces later. The temporary vector lives to
    // the end of the declaration, which is long enough because wxArrayString copies the strings.
    const wxArrayString placeholders6(6, std::vector<wxString>(6).data());
    const wxArrayString placeholders13(13, std::vector<wxString>(13).data());
    auto combo = [&](const wxArrayString &entries, const char *name) {
        return named(new wxComboBox(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, entries, wxCB_DROPDOWN),
                     name);
    };
    receiver_combo = combo(placeholders13, "receiver_combo");
    type_combo = combo(placeholders6, "type_combo");
    time_combo = combo(placeholders6, "time_combo");
    value_combo = combo(placeholders6, "value_combo");
    script_text = named(new wxTextCtrl(page, wxID_ANY, tr("( disabled )"), wxDefaultPosition, wxDefaultSize,
                                       wxTE_MULTILINE | wxHSCROLL | wxTE_RICH),
                        "script_text");
    console_check = check_box(page, "Show Javascript Console", "console_check");
    apply_button = named(new wxButton(page, 7017, tr("Apply")), "apply_button");
}

void kro_IOdialog::build_dmx_page()
{
    wxWindow *page = dmx_page;
    artnet_open_check = check_box(page, "Open Artnet (r)", "artnet_open_check");
    artnet_interface_text = text_field(page, "artnet_interface_text");
    artnet_port_spin = spin(page, 0, 15, "0", "artnet_port_spin", 60);
    artnet_subnet_spin = spin(page, 0, 15, "0", "artnet_subnet_spin", 60);
    artnet_shortname_text = text_field(page, "artnet_shortname_text");
    artnet_longname_text = text_field(page, "artnet_longname_text");
    enttec_check = check_box(page, "Enttec DMX USB Pro (r)", "enttec_check");
    showjockey_check = check_box(page, "Prefer ShowJockey Equipment (r)", "showjockey_check");
    de_check = check_box(page, "Prefer Digital Enlightenment equipment (r)", "de_check");
    citp_open_check = check_box(page, "Open CITP (rps)", "citp_open_check");
    citp_port_label = label(page, "CITP TCP Port (r)");
    citp_port_spin = spin(page, 0, 65535, "60000", "citp_port_spin");
    citp_library_label = label(page, "CITP Footage Library Base Path");
    citp_library_text = text_field(page, "citp_library_text");
    citp_library_button = named(new wxButton(page, 7019, "..."), "citp_library_button");
    citp_name_label = label(page, "CITP Name (r)");
    citp_name_text = text_field(page, "citp_name_text");
    butler_check = check_box(page, "Start e:cue DMX to Butler Output", "butler_check");
    patchelor_label = named(new wxStaticText(page, wxID_ANY, tr("Patchelor Filename"), wxDefaultPosition,
                                             wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
                            "patchelor_label");
    patchelor_text = text_field(page, "patchelor_text");
    patchelor_button = named(new wxButton(page, 7021, "..."), "patchelor_button");
}

void kro_IOdialog::build_osc_page()
{
    wxWindow *page = osc_page;
    osc_receive_check = check_box(page, "Receive OSC(r)(s)(p)", "osc_receive_check");
    osc_receive_port_spin = spin(page, 1024, 65535, "7000", "osc_receive_port_spin", 80);
    osc_log_check = check_box(page, "Log received data", "osc_log_check");
    osc_ignore_clear_check = check_box(page, "Ignore 'preload clear' commands", "osc_ignore_clear_check");
    rs232_connect_check = check_box(page, "Connect on start (r)", "rs232_connect_check");
    rs232_port_spin = spin(page, 1, 64, "", "rs232_port_spin", 50);
    rs232_translate_check =
        check_box(page, "Translate Integer Range ( 0..65535, Creston etc )", "rs232_translate_check");
    osc_send_check = check_box(page, "Send OSC(s)(p)", "osc_send_check");
    osc_send_port_spin = spin(page, 1024, 65535, "7000", "osc_send_port_spin", 80);
    const std::initializer_list<const char *> hosts = {"10.0.0.2 (one machine on typical subnet )",
                                                       "192.168.0.10 (one machine on typical subnet )",
                                                       "192.168.0.255 (typical subnet)"};
    osc_send_host_combo = host_combo(page, hosts, "osc_send_host_combo");
    osc_filter_text = text_field(page, "osc_filter_text", wxTE_MULTILINE);
    timesync_check = check_box(page, "Broadcast And Receive Time Over OSC(r)(s)", "timesync_check");
    timesync_host_combo = host_combo(page, {"192.168.0.255 (typical subnet)"}, "timesync_host_combo");
    forward_events_check = check_box(page, "Forward IO Events", "forward_events_check");
    reply_check = check_box(page, "Send OSC command replies", "reply_check");
    reply_port_spin = spin(page, 1024, 65535, "7000", "reply_port_spin", 80);
    reply_host_combo = host_combo(page, hosts, "reply_host_combo");
    osc_host_status = named(label(page, ""), "osc_host_status");
    osc_host_status->SetForegroundColour(*wxRED);
    // Typing sends wxEVT_TEXT and picking an entry wxEVT_COMBOBOX, so both lead to the check. The
    // lambdas do not call Skip, which keeps the events of these combos from reaching the dialog's
    // wxID_ANY entry and thus on_type_changed. The status label has to exist before the bindings,
    // as check_hosts writes to it.
    for (wxComboBox *combo : {osc_send_host_combo, timesync_host_combo, reply_host_combo}) {
        combo->Bind(wxEVT_TEXT, [this](wxCommandEvent &) { check_hosts(); });
        combo->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent &) { check_hosts(); });
    }
}

void kro_IOdialog::build_midi_page()
{
    wxWindow *page = midi_page;
    // One blank entry, because set_properties selects entry 0 and an empty list has none.
    // read_settings clears it.
    const wxString one_empty[] = {""};
    midi_device_list = named(new wxListBox(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1, one_empty,
                                           wxLB_MULTIPLE | wxLB_ALWAYS_SB),
                             "midi_device_list");
    midi_ports_line = named(label(page, ""), "midi_ports_line");
    midi_translate_note_check = check_box(page, "Translate NoteOn/NoteOff", "midi_translate_note_check");
    motorfader_check = check_box(page, "Send Midi to Motor Fader", "motorfader_check");
    mtc_sync_check = check_box(page, "Sync Time to MTC (r)", "mtc_sync_check");
    timecode_playlist_check = check_box(page, "Send Timecode to Playlist(r)", "timecode_playlist_check");
    analyzer_check = check_box(page, "Open Audio Analyzer(r)(p)", "analyzer_check");
    analyzer_channels_spin = spin(page, 2, 256, "4", "analyzer_channels_spin");
    beatloop_check = check_box(page, "Show beat loop(r)", "beatloop_check");
    beat_detection_radio = named(new wxRadioBox(page, wxID_ANY, tr("beat detection type"), wxDefaultPosition,
                                                wxDefaultSize, translated({"automatic", "manual", "midi sync"}), 1,
                                                wxRA_SPECIFY_COLS),
                                 "beat_detection_radio");
}

void kro_IOdialog::build_audio_page()
{
    wxWindow *page = audio_page;
    audio_open_check = check_box(
        page, "( Audio stream time is used as a very precise clock for video display, too. )", "audio_open_check");
    // The long text gives both choices a generous width when do_layout measures the page. It also
    // serves as the entry 0 that set_properties selects.
    const wxString longest[] = {tr("Longest Audio Device Name You Can Imagine")};
    audio_out_choice = named(new wxChoice(page, 7023, wxDefaultPosition, wxDefaultSize, 1, longest), "audio_out_choice");
    audio_in_choice = named(new wxChoice(page, 7025, wxDefaultPosition, wxDefaultSize, 1, longest), "audio_in_choice");
    const wxString one_empty[] = {""};
    samplerate_choice =
        named(new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1, one_empty), "samplerate_choice");
    latency_slider = named(new wxSlider(page, wxID_ANY, 0, 0, 1000, wxDefaultPosition, wxDefaultSize,
                                        wxSL_HORIZONTAL | wxSL_LABELS),
                           "latency_slider");
    reopen_button = named(new wxButton(page, 7027, tr("Reopen")), "reopen_button");
    cascading_fade_check = check_box(page, "Use Cascading Fade", "cascading_fade_check");
    silent_clips_check = check_box(page, "Clips without Layers are silent", "silent_clips_check");
}

void kro_IOdialog::build_wii_page()
{
    wii_open_check = check_box(wii_page, "Open Wii Controller (r)", "wii_open_check");
}

void kro_IOdialog::set_properties()
{
    SetTitle(tr("Midi,Keyboard,DMX"));
    SetSize(wxSize(965, 735));
    device_choice->SetSelection(0);
    event_list->SetMinSize(wxSize(400, 400));
    learn_button->SetMinSize(wxSize(100, -1));
    script_text->SetMinSize(wxSize(-1, 200));
    notebook->SetMinSize(wxSize(850, 650));
    osc_filter_text->SetMinSize(wxSize(300, 150));
    patchelor_text->SetMinSize(wxSize(300, -1));
    for (wxComboBox *combo : {receiver_combo, type_combo, time_combo, value_combo})
        combo->SetSelection(wxNOT_FOUND);
    script_text->SetFont(wxFont(8, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));

    learn_button->SetToolTip(tr("Press Button to Learn"));
    suggestion_choice->SetToolTip(tr("Event suggestions"));
    citp_port_label->SetToolTip(tr("TCP Listening Port ( Not 4809! ). Must not interfere with other applications"));
    citp_library_label->SetToolTip(tr(citp_library_tooltip));
    citp_name_label->SetToolTip(tr(citp_library_tooltip));
    osc_receive_check->SetToolTip(tr("Check this to listen to OSC commands"));
    osc_receive_port_spin->SetToolTip(
        tr("Port number to open. If you have a webserver port '80' may be in use already"));
    osc_ignore_clear_check->SetToolTip(tr("VERY RARE USE - only use this with\n old Trigonel Versions"));
    osc_send_check->SetToolTip(tr(send_tooltip));
    osc_send_port_spin->SetToolTip(tr("The port you send to. Other applications must listen to this port."));
    osc_send_host_combo->SetToolTip(tr(host_tooltip));
    osc_filter_text->SetToolTip(
        tr("OSC sending filter: (+,-,/),*token*,comment\n+,*translationX*,osc adresspatterns must contain "
           "'translationX'\n-,*speed*, osc adresspatterns must not contain 'speed'\n-,*position*, osc adresspatterns "
           "must not contain 'position'\n"));
    timesync_check->SetToolTip(tr("Check this to sync a pool of Kroventis programs.\nLowest IP will be master"));
    timesync_host_combo->SetToolTip(tr(host_tooltip));
    forward_events_check->SetToolTip(tr("Enable this on the master\nbut not on the slaves"));
    reply_check->SetToolTip(tr(send_tooltip));
    reply_port_spin->SetToolTip(tr("The port you send your replies to."));
    reply_host_combo->SetToolTip(tr(host_tooltip));

    // These selections merely give the controls a defined state. read_settings puts the stored
    // text into the host combos and sets the MIDI list and the radio box anew.
    for (wxComboBox *combo : {osc_send_host_combo, timesync_host_combo, reply_host_combo})
        combo->SetSelection(0);
    midi_device_list->SetSelection(0);
    beat_detection_radio->SetSelection(0);
    audio_out_choice->SetSelection(0);
    audio_in_choice->SetSelection(0);
    samplerate_choice->SetSelection(0);
    osc_page->SetScrollRate(10, 10);
}

// Puts the existing controls into sizers page by page, adds the pages as tabs and sizes the
// dialog. Labels without a member are made here, as are the separator lines. The sizers take over
// what is added to them, and SetSizer hands each page its tree, so nothing is deleted by hand.
void kro_IOdialog::do_layout()
{
    // Event page: the lines on the left, the line's settings on the right.
    {
        auto *columns = new wxBoxSizer(wxHORIZONTAL);
        t_group events = group(group_boxes, "Events");
        events.sizer->Add(device_choice, 0, wxALL | wxEXPAND, 2);
        events.sizer->Add(event_list, 1, wxALL | wxEXPAND, 2);
        add_row(events.sizer, {up_button, down_button});
        add_row(events.sizer, {add_button, remove_button});
        add_row(events.sizer, {load_button, save_button});
        add_row(events.sizer, {html_button});
        columns->Add(events.sizer, 1, wxALL | wxEXPAND, 5);

        t_group settings = group(group_boxes, "Event Settings");
        add_row(settings.sizer, {event_label, learn_button, event_text, suggestion_choice});
        t_group action = group(group_boxes, "Do Action");
        wxFlexGridSizer *fields = grid(2);
        add_pair(fields, label(events_page, "Receiver"), receiver_combo);
        add_pair(fields, label(events_page, "Type"), type_combo);
        add_pair(fields, label(events_page, "Time"), time_combo);
        add_pair(fields, label(events_page, "Value"), value_combo);
        action.sizer->Add(fields, 0, wxEXPAND);
        settings.sizer->Add(action.sizer, 0, wxALL | wxEXPAND, 5);
        t_group script = group(group_boxes, "Do Script");
        script.sizer->Add(script_text, 1, wxALL | wxEXPAND, 2);
        script.sizer->Add(console_check, 0, wxALL, 2);
        settings.sizer->Add(script.sizer, 1, wxALL | wxEXPAND, 5);
        settings.sizer->Add(apply_button, 0, wxALL, 5);
        // An empty strip 500 pixels wide: it keeps the settings column from shrinking below that
        // width.
        settings.sizer->Add(500, 20);
        columns->Add(settings.sizer, 1, wxALL | wxEXPAND, 5);
        events_page->SetSizer(columns);
    }

    // "DMX/Artnet".
    {
        auto *page = new wxBoxSizer(wxVERTICAL);
        t_group artnet = group(group_boxes, "ArtNet");
        add_row(artnet.sizer, {artnet_open_check, label(dmx_page, "Network Interface"), artnet_interface_text,
                               label(dmx_page, "Port"), artnet_port_spin, label(dmx_page, "Subnet"),
                               artnet_subnet_spin});
        add_row(artnet.sizer, {label(dmx_page, "Artnet Short Name / Artnet Long Name"), artnet_shortname_text,
                               artnet_longname_text});
        page->Add(artnet.sizer, 0, wxALL | wxEXPAND, 5);

        t_group devices = group(group_boxes, "DMX IO Devices");
        wxFlexGridSizer *rows = grid(2);
        // grid() already lets column 1 grow. With column 0 growing too, the spare width is shared
        // and the check boxes line up near the middle of the page.
        rows->AddGrowableCol(0);
        add_pair(rows, label(dmx_page, "Enttec"), enttec_check);
        add_pair(rows, label(dmx_page, "ShowJockey"), showjockey_check);
        add_pair(rows, label(dmx_page, "Digital Enlightenment"), de_check);
        devices.sizer->Add(rows, 0, wxEXPAND);
        page->Add(devices.sizer, 0, wxALL | wxEXPAND, 5);

        t_group citp = group(group_boxes, "CITP");
        citp_box = citp.box;
        // Three columns, filled cell by cell. The zero spacers stand for empty cells; leaving one
        // out would shift every later control one cell to the left.
        auto *citp_rows = new wxFlexGridSizer(3, 10, 10);
        citp_rows->AddGrowableCol(1);
        citp_rows->Add(citp_open_check);
        citp_rows->AddSpacer(0);
        citp_rows->AddSpacer(0);
        citp_rows->Add(citp_port_label);
        citp_rows->Add(citp_port_spin);
        citp_rows->AddSpacer(0);
        citp_rows->Add(citp_library_label);
        citp_rows->Add(citp_library_text, 0, wxEXPAND);
        citp_rows->Add(citp_library_button);
        citp_rows->Add(citp_name_label);
        citp_rows->Add(citp_name_text, 0, wxEXPAND);
        citp_rows->AddSpacer(0);
        citp.sizer->Add(citp_rows, 0, wxEXPAND);
        page->Add(citp.sizer, 0, wxALL | wxEXPAND, 5);
        // Box, labels and fields are gathered here so that the end of this method can hide the
        // group as a whole. A control added to the CITP group has to be listed as well, or it
        // would stay visible alone.
        citp_group = {citp_box,          citp_open_check,     citp_port_label, citp_port_spin, citp_library_label,
                      citp_library_text, citp_library_button, citp_name_label, citp_name_text};

        t_group ecue = group(group_boxes, "e:cue DMX Video Output");
        add_row(ecue.sizer, {butler_check, new wxStaticLine(dmx_page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                            wxLI_VERTICAL),
                             patchelor_label, patchelor_text, patchelor_button});
        page->Add(ecue.sizer, 0, wxALL | wxEXPAND, 5);
        dmx_page->SetSizer(page);
    }

    // "OSC".
    {
        auto *page = new wxBoxSizer(wxVERTICAL);
        t_group receive = group(group_boxes, "Receive OSC ( Needed for LAN based remote control eg. receiving DMX from "
                                          "e:cue, pure data, Trigonel etc. )");
        add_row(receive.sizer, {osc_receive_check, label(osc_page, "Listen on port"), osc_receive_port_spin,
                                osc_log_check, osc_ignore_clear_check});
        page->Add(receive.sizer, 0, wxALL | wxEXPAND, 5);

        t_group rs232 = group(group_boxes, "Receive OSC over RS232");
        add_row(rs232.sizer, {rs232_connect_check, label(osc_page, "Com Port"), rs232_port_spin});
        add_row(rs232.sizer, {rs232_translate_check});
        page->Add(rs232.sizer, 0, wxALL | wxEXPAND, 5);

        t_group send = group(group_boxes, "Send OSC ( Useful to sync a pool of Kroventis systems - NOT needed for eg. "
                                       "Trigonel )");
        wxFlexGridSizer *rows = grid(2);
        // The spacer beside the check box fills the second cell of its row, so that the label and
        // field pairs below start in column 0.
        rows->Add(osc_send_check, 0, wxALL, 2);
        rows->AddSpacer(20);
        rows->Add(label(osc_page, "To Port"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
        rows->Add(osc_send_port_spin, 0, wxALL | wxALIGN_RIGHT, 2);
        rows->Add(label(osc_page, "To host/subnet"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
        rows->Add(osc_send_host_combo, 0, wxALL | wxALIGN_RIGHT, 2);
        rows->Add(label(osc_page, "Filter string"), 0, wxALL, 2);
        rows->Add(osc_filter_text, 1, wxALL | wxEXPAND, 2);
        send.sizer->Add(rows, 1, wxEXPAND);
        page->Add(send.sizer, 0, wxALL | wxEXPAND, 5);

        t_group time = group(group_boxes, "Broadcast And Receive Time Over OSC ( Useful to time-sync a pool of "
                                       "Kroventis systems - NOT needed for eg. Trigonel )");
        add_row(time.sizer,
                {timesync_check, label(osc_page, "to host/subnet"), timesync_host_combo, forward_events_check});
        page->Add(time.sizer, 0, wxALL | wxEXPAND, 5);

        t_group reply =
            group(group_boxes, "OSC reply channel ( Reply to received osc commands. Needed for eg. Trigonel )");
        add_row(reply.sizer, {reply_check, label(osc_page, "To Port"), reply_port_spin,
                              label(osc_page, "to host/subnet"), reply_host_combo});
        page->Add(reply.sizer, 0, wxALL | wxEXPAND, 5);
        page->Add(osc_host_status, 0, wxALL | wxEXPAND, 5);
        osc_page->SetSizer(page);
    }

    // "MIDI/Generators".
    {
        auto *page = new wxBoxSizer(wxVERTICAL);
        t_group devices = group(group_boxes, "Midi Device Selection", wxHORIZONTAL);
        auto *list_column = new wxBoxSizer(wxVERTICAL);
        list_column->Add(midi_device_list, 1, wxALL | wxEXPAND, 2);
        list_column->Add(midi_ports_line, 0, wxALL | wxEXPAND, 2);
        devices.sizer->Add(list_column, 1, wxEXPAND);
        devices.sizer->Add(new wxStaticLine(midi_page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
                           wxALL | wxEXPAND, 5);
        auto *options = new wxBoxSizer(wxVERTICAL);
        for (wxWindow *option : {midi_translate_note_check, motorfader_check, mtc_sync_check, timecode_playlist_check})
            options->Add(option, 0, wxALL, 2);
        devices.sizer->Add(options, 0, wxEXPAND);
        page->Add(devices.sizer, 1, wxALL | wxEXPAND, 5);

        t_group audio = group(group_boxes, "Audio");
        add_row(audio.sizer, {analyzer_check, label(midi_page, "Number of Channels (r)"), analyzer_channels_spin});
        page->Add(audio.sizer, 0, wxALL | wxEXPAND, 5);

        t_group loop = group(group_boxes, "Time Loop", wxHORIZONTAL);
        loop.sizer->Add(beatloop_check, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
        loop.sizer->AddSpacer(20);
        loop.sizer->Add(beat_detection_radio, 0, wxALL, 2);
        page->Add(loop.sizer, 0, wxALL | wxEXPAND, 5);
        midi_page->SetSizer(page);
    }

    // "Audio Devices".
    {
        auto *page = new wxBoxSizer(wxVERTICAL);
        t_group output = group(group_boxes, "Audio Output");
        auto *rows = new wxFlexGridSizer(3, 5, 5);
        rows->AddGrowableCol(2);
        // Adds the three cells of one grid row: label, a fixed gap of 100 pixels, control. A null
        // first puts a spacer in the label's cell, which keeps the button without a label in the
        // third column.
        auto row = [&](wxWindow *first, wxWindow *second) {
            if (first)
                rows->Add(first, 0, wxALIGN_CENTER_VERTICAL);
            else
                rows->Add(20, 20);
            rows->Add(100, 20);
            rows->Add(second, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        };
        row(label(audio_page, "Open Audio (r)"), audio_open_check);
        row(label(audio_page, "Device"), audio_out_choice);
        row(label(audio_page, "IN Device"), audio_in_choice);
        row(label(audio_page, "Samplerate"), samplerate_choice);
        row(label(audio_page, "Latency"), latency_slider);
        row(nullptr, reopen_button);
        output.sizer->Add(rows, 0, wxALL | wxEXPAND, 5);
        page->Add(output.sizer, 0, wxALL | wxEXPAND, 5);

        t_group settings = group(group_boxes, "Audio Settings");
        auto *fade = new wxFlexGridSizer(3, 5, 5);
        // Three empty cells form the first row. They give each column a least width of 150 pixels
        // and put a margin of 30 above the labels.
        for (int i = 0; i < 3; ++i)
            fade->Add(150, 30);
        fade->Add(label(audio_page, "Audio Fade Behaviour"), 0, wxALIGN_CENTER_VERTICAL);
        fade->Add(cascading_fade_check);
        fade->Add(silent_clips_check);
        settings.sizer->Add(fade, 1, wxALL | wxEXPAND, 5);
        page->Add(settings.sizer, 1, wxALL | wxEXPAND, 5);
        audio_page->SetSizer(page);
    }

    // "Wii".
    {
        auto *page = new wxBoxSizer(wxVERTICAL);
        t_group wii = group(group_boxes, "Wii");
        wii.sizer->Add(wii_open_check, 0, wxALL, 2);
        page->Add(wii.sizer, 0, wxALL | wxEXPAND, 5);
        wii_page->SetSizer(page);
    }

    // The tabs appear in the order of these calls. The comments that speak of pages 2 to 6 count
    // them this way, with the events page as the first.
    notebook->AddPage(events_page, tr("DMX/MIDI/Keyboard Events"));
    notebook->AddPage(dmx_page, tr("DMX/Artnet"));
    notebook->AddPage(osc_page, tr("OSC"));
    notebook->AddPage(midi_page, tr("MIDI/Generators"));
    notebook->AddPage(audio_page, tr("Audio Devices"));
    notebook->AddPage(wii_page, tr("Wii"));

    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(notebook, 1, wxEXPAND);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(top);
    Layout();
    Centre(wxBOTH);
    // The CITP controls are hidden but stay rows of settings(), so their stored values are read
    // and written like the others. The first Layout has sized the dialog with the group in it; the
    // second closes the gap on the page.
    for (wxWindow *w : citp_group)
        w->Hide();
    Layout();
}


std::string kro_IOdialog::host_text(const wxString &text)
{
    wxString host = text.BeforeFirst('/');
    host.Trim(true).Trim(false);
    return host.ToStdString(wxConvUTF8);
}

namespace {

// The parts of a text between its dots, empty ones included.
std::vector<std::string> dotted_parts(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t dot; (dot = text.find('.', at)) != std::string::npos; at = dot + 1)
        parts.push_back(text.substr(at, dot - at));
    // After a dot at the very end, at equals the length of the text. substr accepts that position
    // and yields an empty part, so "10.0.0." gives four parts, the last one empty, and an empty
    // text gives one empty part.
    parts.push_back(text.substr(at));
    return parts;
}

bool is_dotted_quad(const std::string &text)
{
    const std::vector<std::string> parts = dotted_parts(text);
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const std::string &part) {
               return !part.empty() && part.size() <= 3 && std::stoi(part) <= 255;
           });
}

// Applies the usual DNS limits: 253 characters in total, 1 to 63 per label, and no hyphen at
// either end of a label. The empty parts from dotted_parts make "a..b" and a trailing dot fail.
bool is_host_name(const std::string &text)
{
    if (text.empty() || text.size() > 253)
        return false;
    const std::vector<std::string> labels = dotted_parts(text);
    return std::all_of(labels.begin(), labels.end(), [](const std::string &label) {
        return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
               std::all_of(label.begin(), label.end(), [](char c) {
                   // The cast is needed because isalnum is undefined for negative values, which
                   // bytes of non-ASCII UTF-8 text have where char is signed.
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
               });
    });
}

}  // namespace

wxString kro_IOdialog::host_problem(const wxString &text)
{
    const std::string whole = text.ToStdString(wxConvUTF8);
    const std::size_t slash = whole.find('/');
    std::string host = host_text(text);
    const std::size_t blank = host.find_first_of(" \t");
    if (blank != std::string::npos) {
        // A blank in front of the slash means the host part itself is broken, as in "10.0
        // .0.0/24". One directly before the slash is no problem, since host_text has already
        // trimmed it. Without a slash the blank begins a remark, which is cut off for the check.
        if (slash != std::string::npos)
            return wxString::Format(tr("\"%s\" is not an address: a blank comes before the \"/\"."), text);
        host.erase(blank);
    }
    if (host.empty())
        return tr("Type a host address or name.");
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
    if (numeric ? !is_dotted_quad(host) : !is_host_name(host))
        return wxString::Format(tr("\"%s\" is not an IPv4 address or host name."), wxString::FromUTF8(host));
    if (slash == std::string::npos)
        return "";
    std::string prefix = whole.substr(slash + 1);
    const std::size_t comment = prefix.find_first_of(" \t");
    if (comment != std::string::npos)
        prefix.erase(comment);
    // The order keeps std::stoi from throwing: it sees one or two characters, and both are digits
    // by then. "32" passes, "33" and "024" are refused.
    if (prefix.empty() || prefix.size() > 2 || prefix.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(prefix) > 32)
        return wxString::Format(tr("\"%s\" after the \"/\" is not a prefix length of 0 to 32."),
                                wxString::FromUTF8(prefix));
    return "";
}

// Runs at each change of a host field and once at the end of read_settings. The first problem
// found is shown, and OK stays disabled while one of the three texts is unusable, even if the
// check box beside that text is off.
void kro_IOdialog::check_hosts()
{
    if (!ok_button || !osc_host_status)
        return;  // still being built
    wxString problem;
    for (wxComboBox *combo : {osc_send_host_combo, timesync_host_combo, reply_host_combo})
        if (problem.empty())
            problem = host_problem(combo->GetValue());
    // The label and the page layout are touched only when the message differs, so typing on in a
    // field with an unchanged result does not lay out the page again.
    if (osc_host_status->GetLabel() != problem) {
        osc_host_status->SetLabel(problem);
        osc_page->Layout();
    }
    ok_button->Enable(problem.empty());
}

// The settings of pages 2 to 6 in the order the store is read: a key that is
// missing is written with its default at its read.
std::vector<kro_IOdialog::t_setting> kro_IOdialog::settings() const
{
    using k = t_setting::t_kind;
    // The helpers tie the kind of a row to the type of its control. read_settings and
    // write_settings cast the stored window pointer by kind alone, so a row put together by hand
    // with the wrong kind would be cast to the wrong class. A default that does not belong to the
    // kind is 0 or null and is not read.
    auto check = [](wxCheckBox *c, const kro_bool_setting &s) {
        return t_setting{k::check, c, s.section, s.key, s.def ? 1 : 0, nullptr};
    };
    auto number = [](wxSpinCtrl *c, const kro_int_setting &s) {
        return t_setting{k::spin, c, s.section, s.key, s.def, nullptr};
    };
    auto text = [](wxTextCtrl *c, const kro_text_setting &s) {
        return t_setting{k::text, c, s.section, s.key, 0, s.def};
    };
    auto host = [](wxComboBox *c, const kro_text_setting &s) {
        return t_setting{k::host, c, s.section, s.key, 0, s.def};
    };
    auto radio = [](wxRadioBox *c, const kro_int_setting &s) {
        return t_setting{k::radio, c, s.section, s.key, s.def, nullptr};
    };
    // The position in this list is the link to filled: row i here belongs to filled[i]. A new row
    // may go in wherever the reading order wants it, as both methods build their rows from this
    // list.
    return {
        check(timesync_check, osc_settings::timesync),
        host(timesync_host_combo, osc_settings::broadcast_address),
        check(forward_events_check, osc_settings::distribute_io_events),
        check(osc_receive_check, osc_settings::receive),
        check(osc_log_check, osc_settings::dump_received),
        check(osc_ignore_clear_check, device_settings::ignore_old_tn),
        number(osc_receive_port_spin, osc_settings::receive_port),
        check(osc_send_check, osc_settings::send),
        host(osc_send_host_combo, osc_settings::sending_address),
        number(osc_send_port_spin, osc_settings::sending_port),
        check(reply_check, osc_settings::sending_reply),
        host(reply_host_combo, osc_settings::reply_address),
        number(reply_port_spin, osc_settings::reply_port),
        check(rs232_connect_check, osc_settings::receive_rs232),
        number(rs232_port_spin, own_settings::comport_number),
        check(rs232_translate_check, osc_settings::translate_int),
        check(enttec_check, dmx_settings::connect_on_start),
        check(de_check, dmx_settings::prefer_dedmx),
        check(showjockey_check, dmx_settings::prefer_showjockey),
        check(butler_check, own_settings::start_render2butler),
        text(patchelor_text, own_settings::patchelor_file),
        text(artnet_interface_text, artnet_settings::network_interface),
        text(artnet_shortname_text, artnet_settings::short_name),
        text(artnet_longname_text, artnet_settings::long_name),
        number(artnet_port_spin, artnet_settings::port),
        number(artnet_subnet_spin, artnet_settings::subnet),
        check(artnet_open_check, artnet_settings::open_artnet),
        check(citp_open_check, own_settings::open_citp),
        text(citp_library_text, own_settings::citp_base_lib_path),
        text(citp_name_text, own_settings::citp_name),
        number(citp_port_spin, own_settings::citp_tcp_port),
        check(analyzer_check, generator_settings::open_audio_analyzer),
        number(analyzer_channels_spin, generator_settings::audio_controls),
        check(beatloop_check, generator_settings::show_time_loop),
        radio(beat_detection_radio, generator_settings::beat_detection_type),
        check(audio_open_check, audio_settings::open_audio),
        check(silent_clips_check, audio_settings::silent_if_no_layer),
        check(cascading_fade_check, audio_settings::use_cascading_fade),
        check(midi_translate_note_check, midi_settings::translate_note_on_off),
        check(mtc_sync_check, midi_settings::sync_to_time_code),
        check(timecode_playlist_check, midi_settings::time_code_to_playlist),
        check(motorfader_check, device_settings::send_to_motorfader),
        check(wii_open_check, own_settings::open_wii),
    };
}

// Fills the controls from the store and notes in filled what was stored and what the control made
// of it. The OSC filter and the MIDI devices are no rows of settings() and are treated separately
// below.
void kro_IOdialog::read_settings(kro_config &cfg, const wxString &current_filter,
                                 const std::vector<std::string> &midi_ports)
{
    // Starts empty so that a second call does not append to the entries of the first. Every branch
    // of the switch below pushes exactly one entry, dummies included, or the indexes would drift
    // away from the rows.
    filled.clear();
    for (const t_setting &s : settings()) {
        switch (s.kind) {
        case t_setting::t_kind::check:
            static_cast<wxCheckBox *>(s.control)->SetValue(cfg.get_bool(s.section, s.key, s.number_default != 0));
            filled.push_back({0, 0});
            break;
        case t_setting::t_kind::spin: {
            auto *control = static_cast<wxSpinCtrl *>(s.control);
            // A stored number outside the control's range cannot be shown as it is. Reading the
            // control back right after setting it records what it displays, and write_settings can
            // tell from this whether the user changed it.
            const int stored = cfg.get_int(s.section, s.key, s.number_default);
            control->SetValue(stored);
            filled.push_back({stored, control->GetValue()});
            break;
        }
        case t_setting::t_kind::radio: {
            auto *control = static_cast<wxRadioBox *>(s.control);
            const int stored = cfg.get_int(s.section, s.key, s.number_default);
            // An unusable index falls back to the first choice. With three choices, a stored 7
            // shows choice 0 and filled holds {7, 0}.
            control->SetSelection(stored >= 0 && stored < int(control->GetCount()) ? stored : 0);
            filled.push_back({stored, control->GetSelection()});
            break;
        }
        case t_setting::t_kind::text:
            static_cast<wxTextCtrl *>(s.control)
                ->ChangeValue(wxString::FromUTF8(cfg.get_string(s.section, s.key, s.text_default)));
            filled.push_back({0, 0});
            break;
        case t_setting::t_kind::host:
            static_cast<wxComboBox *>(s.control)
                ->ChangeValue(wxString::FromUTF8(cfg.get_string(s.section, s.key, s.text_default)));
            filled.push_back({0, 0});
            break;
        }
    }
    // The filter passed in serves as the default, so a store without this key shows the filter the
    // caller handed over.
    const std::string filter = cfg.get_string(osc_settings::filter_out.section, osc_settings::filter_out.key,
                                              current_filter.ToStdString(wxConvUTF8));
    osc_filter_text->ChangeValue(wxString::FromUTF8(filter));

    // The ports found, then the stored names without a port: those stay in
    // the list, selected, so that an unplugged controller is kept.
    const std::vector<std::string> active =
        cfg.get_string_array(midi_settings::active_devices_section, midi_settings::active_devices_name);
    midi_device_list->Clear();
    for (const std::string &port : midi_ports)
        midi_device_list->Append(wxString::FromUTF8(port));
    wxString absent;
    // Adds the stored names that no present port has. The second test stops a name stored twice
    // from being listed twice; it compares case, like the exact comparison with the ports.
    for (const std::string &name : active) {
        if (std::find(midi_ports.begin(), midi_ports.end(), name) != midi_ports.end())
            continue;
        if (midi_device_list->FindString(wxString::FromUTF8(name), true) != wxNOT_FOUND)
            continue;
        midi_device_list->Append(wxString::FromUTF8(name));
        absent += (absent.empty() ? "" : ", ") + wxString::FromUTF8(name);
    }
    // The list allows several selections, so SetSelection adds one to those already made. Entries
    // that are not stored have to be deselected one by one.
    for (unsigned i = 0; i < midi_device_list->GetCount(); ++i) {
        const std::string entry = midi_device_list->GetString(i).ToStdString(wxConvUTF8);
        if (std::find(active.begin(), active.end(), entry) != active.end())
            midi_device_list->SetSelection(int(i));
        else
            midi_device_list->Deselect(int(i));
    }
    wxString line;
    // The two parts are joined by a full stop when both apply, for example "No MIDI ports found.
    // Not connected: A, B". With nothing to report the line is hidden, and the Layout at the end
    // gives its room back.
    if (midi_ports.empty())
        line = tr("No MIDI ports found");
    if (!absent.empty())
        line += (line.empty() ? "" : ". ") + wxString::Format(tr("Not connected: %s"), absent);
    midi_ports_line->SetLabel(line);
    midi_ports_line->Show(!line.empty());
    // ChangeValue above sends no event, so the bindings of the host combos have not run and the
    // new texts still need their check.
    check_hosts();
    Layout();
}

// Writes the controls back row by row, in the order read_settings used. It leaves the event lines
// alone; those reach the device through apply_changes.
void kro_IOdialog::write_settings(kro_config &cfg) const
{
    const std::vector<t_setting> rows = settings();
    for (size_t i = 0; i < rows.size(); ++i) {
        const t_setting &s = rows[i];
        // Without a preceding read_settings there is no entry for the row, and {0, 0} stands in.
        // That does no harm: a value of 0 is written as 0, and another value differs from shown
        // and is written as it is.
        const t_filled was = i < filled.size() ? filled[i] : t_filled{0, 0};
        switch (s.kind) {
        case t_setting::t_kind::check:
            cfg.set_bool(s.section, s.key, static_cast<wxCheckBox *>(s.control)->GetValue());
            break;
        case t_setting::t_kind::spin: {
            const int value = static_cast<wxSpinCtrl *>(s.control)->GetValue();
            // If the control still shows what it made of the stored number, the stored number is
            // written back, so a value the control cannot display survives the dialog. For the
            // radio box below, a stored 7 shown as choice 0 stays 7 until another choice is made.
            cfg.set_int(s.section, s.key, value == was.shown ? was.stored : value);
            break;
        }
        case t_setting::t_kind::radio: {
            const int value = static_cast<wxRadioBox *>(s.control)->GetSelection();
            cfg.set_int(s.section, s.key, value == was.shown ? was.stored : value);
            break;
        }
        case t_setting::t_kind::text:
            cfg.set_string(s.section, s.key, static_cast<wxTextCtrl *>(s.control)->GetValue().ToStdString(wxConvUTF8));
            break;
        case t_setting::t_kind::host:
            // Drops a slash and what follows it: the prefix length is checked in host_problem but
            // not stored.
            cfg.set_string(s.section, s.key, host_text(static_cast<wxComboBox *>(s.control)->GetValue()));
            break;
        }
    }
    // Saves the selected entries, in list order. An unplugged device that read_settings listed and
    // selected is therefore saved again, and deselecting it is the way to forget it.
    std::vector<std::string> selected;
    for (unsigned i = 0; i < midi_device_list->GetCount(); ++i)
        if (midi_device_list->IsSelected(int(i)))
            selected.push_back(midi_device_list->GetString(i).ToStdString(wxConvUTF8));
    cfg.set_string_array(midi_settings::active_devices_section, midi_settings::active_devices_name, selected);
}

// Closing counts as leaving the page: unapplied event lines are offered once more. The order
// matters, because apply_changes reads the eventmaps through the list items and clear_lines
// deletes them. The child windows still exist at this point; the base class destroys them later.
kro_IOdialog::~kro_IOdialog()
{
    // An exception that left a destructor would end the program, so the work goes through
    // kro_guarded with a handler that logs the message. The handler allows for a null text.
    kro_guarded(
        [&] {
            apply_changes();
            withdraw_learn();
            clear_lines();
        },
        [](const char *what) { log_string((std::string("Closing the device settings: ") + (what ? what : "failed")).c_str()); });
}

// --- the event page

namespace {

const char *const select_first = "Please select IO first";

std::string utf8(const wxString &text) { return text.ToStdString(wxConvUTF8); }

// Numbers as the fields show them and read them, whatever LC_NUMERIC says; a
// text that is not a number reads 0.
wxString number_text(double value) { return wxString::FromCDouble(value, 5); }
// Blanks around the number are ignored. The whole rest must be a number with a decimal point, so
// "1,5" and "2 s" read 0 just as an empty field does.
double number_of(const wxString &text)
{
    double value = 0;
    return text.Strip(wxString::both).ToCDouble(&value) ? value : 0;
}

// Replaces the characters HTML gives a meaning to. The result is built in a single pass over the
// input, so the ampersands written here are not escaped a second time.
std::string html_escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A control that takes typed text keeps its keys to itself.
bool takes_typed_text(wxWindow *w)
{
    // Walks up from the window to the dialog, because the focus may lie on an inner part of a spin
    // control or combo box whose parent is the control meant. wxTextEntry is the common base of
    // text fields and combo boxes. A null window gives false.
    for (; w && !w->IsTopLevel(); w = w->GetParent())
        if (dynamic_cast<wxTextEntry *>(w) || dynamic_cast<wxSpinCtrl *>(w))
            return true;
    return false;
}

}  // namespace

// Reports the missing device itself, so that the handlers can simply return when this is false.
bool kro_IOdialog::have_device() const
{
    if (!device)
        report_error(tr(select_first).ToStdString(wxConvUTF8));
    return device != nullptr;
}

void kro_IOdialog::on_spare_event(wxCommandEvent &event) { event.Skip(); }

void kro_IOdialog::on_library_button(wxCommandEvent &) {}

// Switches the events page to another device. Pending edits are settled first, while device still
// points to the one they belong to. The constructor also calls this with a made-up event to open
// the remembered kind.
void kro_IOdialog::on_device_choice(wxCommandEvent &)
{
    apply_changes();
    const std::vector<const kro_iokind *> kinds = kro_io_kinds_by(&kro_iokind::choice_place);
    const int index = device_choice->GetSelection();
    // A kind without a device ("Wii") selects none and leaves the page as it was.
    if (index >= 0 && index < int(kinds.size())) {
        // The return comes before last_open is written, so the next dialog opens on the last kind
        // that did have a device.
        if (!kinds[index]->instance)
            return;
        // Must happen before device changes, since the request lies with the old device and
        // withdraw_learn speaks to the current one.
        withdraw_learn();
        device = kinds[index]->instance();
    }
    if (device) {
        load_lines();
        fill_event_list();
    }
    singleton_ref<kro_config> cfg;
    cfg->set_int(own_settings::last_open.section, own_settings::last_open.key, index);
}

// Replaces lines with fresh copies of the device's stored map and clears changed. The list items
// still point at the deleted objects afterwards, so fill_event_list has to follow, as it does in
// both callers.
void kro_IOdialog::load_lines()
{
    if (!have_device())
        return;
    current_line = -1;
    clear_lines();
    changed = false;
    const TiXmlElement map = device->stored_map();
    for (const TiXmlElement *node = map.FirstChildElement("iomapline"); node; node = node->NextSiblingElement("iomapline")) {
        std::string packed;
        // The unique_ptr frees the line if unpacking the script throws. The script arrives packed
        // through the second argument and is unpacked before it goes into the line; from push_back
        // on, lines owns the object.
        auto line = std::make_unique<eventmap>(read_iomapline(*node, packed));
        // Limits a type read from a file to 0 to 11, so a damaged entry such as -1 becomes 0 and
        // 40 becomes 11.
        line->type = std::clamp(line->type, 0, 11);
        line->script = unpack_script(packed);
        lines.push_back(line.release());
    }
}

// Deletes the objects the list items point to. After this the item data must not be read until the
// list has been refilled.
void kro_IOdialog::clear_lines()
{
    for (eventmap *line : lines)
        delete line;
    lines.clear();
}

// Rebuilds the list from lines and selects the remembered one. ClearAll removes the columns along
// with the items, so both columns are added again. Asking the device for the text of io_no_key
// twice gives the learn button its label for the case that no line is selected.
void kro_IOdialog::fill_event_list()
{
    event_list->ClearAll();
    event_list->AppendColumn(tr("Event"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
    event_list->AppendColumn(tr("Target"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
    event_text->ChangeValue("");
    suggestion_choice->Clear();
    if (device) {
        for (const std::string &suggestion : device->event_suggestions())
            suggestion_choice->Append(wxString::FromUTF8(suggestion));
        learn_button->SetLabel(wxString::FromUTF8(device->event_to_text(io_no_key, io_no_key)));
    }
    if (lines.empty())
        return;
    for (size_t i = 0; i < lines.size(); ++i) {
        const eventmap &line = *lines[i];
        // Row i of the list is lines[i], and the pointer stored with the row is that same object.
        // show_line uses the row number as an index into lines, so the list must not be sorted or
        // filtered by itself.
        const long item = event_list->InsertItem(long(i), wxString::FromUTF8(device ? device->event_to_text(line.keyA, line.keyB) : ""));
        event_list->SetItem(item, 1, wxString::FromUTF8(line.receiver));
        event_list->SetItemPtrData(item, wxUIntPtr(lines[i]));
    }
    event_list->SetColumnWidth(0, std::max(80, event_list->GetColumnWidth(0)));
    event_list->SetColumnWidth(1, wxLIST_AUTOSIZE);
    singleton_ref<kro_config> cfg;
    const int last = cfg->get_int("/io/dialogsettings/", "lastselected", 0);
    const int index = std::clamp(last, 0, int(lines.size()) - 1);
    event_list->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    show_line(index);
}

void kro_IOdialog::on_line_selected(wxListEvent &event)
{
    show_line(int(event.GetIndex()));
}

// Makes a line the current one and copies it into the fields. An index outside lines is ignored
// and leaves the page as it was. The index is stored at once, and fill_event_list relies on that
// to find its way back to the line after a rebuild.
void kro_IOdialog::show_line(int index)
{
    if (index < 0 || index >= int(lines.size()))
        return;
    current_line = index;
    {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/io/dialogsettings/", "lastselected", index);
    }
    // Reads the object through the list item, so the list has to match lines at this moment.
    const eventmap &line = *reinterpret_cast<eventmap *>(event_list->GetItemData(index));
    receiver_combo->ChangeValue(wxString::FromUTF8(line.receiver));
    time_combo->ChangeValue(number_text(line.time));
    value_combo->ChangeValue(number_text(line.delta));
    if (line.type >= 0 && line.type < int(type_combo->GetCount()))
        type_combo->SetSelection(line.type);
    script_text->ChangeValue(wxString::FromUTF8(line.script));
    learn_button->Enable();
    event_text->Enable();
    const wxString text = device ? wxString::FromUTF8(device->event_to_text(line.keyA, line.keyB)) : wxString();
    learn_button->SetLabel(text);
    event_text->ChangeValue(text);
    // Setting the type from code sends no event, so the handler is called directly to enable or
    // disable the time and value fields for this line.
    wxCommandEvent none;
    on_type_changed(none);
}

// The first three types disable the time and value fields. The text is compared with the entry as
// well, because the combo can be typed into and may still report a selection the text no longer
// matches.
void kro_IOdialog::on_type_changed(wxCommandEvent &)
{
    time_combo->Enable();
    value_combo->Enable();
    const int type = type_combo->GetSelection();
    if (type >= 0 && type <= 2 && type_combo->GetValue() == type_combo->GetString(unsigned(type))) {
        time_combo->Disable();
        value_combo->Disable();
    }
}

// This handler gets the choice events no earlier entry took, such as those of the audio page, and
// skips those. A suggestion only fills the text field; the line changes when Apply is pressed.
void kro_IOdialog::on_suggestion_choice(wxCommandEvent &event)
{
    if (event.GetEventObject() != suggestion_choice) {
        event.Skip();
        return;
    }
    event_text->ChangeValue(suggestion_choice->GetStringSelection());
}

// Asks the device to report its next event. The button and the field show the prompt and are
// disabled until the event arrives or withdraw_learn takes the request back.
void kro_IOdialog::on_learn(wxCommandEvent &)
{
    if (!device)
        return;
    learn_button->SetLabel("now generate event");
    learn_button->Disable();
    event_text->ChangeValue("now generate event");
    event_text->Disable();
    // The disabled button gives up the focus; the list takes it once the
    // click is done with, so that the key pressed next reaches the keyboard
    // device.
    CallAfter([this] { event_list->SetFocus(); });
    // The button and the field each show the event, so each is registered under its own id.
    // withdraw_learn has to take back both.
    device->request_learn(learn_button->GetId());
    device->request_learn(event_text->GetId());
}

// Takes back the learn requests and replaces the prompt by the event of the current line. It is
// called before the device, the lines or the dialog go away, so that the device is not left with
// ids of controls that no longer wait.
void kro_IOdialog::withdraw_learn()
{
    if (!device)
        return;
    // Has to be looked up before the requests are withdrawn. Without a pending request the fields
    // hold real text, perhaps typed and not yet applied, and must not be overwritten.
    const bool pending = std::find(device->learn_requests.begin(), device->learn_requests.end(),
                                   learn_button->GetId()) != device->learn_requests.end();
    device->withdraw_learn(learn_button->GetId());
    device->withdraw_learn(event_text->GetId());
    if (!pending)
        return;
    learn_button->Enable();
    event_text->Enable();
    const bool has_line = current_line >= 0 && current_line < int(lines.size());
    const wxString text = wxString::FromUTF8(has_line ? device->event_to_text(lines[current_line]->keyA, lines[current_line]->keyB)
                                                      : device->event_to_text(io_no_key, io_no_key));
    learn_button->SetLabel(text);
    event_text->ChangeValue(has_line ? text : wxString());
}

// Copies the fields into the current line and its list row. The device's own map stays as it is
// until apply_changes merges the page.
void kro_IOdialog::on_apply(wxCommandEvent &)
{
    if (!have_device() || current_line < 0 || current_line >= int(lines.size()))
        return;
    // A learn still waiting for its event gives up first: its prompt is no
    // event, and the line keeps the one it had.
    withdraw_learn();
    eventmap &line = *lines[size_t(current_line)];
    line.script = utf8(script_text->GetValue());
    line.receiver = utf8(receiver_combo->GetValue());
    // The chosen entry, else the entry the text names, else the line's own.
    int type = type_combo->GetSelection();
    if (type == wxNOT_FOUND)
        type = type_combo->FindString(type_combo->GetValue(), true);
    if (type != wxNOT_FOUND)
        line.type = type;
    line.delta = number_of(value_combo->GetValue());
    line.time = number_of(time_combo->GetValue());
    // Both keys start as io_no_key, so a key that text_to_event leaves unset does not keep its
    // value from the previous event.
    line.keyA = line.keyB = io_no_key;
    device->text_to_event(utf8(event_text->GetValue()), line.keyA, line.keyB);
    event_list->SetItem(current_line, 0, event_text->GetValue());
    event_list->SetItem(current_line, 1, receiver_combo->GetValue());
    changed = true;
}

// Appends a default line and shows it. fill_event_list first selects the remembered line; the list
// allows a single selection, so the call after it moves the selection to the new one.
void kro_IOdialog::on_add(wxCommandEvent &)
{
    if (!have_device())
        return;
    lines.push_back(new eventmap);
    fill_event_list();
    const int last = int(lines.size()) - 1;
    event_list->SetItemState(last, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    show_line(last);
    changed = true;
}

void kro_IOdialog::on_remove(wxCommandEvent &)
{
    if (!have_device() || current_line < 0 || current_line >= int(lines.size()))
        return;
    delete lines[size_t(current_line)];
    lines.erase(lines.begin() + current_line);
    // Matters when the last remaining line goes: fill_event_list then returns early, and 0 becomes
    // -1, which means no current line. Otherwise show_line sets the index again.
    --current_line;
    fill_event_list();
    changed = true;
}

// Exchanges the two pointers, not the objects, and rebuilds the list. Indexes outside the list are
// refused, which makes moving the first line up, moving the last one down, and moving with no
// current line do nothing.
void kro_IOdialog::swap_lines(int from, int to)
{
    if (lines.empty() || from < 0 || to < 0 || from >= int(lines.size()) || to >= int(lines.size()))
        return;
    std::swap(lines[size_t(from)], lines[size_t(to)]);
    fill_event_list();
    // fill_event_list has just selected the remembered position, from. The selection now follows
    // the moved line, so that repeated clicks carry the same line on.
    current_line = to;
    event_list->SetItemState(to, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    show_line(to);
    changed = true;
}

void kro_IOdialog::on_up(wxCommandEvent &) { swap_lines(current_line, current_line - 1); }

void kro_IOdialog::on_down(wxCommandEvent &) { swap_lines(current_line, current_line + 1); }

// Offers the page's lines to the device if something was changed. It runs before whatever would
// lose them or pass them by: another device, another page, loading, saving and closing.
void kro_IOdialog::apply_changes()
{
    if (!device || !changed)
        return;
    const int answer = current_asker().message_box(tr("Use Event Map Changes?"), tr("IO Event Map Changed"),
                                                   wxYES_NO | wxICON_QUESTION | wxCENTRE | wxSTAY_ON_TOP);
    // Any answer but Yes clears the flag, so the same edits are not asked about again, and the
    // device keeps its map.
    if (answer != wxID_YES) {
        changed = false;
        return;
    }
    TiXmlElement map("unused_vehicle");
    // The rows stand in the order of lines, so the map keeps the order the user arranged with the
    // up and down buttons.
    for (long i = 0; i < event_list->GetItemCount(); ++i) {
        const eventmap &line = *reinterpret_cast<eventmap *>(event_list->GetItemData(i));
        map.InsertEndChild(write_iomapline(line.keyA, line.keyB, line.receiver, line.script, line.delta, line.time,
                                           line.type));
    }
    withdraw_learn();
    device->merge_map(map);
    // The mappings are members of the show file.
    widget_show_changed();
}

// The edits are settled first, because loading replaces the device's map. Once a file is loaded, a
// waiting learn is withdrawn while the lines it refers to still exist, and the page is then
// rebuilt from the device.
void kro_IOdialog::on_load(wxCommandEvent &)
{
    if (!have_device())
        return;
    apply_changes();
    // A cancelled or refused file leaves the page as it was.
    if (!device->load_dialog(false))
        return;
    withdraw_learn();
    load_lines();
    fill_event_list();
    widget_show_changed();
}

// The device writes its own map, not this page. The edits therefore have to be merged first, and
// those the user declines do not reach the file.
void kro_IOdialog::on_save(wxCommandEvent &)
{
    if (!have_device())
        return;
    apply_changes();
    device->save_as_dialog();
}

// Builds one table row per list row, in the displayed order and with edits not yet merged. Event
// and receiver texts are escaped as they can hold any character; the type is written as its
// number.
std::string kro_IOdialog::html_table() const
{
    std::string text = "<table border=\"1\" width=\"100%\" style=\"border-collapse: collapse; border: solid;\">"
                       "<colgroup><col width=\"1*\"><col width=\"1*\"><col width=\"1*\"><col width=\"4*\"></colgroup>\n"
                       "<tr> <th>Action</th> <th>Receiver</th> <th>Type</th> <th>Comment</th></tr>";
    for (long i = 0; i < event_list->GetItemCount(); ++i) {
        const eventmap &line = *reinterpret_cast<eventmap *>(event_list->GetItemData(i));
        text += "<tr>\n<td>" + html_escaped(device ? device->event_to_text(line.keyA, line.keyB) : "") + "</td>";
        text += "<td>" + html_escaped(line.receiver) + "</td>";
        text += "<td>" + std::to_string(line.type) + "</td><td>  </td></tr>\n";
    }
    return text + "</table>\n";
}

// The table is taken from the page as it stands, without asking about pending edits. A cancelled
// file dialog ends this without a message.
void kro_IOdialog::on_save_html(wxCommandEvent &)
{
    if (!have_device())
        return;
    const std::string text = html_table();
    kro_file_request request;
    request.title = tr("HTML File");
    request.file = "kro_events.htm";
    request.wildcard = "*.htm";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    request.position = wxDefaultPosition;
    kro_file_reply reply;
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return;
    const std::string path = utf8(reply.paths[0]);
    // An empty result means the file was written; otherwise the text gives the reason and is shown
    // together with the path.
    const std::string failure = kro_replace_file(path, text);
    if (!failure.empty())
        report_error("Cannot save " + path + ": " + failure);
}

// Bound to all check boxes of the dialog, so events from the others are skipped.
void kro_IOdialog::on_console_check(wxCommandEvent &event)
{
    if (event.GetEventObject() != console_check) {
        event.Skip();
        return;
    }
    jsconsole_show(console_check->GetValue());
}

// Runs before the page changes and does not veto it: whatever the answer, the user gets to the
// other page.
void kro_IOdialog::on_page_changing(wxBookCtrlEvent &event)
{
    apply_changes();
    event.Skip();
}

void kro_IOdialog::pass_key(wxKeyEvent &event, bool down, bool up)
{
    // Skips first, so that the dialog's own keys such as Tab and Escape keep working whether or
    // not the keyboard device gets the key.
    event.Skip();
    // The key starts at the window that has it; the focus asked of the
    // toolkit may name a control's inner part or nothing at all.
    if (!global_iokeyboard || takes_typed_text(wxDynamicCast(event.GetEventObject(), wxWindow)) ||
        takes_typed_text(wxWindow::FindFocus()))
        return;
    if (down)
        global_iokeyboard->on_key(event, true);
    if (up)
        global_iokeyboard->on_key(event, false);
}

// Key down and key up go only to the window with the focus and do not climb to its parents,
// whereas the hook reaches the dialog from its children too. No matching release would follow
// there, so the hook passes press and release together.
void kro_IOdialog::on_char_hook(wxKeyEvent &event) { pass_key(event, true, true); }
void kro_IOdialog::on_key_down(wxKeyEvent &event) { pass_key(event, true, false); }
void kro_IOdialog::on_key_up(wxKeyEvent &event) { pass_key(event, false, true); }

// --- the audio page

void kro_IOdialog::fill_audio_page()
{
    audio_out_choice->Clear();
    audio_in_choice->Clear();
    // The program's manager lives as long as the program; a dialog made
    // without one (a tool, a test) starts none.
    if (!Singleton<kro_audiomanager>::peek()) {
        reopen_button->Disable();
        return;
    }
    singleton_ref<kro_audiomanager> audio;
    const std::vector<std::string> outputs = audio->device_names(0), inputs = audio->device_names(1);
    // Without output devices there is nothing to reopen; with some, a failed
    // set-up can be repaired here.
    reopen_button->Enable(!outputs.empty());
    if (outputs.empty())
        return;
    for (const std::string &name : outputs)
        audio_out_choice->Append(wxString::FromUTF8(name));
    for (const std::string &name : inputs)
        audio_in_choice->Append(wxString::FromUTF8(name));
    // A negative index, meaning no device, selects the first entry, and one past the end selects
    // the last. The choices list the devices in the order of device_names, which lets
    // on_reopen_audio pass the selected positions on as device indexes.
    const int output = std::max(audio->device_index(0), 0);
    audio_out_choice->SetSelection(std::min(output, int(outputs.size()) - 1));
    if (!inputs.empty())
        audio_in_choice->SetSelection(audio->device_index(1) >= 0 ? audio->device_index(1) : 0);
    samplerate_choice->Clear();
    // The rates depend on the output device, so its selection has to be set before they are asked
    // for.
    for (const std::string &rate : audio->sample_rate_names(0, audio_out_choice->GetSelection()))
        samplerate_choice->Append(wxString::FromUTF8(rate));
    // The rate is matched as text: "%g" writes 44100.0 as "44100", without decimals. If no entry
    // reads the same, none is selected.
    samplerate_choice->SetStringSelection(wxString::Format("%g", audio->sample_rate()));
    // Turns seconds into whole milliseconds, rounded down: 0.0123 s gives 61 and then 12.
    latency_slider->SetValue(int(audio->stream_latency(0) * 5000) / 5);
}

// Integer division snaps the slider to steps of 5 ms; 123 becomes 120.
void kro_IOdialog::on_latency_scroll(wxScrollEvent &event)
{
    latency_slider->SetValue(latency_slider->GetValue() / 5 * 5);
    event.Skip();
}

// Opens the stream with the values of the page, refreshes the page and reports the outcome. The
// slider counts milliseconds, so 120 is passed on as 0.12 seconds.
void kro_IOdialog::on_reopen_audio(wxCommandEvent &event)
{
    const double latency = latency_slider->GetValue() * 0.001;
    double rate = 0;
    // Without a selected rate the text is empty and the conversion fails, so the running stream is
    // left alone.
    if (!samplerate_choice->GetStringSelection().ToCDouble(&rate))
        return;
    int err = 0;
    {
        // The block ends this reference to the manager before fill_audio_page takes its own.
        singleton_ref<kro_audiomanager> audio;
        err = audio->open_stream(audio_out_choice->GetSelection(), audio_in_choice->GetSelection(), rate, latency);
    }
    // Done after a failure as well, so the page shows the devices, rate and latency the manager
    // now reports instead of the ones asked for.
    fill_audio_page();
    const wxString text = err != 0 ? tr("Open Audio Device Failed: ") + wxString::FromUTF8(kro_audiomanager::error_text(err))
                                   : tr("Success");
    current_asker().message_box(text, text, wxOK);
    event.Skip();
}

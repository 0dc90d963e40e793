/*
 * Builds the main window's menus from one table and carries the commands out, largely by handing
 * them to the set, editor, playlist, render and device objects behind global pointers. It also
 * places the window, keeps the recent files list, and loads and writes showfiles. The constructor
 * fills the recent list before create_menu_bar hangs it into its submenu. Closing the window, the
 * Exit command and an accepted restart all end in shutdown, which asks and stores settings first
 * and then takes the windows and the canvas down in a fixed order. From then on app_shutting_down
 * is set and canvas is null, which other methods test.
 */
#include "app/kroFrame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/gauge.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroGLCanvas.h"
#include "app/kroSlaveframe.h"
#include "app/kro_dialogshowfile.h"
#include "app/kro_logwindow.h"
#include "app/kro_messagebox.h"
#include "dialogs/kro_dialog_about.h"
#include "dialogs/kro_dialog_shaders.h"
#include "dialogs/kro_dialogfilecache.h"
#include "dialogs/kro_dialogperfstab.h"
#include "dialogs/kro_password_protector.h"
#include "dialogs/kro_dialogmedia.h"
#include "dialogs/kro_dialogwindows.h"
#include "app/kro_progressdialog.h"
#include "app/kro_showfile.h"
#include "app/kro_updatecheck.h"
#include "core/kro_boundary.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_startupchecks.h"
#include "core/kro_windowsettings.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "io/kro_IOdialog.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_timewarp.h"
#include "io/kro_jsconsole.h"
#include "media/kro_globalmediacache.h"
#include "osc/kro_osc.h"
#include "playlist/kro_playlist.h"
#include "show/kro_editor.h"
#include "show/kro_set.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_widgetregistry.h"

// Menu commands are not listed here: create_menu_bar binds them at run time from the rows of
// kro_menu_table.
wxBEGIN_EVENT_TABLE(kroFrame, wxFrame)
    EVT_CLOSE(kroFrame::on_close)
    EVT_ERASE_BACKGROUND(kroFrame::on_erase_background)
    EVT_MOVE(kroFrame::on_move)
wxEND_EVENT_TABLE()

const char *const kro_menu_not_available = "Not available in this version yet";

namespace {

using item = kro_menu_item;
using kind = kro_menu_item::kind;
// Short names for the two gates of a menu row. A locked command runs its handler after
// kro_password_protector::guard() has agreed; an unlocked one runs it at once.
constexpr auto locked = kro_menu_item::lock::password;
constexpr auto unlocked = kro_menu_item::lock::none;

item menu(const char *title)
{
    return {kind::menu_begin, -1, title, unlocked, nullptr};
}
item separator()
{
    return {kind::separator, -1, "", unlocked, nullptr};
}
// The gate defaults to locked, so a new row asks for the password unless it says unlocked. The
// label may carry a shortcut after a tab, which wx takes as the accelerator.
item command(int id, const char *label, void (kroFrame::*handler)(wxCommandEvent &), kro_menu_item::lock gate = locked,
             const char *help = "")
{
    return {kind::command, id, label, gate, handler, false, true, help};
}
// A check row has no handler. wx turns the mark by itself, and code that needs the state asks the
// menu item by its id, as shutdown does for kro_id_do_only_warps.
item check(int id, const char *label, bool checked, bool enabled = true)
{
    return {kind::check, id, label, unlocked, nullptr, checked, enabled};
}

// create_menu_bar finds the submenu for the file history by comparing a row's untranslated label
// with this text, so the row in the table has to use this same constant.
const char *const recent_files_label = "Recent files";

}  // namespace

// The rows are read from top to bottom: a menu_begin opens a menu that takes the rows after it
// until the next menu_begin, and submenu_begin and submenu_end have to pair up. The table is built
// on the first call and stays unchanged, so the address of a row remains valid; the bound menu
// handlers rely on that.
const std::vector<kro_menu_item> &kro_menu_table()
{
    static const std::vector<kro_menu_item> table = {
        menu("&File"),
        command(6015, "Load\tCTRL+L", &kroFrame::on_load_show),
        command(6013, "Save\tCTRL+S", &kroFrame::on_save_show),
        command(6014, "Save as..\tCTRL+SHIFT+S", &kroFrame::on_save_show_as),
        {kind::submenu_begin, -1, "Showfile", unlocked, nullptr},
        command(6053, "Load Showfile", &kroFrame::on_load_showfile),
        command(6054, "Edit Showfile", &kroFrame::on_edit_showfile),
        command(6055, "Create Showfile", &kroFrame::on_create_showfile),
        {kind::submenu_end, -1, "", unlocked, nullptr},
        // Filled by the file history; its ids 5051 to 5059 are bound as one.
        {kind::submenu_begin, -1, recent_files_label, unlocked, nullptr},
        {kind::submenu_end, -1, "", unlocked, nullptr},
        separator(),
        command(6010, "Open movie\tCTRL+O", &kroFrame::on_open_movie),
        separator(),
        command(6033, "Copy\tCTRL+C", &kroFrame::on_copy),
        command(6034, "Paste\tCTRL+V", &kroFrame::on_paste),
        separator(),
        command(6031, "Undo\tCTRL+Z", &kroFrame::on_undo),
        command(6032, "Redo\tCTRL+SHIFT+Z", &kroFrame::on_redo),
        separator(),
        // The shutdown asks for the password itself.
        command(kro_id_exit, "Exit\tCTRL+X", &kroFrame::on_exit, unlocked),
        separator(),
        // The banner leads out again through the settings password.
        command(6056, "Go Kiosk Mode", &kroFrame::on_go_kiosk_mode),

        menu("&Set"),
        command(6016, "Load Set", &kroFrame::on_load_set),
        command(6011, "Save Set", &kroFrame::on_save_set),
        command(6012, "Save Set as..", &kroFrame::on_save_set_as),
        command(6017, "Clear Set", &kroFrame::on_clear_set),
        command(6018, "Import Set", &kroFrame::on_import_set),

        menu("&Preload"),
        command(6038, "Load Preload", &kroFrame::on_load_preload),
        command(6041, "Save Preload", &kroFrame::on_save_preload),
        command(6042, "Save Preload as..", &kroFrame::on_save_preload_as),
        command(6039, "Clear Preload", &kroFrame::on_clear_preload),
        command(6040, "Import multiple clips..", &kroFrame::on_import_preload_clips),

        menu("&Playlist"),
        command(6043, "Load Playlist", &kroFrame::on_load_playlist),
        command(6044, "Save Playlist", &kroFrame::on_save_playlist),
        command(6045, "Save Playlist as..", &kroFrame::on_save_playlist_as),
        command(6046, "Insert Playlist", &kroFrame::on_insert_playlist),
        command(6047, "Clear Playlist", &kroFrame::on_clear_playlist),
        command(6048, "Playlist wizard..", &kroFrame::on_playlist_wizard, locked,
                "Create playlist from preloads or textfile"),
        separator(),
        command(6049, "Define time warp", &kroFrame::on_define_time_warp),
        command(6050, "Run time warp\tCTRL+T", &kroFrame::on_run_time_warp),
        command(6051, "Stop time warp\tCTRL+SHIFT+T", &kroFrame::on_stop_time_warp),
        check(kro_id_do_only_warps, "Do only warps", false),

        menu("&Keystone"),
        command(6030, "Load keystone", &kroFrame::on_load_keystone),
        command(6028, "Save keystone", &kroFrame::on_save_keystone),
        command(6029, "Save keystone as..", &kroFrame::on_save_keystone_as),

        menu("&Capture and Screenshot"),
        check(kro_id_record_before_keystone, "Record before keystone", true),
        check(kro_id_record_fixed_frame_times, "Record in fixed frame times", false, false),
        separator(),
        command(6037, "&Make screenshot\tCTRL+SHIFT+P", &kroFrame::on_screenshot),

        menu("&Settings"),
        command(6021, "&IO devices - Keyboard, Midi, DMX\tCTRL+1", &kroFrame::on_io_settings),
        command(6026, "&Media - Pictures, video and live media\tCTRL+2", &kroFrame::on_media_settings),
        command(6019, "&Shader - Management and download\tCTRL+3", &kroFrame::on_shader_management),
        command(6027, "&Windows - Output and user interface\tCTRL+4", &kroFrame::on_output_windows),
        command(6022, "&Stability - Performance\tCTRL+5", &kroFrame::on_stability_settings),
        command(6023, "&Filecache - Management\tCTRL+6", &kroFrame::on_file_cache_settings),
        command(6024, "Open Javascript console\tCTRL+SHIFT+J", &kroFrame::on_open_jsconsole),
        command(kro_id_show_log_window, "Error and log window\tCTRL+SHIFT+L", &kroFrame::on_show_log_window),
        separator(),
        command(6020, "About Kroventis", &kroFrame::on_about, unlocked),
        separator(),
        command(6058, "Check for update", &kroFrame::on_check_for_update),
        separator(),
        command(6009, "Reload shaders\tCTRL+SHIFT+R", &kroFrame::on_reload_shaders, unlocked),
    };
    return table;
}

namespace {

// Keeps idle events flowing to the main window while the teardown holds the
// GUI thread, so that the toolkit's own upkeep still happens.
class msgsender {
public:
    explicit msgsender(wxEvtHandler *target) : target(target)
    {
        // The thread starts in the constructor's body, when target and stop are already
        // initialised, so Entry can read both from its first moment.
        worker = std::thread([this] { Entry(); });
    }
    // Blocks until the worker has left its loop, which can take one more sleep of 5 ms. After this
    // no further event is queued, so the target has to outlive this object but nothing longer.
    ~msgsender()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

private:
    void Entry()
    {
        while (!stop.load()) {
            // QueueEvent may be called from another thread and takes ownership of the event, which
            // is why a new one is made on each round and not deleted here.
            if (target)
                target->QueueEvent(new wxIdleEvent);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    wxEvtHandler *target;
    std::atomic<bool> stop{false};
    std::thread worker;
};

const char *const recent_section = "/filesaving/lastfile/";
// The id range includes both ends: with 5051 to 5059 this gives 5059 - 5051 + 1 = 9 entries.
constexpr int recent_count = kro_id_recent_last - kro_id_recent_first + 1;
// Keys 0 to 9 are read, though the list keeps nine: number 9 falls off.
constexpr int recent_keys_read = 10;

// Number 0 is the newest file, kept as "mru_showfile0", and higher numbers are older ones. Reading
// and writing both take their keys from here, so the two stay in step.
std::string recent_key(size_t n)
{
    return "mru_showfile" + std::to_string(n);
}

// The shutdown's failures leave the program running and say why.
void guarded_shutdown(kroFrame *frame)
{
    // The handler may be given a null text when the exception carries no message, hence the
    // replacement before a std::string is made from it.
    kro_guarded([frame] { frame->shutdown(true); },
                [](const char *text) { report_error(std::string("shutdown failed: ") + (text ? text : "unknown exception")); });
}

// A file chosen through the asker; empty when cancelled.
wxString file_from_dialog(const wxString &message, long style, const wxString &wildcard = "*.kroshowfile")
{
    kro_file_request request;
    request.title = message;
    request.wildcard = wildcard;
    request.style = style;
    request.position = wxDefaultPosition;
    kro_file_reply reply;
    // An accepted dialog without a path counts as cancelled too. Callers have just the empty
    // string to test for, and of several paths the first one is taken.
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return wxString();
    return reply.paths[0];
}

// The member loaders, in loading order (keystone before playlist), with the
// labels the progress dialog shows.
struct member_step {
    kro_showfile_member member;
    const char *label;
    bool (*load)(const wxString &path, bool ask_for_missing);
};

// The set has its own question for a missing file, asked here before loading. Cancelling it
// returns true, so that load_showfile does not list a set the operator skipped on purpose as not
// loaded.
bool load_set_member(const wxString &path, bool ask_for_missing)
{
    if (!global_set)
        return false;
    wxString file = path;
    if (!wxFileExists(file)) {
        if (!ask_for_missing)
            return false;
        file = file_from_dialog(_("Load Set"), wxFD_OPEN, "*.krs");
        if (file.empty())
            return true;  // the operator chose to skip it
    }
    return global_set->load_file(file.utf8_string());
}

bool load_keystone_member(const wxString &path, bool ask_for_missing)
{
    if (!global_editor || !global_editor->keystone)
        return false;
    // A missing file goes on to the loader when asking is allowed, and is a failure otherwise. The
    // preload, playlist and device loaders follow the same rule.
    if (!wxFileExists(path) && !ask_for_missing)
        return false;
    // The show's other members may name the keystone's elements: it is in
    // place before they load.
    return global_editor->load_keystone_file(path) && global_editor->keystone->finish_loading();
}

bool load_preload_member(const wxString &path, bool ask_for_missing)
{
    if (!global_editor)
        return false;
    if (!wxFileExists(path) && !ask_for_missing)
        return false;
    return global_editor->preload_bank.load_from(path);
}

bool load_playlist_member(const wxString &path, bool ask_for_missing)
{
    // The global is read once into a local, so the test for null and the call below concern the
    // same pointer.
    kro_playlist *playlist = global_playlist.load();
    if (!playlist)
        return false;
    if (!wxFileExists(path) && !ask_for_missing)
        return false;
    return playlist->load_from(path);
}

// A device's mapping file, loaded into the device of that kind as the other
// members are (a missing file is asked for by the device's own file dialog).
bool load_device_map(kro_iobase *device, const wxString &path, bool ask_for_missing)
{
    // A mapping for a device that does not exist counts as not loaded, so load_showfile names it
    // in its report.
    if (!device)
        return false;
    if (!wxFileExists(path) && !ask_for_missing)
        return false;
    return device->load_from(path);
}

// This and the next two functions give load_device_map the signature member_step asks for. The
// device pointer is read when the member is loaded, not when the table is built.
bool load_midi_member(const wxString &path, bool ask_for_missing)
{
    return load_device_map(global_iomidi, path, ask_for_missing);
}

bool load_dmx_member(const wxString &path, bool ask_for_missing)
{
    return load_device_map(global_iodmx, path, ask_for_missing);
}

bool load_keyboard_member(const wxString &path, bool ask_for_missing)
{
    return load_device_map(global_iokeyboard, path, ask_for_missing);
}

// load_showfile runs through these rows in order. The array takes its size from
// kro_showfile_member_count, so a new member needs a row here: an absent one would be filled with
// zeros and leave a null load function to call.
const member_step member_steps[kro_showfile_member_count] = {
    {kro_showfile_member::set, "Set", load_set_member},
    {kro_showfile_member::preload, "Preload", load_preload_member},
    {kro_showfile_member::keystone, "Keystone", load_keystone_member},
    {kro_showfile_member::playlist, "Playlist", load_playlist_member},
    {kro_showfile_member::midi, "Midi Map", load_midi_member},
    {kro_showfile_member::dmx, "DMX Map", load_dmx_member},
    {kro_showfile_member::keyboard, "Keyboard Map", load_keyboard_member},
};

}  // namespace

// The history gets as many places as there are recent ids and is filled at once, because
// create_menu_bar puts its entries into the menu and on_recent_file counts on the same order.
kroFrame::kroFrame(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
                   long style)
    : wxFrame(parent, -1, title, pos, size, style, "frame"),
      history(std::make_unique<wxFileHistory>(recent_count, kro_id_recent_first))
{
    read_recent_files(*history);
}

// Defined here, where wxFileHistory and kro_update_check are complete types, as std::unique_ptr
// needs them to be when it deletes what it holds.
kroFrame::~kroFrame() = default;

// With "rememberorspecify" set, the place and size come from the window settings and the size
// means the client area. Otherwise they are the ones shutdown stored, and the size means the whole
// window with its frame; before anything is stored that gives 1024 x 650 at 100, 100. A caller has
// to apply the size in the matching way, as restore_geometry does.
void kroFrame::initial_geometry(wxPoint &pos, wxSize &size)
{
    singleton_ref<kro_config> cfg;
    namespace ws = window_settings;
    if (cfg->get_bool("/windows/main/", "rememberorspecify", true)) {
        pos = wxPoint(ws::main_x.get(*cfg), ws::main_y.get(*cfg));
        size = wxSize(ws::main_width.get(*cfg), ws::main_height.get(*cfg));
    } else {
        pos = wxPoint(cfg->get_int("/windows/main/", "lastposX", 100),
                      cfg->get_int("/windows/main/", "lastposY", 100));
        size = wxSize(cfg->get_int("/windows/main/", "lastsizeX", 1024),
                      cfg->get_int("/windows/main/", "lastsizeY", 650));
    }
}

void kroFrame::restore_geometry()
{
    wxPoint pos;
    wxSize size;
    bool specified;
    {
        singleton_ref<kro_config> cfg;
        specified = cfg->get_bool("/windows/main/", "rememberorspecify", true);
    }
    initial_geometry(pos, size);
    // The two cases measure differently. Setting a remembered outer size as the client size would
    // make the window grow by its borders, title and menu bar at each start.
    if (specified) {
        SetClientSize(size);
        Move(pos);
    } else {
        SetSize(pos.x, pos.y, size.x, size.y);
    }
}

// Turns the flat table into nested menus. current is the menu that takes the next row and outer
// holds the menus around it: at "Showfile" the File menu is pushed and the submenu becomes
// current, and at its submenu_end File is popped and takes the rows that follow. The first row has
// to be a menu_begin, since current is null until then.
wxMenuBar *kroFrame::create_menu_bar()
{
    auto *bar = new wxMenuBar;
    wxMenu *current = nullptr;
    std::vector<wxMenu *> outer;
    for (const kro_menu_item &row : kro_menu_table()) {
        switch (row.what) {
        case kind::menu_begin:
            current = new wxMenu;
            bar->Append(current, wxGetTranslation(row.label));
            break;
        case kind::submenu_begin: {
            auto *sub = new wxMenu;
            current->AppendSubMenu(sub, wxGetTranslation(row.label));
            if (std::strcmp(row.label, recent_files_label) == 0) {
                // From here on the history keeps this submenu up to date when a file is added.
                // UseMenu alone does not show the entries already read, so they are put in by the
                // next call.
                history->UseMenu(sub);
                history->AddFilesToMenu(sub);
            }
            outer.push_back(current);
            current = sub;
            break;
        }
        case kind::submenu_end:
            current = outer.back();
            outer.pop_back();
            break;
        case kind::separator:
            current->AppendSeparator();
            break;
        case kind::check: {
            wxMenuItem *check_item = current->AppendCheckItem(row.id, wxGetTranslation(row.label));
            check_item->Check(row.checked);
            check_item->Enable(row.enabled);
            break;
        }
        case kind::command: {
            // A command without a handler still shows, greyed out, with the reason as its help
            // text; nothing is bound to its id.
            if (!row.handler) {
                current->Append(row.id, wxGetTranslation(row.label), wxGetTranslation(kro_menu_not_available))
                    ->Enable(false);
                break;
            }
            current->Append(row.id, wxGetTranslation(row.label), *row.help ? wxGetTranslation(row.help) : wxString());
            // The lambda outlives this loop, so it keeps a pointer to the row in the static table
            // rather than a reference to the loop variable. When the password is refused the
            // command is dropped without a message.
            const kro_menu_item *bound = &row;
            Bind(wxEVT_MENU, [this, bound](wxCommandEvent &event) {
                if (bound->gate == kro_menu_item::lock::password && !kro_password_protector::guard())
                    return;
                (this->*bound->handler)(event);
            }, row.id);
            break;
        }
        }
    }
    // One handler serves the whole id range, since the entries behind the ids change while the
    // program runs. It has the same password gate as the locked rows.
    Bind(wxEVT_MENU, [this](wxCommandEvent &event) {
        if (kro_password_protector::guard())
            on_recent_file(event);
    }, kro_id_recent_first, kro_id_recent_last);
    SetMenuBar(bar);
    return bar;
}

// The history puts each added file on top, so the keys are read from the oldest to the newest:
// with A under number 0 and B under number 1, B goes in first and A ends up above it. Empty keys
// are passed over.
void kroFrame::read_recent_files(wxFileHistory &history)
{
    singleton_ref<kro_config> cfg;
    for (int n = recent_keys_read - 1; n >= 0; --n) {
        const std::string path = cfg->get_string(recent_section, recent_key(size_t(n)), "");
        if (!path.empty())
            history.AddFileToHistory(wxString::FromUTF8(path));
    }
}

// Entry n goes under key n, so the top of the list lands under number 0, where read_recent_files
// expects the newest.
void kroFrame::write_recent_files(const wxFileHistory &history)
{
    singleton_ref<kro_config> cfg;
    for (size_t n = 0; n < history.GetCount(); ++n)
        cfg->set_string(recent_section, recent_key(n), history.GetHistoryFile(n).utf8_string());
}

void kroFrame::save_recent_files(const wxString &path)
{
    // An empty path adds nothing, but the list is still written. A file already in the history
    // moves to the top instead of appearing twice.
    if (!path.empty())
        history->AddFileToHistory(path);
    write_recent_files(*history);
}

// Passes the focus on to the canvas. Once shutdown has set canvas to null this does nothing.
void kroFrame::SetFocus()
{
    if (canvas)
        canvas->SetFocus();
}

void kroFrame::on_close(wxCloseEvent &)
{
    // The window is destroyed only by a completed shutdown.
    guarded_shutdown(this);
}

void kroFrame::on_exit(wxCommandEvent &)
{
    guarded_shutdown(this);
}

// Handling the event without doing anything keeps wx from painting a background, which would show
// as flicker beneath the window's contents.
void kroFrame::on_erase_background(wxEraseEvent &) {}

// Snaps a locked main window back to its place. With "lock_window" on and 50, 60 stored as its
// position, a drag to 300, 200 ends at 50, 60 again. During start-up and shutdown the window is
// left alone, because the program moves it itself then.
void kroFrame::on_move(wxMoveEvent &event)
{
    event.Skip();
    // A move made with Control held stays.
    if (app_starting_up || app_shutting_down || snapping_back || wxGetKeyState(WXK_CONTROL))
        return;
    wxPoint pos;
    wxSize size;
    {
        singleton_ref<kro_config> cfg;
        if (!cfg->get_bool("/windows/main/", "lock_window", false))
            return;
        namespace ws = window_settings;
        // A place held by hold_geometry goes before the stored one. Without this the window would
        // jump back to the old settings while the operator tries new ones in the open dialog.
        pos = geometry_held ? held_position : wxPoint(ws::main_x.get(*cfg), ws::main_y.get(*cfg));
        size = geometry_held ? held_size : wxSize(ws::main_width.get(*cfg), ws::main_height.get(*cfg));
    }
    // SetClientSize and Move can themselves raise move events. The flag makes on_move return early
    // for those, so it does not call itself again and again.
    snapping_back = true;
    SetClientSize(size);
    Move(pos);
    snapping_back = false;
}

// Notes the last pressed widget itself, not its value. The widget pressed after that is the one
// paste_widget addresses.
void kroFrame::copy_widget()
{
    if (widget_registry)
        widget_registry->copied = widget_registry->last_pressed;
}

void kroFrame::paste_widget()
{
    if (!widget_registry)
        return;
    // The last pressed widget may be gone by now; get_or_null then gives null and nothing is
    // pasted.
    if (kro_widget *target = widget_registry->last_pressed.get_or_null())
        target->take_value_of_selected();
}

void kroFrame::on_copy(wxCommandEvent &)
{
    copy_widget();
}

void kroFrame::on_paste(wxCommandEvent &)
{
    paste_widget();
}

void kroFrame::on_undo(wxCommandEvent &)
{
    undo_manager_undo();
}

void kroFrame::on_redo(wxCommandEvent &)
{
    undo_manager_redo();
}

void kroFrame::on_open_movie(wxCommandEvent &)
{
    // The opened movie's clip appears in the live editor: its page shows.
    if (global_editor)
        global_editor->show_live_editor_tab();
    if (global_mediacache)
        global_mediacache->load_dialog(false);
}

void kroFrame::on_clear_set(wxCommandEvent &)
{
    if (global_set)
        global_set->clear();
}

void kroFrame::on_load_set(wxCommandEvent &)
{
    if (!global_set)
        return;
    global_set->load_dialog();
    // The set's file is listed even when the dialog was cancelled.
    save_recent_files(global_set->current_file());
}

void kroFrame::on_load_show(wxCommandEvent &)
{
    kroApp &app = wxGetApp();
    // The question comes up just for a changed show. Discard lets the loading go on, while Cancel
    // or a failed save ends it here, before the file dialog opens.
    if (app.unsaved_changes && !save_changes_first(load_question(app.document_name)))
        return;
    if (global_editor && global_editor->load_dialog(false))
        save_recent_files(global_editor->current_file());
}

void kroFrame::on_save_show(wxCommandEvent &)
{
    if (!global_editor)
        return;
    // The first save of a new show names its file: it goes on the recent list.
    const bool untitled = global_editor->is_untitled();
    if (global_editor->save(true) && untitled)
        save_recent_files(global_editor->current_file());
}

void kroFrame::on_go_kiosk_mode(wxCommandEvent &)
{
    if (global_editor)
        global_editor->enter_kiosk_mode();
}

void kroFrame::on_save_show_as(wxCommandEvent &)
{
    if (global_editor && global_editor->save_as_dialog())
        save_recent_files(global_editor->current_file());
}

void kroFrame::on_save_set(wxCommandEvent &)
{
    if (global_set)
        global_set->save(true);
}

void kroFrame::on_save_set_as(wxCommandEvent &)
{
    if (global_set)
        global_set->save_as_dialog();
}

void kroFrame::on_load_playlist(wxCommandEvent &)
{
    if (kro_playlist *playlist = global_playlist.load())
        playlist->load_dialog(false);
}

void kroFrame::on_save_playlist(wxCommandEvent &)
{
    if (kro_playlist *playlist = global_playlist.load())
        playlist->save(true);
}

void kroFrame::on_save_playlist_as(wxCommandEvent &)
{
    if (kro_playlist *playlist = global_playlist.load())
        playlist->save_as_dialog();
}

void kroFrame::on_insert_playlist(wxCommandEvent &)
{
    if (kro_playlist *playlist = global_playlist.load())
        playlist->insert_playlist();
}

void kroFrame::on_clear_playlist(wxCommandEvent &)
{
    if (kro_playlist *playlist = global_playlist.load())
        playlist->apply_grid_settings();
}

void kroFrame::on_playlist_wizard(wxCommandEvent &)
{
    if (kro_playlist *playlist = global_playlist.load())
        playlist->create_from_preloads_or_text();
}

void kroFrame::on_load_keystone(wxCommandEvent &)
{
    if (global_editor)
        global_editor->load_keystone_dialog();
}

void kroFrame::on_save_keystone(wxCommandEvent &)
{
    if (global_editor)
        global_editor->save_keystone(true);
}

void kroFrame::on_save_keystone_as(wxCommandEvent &)
{
    if (global_editor)
        global_editor->save_keystone_as();
}

void kroFrame::on_load_preload(wxCommandEvent &)
{
    if (global_editor)
        global_editor->preload_bank.load_dialog(false);
}

void kroFrame::on_save_preload(wxCommandEvent &)
{
    if (global_editor)
        global_editor->preload_bank.save(true);
}

void kroFrame::on_save_preload_as(wxCommandEvent &)
{
    if (global_editor)
        global_editor->preload_bank.save_as_dialog();
}

void kroFrame::on_clear_preload(wxCommandEvent &)
{
    if (global_editor)
        global_editor->preload_bank.clear_places();
}

void kroFrame::on_import_preload_clips(wxCommandEvent &)
{
    if (global_editor)
        global_editor->preload_bank.load_media_files();
}

void kroFrame::on_import_set(wxCommandEvent &)
{
    if (global_set)
        global_set->import_dialog();
}

void kroFrame::on_show_log_window(wxCommandEvent &)
{
    if (kro_logwindow *log = wxGetApp().log_window)
        log->Show(true);
}

void kroFrame::on_io_settings(wxCommandEvent &)
{
    // The title never shows: the dialog puts its own.
    kro_IOdialog dialog(this, -1, "External IO Settings");
    singleton_ref<kro_config> cfg;
    const wxString filter = global_osc ? global_osc->load_filter() : wxString();
    dialog.read_settings(*cfg, filter, iomidi_list_devices());
    dialog.Move(dialog_position("IO"));
    // This dialog ends with its own id for OK. Any other ending leaves the position, the settings
    // and the OSC filter as they were.
    if (dialog.ShowModal() != kro_id_iodialog_ok)
        return;
    const wxPoint at = dialog.GetPosition();
    cfg->set_int("/dialogIO/", "posx", at.x);
    cfg->set_int("/dialogIO/", "posy", at.y);
    dialog.write_settings(*cfg);
    if (global_osc)
        global_osc->store_filter(dialog.osc_filter_text->GetValue());
}

// --- About and the update check
void kroFrame::on_about(wxCommandEvent &)
{
    kro_dialog_about dialog(this, -1, _("About Kroventis"));
    dialog.Move(dialog_position("About"));
    // The position is kept when the dialog is closed with OK; closing it another way leaves the
    // stored one.
    if (dialog.ShowModal() != wxID_OK)
        return;
    store_dialog_position("About", dialog.GetPosition());
}

void kroFrame::on_check_for_update(wxCommandEvent &)
{
    std::string url, page;
    {
        singleton_ref<kro_config> cfg;
        url = cfg->get_string("/update/", "url", "");
        page = cfg->get_string("/update/", "page", "");
    }
    // Without a page of its own, the message gets the update address as its page. With no address
    // at all the box is shown at once from an empty reply, and no check is started.
    if (page.empty())
        page = url;
    if (url.empty()) {
        kro_ask(this, kro_update_check::message(kro_update_reply(), page), "", wxOK);
        return;
    }
    if (!update_check)
        update_check = std::make_unique<kro_update_check>();
    // The box shows on the GUI thread once the worker has the answer.
    update_check->start(url, [this, page](const kro_update_reply &reply) {
        // The answer arrives on the worker's thread, so the box is put off to the GUI thread.
        // Reply and page are copied into the lambda because both are gone by the time it runs, and
        // the flag is read there, since a shutdown may have begun in between.
        CallAfter([this, reply, page] {
            if (!app_shutting_down)
                kro_ask(this, kro_update_check::message(reply, page), "", wxOK);
        });
    });
}

void kroFrame::on_media_settings(wxCommandEvent &)
{
    kro_dialogmedia::run(this);
}

// Moves the window and makes on_move snap to this place instead of the stored one. The windows
// dialog calls it with values that are not in the settings yet; storing them ends the hold.
// snapping_back keeps on_move from acting on the moves made here.
void kroFrame::hold_geometry(const wxPoint &position, const wxSize &client_size)
{
    geometry_held = true;
    held_position = position;
    held_size = client_size;
    snapping_back = true;
    SetClientSize(client_size);
    Move(position);
    snapping_back = false;
}

void kroFrame::on_output_windows(wxCommandEvent &)
{
    // Declared outside the block so that it survives the dialog. The block's end removes the
    // dialog, the config reference and the suspension of frames before the restart question
    // appears.
    bool restart = false;
    {
        frames_suspended_scope suspended;
        // The title never shows: the dialog puts its own.
        kro_dialogwindows dialog(this, -1, _("Output Windows"));
        if (auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance()))
            dialog.output_window = app->output_frame;
        dialog.move_main_window = [this](const wxPoint &position, const wxSize &client_size) {
            hold_geometry(position, client_size);
        };
        singleton_ref<kro_config> cfg;
        dialog.load_settings(*cfg);
        dialog.Move(dialog_position("Windows"));
        if (dialog.ShowModal() == wxID_OK) {
            store_dialog_position("Windows", dialog.GetPosition());
            dialog.store_settings(*cfg);
            // The lock holds what is stored from here on.
            geometry_held = false;
        }
        restart = dialog.restart_requested;
    }
    if (!restart)
        return;
    if (current_asker().message_box(_("Please restart"), _("Please restart"), wxYES_NO) != wxID_YES)
        return;
    // A yes takes the ordinary way out, so the questions about unsaved changes and the password
    // still come and can still stop it.
    guarded_shutdown(this);
}

void kroFrame::on_open_jsconsole(wxCommandEvent &)
{
    jsconsole_show(true);
}

void kroFrame::on_reload_shaders(wxCommandEvent &)
{
    if (canvas)
        canvas->reload_effects();
}

// Frames run on while the dialog is open and its download runs.
void kroFrame::on_shader_management(wxCommandEvent &)
{
    const std::string folder = global_effectregistry ? global_effectregistry->folder : resource_path("./effects/");
    // canvas is looked up when the callback runs, not when the dialog opens, as it becomes null
    // once shutdown begins.
    kro_dialog_shaders::run(this, folder, [this] {
        if (canvas)
            canvas->reload_effects();
    });
}

void kroFrame::on_define_time_warp(wxCommandEvent &)
{
    timewarp_define(this);
}

void kroFrame::on_run_time_warp(wxCommandEvent &)
{
    timewarp_run();
}

void kroFrame::on_stop_time_warp(wxCommandEvent &)
{
    timewarp_stop();
}

void kroFrame::on_load_showfile(wxCommandEvent &)
{
    const wxString path = file_from_dialog(_("Load Showfile"), wxFD_OPEN);
    if (!path.empty())
        load_showfile(path);
}

void kroFrame::on_create_showfile(wxCommandEvent &)
{
    // The members are chosen before the file name. Cancelling either dialog leaves the disk
    // untouched.
    kro_dialogshowfile dialog(this, -1, _("Assemble a Showfile"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = file_from_dialog(_("Save Showfile As ..."), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!path.empty())
        write_showfile(dialog, path);
}

void kroFrame::on_screenshot(wxCommandEvent &)
{
    if (!global_render)
        return;
    // The folder is asked for at the first screenshot and kept in the render object, so later ones
    // go there without a question. Cancelling takes no screenshot and asks again next time.
    if (global_render->screenshot_folder.empty()) {
        wxString folder;
        if (!current_asker().choose_folder(_("Select directory for screenshot"), folder))
            return;
        // The stored folder ends with a separator, so a file name can be put straight after it:
        // "/shots" becomes "/shots/".
        if (!folder.EndsWith(wxFILE_SEP_PATH))
            folder += wxFILE_SEP_PATH;
        global_render->screenshot_folder = folder.utf8_string();
    }
    global_render->request_screenshot("");
}

void kroFrame::on_edit_showfile(wxCommandEvent &)
{
    const wxString path = file_from_dialog(_("Load Showfile"), wxFD_OPEN);
    if (path.empty())
        return;
    kro_showfile_members members;
    std::string error;
    // A showfile that cannot be read is reported before any dialog opens, so it is not replaced by
    // an empty list of members. After OK the result goes back to the path it was read from.
    if (!read_showfile(path, members, error)) {
        report_error("Showfile " + path.utf8_string() + " " + error);
        return;
    }
    kro_dialogshowfile dialog(this, -1, _("Assemble a Showfile"));
    dialog.set_members(members);
    if (dialog.ShowModal() == wxID_OK)
        write_showfile(dialog, path);
}

void kroFrame::on_recent_file(wxCommandEvent &event)
{
    // Id 5053 with the range starting at 5051 gives index 2, the third entry. An id below the
    // range would wrap to a huge number, which the comparison with the count turns away as well.
    const size_t index = size_t(event.GetId() - kro_id_recent_first);
    if (index >= history->GetCount())
        return;
    const wxString path = history->GetHistoryFile(index);
    if (!path.empty())
        load_showfile(path);
}

// The file's name appears without its folder: "/shows/friday.kroshow" asks "Save changes to
// friday.kroshow before quitting?". A show that has no file yet is called Untitled.
wxString kroFrame::quit_question(const wxString &document, bool unsaved)
{
    if (!unsaved)
        return "Do you want to shut down?";
    const wxString name = document.empty() ? wxString("Untitled") : wxFileName(document).GetFullName();
    return "Save changes to " + name + " before quitting?";
}

// True means the shutdown may go on. Without changes that takes a plain yes; with changes it takes
// Discard or a save that succeeded.
bool kroFrame::confirm_quit()
{
    kroApp &app = wxGetApp();
    const wxString question = quit_question(app.document_name, app.unsaved_changes);
    if (!app.unsaved_changes)
        return kro_ask(this, question, "Shutdown", wxYES_NO | wxCENTRE | wxICON_QUESTION | wxSTAY_ON_TOP) == wxID_YES;
    return save_changes_first(question);
}

wxString kroFrame::load_question(const wxString &document)
{
    const wxString name = document.empty() ? wxString("Untitled") : wxFileName(document).GetFullName();
    return "Save changes to " + name + " before loading another show?";
}

bool kroFrame::save_changes_first(const wxString &question)
{
    kroApp &app = wxGetApp();
    // The three labels come back as the usual ids: Save as wxID_YES, Discard as wxID_NO, and
    // anything else, such as a closed box, counts as Cancel.
    const int answer = kro_ask_labelled(this, question, "Unsaved changes", {"Save", "Discard", "Cancel"});
    if (answer == wxID_NO)
        return true;
    if (answer != wxID_YES)
        return false;
    // Saved into the document the title names; a failed or cancelled save keeps what is open.
    if (show_kind_of(app.document_name) == kro_show_kind::set)
        return global_set && global_set->save(true);
    return global_editor && global_editor->save(true);
}

// Ends the program in two parts. Up to the test of canvas nothing is destroyed, and each refusal
// returns with the program running on; after app_shutting_down is set there is no way back. With
// ask false neither the question nor the password comes up.
void kroFrame::shutdown(bool ask)
{
    // Closing events or a second Exit can arrive while the teardown runs. They stop here, so
    // nothing is taken down twice.
    if (app_shutting_down)
        return;
    {
        singleton_ref<kro_config> cfg;
        if (ask) {
            // Kiosk mode leaves out the question but not the password that follows.
            if (!cfg->get_bool("/windows/misc/", "kiosk_mode", false) && !confirm_quit())
                return;
            if (!kro_password_protector::guard())
                return;
        }
        const wxMenuBar *bar = GetMenuBar();
        // The check mark lives in the menu alone, so it is stored while the menu bar still exists.
        // A missing bar or item counts as unchecked.
        const wxMenuItem *warps = bar ? bar->FindItem(kro_id_do_only_warps) : nullptr;
        cfg->set_bool("/io/dialog_timewarp", "do_only_warps", warps && warps->IsChecked());
        // The outer size and place, as initial_geometry reads them when it is set to remember.
        // They are taken before the window is hidden.
        const wxPoint pos = GetPosition();
        const wxSize size = GetSize();
        cfg->set_int("/windows/main/", "lastposX", pos.x);
        cfg->set_int("/windows/main/", "lastposY", pos.y);
        cfg->set_int("/windows/main/", "lastsizeX", size.x);
        cfg->set_int("/windows/main/", "lastsizeY", size.y);
    }
    if (!canvas)
        return;

    // Set before the update check is dropped, so that an answer already posted to the GUI thread
    // finds the flag and shows no box.
    app_shutting_down = true;
    update_check.reset();
    kroGLCanvas *gone = canvas;
    SetDropTarget(nullptr);
    gone->SetDropTarget(nullptr);
    // Cleared before the teardown, with the canvas kept in gone. Methods that test canvas, such as
    // SetFocus and on_reload_shaders, then do nothing instead of reaching a canvas that is half
    // taken down.
    canvas = nullptr;

    kroApp &app = wxGetApp();
    // The output window goes before the canvas is torn down, and the pointer is cleared because
    // the application object hands it to every subsystem.
    if (app.output_frame) {
        app.output_frame->Disable();
        app.output_frame->Hide();
        app.output_frame->Destroy();
        app.output_frame = nullptr;
    }
    // Hidden rather than minimised: nothing may reach the canvas from now on.
    Hide();
    {
        // The sender lives just as long as the teardown. Its thread is joined at the end of this
        // block, before Destroy, so it cannot queue an event to a frame that is gone.
        msgsender sender(this);
        gone->teardown();
    }
    gone->Destroy();
    Destroy();
}

void kroFrame::load_showfile(const wxString &path)
{
    load_showfile(path, kro_showfile_load_rules{});
}

// Loads a set, a packed show or a list of members, whichever show_kind_of finds, and reports
// failures itself. An empty path stands for the configured default showfile. The first two kinds
// load in one go and return; a list goes on below the switch, where one failed member does not
// stop the rest.
bool kroFrame::load_showfile(const wxString &path, const kro_showfile_load_rules &rules)
{
    wxString file = path;
    if (file.empty()) {
        singleton_ref<kro_config> cfg;
        file = wxString::FromUTF8(cfg->get_string("/windows/misc/", "defaultshowfile", ""));
    }
    const std::string name = file.utf8_string();
    std::string why;
    // True means the file must not be loaded, and the reason has been reported. Rules without a
    // path_check refuse nothing.
    auto refused = [&](const wxString &candidate) {
        if (!rules.path_check || rules.path_check(candidate, why))
            return false;
        report_error("Showfile: " + candidate.utf8_string() + " not loaded: " + why);
        return true;
    };

    switch (show_kind_of(file)) {
    case kro_show_kind::none:
        // Having nothing to load is no failure; this is also the result when no default showfile
        // is configured.
        return true;
    case kro_show_kind::set:
        if (refused(file))
            return false;
        if (load_set_member(file, rules.ask_for_missing))
            return true;
        report_error("Set file " + name + " was not loaded");
        return false;
    case kro_show_kind::packed_show:
        if (refused(file))
            return false;
        if (global_editor && global_editor->load_from(file))
            return true;
        report_error("Packed show file " + name + " was not loaded");
        return false;
    case kro_show_kind::showfile_list:
        break;
    }

    if (refused(file))
        return false;
    kro_showfile_members members;
    // why is used again here: if the file cannot be read it now holds the reader's reason instead
    // of the path check's.
    if (!read_showfile(file, members, why)) {
        report_error("Showfile " + name + " " + why);
        return false;
    }

    kro_progressdialog progress(this, -1, _("Progress..."));
    progress.label_1->SetLabel(_("Load showfile ") + wxFileName(file).GetFullName());
    progress.Update();
    progress.gauge->SetRange(int(kro_showfile_member_count));
    progress.Update();
    progress.Show();

    bool all = true;
    std::string skipped;
    for (const member_step &step : member_steps) {
        progress.label_2->SetLabel(wxGetTranslation(step.label));
        // The gauge moves on before the member is loaded, and also for members the showfile leaves
        // empty, so it counts steps rather than loaded files. The limit keeps the value within the
        // range wx accepts.
        progress.gauge->SetValue(std::min(progress.gauge->GetValue() + 1, progress.gauge->GetRange()));
        progress.Update();
        log_message("Load showfile %s: step %d of %d, %s", name.c_str(), progress.gauge->GetValue(),
                    progress.gauge->GetRange(), step.label);
        const wxString &member = members[step.member];
        if (member.empty() || refused(member))
            continue;
        // Noted before loading, since the loader may ask for a replacement. If that fails too, the
        // report still says the named file was missing.
        const bool missing = !wxFileExists(member);
        // When asking is not allowed, a missing member is counted as failed without calling its
        // loader.
        if ((missing && !rules.ask_for_missing) || !step.load(member, rules.ask_for_missing)) {
            all = false;
            // Collects one line for the report: a missing set and a playlist that failed to load
            // give "Set (a.krs: missing), Playlist (b.krp)".
            skipped += std::string(skipped.empty() ? "" : ", ") + step.label + " (" + member.utf8_string() +
                       (missing ? ": missing" : "") + ")";
        }
    }
    if (!all)
        report_error("Showfile " + name + ": not loaded: " + skipped);
    return all;
}

bool kroFrame::write_showfile(const kro_dialogshowfile &dialog, const wxString &path)
{
    // The name written to can differ from the chosen path, so the error message gives the target
    // and not the path.
    const wxString target = showfile_target_name(path);
    std::string error;
    if (write_showfile_members(target, dialog.members(), error))
        return true;
    report_error("Showfile " + target.utf8_string() + " was not written: " + error);
    return false;
}

// The cache and stability settings: the frame loop keeps running while they are open.
void kroFrame::on_file_cache_settings(wxCommandEvent &)
{
    kro_dialogfilecache::run_settings(this);
}

void kroFrame::on_stability_settings(wxCommandEvent &)
{
    kro_dialogperfstab::run_settings(this);
}

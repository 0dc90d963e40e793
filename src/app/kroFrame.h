#pragma once
// The main window: holds the main canvas, carries the menu bar and the list
// of recently used show files, remembers or enforces its geometry, routes the
// menu commands, starts the orderly shutdown and loads and writes show files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

class kroGLCanvas;
class kro_dialogshowfile;
class kro_update_check;
class wxFileHistory;
class wxMenuBar;

// How a show-file list is loaded. The menu's form asks the operator for a
// member file that is missing; the remote form opens no dialog: it reports
// what it skips, and applies the caller's check to every path (a member that
// fails it is reported and skipped).
struct kro_showfile_load_rules {
    bool ask_for_missing = true;
    // True when the path may be loaded; else why says why.
    std::function<bool(const wxString &path, std::string &why)> path_check;
};

class kroFrame : public wxFrame {
public:
    kroFrame(wxWindow *parent, const wxString &title, const wxPoint &pos, const wxSize &size,
             long style);
    ~kroFrame() override;

    // The geometry start-up creates the window with: the specified one when
    // "rememberorspecify" is on, else the one remembered at the last shutdown.
    static void initial_geometry(wxPoint &pos, wxSize &size);
    void restore_geometry();

    // The seven menus, attached to the window; the file history keeps the
    // "Recent files" submenu in step from here on.
    wxMenuBar *create_menu_bar();

    // Puts path at the top of the recent-file list (an empty path is not
    // listed) and writes the whole list to the configuration.
    void save_recent_files(const wxString &path);
    // The question quitting asks: whether to save the unsaved changes of the
    // document (a path; "" while untitled), or else whether to shut down.
    static wxString quit_question(const wxString &document, bool unsaved);
    // The question File > Load asks while the show has unsaved changes.
    static wxString load_question(const wxString &document);
    // The list as stored: keys "mru_showfile9" down to "mru_showfile0" of
    // "/filesaving/lastfile/" added in that order, empty ones skipped.
    static void read_recent_files(wxFileHistory &history);
    static void write_recent_files(const wxFileHistory &history);

    // Asks (unless kiosk mode or ask is false) and checks the password
    // (unless ask is false), then saves the window state, hides the windows
    // and tears the shared objects down; ends in the destruction of the
    // window. A second call does nothing.
    void shutdown(bool ask = true);

    // Opens a show by the name's kind: a set file, a packed show file or a
    // show-file list; the configured default show file for an empty name.
    void load_showfile(const wxString &path);
    // The same under the caller's rules; false when something named was not
    // loaded (each such thing is reported).
    bool load_showfile(const wxString &path, const kro_showfile_load_rules &rules);
    // Writes the dialog's seven paths as a show-file list; failures are
    // reported, and leave an old file as it was.
    bool write_showfile(const kro_dialogshowfile &dialog, const wxString &path);

    void SetFocus() override;
    void on_close(wxCloseEvent &event);
    void on_erase_background(wxEraseEvent &event);
    void on_move(wxMoveEvent &event);

    // Menu commands (the table in kroFrame.cpp names each one's id and lock).
    void on_exit(wxCommandEvent &event);
    // Copy: the widget last pressed becomes the source; Paste: the widget
    // last pressed takes the source's value.
    static void copy_widget();
    static void paste_widget();
    void on_copy(wxCommandEvent &event);
    void on_paste(wxCommandEvent &event);
    void on_undo(wxCommandEvent &event);
    void on_redo(wxCommandEvent &event);
    void on_open_movie(wxCommandEvent &event);
    void on_clear_set(wxCommandEvent &event);
    void on_load_show(wxCommandEvent &event);
    void on_save_show(wxCommandEvent &event);
    void on_save_show_as(wxCommandEvent &event);
    void on_go_kiosk_mode(wxCommandEvent &event);
    void on_load_set(wxCommandEvent &event);
    void on_save_set(wxCommandEvent &event);
    void on_save_set_as(wxCommandEvent &event);
    void on_import_set(wxCommandEvent &event);
    void on_load_playlist(wxCommandEvent &event);
    void on_save_playlist(wxCommandEvent &event);
    void on_save_playlist_as(wxCommandEvent &event);
    void on_insert_playlist(wxCommandEvent &event);
    void on_clear_playlist(wxCommandEvent &event);
    void on_playlist_wizard(wxCommandEvent &event);
    void on_load_keystone(wxCommandEvent &event);
    void on_save_keystone(wxCommandEvent &event);
    void on_save_keystone_as(wxCommandEvent &event);
    // The "&Preload" menu: the editor's preload bank.
    void on_load_preload(wxCommandEvent &event);
    void on_save_preload(wxCommandEvent &event);
    void on_save_preload_as(wxCommandEvent &event);
    void on_clear_preload(wxCommandEvent &event);
    void on_import_preload_clips(wxCommandEvent &event);
    void on_load_showfile(wxCommandEvent &event);
    void on_create_showfile(wxCommandEvent &event);
    void on_edit_showfile(wxCommandEvent &event);
    // Asks once for the screenshot folder, then has the output stage save
    // its next frame there.
    void on_screenshot(wxCommandEvent &event);
    void on_recent_file(wxCommandEvent &event);
    void on_show_log_window(wxCommandEvent &event);
    void on_open_jsconsole(wxCommandEvent &event);
    // "Midi,Keyboard,DMX": the device and protocol settings, stored on OK.
    void on_io_settings(wxCommandEvent &event);
    void on_reload_shaders(wxCommandEvent &event);
    void on_shader_management(wxCommandEvent &event);
    // "&Media": which media kinds open and how; frames rest while it is open.
    void on_media_settings(wxCommandEvent &event);
    void on_define_time_warp(wxCommandEvent &event);
    void on_run_time_warp(wxCommandEvent &event);
    void on_stop_time_warp(wxCommandEvent &event);
    // "About Kroventis", at its remembered place, stored on OK.
    void on_about(wxCommandEvent &event);
    // Asks the configured update address on a worker; the answer's box shows
    // when it comes. A second request while one runs does nothing.
    void on_check_for_update(wxCommandEvent &event);
    // "Filecache - Management" and "Stability - Performance": the settings
    // dialogs, stored on OK.
    void on_file_cache_settings(wxCommandEvent &event);
    void on_stability_settings(wxCommandEvent &event);
    // "Windows - Output and user interface": the output windows dialog,
    // stored on OK; a change that needs a restart offers to shut down.
    void on_output_windows(wxCommandEvent &event);
    // Moves and sizes the window at once (client size) and has the window
    // lock hold it there until the store is written, so that a move the
    // operator made in the settings is not snapped back.
    void hold_geometry(const wxPoint &position, const wxSize &client_size);

    kroGLCanvas *canvas = nullptr;

private:
    // Asks the quit question; true when the program may end (changes saved or discarded).
    bool confirm_quit();
    // Asks whether to save the unsaved changes (Save, Discard, Cancel) and
    // saves them on Save; true when the operator may go on (saved or
    // discarded), false on Cancel or a failed save.
    bool save_changes_first(const wxString &question);

    std::unique_ptr<wxFileHistory> history;
    std::unique_ptr<kro_update_check> update_check;
    bool snapping_back = false;
    bool geometry_held = false;
    wxPoint held_position;
    wxSize held_size;

    wxDECLARE_EVENT_TABLE();
};

// The main window's style: caption, system menu, close and maximise boxes,
// resizable border, clip children; no minimise box.
constexpr long kro_main_frame_style =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN;

// Menu ids other code reads or posts.
enum {
    kro_id_exit = 5006,
    kro_id_recent_first = 5051,
    kro_id_recent_last = 5059,
    kro_id_show_log_window = 6025,
    kro_id_do_only_warps = 6052,
};

// One item of the menu bar, in the order the bar shows them.
struct kro_menu_item {
    enum class kind { command, check, separator, submenu_begin, submenu_end, menu_begin };
    enum class lock { password, none };
    kind what;
    int id;             // -1 for separators, menus and submenus
    const char *label;  // untranslated; the shortcut after a tab
    lock gate;
    void (kroFrame::*handler)(wxCommandEvent &);  // null: not in the build yet
    bool checked = false;
    bool enabled = true;  // check items only
    const char *help = "";
};
// The whole bar.
const std::vector<kro_menu_item> &kro_menu_table();
// The help text of an item whose target is not in the build yet.
extern const char *const kro_menu_not_available;

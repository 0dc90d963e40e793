#pragma once
// The cue playlist on the editor's "Playlist" tab: its pages (one active),
// the transport that drives the active page (go to start, step back, go,
// skip to next, pause, step forward, go to cue), the standing and next cue's
// names and times, an undo history of the pages' contents, and the playlist
// file.
//
// The MIDI input thread hands over the latest time-code text and asks for a
// go back to the start; pages and cels ask for a go. All three are taken up
// by the next per-frame update on the GUI thread, at most once a frame each,
// so that no go ever runs inside device dispatch or another widget's update.
//
// The playlist file ("*.kroplaylist"), one XML document without declaration:
//
//   <kroventis_playlist_file KroventisPlaylistVersion2="2614">
//     <KroventisPlaylistContainerVersion2>      one per page, in page order
//       <PlaylistContainerCol ColWidth="9">     one per cel column
//         <PlaylistItem .../>                   one per cue (the cel's record)
//       </PlaylistContainerCol>
//       <PlaylistContainerRowComment RowComment="1" RowCommentWidth="4.5"/>
//       <PlaylistContainerRowComment RowComment="2"/>   one per cue
//     </KroventisPlaylistContainerVersion2>
//   </kroventis_playlist_file>
//
// The version is not checked (absent reads 0; below 2614 the cels apply
// their legacy jump rule). The first "KroventisPlaylistContainerVersion2"
// child and every element after it, whatever its name, is a page; a file
// without one may hold old-form pages ("playlistcontainer" elements with
// one "playlistelement" per cue), read only when replacing. Cels are placed
// by element order; their "PosCol" and "PosCue" are not read. Numbers are
// "C"-locale text.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/kro_settingkeys.h"
#include "playlist/kro_dialog_preload2playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "show/kro_cue_playlist.h"
#include "show/kro_iolistener.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_scrollbar.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_undoable.h"

class TiXmlDocument;
class TiXmlNode;

// True when the text holds hh:mm:ss:ff anywhere ("[0-9][0-9]:[0-5][0-9]:
// [0-5][0-9]:[0-3][0-9]", not anchored).
bool is_timecode_text(const std::string &text);
// -1 when a is no time code, else 1 when b is none, else the byte-wise
// comparison of the whole texts.
int compare_timecode_texts(const std::string &a, const std::string &b);

class kro_playlist : public kro_widget,
                     public kro_filesaveable,
                     public kro_iolistener,
                     public kro_undoable<std::vector<kro_playlistcontainer_state>>,
                     public kro_cue_playlist {
public:
    // The playlist file version this program writes.
    static constexpr int current_file_version = 2614;
    // What a file may hold.
    static constexpr int max_pages = 100;
    static constexpr long max_cels = 50000;

    kro_playlist();
    ~kro_playlist() override;

    int get_type_code() override { return 24; }
    void paint() override;
    void update() override;
    void command(float code, float value, float value2, float origin) override;
    // The history's steps (step_back and step_forward are the transport's).
    void undo_step() override { kro_undoable::step_back(); }
    void redo_step() override { kro_undoable::step_forward(); }
    // Keys 2 go, 3 step forward, 1 step back, after showing the tab.
    bool on_io_event(int keyA, int keyB, float value, int type, int source) override;
    std::vector<kro_playlistcontainer_state> capture() override;
    void restore(std::vector<kro_playlistcontainer_state> snapshot) override;
    bool save_file(const wxFileName &file) override;
    bool load_file(const wxFileName &file) override;

    kro_widget &widget() override { return *this; }
    kro_filesaveable &file() override { return *this; }

    // --- transport (GUI thread)
    void go();
    void stop();
    void go_to_start();
    void step_back();
    void step_forward();
    void skip_to_next();
    void toggle_pause();
    void set_active_page(int index);
    void prepare_all_media();
    int active_remaining_time();
    void refresh_display();
    // The active page, or null.
    kro_playlistcontainer *current_page() const;

    // --- pages
    kro_playlistcontainer &add_page();
    kro_playlistcontainer &add_page(int columns, int cues);
    void delete_pages();
    // Cels over all pages.
    long cel_count() const;
    // "Clear Playlist": every page gets the configured grid; the active
    // page and the history stay, no undo step.
    void apply_grid_settings();

    // --- the Playlist menu's insert and wizard (GUI thread)
    // Asks for a playlist file and where it goes; true when it was
    // inserted. The remembered playlist file stays.
    bool insert_playlist();
    // The highest column and row the insert offers: one past the fewest
    // columns and cues of any page.
    void insert_limits(int &columns, int &rows) const;
    // Inserts the file with its first cel at the 1-based column and row;
    // a file that does not load is reported, false and changes nothing.
    bool insert_file(const std::string &path, int column, int row);
    // The wizard's dialog, then its fill; frames go on while it is open.
    void create_from_preloads_or_text();
    // Writes one column of the active page from the values; false (after a
    // message for a column beyond the grid or a grid past the limits) when
    // nothing was written.
    bool fill_from_wizard(const kro_playlist_wizard_values &values);
    // The places of the editor's preload bank, and how many of them, from
    // the first, hold a medium before the first that does not.
    static void preload_run(int &places, int &filled);

    // --- any thread
    void request_go_to_start() { go_to_start_requested = true; }
    void set_timecode_text(const std::string &text);
    std::string timecode_text();
    // True once after each request.
    bool take_go_to_start_request() { return go_to_start_requested.exchange(false); }

    // --- undo
    // "Enable Undo": whether the playlist made at start-up records undo steps.
    static constexpr kro_bool_setting undo_setting{"/windows/misc/playlistgrid", "checkbox_playlist_undo", true};
    void set_undo_recording(bool on) { undo_recording = on; }
    // Records one undo step of every page, unless recording is off or a
    // step is being restored.
    void record_undo();

    // --- the playlist file
    void write_xml(TiXmlNode &parent);
    // Reported and false when the file cannot be written; the old file stays.
    bool save_to_path(const std::string &path);
    // Column offset < 0 replaces the pages; otherwise the document's pages
    // go into the existing ones at the offsets. Throws what a page throws.
    void read_xml(const TiXmlDocument &document, int column_offset, int cue_offset);
    // A missing, unreadable, too large, too deep or foreign file is reported
    // and false; nothing changes.
    bool load_from_path(const std::string &path, int column_offset, int cue_offset);
    // Empty when the document is within the limits, else why not.
    static std::string check_limits(const TiXmlDocument &document, int column_offset);
    // Empty when inserting the document at the offsets keeps every page and
    // the playlist within the limits, else why not.
    std::string check_insert_limits(const TiXmlDocument &document, int column_offset, int cue_offset) const;

    std::atomic<bool> pending_go{false};
    std::atomic<bool> go_to_start_requested{false};
    bool undo_recording = true;
    // The version of the playlist file being read (its cels' legacy rule).
    int file_version = current_file_version;
    // Whether a peer's request loaded the playlist, or inserted into it: its
    // cels then open files only as the peer could (a keystone file inside the
    // folders a peer may load from), whenever they run.
    bool from_peer = false;

    kro_playbutton play_button;
    kro_pausebutton pause_button;
    kro_stepnextbutton next_button;
    kro_skiptonextbutton skip_button;
    kro_stepprevbutton prev_button;
    kro_stepfirstbutton start_button;
    kro_internalvalueforwarding_textbutton go_to_cue_button;
    // Only the active page is drawn (and can be clicked): these switch it,
    // between them the page number of the page count.
    kro_textbutton previous_page_button, page_number_box, next_page_button;
    std::vector<kro_button *> transport_buttons;  // drawing order
    kro_textbutton standing_time_box, next_time_box;
    kro_textbutton standing_name_box, next_name_box;
    kro_panel side_panel;
    int active_page = 0;
    std::vector<std::unique_ptr<kro_playlistcontainer>> pages;
    kro_scrollbar vertical_scrollbar, horizontal_scrollbar;
    bool paused = false;

private:
    // Play, SkipToNext and GoToCue: the user's go stops pending auto steps first.
    void go_by_user();
    void go_to_cue_prompt();
    // One log record naming the cels of every page that trigger a preload
    // place the bank does not have; nothing when there are none.
    void log_missing_places(const std::string &path) const;

    std::mutex timecode_lock;  // guards received_timecode
    std::string received_timecode;
    std::string passed_timecode;  // GUI thread
    bool restoring = false;
};

// The playlist of the show, or null: published once it is built, cleared
// before it goes. The MIDI input thread reads it.
extern std::atomic<kro_playlist *> global_playlist;

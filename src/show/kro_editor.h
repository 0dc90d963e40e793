#pragma once
// The live editor: the widget that fills the left half of the main canvas
// above the bottom-left panel. A row of six tab buttons along its bottom
// edge chooses the page: Preload, Playlist, Keystone 2, Live Editor (every
// clip of the show, drawn in list order, the last on top, with the "New Clip
// .." button), Capture (the compressor's work) and Sequencer. A page whose owner is not
// part of this build draws empty. In kiosk mode a banner covers the canvas;
// a click on it offers to leave kiosk mode.
//
// The editor also keeps the packed show file (extension ".kro"): one zip
// archive with an entry "kro_saved" + extension per show member (the set,
// the live tracks, then the preload bank, playlist, keystone and the
// devices' mappings, those that exist), each holding exactly the file the
// member writes on its own.
//
// One instance, published through global_editor; GUI thread only.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <tinyxml.h>

#include "clips/kro_preloadbank.h"
#include "media/kro_compressionprogress.h"
#include "show/kro_cue_playlist.h"
#include "show/kro_keystone_editor.h"
#include "show/kro_livetracks.h"
#include "show/kro_sequencer_page.h"
#include "widgets/kro_commandreceiver.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_undoable.h"

class kro_mousesensitive_texture_button;

class FramebufferObject;
class kro_cached_media;
class kro_clip;
class kro_layer;
class kro_track;
struct t_cachetask;

// What the editor asks of the floors above it; unset, nothing happens.
struct kro_editor_hooks {
    // Appends the show members that live above the show floor (the devices'
    // mappings), in show order.
    std::function<void(std::vector<kro_filesaveable *> &members)> upper_show_members;
    // Whether the keyboard device exists (the keystone page listens to it).
    std::function<bool()> keyboard_present;
    // Asks the user to leave kiosk mode; true when they did.
    std::function<bool()> leave_kiosk_mode;
    // Adds (on) or removes a listener of the keyboard device.
    std::function<void(kro_iolistener *listener, bool on)> keyboard_listen;
};
extern kro_editor_hooks editor_hooks;

class kro_editor : public kro_widget, public kro_filesaveable, public kro_undoable<TiXmlDocument> {
public:
    kro_editor();
    ~kro_editor() override;

    // The kinds of page a tab shows.
    enum t_tabtype : int32_t {
        tab_live_editor = 0,
        tab_capture = 1,
        tab_preload = 2,
        tab_keystone = 3,
        tab_playlist = 4,
        tab_sequencer = 5,
    };
    // The tabs that set_value spreads over: those before the sequencer's,
    // so that stored values and peers address the tabs they always did.
    static constexpr int value_tab_count = 5;

    int get_type_code() override { return 10; }
    void paint() override;
    // A double click on the Live Editor page asks the main window to open
    // a movie (its "Open movie" command, posted).
    void handle_mouse(t_widget_mouse_event &event) override;
    // The editor keeps nothing to undo: its snapshots are empty documents
    // and restoring one changes nothing.
    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }
    TiXmlDocument capture() override;
    void restore(TiXmlDocument snapshot) override;
    // With origin 1: code 0, the New Clip button's release, opens the
    // default clip; 1, the kiosk banner, offers to leave kiosk mode; codes
    // 100 and up, the tab buttons, switch to their tab. With origin 4 codes
    // 2, 3 and 4 (the receivers "add", "swap", "flipflop") run that action
    // of the preload place numbered by the value.
    void command(float code, float value, float value2, float origin) override;
    // A tab index from 0 to 1 over the tabs (above 1 the last, NaN the
    // first), without the steps of a switch.
    void set_value(float v) override;
    // "loadkeystone" with a path loads the keystone file; a remote peer's
    // path must pass the remote path check.
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest) override;

    // Shows the tab at the index (ignored outside the tab list) and sets the
    // editor's hint to the tab's.
    void switch_tab(int index);
    // The first tab of the Live Editor kind, without the steps of a switch.
    void show_live_editor_tab();
    void show_preload_tab();
    void show_playlist_tab();
    bool is_live_editor_tab_active() const { return active_kind() == tab_live_editor; }
    bool is_keystone_tab_active() const { return active_kind() == tab_keystone; }

    void enter_kiosk_mode() { kiosk = true; }
    bool is_kiosk_mode() const { return kiosk; }
    // Called once per frame after the widget pass; draws the kiosk banner
    // while kiosk mode is on.
    void draw_kiosk_banner();

    // Where a clip's widget stands: along its track's row by slot, or, for
    // a clip without layer or track, the next of fifteen places in three
    // staggered rows at the top left.
    void clip_position(const kro_wptr<kro_layer> &layer, const kro_wptr<kro_track> &track, double &x, double &y);

    // A new clip, registered but not listed.
    kro_wptr<kro_clip> create_clip();
    // A new listed clip with the play settings and effects of the source, at
    // the next free place. Throws "Null pointer" for an empty source.
    kro_wptr<kro_clip> create_clip_copy(const kro_wptr<kro_clip> &source);
    // A new listed clip showing the medium (none for an empty clip), its
    // top-left corner on the drop point (canvas units) when one is given,
    // else at the next free place.
    kro_wptr<kro_clip> create_clip_for_media(kro_cached_media *medium, const float *drop_point = nullptr);
    // Where a new clip's box (4 x 4 units at full size) stands: its top-left
    // corner on the drop point, kept inside the editor; without one, the first
    // place of the grid of boxes from the bottom left, row by row upwards,
    // that no full-size listed clip covers (the first when all are covered).
    void new_clip_place(const float *drop_point, float &x, float &y) const;
    // Takes a listed clip out and deletes it (deferred while the program
    // runs); false for a clip the editor does not list. Throws "Null
    // pointer" for an empty pointer.
    bool remove_clip(const kro_wptr<kro_clip> &clip);
    // Takes out the listed clips that no layer shows whose medium failed
    // after it opened (its failure is reported once by the medium): a file
    // that cannot be read makes no clip.
    void remove_clips_of_failed_media();
    // Draws the clip last.
    void raise_clip(const kro_wptr<kro_clip> &clip);
    // --- the embedded keystone editor
    // The shell attaches it once the editor exists (it needs the GL context).
    void attach_keystone(std::unique_ptr<kro_keystone_editor> editor);
    // The attached keystone editor; null until the shell attached one.
    kro_keystone_editor *keystone_editor() const { return keystone.get(); }
    // Loads a keystone file into it; false (reported) when it was not loaded.
    bool load_keystone_file(const wxString &path);
    bool load_keystone_dialog();
    bool save_keystone(bool prompt);
    bool save_keystone_as();
    void keystone_show_element_page();
    void keystone_show_pivot_page();
    void keystone_show_dmx_page();
    void keystone_show_pixelserver_page();
    void keystone_show_network_page();
    void keystone_duplicate_element();
    void keystone_move_element(int move_kind);
    // Takes the element out of the keystone editor's list.
    void keystone_delete_element(const kro_wptr<kro_widget> &element);
    // Reads a kind name and a number counted from 1 from segments at next
    // (advancing next past them) and returns that keystone element; empty
    // when there is none or the number is not one.
    kro_wptr<kro_widget> keystone_element_from_path(const std::vector<wxString> &segments, size_t &next);

    // The compressor's reports for the Capture page's list (its upkeep on
    // the GUI thread hands them over).
    void update_compression_progress(kro_cached_media *medium, int done, int total);
    void set_compression_tasks(const std::map<kro_cached_media *, t_cachetask> &task_map);
    // Inverts the medium's suspension in the compressor (a task is made for
    // a medium without one).
    void toggle_compression_suspend(kro_cached_media *medium);

    // The projection-mapping output pass: the texture bound on the current
    // unit is its input, target its output, with the caller's projection and
    // viewport. Without a keystone editor the picture passes unchanged.
    void keystone_output_pass(unsigned target);
    // Whether that pass gives its input back pixel for pixel: always
    // without a keystone editor.
    bool keystone_leaves_picture_unchanged() const;

    // --- the embedded cue playlist
    // The shell attaches it after the keystone editor.
    void attach_playlist(std::unique_ptr<kro_cue_playlist> list);
    kro_cue_playlist *cue_playlist() const { return playlist.get(); }

    // --- the embedded sequencer, on the "Sequencer" tab
    // The shell attaches it after the playlist.
    void attach_sequencer(std::unique_ptr<kro_sequencer_page> page);
    kro_sequencer_page *sequencer_page() const { return sequencer.get(); }

    // --- the packed show file
    // Writes every member into a private folder, then the archive into a
    // temporary file beside the target, renamed over it. A member that fails
    // to write fails the save with an error naming it; the old file stays.
    bool save_file(const wxFileName &file) override;
    // Extracts and parses every present member before anything changes; a
    // file that is not an archive, a damaged entry or a member that does not
    // parse is reported and changes nothing. Then clears the set and lets
    // each member read its file.
    bool load_file(const wxFileName &file) override;
    // The members of a show that exist now, in show order.
    std::vector<kro_filesaveable *> packed_show_members() const;
    // An existing file's path relative to base_directory (the working folder
    // while none is set); any other path unchanged.
    wxString make_relative_path(const wxString &path) const;
    // A stored relative path resolved against base_directory when it names an
    // existing file there and does not climb out; otherwise unchanged.
    wxString resolve_relative_path(const wxString &stored) const;
    // The folder of the show file saved or loaded last; empty before.
    wxString base_directory;
    // Largest member a show file may hold, inflated.
    static constexpr unsigned long member_limit = 256ul << 20;

    std::vector<kro_wptr<kro_clip>> clips;
    kro_textbutton new_clip_button;
    kro_textbutton active_only_label;
    kro_choice active_only_toggle;
    kro_compressionprogress compression_list;
    bool kiosk = false;
    kro_textbutton kiosk_button;
    int32_t unplaced_count = 0;
    bool timesync_warned = false;
    kro_commandreceiver_delayed add_receiver{500};
    kro_commandreceiver_delayed swap_receiver{500};
    kro_commandreceiver_delayed flipflop_receiver{500};
    int32_t active_tab = 0;
    std::vector<t_tabtype> tab_kinds;
    std::vector<kro_wptr<kro_textbutton>> tab_buttons;  // owned, parallel to tab_kinds
    // Null until the shell attaches one (the show floor's own tests run without).
    std::unique_ptr<kro_keystone_editor> keystone;
    // Null until the shell attaches it.
    std::unique_ptr<kro_cue_playlist> playlist;
    // Null until the shell attaches it.
    std::unique_ptr<kro_sequencer_page> sequencer;
    // The branding logo drawn at the top left of the Live Editor page
    // ("ar_quell_branding" of "/windows/branding").
    bool branding = false;
    std::unique_ptr<kro_mousesensitive_texture_button> branding_logo;
    // The "Preload" page: rows x cols of "/windows/misc/preload" (5 x 3).
    kro_preloadbank preload_bank;
    // The layers and clips on the tracks now, saved with the show.
    kro_livetracks live_tracks;

private:
    t_tabtype active_kind() const;
    std::unique_ptr<FramebufferObject> keystone_fbo;  // made at the first pass

    void run_place_action(int code, float value);

    void paint_live_editor_page();
    void paint_capture_page();
    void paint_preload_page();
    void paint_playlist_page();
    // "Create Timeline" at the top left, the timelines below, 34 units high.
    void paint_sequencer_page();
    // The keystone editor's canvas and side panel over the page.
    void paint_keystone_page();
    // The area above the tab row as a page a units wide and b units high.
    void apply_page_transform(float a, float b);
    float bottom_panel_height() const;
};

extern kro_editor *global_editor;

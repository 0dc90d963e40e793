#pragma once
// The live editor: the widget that fills the left half of the main canvas
// above the bottom-left panel. A row of tab buttons along its bottom edge
// chooses the page: the Live Editor page lists every clip of the show (drawn
// in list order, the last on top) with the "New Clip .." button; the Capture
// page shows the compressor's work. The other pages (preload bank, playlist,
// keystone editor) and the packed show file join with their own code.
//
// One instance, published through global_editor; GUI thread only.
#include <map>
#include <memory>
#include <vector>

#include "media/kro_compressionprogress.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_textbutton.h"

class FramebufferObject;
class kro_cached_media;
class kro_clip;
struct t_cachetask;

class kro_editor : public kro_widget {
public:
    kro_editor();
    ~kro_editor() override;

    // The kinds of page a tab shows.
    enum t_tabtype : int32_t { tab_live_editor = 0, tab_capture = 1 };

    int get_type_code() override { return 10; }
    void paint() override;
    // With origin 1: code 0, the New Clip button's release, opens the
    // default clip; codes 100 and up, the tab buttons, switch to their tab.
    void command(float code, float value, float value2, float origin) override;

    // Shows the tab at the index (ignored outside the tab list) and sets the
    // editor's hint to the tab's.
    void switch_tab(int index);
    // The first tab of the Live Editor kind, without the steps of a switch.
    void show_live_editor_tab();
    bool is_live_editor_tab_active() const { return active_kind() == tab_live_editor; }
    // Called once per frame after the widget pass; draws the kiosk banner
    // while kiosk mode is on.
    void draw_kiosk_banner() {}

    // A new clip, registered but not listed.
    kro_wptr<kro_clip> create_clip();
    // A new listed clip showing the medium (none for an empty clip).
    kro_wptr<kro_clip> create_clip_for_media(kro_cached_media *medium);
    // Takes a listed clip out and deletes it (deferred while the program
    // runs); false for a clip the editor does not list. Throws "Null
    // pointer" for an empty pointer.
    bool remove_clip(const kro_wptr<kro_clip> &clip);
    // Draws the clip last.
    void raise_clip(const kro_wptr<kro_clip> &clip);
    // Loads a keystone file into the keystone editor; until that editor
    // exists it reports that the file was not loaded.
    void load_keystone_file(const wxString &path);

    // The compressor's reports for the Capture page's list.
    void update_compression_progress(kro_cached_media *medium, int done, int total);
    void set_compression_tasks(const std::map<kro_cached_media *, t_cachetask> &task_map);
    // Inverts the medium's suspension in the compressor (a task is made for
    // a medium without one).
    void toggle_compression_suspend(kro_cached_media *medium);

    // The projection-mapping output pass: the texture bound on the current
    // unit is its input, target its output, with the caller's projection and
    // viewport. Without keystone elements the picture passes unchanged.
    void keystone_output_pass(unsigned target);

    std::vector<kro_wptr<kro_clip>> clips;
    kro_textbutton new_clip_button;
    kro_textbutton active_only_label;
    kro_choice active_only_toggle;
    kro_compressionprogress compression_list;
    int32_t active_tab = 0;
    std::vector<t_tabtype> tab_kinds;
    std::vector<kro_wptr<kro_textbutton>> tab_buttons;  // owned, parallel to tab_kinds

private:
    t_tabtype active_kind() const;
    std::unique_ptr<FramebufferObject> keystone_fbo;  // made at the first pass

    void paint_live_editor_page();
    void paint_capture_page();
    // The area above the tab row as a page a units wide and b units high.
    void apply_page_transform(float a, float b);
    float bottom_panel_height() const;
};

extern kro_editor *global_editor;

#pragma once
// The set: the show's list of patches along the right edge of the main
// canvas, with the step buttons that recall them, selection by value (OSC,
// DMX, routes), patch creation from the layer manager, reordering, removal,
// undo of the list, and the set file.
//
// The set file (extension "krs"), written without an XML declaration:
//   <KroventisSet_V2_0>
//     <Environment>
//       <Tracks> <Track .../> per track, in the track manager's order </Tracks>
//       <Render> what the output stage writes </Render>
//     </Environment>
//     <KroventisPatch_V2_0 .../> per patch, in list order
//   </KroventisSet_V2_0>
// The undo snapshots hold the same root and patches, without "Environment".
//
// One instance, published through global_set; GUI thread only.
#include <functional>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "show/kro_iolistener.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_scrollbar.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_widget.h"

class kro_patch;

// What the set asks of the shell above it; unset, nothing happens.
struct kro_set_hooks {
    // The main window's document name and its saved mark (true: saved).
    std::function<void(const wxString &name)> set_document_name;
    std::function<void(bool saved)> set_title_modified;
    // The main canvas lays its panels out again (the set's width changed).
    std::function<void()> relayout;
    // The modifier keys of the drop that creates a patch.
    std::function<void(bool &shift, bool &control)> modifier_keys;
};
extern kro_set_hooks set_hooks;

class kro_set : public kro_widget,
                public kro_iolistener,
                public kro_filesaveable,
                public kro_undoable<TiXmlDocument> {
public:
    static constexpr const char *root_name = "KroventisSet_V2_0";
    static constexpr const char *last_set_file = ".lastset.krs";

    kro_set();
    ~kro_set() override;

    // --- widget operations
    int get_type_code() override { return 9; }
    void paint() override;
    void command(float code, float value, float value2, float origin) override;
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest) override;
    // Below 1: a fraction of 128 patches, served after "patchloadingdelay";
    // 1 and above: the patch index, served at once. NaN asks for nothing.
    void set_value(float v) override;
    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }
    void on_user_resize(float x1, float y1, float x2, float y2) override;

    // --- history
    TiXmlDocument capture() override;
    void restore(TiXmlDocument document) override;
    void record_snapshot();

    // --- device events: keyB 1 first, 2 play, 3 next
    bool on_io_event(int keyA, int keyB, float value, int type, int source) override;

    // --- files
    bool save_file(const wxFileName &file) override;
    // Appends the file's patches; the set is not cleared.
    bool load_file(const wxFileName &file) override;
    // Clears the set, then loads the file and names the document after it.
    bool load_file(const std::string &path);
    // Writes the set file through a temporary file in the same folder; a
    // failure reports "Cannot save set" and gives false.
    bool write_set_file(const wxString &path);
    // Appends the file's patches and applies its environment.
    bool read_set_file(const wxString &path);
    // "Import Set": the chosen file is appended.
    bool import_dialog();
    // "Load Set": the chosen file replaces the set; cancelled or failed, the
    // set before comes back from a backup.
    bool load_dialog();
    // With "type" 1 (the default) of "/windows/defaultset/" keeps the set as
    // ".lastset.krs".
    void save_last_set();
    // "type" 1: ".lastset.krs" of the working folder; 2: "defaultsetpath";
    // any other: nothing.
    void load_startup_set();

    // --- the patch list
    kro_wptr<kro_patch> patch(int index) const;
    size_t patch_count() const { return patches.size(); }
    // Deletes every patch at once, the last first.
    void clear();
    void renumber();
    void make_current(const kro_wptr<kro_patch> &p);
    // Captures n tracks (counted back from the active one) into a new patch,
    // asking whether to replace the current patch and for the new one's name.
    void create_patch(int n);
    // No modifier 1 track, Shift 2, Shift and Control 3, Control alone none.
    void create_patch_from_drop();
    void move_patch(const kro_wptr<kro_patch> &p, const kro_wptr<kro_patch> &target);
    void remove_patch(const kro_wptr<kro_patch> &p);

    // --- stepping
    void step_first();
    void play();
    void step_prev();
    void step_next();
    void service_pending_selection();

    // The left edge, kept between x2 - 2 and x2 - 0.4.
    void set_width(float x1, float y1, float x2);
    bool is_collapsed();

    wxString last_name;
    wxString last_fade_mode;
    int32_t last_fade_in_time = 0;
    bool last_keep_running = false;
    std::vector<kro_wptr<kro_patch>> patches;
    kro_scrollbar scroll_bar;
    kro_stepfirstbutton first_button;
    kro_playbutton play_button;
    kro_stepprevbutton prev_button;
    kro_stepnextbutton next_button;
    std::vector<kro_button *> step_buttons;
    kro_openpanelchoice panel_toggle;
    int32_t pending_request_time = -33;
    int32_t pending_index = 0;
    int32_t pending_delay = 0;
    int32_t last_selected_index = -33;
    kro_wptr<kro_patch> current_patch;
    int32_t step_position = -33;

private:
    void capture_front() override;
    // Appends the root and every patch's element to an empty document.
    void capture_into(TiXmlDocument &document);
    bool write_set(const wxString &path, bool name_document);
    kro_patch *append_new_patch();
    void delete_patch_later(const kro_wptr<kro_patch> &p);
};

extern kro_set *global_set;

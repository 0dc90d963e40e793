#pragma once
// One page of the cue playlist: a grid of columns by cue rows of cels, a
// comment per cue, the column widths, and the run state that makes the page
// a cue list: the go pointer (the row the next go fires; the standing cue is
// the row above it), per column the cels whose clips are on layers, and the
// comment time codes already fired in this run. The playlist drives its
// active page; cels call back into their page to go on by themselves, jump
// and clear their column. GUI thread only.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

#include "playlist/kro_playlistcuecomment.h"
#include "playlist/kro_playlistitem.h"
#include "playlist/kro_playlistitem_state.h"
#include "widgets/kro_button.h"

class kro_playlist;
class TiXmlElement;

// The page's undo snapshot: everything but the run state.
struct kro_playlistcontainer_state {
    std::vector<std::vector<kro_playlistitem_state>> cels;  // [column][cue]
    std::vector<double> column_widths;
    std::vector<wxString> comments;  // one per cue
};

// The grid size of new pages, "cols" (3) and "cues" (20) of
// "/windows/misc/playlistgrid", clamped to 1..100 columns and 1..10000 cues
// (a clamped value is written back).
void playlist_grid_size(int &columns, int &cues);

class kro_playlistcontainer : public kro_button {
public:
    static constexpr int max_columns = 100;
    static constexpr int max_cues = 10000;

    // The configured grid.
    explicit kro_playlistcontainer(kro_playlist *owner);
    kro_playlistcontainer(kro_playlist *owner, int columns, int cues);
    ~kro_playlistcontainer() override;

    int get_type_code() override { return 26; }
    // The comment column and the cel columns hanging from the top edge,
    // scrolled by the owner's scroll bars; only rows in the visible band
    // are drawn. The standing cue's row is bracketed.
    void paint() override;
    // Row comments (codes 100 + cue): a click's release makes the cue the go
    // pointer, an edited text records an undo step.
    void command(float code, float value, float value2, float origin) override;

    // --- shape
    void build_grid(int columns, int cues);
    void clear();
    std::unique_ptr<kro_playlistcuecomment> make_row_comment(int cue);
    void retarget_row_comments();
    int column_count() const { return int(grid.size()); }
    int cue_count() const { return grid.empty() ? 0 : int(grid[0].size()); }
    bool can_step_back() const { return current_cue > 0; }
    bool can_skip_forward() const { return current_cue < cue_count(); }
    bool has_several_cues() const { return cue_count() > 1; }
    // Empty outside the grid.
    kro_wptr<kro_playlistitem> cel_at(int column, int cue) const;
    // Column -1 is the comment column; a missing entry reads 4.5 there, 9 elsewhere.
    double column_width(int column) const;
    const std::vector<double> &get_column_widths() const { return column_widths; }
    void apply_column_widths(const std::vector<double> &widths);
    // Throws std::out_of_range for a column at or past the columns.
    void set_column_width(int column, double width);
    wxString row_comment_text(int cue) const;
    void set_row_comment(int cue, const wxString &text);
    // The first row whose comment begins with the text; -1 when none.
    int find_row_by_comment_prefix(const wxString &text) const;
    wxString cue_name(int cue) const;
    wxString standing_cue_name() const { return cue_name(current_cue - 1); }
    wxString next_cue_name() const { return cue_name(current_cue); }
    wxString next_cue_number_text() const;
    int remaining_time();

    // --- selection
    void select_cel(const kro_wptr<kro_playlistitem> &cel);
    void select_cel_at(int column, int cue) { select_cel(cel_at(column, cue)); }
    void clear_selection();
    kro_wptr<kro_playlistitem> get_selected_cel() const { return selected_cel; }

    // --- run control
    // Fires the row at current_cue (clamped into the rows), releases the
    // earlier rows of each column, and moves the pointer one row on. With
    // hold_for_clip_end a running "manual, end clip" cel of the row above
    // is armed instead and nothing fires.
    void go(bool hold_for_clip_end);
    // Moves the pointer without firing; true.
    bool go_to(int cue, bool scroll);
    bool skip_forward() { return go_to(current_cue + 1, true); }
    bool step_back();
    // An automatic go of the cel's row, once per row: false when the row
    // already went.
    bool go_from_cel(const kro_playlistitem &cel);
    // The named cue becomes the standing cue; false when no comment begins
    // with the text.
    bool go_to_named_cue(const wxString &text, bool scroll);
    // The greatest comment time code that the text has reached fires once
    // per run; on the active page through the playlist's next go. False when
    // none is reached.
    bool fire_timecode(const std::string &text);
    bool reset_run();
    void stop_all();
    void reset_cels();
    // Every cel forgets a pending auto step (before a go the user starts).
    void stop_auto_steps();
    void mark_running(kro_playlistitem &cel, bool on);
    // In the order the cels joined.
    std::vector<kro_wptr<kro_playlistitem>> running_cels(int column);
    // Deletes the layers of the column's running cels; true when any went.
    bool clear_column(int column);
    void suspend_running(bool suspend);
    // Tells the playlist to show the new standing and next cue.
    void notify_owner();
    // The cel menu's six edits at a cel's own column and cue: insert or
    // remove a cel (both flags off), the cue row or the column. Removed
    // widgets are deleted at the next frame pass, so the cel whose menu
    // asked may remove itself. Every cel's position is renumbered and one
    // undo step recorded. A position outside the grid changes nothing; an
    // insert past the page's or the playlist's limits is reported and
    // changes nothing.
    void edit_grid(int column, int cue, bool insert, bool whole_row, bool whole_column);
    long cel_count() const { return long(column_count()) * cue_count(); }

    // --- undo and media
    kro_playlistcontainer_state capture_state() const;
    void restore_state(const kro_playlistcontainer_state &state);
    // Every cel prepares its medium; then the pool is warmed with the
    // textures of the most media of each size that can be on layers at once.
    void prepare_media();

    // --- the page record
    void save_xml(TiXmlNode *parent_node) override;
    // Column offset < 0 replaces the page's content; otherwise the record's
    // columns and cues go in from the offsets on and the other cels stay.
    void load_record(const TiXmlElement &element, int column_offset, int cue_offset);
    // The old page form: one "playlistelement" per cue.
    void import_legacy(const TiXmlElement &element);

    kro_playlist *owner = nullptr;
    kro_playlistitem_state cel_template;
    std::vector<std::vector<std::unique_ptr<kro_playlistitem>>> grid;  // [column][cue]
    std::vector<double> column_widths;                                  // comment column first
    std::vector<std::unique_ptr<kro_playlistcuecomment>> row_comments;
    int current_cue = 0;  // -33 none
    kro_wptr<kro_playlistitem> selected_cel;
    int last_auto_go_row = -33;
    // By column; each set keyed by the cel's widget id.
    std::map<int, std::map<int, kro_wptr<kro_playlistitem>>> running;
    std::set<std::string> fired_timecodes;

private:
    // Hands a removed widget to the registry's end-of-frame deletion.
    template <class W>
    void discard(std::unique_ptr<W> &slot);
    std::unique_ptr<kro_playlistitem> new_cel() { return std::make_unique<kro_playlistitem>(this, 0, 0); }
    // Positions, running sets and selection after the grid changed shape.
    void renumber();
    // Empty when the page may grow by the columns and cues, else why not.
    std::string growth_refusal(int more_columns, int more_cues) const;
    void new_cel_slot(int column, int cue, std::unique_ptr<kro_playlistitem> &slot);
    // Comment time codes by their whole text, the row of the last comment of
    // each text; rebuilt after the comments changed.
    const std::map<std::string, int> &timecode_rows();
    std::map<std::string, int> timecodes;
    bool timecodes_valid = false;
};

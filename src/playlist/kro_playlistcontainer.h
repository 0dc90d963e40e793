#pragma once
// One page of the cue playlist: a grid of columns by cue rows of cels, the
// go pointer that says which row fires next, and per column the cels whose
// clips are on layers. Its layout, files, editing and drawing come with the
// playlist's own pages; this is the run logic the cels call. GUI thread only.
#include <map>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "playlist/kro_playlistitem.h"
#include "playlist/kro_playlistitem_state.h"
#include "widgets/kro_button.h"

class kro_playlist;

// The page's undo snapshot.
struct kro_playlistcontainer_state {
    std::vector<std::vector<kro_playlistitem_state>> cels;  // [column][cue]
    std::vector<double> column_widths;
    std::vector<wxString> comments;  // one per cue
};

class kro_playlistcontainer : public kro_button {
public:
    // Grid size from "cols" (3) and "cues" (20) of "/windows/misc/playlistgrid".
    explicit kro_playlistcontainer(kro_playlist *owner);
    kro_playlistcontainer(kro_playlist *owner, int columns, int cues);
    ~kro_playlistcontainer() override;

    int get_type_code() override { return 26; }

    void build_grid(int columns, int cues);
    void clear();
    int column_count() const { return int(grid.size()); }
    int cue_count() const { return grid.empty() ? 0 : int(grid[0].size()); }
    // Empty outside the grid.
    kro_wptr<kro_playlistitem> cel_at(int column, int cue) const;

    // Fires the row at current_cue (clamped into the rows), releases the
    // earlier rows of each column, and moves the pointer one row on. With
    // hold_for_clip_end a running "manual, end clip" cel of the row above
    // is armed instead and nothing fires.
    void go(bool hold_for_clip_end);
    // Moves the pointer without firing; true.
    bool go_to(int cue, bool scroll);
    // An automatic go of the cel's row, once per row: false when the row
    // already went.
    bool go_from_cel(const kro_playlistitem &cel);
    void mark_running(kro_playlistitem &cel, bool on);
    // In the order the cels joined.
    std::vector<kro_wptr<kro_playlistitem>> running_cels(int column);
    // Deletes the layers of the column's running cels; true when any went.
    bool clear_column(int column);
    void stop_all();
    void select_cel(const kro_wptr<kro_playlistitem> &cel);
    kro_wptr<kro_playlistitem> get_selected_cel() const { return selected_cel; }
    // The first row whose comment begins with the text; -1 when none.
    int find_row_by_comment_prefix(const wxString &text) const;
    wxString row_comment_text(int cue) const;
    void set_row_comment(int cue, const wxString &text);
    // Column -1 is the comment column; throws std::out_of_range past the columns.
    void set_column_width(int column, double width);
    double column_width(int column) const;
    // Not editable yet.
    void edit_grid(int column, int cue, bool insert, bool whole_row, bool whole_column);

    kro_playlistcontainer_state capture_state() const;
    void restore_state(const kro_playlistcontainer_state &state);

    kro_playlist *owner = nullptr;
    kro_playlistitem_state cel_template;
    std::vector<std::vector<std::unique_ptr<kro_playlistitem>>> grid;  // [column][cue]
    std::vector<double> column_widths;  // comment column first
    std::vector<wxString> row_comments;
    int current_cue = 0;  // -33 none
    kro_wptr<kro_playlistitem> selected_cel;
    int last_auto_go_row = -33;
    // By column; each set keyed by the cel's widget id.
    std::map<int, std::map<int, kro_wptr<kro_playlistitem>>> running;
};

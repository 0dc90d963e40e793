/*
 * Holds one playlist page as a rectangular grid of cels with a comment per row, and turns go
 * requests into cel actions. The run hangs on current_cue, the row that fires next: comment
 * clicks, time codes and jumps move it through go_to, and go executes that row before it also ends
 * in go_to. mark_running keeps the per-column sets that clear_column and suspend_running work
 * from. Whatever changes the shape must leave columns of equal length, because cue_count() reads
 * only the first column and other loops index the rest by it. Changing a comment's text must clear
 * timecodes_valid.
 */
#include "playlist/kro_playlistcontainer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <GL/glew.h>
#include <tinyxml.h>
#include <wx/intl.h>

#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_streamtexture.h"
#include "playlist/kro_playlist.h"
#include "show/kro_layer.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widgetregistry.h"

namespace {
const char *const grid_section = "/windows/misc/playlistgrid";
constexpr double comment_column_width = 4.5;
constexpr double cel_column_width = 9.0;
constexpr int first_comment_code = 100;

// A width read from a file: not finite or below 1 is refused, above 1000 capped.
bool read_width(const TiXmlElement &element, const char *name, double &width)
{
    // The finite test must stand beside the range test, since a NaN compares false with 1.0 and
    // would pass as not too small. So 0.5 and NaN are refused, 1500 becomes 1000, and on a refusal
    // the caller's width is left untouched.
    double v = 0;
    if (!xml_read_number(element, name, v) || !std::isfinite(v) || v < 1.0)
        return false;
    width = std::min(v, 1000.0);
    return true;
}

// An integer attribute of the old form; absent or not a number reads 0,
// out of range saturates.
int read_int(const TiXmlElement &element, const char *name)
{
    const char *text = element.Attribute(name);
    if (!text)
        return 0;
    // Parsed in 64 bits and clamped before the cast, so "3000000000" gives 2147483647 instead of
    // wrapping. Parsing stops at the first character that is not a digit: "12abc" reads 12.
    const long long v = std::strtoll(text, nullptr, 10);
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

wxString text_of(const TiXmlElement &element, const char *name)
{
    const char *text = element.Attribute(name);
    return text ? wxString::FromUTF8(text) : wxString();
}

// An optional sign followed only by decimal digits.
bool is_number_text(const wxString &text)
{
    // Accepts "7" and "-12", refuses "", "+" and "4.1". At least one digit must follow the sign,
    // which is what the length test after it ensures.
    size_t i = 0;
    if (i < text.length() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.length())
        return false;
    for (; i < text.length(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
}  // namespace

void playlist_grid_size(int &columns, int &cues)
{
    singleton_ref<kro_config> cfg;
    columns = cfg->get_int(grid_section, "cols", 3);
    cues = cfg->get_int(grid_section, "cues", 20);
    // The clamped values stay apart from the ones read, so the configuration is written only when
    // a value was out of range: "cols" of 500 is stored back as 100, while 3 causes no write.
    const int c = std::clamp(columns, 1, kro_playlistcontainer::max_columns);
    const int r = std::clamp(cues, 1, kro_playlistcontainer::max_cues);
    if (c != columns)
        cfg->set_int(grid_section, "cols", c);
    if (r != cues)
        cfg->set_int(grid_section, "cues", r);
    columns = c;
    cues = r;
}

kro_playlistcontainer::kro_playlistcontainer(kro_playlist *owner) : owner(owner)
{
    bbox = {0, 0, 28.5f, 17.5f};
    int columns, cues;
    playlist_grid_size(columns, cues);
    build_grid(columns, cues);
}

kro_playlistcontainer::kro_playlistcontainer(kro_playlist *owner, int columns, int cues) : owner(owner)
{
    bbox = {0, 0, 28.5f, 17.5f};
    build_grid(columns, cues);
}

kro_playlistcontainer::~kro_playlistcontainer()
{
    // The handles are dropped before the cels they refer to, while the page's other members still
    // exist.
    running.clear();
    selected_cel.reset();
    grid.clear();
    row_comments.clear();
}

void kro_playlistcontainer::command(float code, float, float, float origin)
{
    // Undoes the code given in make_row_comment: 104 is the comment of row 4. A release on it
    // makes row 4 the next to fire, so row 3 becomes the standing cue.
    const int cue = int(code) - first_comment_code;
    if (cue < 0 || cue > int(row_comments.size()))
        return;
    if (origin == float(mouse_release)) {
        go_to(cue, false);
    } else if (origin == 9.0f) {
        // The comment widget already holds the edited text and did not go through set_row_comment,
        // so the time code table has to be marked stale here.
        timecodes_valid = false;
        if (owner)
            owner->record_undo();
    }
}

// --- shape

void kro_playlistcontainer::build_grid(int columns, int cues)
{
    // Also drops stored column widths, so a freshly built page shows the default widths until
    // set_column_width is called.
    clear();
    columns = std::max(columns, 0);
    cues = std::max(cues, 0);
    grid.resize(size_t(columns));
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < cues; ++r)
            grid[size_t(c)].push_back(std::make_unique<kro_playlistitem>(this, c, r));
    for (int r = 0; r < cues; ++r)
        row_comments.push_back(make_row_comment(r));
    // clear() has already reset the run, but on an empty grid, which leaves the pointer at -33.
    // Now that the cels exist, a second reset puts it on row 0 for a page of two or more cues.
    clear_selection();
}

void kro_playlistcontainer::clear()
{
    running.clear();
    selected_cel.reset();
    grid.clear();
    column_widths.clear();
    row_comments.clear();
    timecodes_valid = false;
    clear_selection();
}

std::unique_ptr<kro_playlistcuecomment> kro_playlistcontainer::make_row_comment(int cue)
{
    auto comment = std::make_unique<kro_playlistcuecomment>(this);
    // The default text is the row number counted from 1, so row 0 reads "1". Callers with a stored
    // text overwrite it afterwards.
    comment->set_text(wxString::Format("%u", unsigned(cue + 1)));
    comment->set_command_target(kro_wptr<kro_widget>(this), first_comment_code + cue);
    timecodes_valid = false;
    return comment;
}

void kro_playlistcontainer::retarget_row_comments()
{
    // The command code carries the row index, so after rows are inserted or removed each comment
    // needs its new code. Otherwise a click would move the pointer to the row the comment had
    // before.
    for (size_t i = 0; i < row_comments.size(); ++i)
        row_comments[i]->set_command_target(kro_wptr<kro_widget>(this), first_comment_code + int(i));
}

kro_wptr<kro_playlistitem> kro_playlistcontainer::cel_at(int column, int cue) const
{
    if (column < 0 || column >= column_count() || cue < 0 || cue >= cue_count())
        return kro_wptr<kro_playlistitem>();
    return kro_wptr<kro_playlistitem>(grid[size_t(column)][size_t(cue)].get());
}

double kro_playlistcontainer::column_width(int column) const
{
    // Widths are stored with the comment column first, so column -1 is entry 0 and column 2 is
    // entry 3. The vector may be empty or short, and the defaults then apply.
    const size_t index = size_t(column + 1);
    if (column >= -1 && index < column_widths.size())
        return column_widths[index];
    return column < 0 ? comment_column_width : cel_column_width;
}

void kro_playlistcontainer::apply_column_widths(const std::vector<double> &widths)
{
    for (size_t i = 0; i < widths.size() && i < column_widths.size(); ++i)
        column_widths[i] = widths[i];
}

void kro_playlistcontainer::set_column_width(int column, double width)
{
    // The vector comes into being on the first width set. With 3 columns it gets 4 entries, 4.5
    // for the comments and 9 for each column. Whenever the column count differs from the stored
    // one, entry 0 goes back to 4.5, so a comment width has to be set after the columns exist.
    const size_t wanted = size_t(column_count()) + 1;
    if (column_widths.size() != wanted) {
        column_widths.resize(wanted, cel_column_width);
        column_widths[0] = comment_column_width;
    }
    // Has to be tested by itself for the message; anything past the last column is left to at(),
    // which throws the same exception type.
    if (column < -1)
        throw std::out_of_range("column width index");
    column_widths.at(size_t(column + 1)) = width;
}

wxString kro_playlistcontainer::row_comment_text(int cue) const
{
    if (cue < 0 || size_t(cue) >= row_comments.size() || !row_comments[size_t(cue)])
        return wxString();
    return row_comments[size_t(cue)]->get_text();
}

void kro_playlistcontainer::set_row_comment(int cue, const wxString &text)
{
    if (cue < 0 || size_t(cue) >= row_comments.size())
        return;
    row_comments[size_t(cue)]->set_text(text);
    timecodes_valid = false;
}

int kro_playlistcontainer::find_row_by_comment_prefix(const wxString &text) const
{
    // The lowest row wins, not the closest match: with "12" in row 0 and "1" in row 1, searching
    // "1" gives 0. An empty text matches row 0 of any page that has rows.
    for (size_t r = 0; r < row_comments.size(); ++r)
        if (row_comment_text(int(r)).StartsWith(text))
            return int(r);
    return -1;
}

wxString kro_playlistcontainer::cue_name(int cue) const
{
    if (cue < 0 || cue >= cue_count())
        return wxGetTranslation("-");
    const wxString comment = row_comment_text(cue);
    // A comment that is only a number says little as a name, so the text of the leftmost trigger
    // cel in the row is preferred. With no trigger in the row the number is returned after all.
    if (!comment.empty() && !is_number_text(comment))
        return comment;
    for (const auto &column : grid)
        if (column[size_t(cue)]->type() == cel_type::trigger)
            return column[size_t(cue)]->get_text();
    return comment;
}

wxString kro_playlistcontainer::next_cue_number_text() const
{
    const int n = current_cue + 1;
    if (n >= 0 && n < cue_count())
        return wxString::Format("%d", n);
    return wxGetTranslation("");
}

int kro_playlistcontainer::remaining_time()
{
    for (int c = 0; c < column_count(); ++c)
        if (kro_playlistitem *cel = cel_at(c, current_cue - 1).get_or_null())
            return cel->duration_ms();
    for (auto &entry : running) {
        // running_cels creates an empty set for a column it is asked about, so an entry here does
        // not prove that a cel runs.
        if (entry.second.empty())
            continue;
        if (kro_playlistitem *cel = entry.second.begin()->second.get_or_null())
            return cel->duration_ms();
        running.clear();
        return 0;
    }
    return 0;
}

// --- selection

void kro_playlistcontainer::select_cel(const kro_wptr<kro_playlistitem> &cel)
{
    // An empty handle is accepted and simply deselects; the inspector is then not bound to
    // anything new.
    selected_cel = cel;
    if (kro_playlistitem *shown = selected_cel.get_or_null())
        shown->bind_inspector();
}

void kro_playlistcontainer::clear_selection()
{
    selected_cel.reset();
    reset_run();
}

// --- run control

void kro_playlistcontainer::go(bool hold_for_clip_end)
{
    const int last = cue_count() - 1;
    // Brings any pointer into the rows. On 20 cues, -33 becomes 0, and 20, the value left after
    // the last row fired, becomes 19, so a further go fires the last row again. On an empty page
    // nothing can fire and the next test returns.
    current_cue = current_cue > last ? last : std::max(current_cue, 0);
    if (last < 0)
        return;
    if (hold_for_clip_end && current_cue > 0) {
        for (auto &column : grid) {
            kro_playlistitem &above = *column[size_t(current_cue - 1)];
            if (above.is_manual_end_clip() && above.running_layer) {
                // Returns at the first such cel with the pointer unmoved, so the same row is still
                // the next one when a later go comes.
                above.arm_end_clip_go();
                return;
            }
        }
    }
    const int fired = current_cue;
    for (auto &column : grid) {
        // A cel's action may move the pointer (a condition jump): the row
        // fired stays the one chosen here.
        kro_playlistitem &cel = *column[size_t(fired)];
        cel.execute();
        // Earlier rows of the column are released from the nearest upward, after the new cel has
        // executed. Each is handed the fired cel, and this happens whatever type that cel has.
        for (int r = fired - 1; r >= 0; --r)
            column[size_t(r)]->release(cel);
    }
    // Counts from the pointer as the actions left it, not from the fired row: with no jump, firing
    // row 4 leaves 5. Passing through go_to also scrolls, moves the selection and notifies the
    // owner.
    go_to(current_cue + 1, true);
}

bool kro_playlistcontainer::go_to(int cue, bool scroll)
{
    current_cue = cue;
    // Moving the pointer opens the way for a new automatic go, even from the row that last made
    // one.
    last_auto_go_row = -33;
    if (scroll && owner) {
        // Without cues the view goes to the top.
        const int n = cue_count();
        // Leaves up to four rows of context above the pointer: on 20 cues, cue 9 gives 1 - 5/20 =
        // 0.75, and cues 0 to 4 give 1, the top.
        const double top = n > 0 ? 1.0 - double(std::max(cue - 4, 0)) / double(n) : 1.0;
        owner->vertical_scrollbar.set_value(float(top));
    }
    if (kro_playlistitem *selected = selected_cel.get_or_null()) {
        // The selection follows the run down its own column to the standing cue, which is the row
        // above the pointer. It stays put when that row is outside the grid or its cel has no
        // type.
        kro_wptr<kro_playlistitem> follow = cel_at(selected->get_column(), cue - 1);
        if (follow && follow->type() != cel_type::none)
            select_cel(follow);
    }
    notify_owner();
    return true;
}

bool kro_playlistcontainer::step_back()
{
    // Everything is stopped first, then the pointer goes back one row; the cue there is not fired
    // until the next go.
    stop_all();
    return go_to(current_cue - 1, true);
}

bool kro_playlistcontainer::go_from_cel(const kro_playlistitem &cel)
{
    const int row = cel.get_cue();
    if (row == last_auto_go_row)
        return false;
    go(true);
    // Must come after go(): a go that fires ends in go_to, which resets this field, and the row
    // would then be able to go twice. It is also set when go() only armed a clip, so repeated
    // calls from that row return false.
    last_auto_go_row = row;
    return true;
}

bool kro_playlistcontainer::go_to_named_cue(const wxString &text, bool scroll)
{
    const int r = find_row_by_comment_prefix(text);
    if (r < 0)
        return false;
    // One past the match, since the standing cue is the row above the pointer: a match in row 6
    // sets 7, and the next go fires row 7.
    return go_to(r + 1, scroll);
}

const std::map<std::string, int> &kro_playlistcontainer::timecode_rows()
{
    if (timecodes_valid)
        return timecodes;
    // Walks the rows from the top and overwrites equal texts, so of two rows with the same time
    // code the lower one on the page is kept.
    timecodes.clear();
    for (size_t r = 0; r < row_comments.size(); ++r) {
        const std::string text = row_comment_text(int(r)).utf8_string();
        if (is_timecode_text(text))
            timecodes[text] = int(r);
    }
    timecodes_valid = true;
    return timecodes;
}

bool kro_playlistcontainer::fire_timecode(const std::string &text)
{
    if (!is_timecode_text(text))
        return false;
    // The table is ordered as strings. With keys a < b < c and a text that sorts from b up to but
    // not including c, upper_bound finds c and the step back lands on b. If the text sorts before
    // a, nothing has been reached.
    const std::map<std::string, int> &rows = timecode_rows();
    // The greatest comment text that the incoming text has reached.
    auto reached = rows.upper_bound(text);
    if (reached == rows.begin())
        return false;
    --reached;
    // Incoming time keeps reaching the same key until the next one, so a key already fired is
    // reported as reached without acting again.
    if (fired_timecodes.count(reached->first))
        return true;
    const int row = reached->second;
    // When the row is already the standing cue, as after a manual go, it is not fired a second
    // time but still counts as fired below. Otherwise the pointer is put on the row itself, so
    // that the pending go fires it.
    if (current_cue != row + 1) {
        go_to(row, true);
        // Only the active page's next row is fired by the playlist's go.
        if (owner && owner->current_page() == this)
            owner->pending_go = true;
    }
    fired_timecodes.insert(reached->first);
    return true;
}

bool kro_playlistcontainer::reset_run()
{
    // Forgetting the fired time codes lets them fire again in the new run.
    fired_timecodes.clear();
    stop_all();
    last_auto_go_row = -33;
    // A page with one cue or none starts without a pointer; go() turns -33 into row 0 when there
    // is one.
    current_cue = has_several_cues() ? 0 : -33;
    return has_several_cues();
}

void kro_playlistcontainer::stop_all()
{
    running.clear();
    for (auto &column : grid)
        for (auto &cel : column)
            cel->stop();
}

void kro_playlistcontainer::reset_cels()
{
    for (auto &column : grid)
        for (auto &cel : column)
            cel->stop_auto_step();
}

void kro_playlistcontainer::stop_auto_steps()
{
    for (auto &column : grid)
        for (auto &cel : column)
            cel->stop_auto_step();
}

void kro_playlistcontainer::mark_running(kro_playlistitem &cel, bool on)
{
    const int column = cel.get_column();
    if (on) {
        // Keyed by the cel's id, so marking a cel twice leaves a single entry.
        running[column].emplace(cel.get_id(), kro_wptr<kro_playlistitem>(&cel));
        return;
    }
    auto entry = running.find(column);
    if (entry == running.end())
        return;
    entry->second.erase(cel.get_id());
    // A column whose last cel left is removed entirely, which keeps remaining_time from meeting
    // empty sets in the usual case.
    if (entry->second.empty())
        running.erase(entry);
}

std::vector<kro_wptr<kro_playlistitem>> kro_playlistcontainer::running_cels(int column)
{
    std::vector<kro_wptr<kro_playlistitem>> cels;
    // Returns copies of the handles, so a caller may change the running sets while it walks the
    // list. Asking for a column without an entry creates an empty one.
    for (auto &entry : running[column])
        cels.push_back(entry.second);
    return cels;
}

bool kro_playlistcontainer::clear_column(int column)
{
    bool deleted = false;
    // Walks the copied list because mark_running erases from the set being cleared. A cel leaves
    // the set only when its layer was really deleted, and one without a layer is passed over.
    for (kro_wptr<kro_playlistitem> &handle : running_cels(column)) {
        kro_playlistitem *cel = handle.get_or_null();
        if (!cel || !cel->running_layer)
            continue;
        if (global_trackmanager && global_trackmanager->delete_layer(cel->running_layer)) {
            mark_running(*cel, false);
            deleted = true;
        }
    }
    return deleted;
}

void kro_playlistcontainer::suspend_running(bool suspend)
{
    for (auto &entry : running)
        for (auto &cel : entry.second)
            if (kro_playlistitem *c = cel.second.get_or_null())
                c->suspend_clip(suspend);
}

void kro_playlistcontainer::notify_owner()
{
    if (command_target)
        command_target->command(float(command_code), 0, 0, 1013.0f);
}

// --- grid edits

template <class W>
void kro_playlistcontainer::discard(std::unique_ptr<W> &slot)
{
    W *widget = slot.release();
    if (!widget)
        return;
    // Without a registry there is no later pass to hand the widget to, so it is deleted at once.
    if (!widget_registry) {
        delete widget;
        return;
    }
    // From here on the slot is empty and no owning pointer in the page refers to the widget; it
    // lives until the registry deletes it.
    widget_registry->queue_deletion(kro_wptr<kro_widget>(widget));
}

std::string kro_playlistcontainer::growth_refusal(int more_columns, int more_cues) const
{
    const int columns = column_count() + more_columns, cues = cue_count() + more_cues;
    if (columns > max_columns)
        return "a page holds at most " + std::to_string(max_columns) + " columns";
    if (cues > max_cues)
        return "a page holds at most " + std::to_string(max_cues) + " cues";
    // Cels on the owner's other pages; without an owner this is 0. The product below is taken in
    // long and covers the page at its new size, so a full page of 100 by 10000 counts 1000000
    // cels.
    const long others = (owner ? owner->cel_count() : cel_count()) - cel_count();
    if (others + long(columns) * cues > kro_playlist::max_cels)
        return "a playlist holds at most " + std::to_string(kro_playlist::max_cels) + " cels";
    return std::string();
}

void kro_playlistcontainer::renumber()
{
    // Built anew because the running sets are keyed by column: after an insert at column 1, a cel
    // running in column 2 has to be found under 3. The cels' own ids stay the same.
    std::map<int, std::map<int, kro_wptr<kro_playlistitem>>> kept;
    std::set<const kro_playlistitem *> in_grid;
    for (size_t c = 0; c < grid.size(); ++c)
        for (size_t r = 0; r < grid[c].size(); ++r) {
            kro_playlistitem *cel = grid[c][r].get();
            if (!cel)
                throw "Null pointer";
            cel->set_position(int(c), int(r));
            in_grid.insert(cel);
        }
    for (auto &entry : running)
        for (auto &member : entry.second)
            if (kro_playlistitem *cel = member.second.get_or_null(); cel && in_grid.count(cel))
                kept[cel->get_column()].emplace(member.first, member.second);
    running = std::move(kept);
    if (kro_playlistitem *selected = selected_cel.get_or_null(); selected && !in_grid.count(selected))
        selected_cel.reset();
    timecodes_valid = false;
}

void kro_playlistcontainer::edit_grid(int column, int cue, bool insert, bool whole_row, bool whole_column)
{
    if (column < 0 || column >= column_count() || cue < 0 || cue >= cue_count())
        return;
    if (insert) {
        // Inserting a single cel also asks for a whole row, since each column gains a cel to keep
        // the lengths equal. When both flags are set the column counts, as it does in the branches
        // below.
        const std::string refusal = whole_column ? growth_refusal(1, 0) : growth_refusal(0, 1);
        if (!refusal.empty()) {
            report_error("Playlist: nothing inserted, " + refusal);
            return;
        }
    }
    // A removed cel acts no more: its conditions may still fire before the
    // frame pass deletes it.
    auto remove_cel = [this](std::unique_ptr<kro_playlistitem> &slot) {
        if (slot) {
            slot->clear_conditions();
            slot->page = nullptr;
        }
        discard(slot);
    };
    const size_t c = size_t(column), r = size_t(cue);
    if (!insert && whole_column) {
        for (auto &cel : grid[c])
            remove_cel(cel);
        grid.erase(grid.begin() + long(c));
    } else if (!insert && whole_row) {
        for (auto &cells : grid) {
            remove_cel(cells[r]);
            cells.erase(cells.begin() + long(r));
        }
        discard(row_comments[r]);
        row_comments.erase(row_comments.begin() + long(r));
        retarget_row_comments();
    } else if (!insert) {
        // The cels below move up one row in this column only, and a blank cel at the bottom
        // restores its length. Row comments stay where they are.
        auto &cells = grid[c];
        remove_cel(cells[r]);
        cells.erase(cells.begin() + long(r));
        cells.push_back(new_cel());
    } else if (whole_column) {
        std::vector<std::unique_ptr<kro_playlistitem>> cells;
        // cue_count() reads the grid without the new column, so the column is filled to the common
        // length before it goes in.
        for (int k = 0; k < cue_count(); ++k)
            cells.push_back(new_cel());
        grid.insert(grid.begin() + long(c), std::move(cells));
    } else if (whole_row) {
        for (auto &cells : grid)
            cells.insert(cells.begin() + long(r), new_cel());
        // The new row is named after the one above: below "4" it becomes "4.1". At the very top it
        // keeps the default "1". The text is read before the insertion shifts the comments.
        auto comment = make_row_comment(0);
        if (cue > 0)
            comment->set_text(row_comment_text(cue - 1) + ".1");
        row_comments.insert(row_comments.begin() + long(r), std::move(comment));
        retarget_row_comments();
    } else {
        // Inserting at column 1, cue 2 of a 20-cue page moves that column's rows 2 to 19 down to 3
        // to 20, while the other columns get a blank cel as row 20.
        for (size_t i = 0; i < grid.size(); ++i) {
            if (i == c)
                grid[i].insert(grid[i].begin() + long(r), new_cel());
            else
                grid[i].push_back(new_cel());
        }
        // Comments move along with the first column only. For another column the new comment goes
        // to the bottom, where cue_count() already includes the added row: the twenty-first
        // comment reads "21".
        if (column == 0)
            row_comments.insert(row_comments.begin() + long(r), make_row_comment(cue));
        else
            row_comments.push_back(make_row_comment(cue_count() - 1));
        retarget_row_comments();
    }
    // New cels were created at position 0, 0 and shifted ones still hold their old place, so this
    // must run before the undo step is recorded and the owner is told.
    renumber();
    if (owner)
        owner->record_undo();
    notify_owner();
}

// --- drawing

void kro_playlistcontainer::paint()
{
    gl_matrix_guard page_matrix;
    gl_translate(0, 0, 0.01);
    kro_widget::paint();
    gl_scissor_guard scissor;
    scissor_intersect_extents();
    if (grid.empty())
        return;
    const double H = get_height(), W = get_width();
    const int n = cue_count();
    const double c0 = column_width(-1);
    double widths = 0;
    for (int i = 0; i < column_count(); ++i)
        widths += column_width(i);

    gl_matrix_guard grid_matrix;
    gl_translate(0.1, H, 0.01);
    // The content is 1.1 per cue high; v = 1 shows the first cue.
    double s = 0;
    if (1.1 * n - H > 0) {
        const double v = owner ? owner->vertical_scrollbar.get_value() : 1.0;
        // Only the overflow scrolls. With 20 cues and a height of 17.5 the content is 22 high, so
        // s runs from 0 at v = 1 to 4.5 at v = 0.
        s = (1.1 * n - H) * (1.0 - v);
        gl_translate(0, s, 0);
    }
    // Full width with a gap of 0.1 per column: three default columns give 4.5 + 0.3 + 27 = 31.8.
    // Against a width of 28.5 the content moves left by up to 3.3.
    const double T = c0 + 0.1 * column_count() + widths;
    if (T - W > 0 && owner)
        gl_translate(-(T - W) * owner->horizontal_scrollbar.get_value(), 0, 0);

    // The standing cue's comment is green while its cels still run.
    const bool standing_runs = current_cue >= 1 && current_cue <= n && remaining_time() > 0;
    const t_rgba column_grey{0.35f, 0.35f, 0.35f, 1};
    const t_rgba even_grey{0.95f * 0.35f, 0.95f * 0.35f, 0.95f * 0.35f, 0.95f};
    const kro_playlistitem *selected = selected_cel.get_or_null();
    {
        gl_matrix_guard columns_matrix;
        for (int i = 0; i < column_count(); ++i) {
            const float w = float(column_width(i));
            auto &cells = grid[size_t(i)];
            for (int k = 0; k < n; ++k) {
                kro_playlistitem *cel = cells[size_t(k)].get();
                if (!cel)
                    throw "Null pointer";
                cel->set_x2(w);
                cel->set_y2(1);
                // Rows outside the visible band are only sized: a page of
                // thousands of cues costs its visible rows.
                const double y = s - 1.1 * k;
                // y is the row's upper end after scrolling. At height 17.5 and s = 0, row 16 at
                // -17.6 is still drawn and row 17 at -18.7 is not. The margin of 1 keeps partly
                // visible rows.
                if (y < -(H + 1) || y > 1)
                    continue;
                gl_matrix_guard row_matrix;
                gl_translate(0, -1.1 * (k + 1), 0);
                if (i == 0) {
                    kro_playlistcuecomment *comment = size_t(k) < row_comments.size() ? row_comments[size_t(k)].get() : nullptr;
                    if (!comment)
                        throw "Null pointer";
                    if (standing_runs && k == current_cue - 1)
                        gl_set_color(0.1f, 0.6f, 0.1f, 1);
                    else
                        gl_set_color(0.5f, 0.5f, 0.5f, 1);
                    comment->set_x2(float(c0));
                    comment->set_y2(1);
                    comment->paint();
                    // Moves this row's first cel past the comment. It ends with row_matrix, so the
                    // later columns need the equal step made after the row loop.
                    gl_translate(comment->get_width() + 0.1, 0, 0);
                }
                if (cel == selected)
                    gl_set_color(0.6f, 0, 0, 1);
                else
                    gl_set_color(i % 2 ? column_grey : even_grey);
                cel->draw_face();
            }
            if (i == 0)
                gl_translate(c0 + 0.1, 0, 0);
            gl_translate(w + 0.1, 0, 0);
        }
    }
    // An open bracket along the top, right and bottom of the standing row.
    gl_lift_guard lift(0.01);
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    const float L = float(c0 + 0.1), R = float(c0 + widths + 0.3);
    // Row k reaches from -1.1(k + 1) up to one unit above that. For current_cue 5 the standing row
    // is 4, and the bracket runs from -4.5 down to -5.5, exactly its edges.
    const float A = float(-1.1 * (current_cue - 1) - 0.1), B = float(-1.1 * current_cue);
    const float bracket[8] = {L, A, R, A, R, B, L, B};
    gl_set_color(0.75f, 0.75f, 0.75f, 1);
    // OpenGL keeps only the address of the array, so the draw call has to follow while bracket is
    // in scope.
    glVertexPointer(2, GL_FLOAT, 0, bracket);
    gl_draw_arrays(GL_LINE_STRIP, 0, 4);
}

// --- undo and media

kro_playlistcontainer_state kro_playlistcontainer::capture_state() const
{
    kro_playlistcontainer_state state;
    for (const auto &column : grid) {
        state.cels.emplace_back();
        for (const auto &cel : column)
            state.cels.back().push_back(cel->get_state());
    }
    state.column_widths = column_widths;
    // Reads the texts, not the widgets; codes and targets are made again by make_row_comment on
    // restoring.
    for (size_t r = 0; r < row_comments.size(); ++r)
        state.comments.push_back(row_comment_text(int(r)));
    return state;
}

void kro_playlistcontainer::restore_state(const kro_playlistcontainer_state &state)
{
    // Replaces each cel and comment with a new object, so handles to the old ones do not carry
    // over and the run starts afresh at the end.
    clear();
    grid.resize(state.cels.size());
    for (size_t c = 0; c < state.cels.size(); ++c)
        for (size_t r = 0; r < state.cels[c].size(); ++r) {
            grid[c].push_back(std::make_unique<kro_playlistitem>(this, int(c), int(r)));
            grid[c].back()->set_state(state.cels[c][r]);
        }
    column_widths = state.column_widths;
    for (size_t i = 0; i < state.comments.size(); ++i) {
        row_comments.push_back(make_row_comment(int(i)));
        row_comments.back()->set_text(state.comments[i]);
    }
    reset_run();
}

void kro_playlistcontainer::prepare_media()
{
    for (auto &column : grid)
        for (auto &cel : column)
            cel->prepare_media();
    if (grid.empty())
        return;
    // Each column holds the medium of its latest trigger and, while that one
    // fades in, the medium it takes over from. Walking the rows in firing
    // order, the peak count per size is the most media of that size that
    // can be on layers at once.
    using size_key = std::pair<int, int>;  // width, height
    struct held {
        kro_cached_media *latest = nullptr, *released = nullptr;
    };
    std::vector<held> columns(grid.size());
    std::map<size_key, int> count, peak;
    auto size_of = [](kro_cached_media *m) {
        int w = 0, h = 0;
        m->get_frame_size(w, h);
        return size_key{w, h};
    };
    for (int r = 0; r < cue_count(); ++r) {
        for (size_t c = 0; c < grid.size(); ++c) {
            kro_playlistitem &cel = *grid[c][size_t(r)];
            if (cel.type() != cel_type::trigger)
                continue;
            kro_preloadclip *place = playlist_preload_place(cel.settings().PreloadIndex);
            kro_cached_media *medium = place ? place->get_media() : nullptr;
            if (!medium)
                continue;
            // For three triggers A, B, C of one size in a column the count goes 1, 2, then at C
            // first down to 1 as A leaves and up to 2 again. The peak is 2, however many triggers
            // follow. The decrement must come before released is overwritten.
            held &h = columns[c];
            if (h.released)
                --count[size_of(h.released)];
            h.released = h.latest;
            h.latest = medium;
            const size_key key = size_of(medium);
            int &n = ++count[key];
            peak[key] = std::max(peak[key], n);
        }
    }
    if (!global_mediacache)
        return;
    std::map<int, std::vector<kro_globalmediacache::t_texture>> by_width;
    for (const auto &entry : peak) {
        const int w = entry.first.first, h = entry.first.second;
        if (w <= 0 || h <= 0)
            continue;
        auto &list = by_width[w];
        for (int i = 0; i < entry.second; ++i) {
            // Two textures for each medium counted at the peak: one BGRA with a height computed
            // from the frame height, one RGBA of the frame size itself.
            list.push_back({w, int(blocks16_times6(unsigned(h))), GL_BGRA, kro_texture_kind::uncompressed});
            list.push_back({w, h, GL_RGBA, kro_texture_kind::uncompressed});
        }
    }
    for (auto &entry : by_width)
        global_mediacache->prewarm_textures(entry.second);
}

// --- the page record

void kro_playlistcontainer::save_xml(TiXmlNode *parent_node)
{
    TiXmlElement page("KroventisPlaylistContainerVersion2");
    for (int c = 0; c < column_count(); ++c) {
        TiXmlElement column("PlaylistContainerCol");
        // column_width supplies the default where none is stored, so a saved page states a width
        // for each column.
        column.SetAttribute("ColWidth", xml_number_text(column_width(c)));
        for (auto &cel : grid[size_t(c)])
            cel->save(&column);
        // TinyXML inserts a copy, so the column must have all its cels before this call, and the
        // page all its children before it is added to the parent.
        page.InsertEndChild(column);
    }
    for (size_t r = 0; r < row_comments.size(); ++r) {
        TiXmlElement comment("PlaylistContainerRowComment");
        comment.SetAttribute("RowComment", row_comment_text(int(r)).utf8_string());
        // The comment column has one width, so only the first row's comment carries it.
        if (r == 0)
            comment.SetAttribute("RowCommentWidth", xml_number_text(column_width(-1)));
        page.InsertEndChild(comment);
    }
    if (parent_node)
        parent_node->InsertEndChild(page);
}

void kro_playlistcontainer::new_cel_slot(int column, int cue, std::unique_ptr<kro_playlistitem> &slot)
{
    slot = std::make_unique<kro_playlistitem>(this, column, cue);
}

void kro_playlistcontainer::load_record(const TiXmlElement &element, int column_offset, int cue_offset)
{
    const bool replace = column_offset < 0;
    if (replace) {
        clear();
        column_offset = 0;
        cue_offset = 0;
    }
    cue_offset = std::max(cue_offset, 0);
    // Tracked separately because cue_count() looks at column 0 alone, which may be longer or
    // shorter than the others while the record is read. On a replace it starts at 0.
    int rows = cue_count();
    int position = 0;
    for (const TiXmlElement *col = element.FirstChildElement("PlaylistContainerCol"); col;
         col = col->NextSiblingElement("PlaylistContainerCol"), ++position) {
        const int c = column_offset + position;
        if (grid.size() < size_t(c) + 1)
            grid.resize(size_t(c) + 1);
        double width = 0;
        if (read_width(*col, "ColWidth", width))
            set_column_width(c, width);
        int q = cue_offset;
        for (const TiXmlElement *e = col->FirstChildElement(); e; e = e->NextSiblingElement(), ++q) {
            auto &column = grid[size_t(c)];
            // Fills the gap down to the target row with blank cels: the first cel of a new column
            // at cue offset 5 needs rows 0 to 4 created above it.
            while (column.size() < size_t(q) + 1) {
                column.emplace_back();
                new_cel_slot(c, int(column.size()) - 1, column.back());
            }
            auto cel = std::make_unique<kro_playlistitem>(this, c, q);
            cel->load(e);
            // The cel is loaded completely before it takes the slot, and the cel that was there is
            // destroyed by the assignment.
            column[size_t(q)] = std::move(cel);
        }
        // q is one past the last cel read: offset 5 with three cels gives 8. The longest column
        // then decides how far all the others are filled.
        rows = std::max(rows, q);
    }
    // Fill: a rectangular grid again.
    for (size_t c = 0; c < grid.size(); ++c)
        while (grid[c].size() < size_t(rows)) {
            grid[c].emplace_back();
            new_cel_slot(int(c), int(grid[c].size()) - 1, grid[c].back());
        }
    int q = cue_offset;
    for (const TiXmlElement *e = element.FirstChildElement("PlaylistContainerRowComment"); e && q < rows;
         e = e->NextSiblingElement("PlaylistContainerRowComment"), ++q) {
        // A row that already has a comment keeps it, so merging a record adds texts only to rows
        // that are new. On a replace the list is empty and every text is taken.
        if (size_t(q) < row_comments.size() && row_comments[size_t(q)])
            continue;
        if (row_comments.size() < size_t(q) + 1)
            row_comments.resize(size_t(q) + 1);
        row_comments[size_t(q)] = make_row_comment(q);
        row_comments[size_t(q)]->set_text(text_of(*e, "RowComment"));
        double width = 0;
        // Read after the columns, since set_column_width puts the comment width back to its
        // default whenever the column count has changed.
        if (replace && read_width(*e, "RowCommentWidth", width))
            set_column_width(-1, width);
    }
    // The record may hold fewer comments than rows; the rest are created with their default
    // numbers, as painting expects a comment for each row.
    if (row_comments.size() < size_t(rows))
        row_comments.resize(size_t(rows));
    for (int r = 0; r < rows; ++r)
        if (!row_comments[size_t(r)])
            row_comments[size_t(r)] = make_row_comment(r);
    timecodes_valid = false;
    if (replace)
        reset_run();
    notify_owner();
}

void kro_playlistcontainer::import_legacy(const TiXmlElement &element)
{
    clear();
    int columns, cues;
    playlist_grid_size(columns, cues);
    // One old element becomes a trigger, a keystone and an IO cel side by side, so three columns
    // are needed even if fewer are configured. The number of rows follows the elements.
    columns = std::max(columns, 3);
    grid.resize(size_t(columns));
    const TiXmlElement *first = element.FirstChildElement("playlistelement");
    int r = 0;
    for (const TiXmlElement *e = first; e; e = e->NextSiblingElement(), ++r) {
        std::unique_ptr<kro_playlistitem> cels[3];
        for (int c = 0; c < 3; ++c)
            cels[c] = std::make_unique<kro_playlistitem>(this, c, r);
        // Starts from a new cel's state, so fields the old form does not supply keep their
        // defaults. The keystone and IO cels below do the same.
        kro_playlistitem_state clip = cels[0]->get_state();
        clip.Type = int32_t(cel_type::trigger);
        clip.ClearOnEnd = 1;
        clip.ClipPlayMode = text_of(*e, "playmode");
        clip.FadeInTime = read_int(*e, "fadeintime");
        clip.FadeOutTime = read_int(*e, "fadeouttime");
        clip.PreloadIndex = read_int(*e, "preloadnumber");
        clip.ClipTriggerMode = cel_words::mode_default;
        // The manual crossfade is tested first and wins when both attributes are set.
        if (read_int(*e, "crossfade_manual") != 0)
            clip.ClipTriggerMode = cel_words::mode_manual;
        else if (read_int(*e, "crossfade") != 0)
            clip.ClipTriggerMode = cel_words::mode_auto;
        cels[0]->set_state(clip);
        const wxString keystone = text_of(*e, "keystonefile");
        // Any other file name leaves the second cel blank, and so does an absent attribute, which
        // reads as an empty text.
        if (!keystone.empty() && keystone.Contains("krokeystone")) {
            kro_playlistitem_state s = cels[1]->get_state();
            s.Type = int32_t(cel_type::load_keystone);
            s.KeystoneFilename = keystone;
            cels[1]->set_state(s);
        }
        const wxString io = text_of(*e, "iocommand");
        if (!io.empty()) {
            kro_playlistitem_state s = cels[2]->get_state();
            s.Type = int32_t(cel_type::io_command);
            s.IOCommand = io;
            cels[2]->set_state(s);
        }
        row_comments.push_back(make_row_comment(r));
        row_comments.back()->set_text(text_of(*e, "playtitle"));
        for (int c = 0; c < 3; ++c)
            grid[size_t(c)].push_back(std::move(cels[c]));
        // Configured columns beyond the third get a blank cel per element, which keeps the grid
        // rectangular.
        for (int c = 3; c < columns; ++c)
            grid[size_t(c)].push_back(std::make_unique<kro_playlistitem>(this, c, r));
    }
    timecodes_valid = false;
    reset_run();
    notify_owner();
}

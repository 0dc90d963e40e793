#include "playlist/kro_playlistcontainer.h"

#include <algorithm>
#include <stdexcept>

#include "core/kro_config.h"
#include "playlist/kro_playlist.h"
#include "show/kro_layer.h"
#include "show/kro_trackmanager.h"

namespace {
const char *const grid_section = "/windows/misc/playlistgrid";
constexpr double comment_column_width = 4.5;
constexpr double cel_column_width = 9.0;
}  // namespace

kro_playlistcontainer::kro_playlistcontainer(kro_playlist *owner) : owner(owner)
{
    bbox = {0, 0, 28.5f, 17.5f};
    int columns, cues;
    {
        singleton_ref<kro_config> cfg;
        columns = cfg->get_int(grid_section, "cols", 3);
        cues = cfg->get_int(grid_section, "cues", 20);
    }
    build_grid(columns, cues);
}

kro_playlistcontainer::kro_playlistcontainer(kro_playlist *owner, int columns, int cues) : owner(owner)
{
    bbox = {0, 0, 28.5f, 17.5f};
    build_grid(columns, cues);
}

kro_playlistcontainer::~kro_playlistcontainer()
{
    running.clear();
    grid.clear();
}

void kro_playlistcontainer::build_grid(int columns, int cues)
{
    clear();
    columns = std::max(columns, 0);
    cues = std::max(cues, 0);
    grid.resize(size_t(columns));
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < cues; ++r)
            grid[size_t(c)].push_back(std::make_unique<kro_playlistitem>(this, c, r));
    for (int r = 0; r < cues; ++r)
        row_comments.push_back(wxString::Format("%u", unsigned(r + 1)));
    current_cue = cues >= 2 ? 0 : -33;
}

void kro_playlistcontainer::clear()
{
    running.clear();
    selected_cel.reset();
    grid.clear();
    column_widths.clear();
    row_comments.clear();
    last_auto_go_row = -33;
}

kro_wptr<kro_playlistitem> kro_playlistcontainer::cel_at(int column, int cue) const
{
    if (column < 0 || column >= column_count() || cue < 0 || cue >= cue_count())
        return kro_wptr<kro_playlistitem>();
    return kro_wptr<kro_playlistitem>(grid[size_t(column)][size_t(cue)].get());
}

void kro_playlistcontainer::go(bool hold_for_clip_end)
{
    const int last = cue_count() - 1;
    current_cue = current_cue > last ? last : std::max(current_cue, 0);
    if (last < 0)
        return;
    if (hold_for_clip_end && current_cue > 0) {
        for (auto &column : grid) {
            kro_playlistitem &above = *column[size_t(current_cue - 1)];
            if (above.is_manual_end_clip() && above.running_layer) {
                above.arm_end_clip_go();
                return;
            }
        }
    }
    const int fired = current_cue;
    for (auto &column : grid) {
        // A cel's action may rebuild nothing of the grid, but it may move the
        // pointer (a condition jump): the row fired stays the one chosen here.
        kro_playlistitem &cel = *column[size_t(fired)];
        cel.execute();
        for (int r = fired - 1; r >= 0; --r)
            column[size_t(r)]->release(cel);
    }
    go_to(current_cue + 1, true);
}

bool kro_playlistcontainer::go_to(int cue, bool)
{
    current_cue = cue;
    last_auto_go_row = -33;
    if (kro_playlistitem *selected = selected_cel.get_or_null()) {
        kro_wptr<kro_playlistitem> follow = cel_at(selected->get_column(), cue - 1);
        if (follow && follow->type() != cel_type::none)
            select_cel(follow);
    }
    return true;
}

bool kro_playlistcontainer::go_from_cel(const kro_playlistitem &cel)
{
    const int row = cel.get_cue();
    if (row == last_auto_go_row)
        return false;
    go(true);
    last_auto_go_row = row;
    return true;
}

void kro_playlistcontainer::mark_running(kro_playlistitem &cel, bool on)
{
    const int column = cel.get_column();
    if (on) {
        running[column].emplace(cel.get_id(), kro_wptr<kro_playlistitem>(&cel));
        return;
    }
    auto entry = running.find(column);
    if (entry == running.end())
        return;
    entry->second.erase(cel.get_id());
    if (entry->second.empty())
        running.erase(entry);
}

std::vector<kro_wptr<kro_playlistitem>> kro_playlistcontainer::running_cels(int column)
{
    std::vector<kro_wptr<kro_playlistitem>> cels;
    for (auto &entry : running[column])
        cels.push_back(entry.second);
    return cels;
}

bool kro_playlistcontainer::clear_column(int column)
{
    bool deleted = false;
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

void kro_playlistcontainer::stop_all()
{
    running.clear();
    for (auto &column : grid)
        for (auto &cel : column)
            cel->stop();
}

void kro_playlistcontainer::select_cel(const kro_wptr<kro_playlistitem> &cel)
{
    selected_cel = cel;
    if (kro_playlistitem *shown = selected_cel.get_or_null())
        shown->bind_inspector();
}

int kro_playlistcontainer::find_row_by_comment_prefix(const wxString &text) const
{
    for (size_t r = 0; r < row_comments.size(); ++r)
        if (row_comments[r].StartsWith(text))
            return int(r);
    return -1;
}

wxString kro_playlistcontainer::row_comment_text(int cue) const
{
    return cue >= 0 && size_t(cue) < row_comments.size() ? row_comments[size_t(cue)] : wxString();
}

void kro_playlistcontainer::set_row_comment(int cue, const wxString &text)
{
    if (cue >= 0 && size_t(cue) < row_comments.size())
        row_comments[size_t(cue)] = text;
}

void kro_playlistcontainer::set_column_width(int column, double width)
{
    const size_t wanted = size_t(column_count()) + 1;
    if (column_widths.size() != wanted) {
        column_widths.resize(wanted, cel_column_width);
        column_widths[0] = comment_column_width;
    }
    column_widths.at(size_t(column + 1)) = width;
}

double kro_playlistcontainer::column_width(int column) const
{
    const size_t index = size_t(column + 1);
    if (column >= -1 && index < column_widths.size())
        return column_widths[index];
    return column < 0 ? comment_column_width : cel_column_width;
}

void kro_playlistcontainer::edit_grid(int, int, bool, bool, bool) {}

kro_playlistcontainer_state kro_playlistcontainer::capture_state() const
{
    kro_playlistcontainer_state state;
    for (const auto &column : grid) {
        state.cels.emplace_back();
        for (const auto &cel : column)
            state.cels.back().push_back(cel->get_state());
    }
    state.column_widths = column_widths;
    state.comments = row_comments;
    return state;
}

void kro_playlistcontainer::restore_state(const kro_playlistcontainer_state &state)
{
    clear();
    grid.resize(state.cels.size());
    for (size_t c = 0; c < state.cels.size(); ++c)
        for (size_t r = 0; r < state.cels[c].size(); ++r) {
            grid[c].push_back(std::make_unique<kro_playlistitem>(this, int(c), int(r)));
            grid[c].back()->set_state(state.cels[c][r]);
        }
    column_widths = state.column_widths;
    row_comments = state.comments;
}

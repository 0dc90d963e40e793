/*
 * Shows the compressor's tasks as a scrolling list of rows and passes clicks on a row's button on
 * to the compressor. A new task map rebuilds the rows; progress reports then find their row by
 * medium, and button releases find theirs by command code. Both lookup maps hold plain pointers
 * into the vector that owns the rows, so all three change together under the row lock, which
 * painting takes as well.
 */
#include "media/kro_compressionprogress.h"

#include <algorithm>

#include <wx/intl.h>
#include <wx/thread.h>

#include "core/kro_glstate.h"
#include "media/kro_cached_media.h"

namespace {

// 23.333332 rows of 1.2 units each come to 28, the height at which paint starts the first row.
constexpr float rows_visible = 23.333332f;
constexpr float row_step = 1.2f;
constexpr float part_gap = 0.05f;
constexpr float button_width = 4.0f, path_width = 12.0f, status_width = 6.0f;
constexpr int first_row_code = 100;

}  // namespace

kro_compressionprogress::kro_compressionprogress()
{
    scroll_bar.set_bbox(0, 0, 1, 20);
    scroll_bar.set_value(1.0f);
}

kro_compressionprogress::~kro_compressionprogress() { clear_rows(); }

void kro_compressionprogress::clear_rows()
{
    kro_criticalregion_guard guard(row_lock);
    rows_by_code.clear();
    rows_by_medium.clear();
    rows.clear();
}

void kro_compressionprogress::set_tasks(const std::map<kro_cached_media *, t_cachetask> &task_map)
{
    if (!wxThread::IsMain())
        return;
    if (&task_map != &tasks)
        tasks = task_map;
    clear_rows();
    const kro_wptr<kro_widget> self(this);  // throws "No strong pointer yet" before the registry holds it
    for (const auto &entry : tasks) {
        kro_criticalregion_guard guard(row_lock);
        auto row = std::make_unique<compressiontask>();
        row->medium = entry.first;
        row->suspended = entry.second.suspended;
        row->action_button.set_bbox(0, 0, button_width, 1);
        row->path_text.set_bbox(0, 0, path_width, 1);
        row->status_text.set_bbox(0, 0, status_width, 1);
        row->path_text.set_text(wxString::FromUTF8(entry.first->source_file));
        row->action_button.set_text(row->suspended ? wxString("(Suspended)") : wxGetTranslation("Suspend"));
        // Rows get 100, 101, 102 and so on. A rebuild hands the same codes out again, so a code
        // names a row only until the next set_tasks.
        const int code = first_row_code + int(rows_by_code.size());
        row->action_button.set_command_target(self, code);
        rows_by_code[code] = row.get();
        rows_by_medium[entry.first] = row.get();
        rows.push_back(std::move(row));
    }
}

void kro_compressionprogress::update_progress(kro_cached_media *medium, int total, int done)
{
    kro_criticalregion_guard guard(row_lock);
    auto found = rows_by_medium.find(medium);
    if (found == rows_by_medium.end())
        return;
    compressiontask &row = *found->second;
    row.total = total;
    row.done = done;
    row.status_text.set_text(wxString::Format(" %ld/%ld", long(done), long(total)));
    if (done == total)
        row.action_button.set_text("Done");
}

void kro_compressionprogress::command(float code, float, float, float origin)
{
    if (origin != 1.0f)
        return;
    // The medium is carried out of the locked block so that the row lock is free before
    // toggle_suspended takes the task lock.
    kro_cached_media *medium = nullptr;
    {
        kro_criticalregion_guard guard(row_lock);
        auto found = rows_by_code.find(int(code));
        if (found == rows_by_code.end())
            return;
        compressiontask &row = *found->second;
        row.suspended = !row.suspended;
        row.action_button.set_text(row.suspended ? "(Suspended)" : "Running");
        medium = row.medium;
    }
    if (compress_thread)
        compress_thread->toggle_suspended(medium);
}

float kro_compressionprogress::list_shift()
{
    kro_criticalregion_guard guard(row_lock);
    // With 30 rows, 6.67 are over: at scroll value 0 the shift is 6.67 * 1.2 = 8 units, at 1 it is
    // 0.
    const float over = std::max(0.0f, float(rows.size()) - rows_visible);
    return over * (1.0f - scroll_bar.get_scaled_value()) * row_step;
}

void kro_compressionprogress::paint()
{
    kro_widget::paint();
    gl_matrix_mode_modelview();
    // Still held when list_shift takes the same lock again, so row_lock must let one thread enter
    // it twice.
    kro_criticalregion_guard guard(row_lock);
    gl_push_matrix();
    gl_translate(0, list_shift(), 0.01);
    float y = 28;
    for (const std::unique_ptr<compressiontask> &row : rows) {
        gl_push_matrix();
        gl_translate(1, y, 0);
        gl_set_color(col_grey35);
        row->action_button.paint();
        gl_translate(button_width + part_gap, 0, 0);
        gl_set_color(col_grey15);
        row->path_text.paint();
        gl_translate(path_width + part_gap, 0, 0);
        gl_set_color(col_grey15);  // a button's paint leaves the colour clear
        row->status_text.paint();
        gl_pop_matrix();
        y -= row_step;
    }
    gl_pop_matrix();
    // Outside the shifted matrix, so the bar stays put while the rows move.
    gl_push_matrix();
    gl_translate(28, 5, 0.01);
    gl_set_color(col_grey35);
    scroll_bar.paint();
    gl_pop_matrix();
}

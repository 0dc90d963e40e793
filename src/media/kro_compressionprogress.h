#pragma once
// The list of the compressor's work on the live editor's Capture page: one
// row per medium with a button that suspends or resumes its task, the
// medium's file path and the frames written so far. The editor hands it the
// task map whenever tasks are queued or removed and forwards every progress
// report; all of it runs on the GUI thread.
#include <map>
#include <memory>
#include <vector>

#include "media/kro_compressthread.h"
#include "platform/kro_criticalregion.h"
#include "widgets/kro_scrollbar.h"
#include "widgets/kro_textbutton.h"

class kro_cached_media;

class kro_compressionprogress : public kro_widget {
public:
    struct compressiontask {
        kro_cached_media *medium = nullptr;
        int done = 0;
        int total = 0;
        bool suspended = false;
        kro_textbutton action_button;  // "Suspend", "(Suspended)", "Running" or "Done"
        kro_textbutton path_text;      // the source file's full path
        kro_textbutton status_text;    // " done/total" once progress is reported
    };

    kro_compressionprogress();
    ~kro_compressionprogress() override;

    int get_type_code() override { return 29; }
    // Rebuilds the rows from the task map, in map order. The list must be
    // held by its strong reference (its rows' buttons point at it). GUI
    // thread only; ignored elsewhere.
    void set_tasks(const std::map<kro_cached_media *, t_cachetask> &task_map);
    // The medium's row shows done of total ("Done" once all are written); a
    // medium without a row is ignored.
    void update_progress(kro_cached_media *medium, int total, int done);
    // A row button's release (origin 1) flips its task's suspension.
    void command(float code, float value, float value2, float origin) override;
    void paint() override;

    // How far the rows are moved up so that the scroll bar at 0 shows the
    // last of them: about 23.3 rows fit the list.
    float list_shift();

    kro_scrollbar scroll_bar;
    std::map<kro_cached_media *, t_cachetask> tasks;
    std::map<int, compressiontask *> rows_by_code;
    std::map<kro_cached_media *, compressiontask *> rows_by_medium;
    kro_criticalregion row_lock;
    std::vector<std::unique_ptr<compressiontask>> rows;

private:
    void clear_rows();
};

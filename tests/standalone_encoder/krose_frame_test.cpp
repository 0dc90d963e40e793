/*
 * Drives a real encoder window the way a user would and checks the status bar, the task list and
 * the files written to the cache. Jobs enter through the drop target or add_jobs, button events go
 * straight to the frame's handler, and the worker's queued events reach the window only while
 * run_until turns an event loop. So a test that waits for the worker has to pump events rather
 * than sleep. Tests skip themselves when there is no GUI, and each one finishes with close_window,
 * because the frames are heap objects that the toolkit deletes.
 */
#include "standalone_encoder/krose_frame.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "core/kro_config.h"
#include "kro_test_support.h"
#include "krose_test_helpers.h"
#include "platform/kro_clock.h"
#include "standalone_encoder/krose_compressthread.h"
#include "standalone_encoder/krose_droptarget.h"
#include "standalone_encoder/krose_events.h"

namespace {

// A console-only application object fails the cast, and so does a null wxTheApp, so both count as
// having no GUI.
bool have_gui() { return dynamic_cast<wxApp *>(wxTheApp) != nullptr && wxTheApp->IsGUI(); }

// Runs the event loop until done() holds or the time is up; true when done.
bool run_until(const std::function<bool()> &done, double timeout_ms)
{
    // A local loop lets a test pump events without the application's main loop, and the loop is
    // gone when the function returns.
    wxGUIEventLoop loop;
    wxTimer timer;
    const double deadline = kro_clock_ms() + timeout_ms;
    bool reached = false;
    // The condition is polled inside the timer handler, on the thread that runs the loop, so it
    // may read window state directly.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        // The result is stored before the deadline is looked at, so a condition that becomes true
        // on the very last tick still counts as reached.
        reached = done();
        if (reached || kro_clock_ms() > deadline)
            loop.Exit();
    });
    // The timer must run before the loop starts, since its handler is what ends the loop. Ticks
    // come about every 50 ms, so a limit of 150 ms ends on the first tick after it, at roughly 150
    // to 200 ms.
    timer.Start(50);
    loop.Run();
    timer.Stop();
    return reached;
}

// Ends every modal dialog at once with Cancel, remembering what it asked.
class cancelling_hook : public wxModalDialogHook {
public:
    int Enter(wxDialog *dialog) override
    {
        // Folder and message dialogs are noted by their text and others by a fixed string, so a
        // test can compare the whole list and notice an unexpected dialog too.
        if (auto *dir = dynamic_cast<wxDirDialog *>(dialog))
            messages.push_back(std::string(dir->GetMessage().utf8_str()));
        else if (auto *box = dynamic_cast<wxMessageDialog *>(dialog))
            messages.push_back(std::string(box->GetMessage().utf8_str()));
        else
            messages.push_back("other dialog");
        // For wxWidgets a result other than wxID_NONE is the dialog's answer: ShowModal returns it
        // at once without showing the dialog, so a test never blocks waiting for a user.
        return wxID_CANCEL;
    }
    void Exit(wxDialog *) override {}
    std::vector<std::string> messages;
};

// A condition that is never true turns run_until into a plain wait that still pumps events. The
// pointer must not be used after this call.
void close_window(krose_frame *frame)
{
    frame->Destroy();
    run_until([] { return false; }, 150);  // the toolkit deletes it when idle
}

}  // namespace

TEST(GuiEncoderWindow, DroppedMoviesRunToReadyOneAfterAnotherThenTheQueuePauses)
{
    if (!have_gui())
        GTEST_SKIP() << "needs a display";
    kro_test::temp_dir media("krose_media"), cache("krose_cache");
    // 150 frames reach past frame 100, so this movie is expected to fill both __0.krc and
    // __100.krc, while the 10 frames of the second need only __0.krc.
    const std::string movie = krose_test::make_movie(media.file("dropped.avi"), 150, 64, 48);
    const std::string later = krose_test::make_movie(media.file("later.avi"), 10, 64, 48);
    // The folder must be set before Run is clicked: with a path that does not exist, the window
    // asks for one and stays idle.
    krose_test::cache_path_setting setting(cache.path());

    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    frame->compressor_threads = 2;
    // SetDropTarget hands the target over to the panel, which deletes it, so the test keeps a
    // plain pointer and must not free it.
    auto *target = new krose_droptarget(frame);
    frame->job_panel()->SetDropTarget(target);
    frame->Show(true);
    EXPECT_EQ(frame->GetTitle(), "Kroventis Standalone Video Encoder");
    EXPECT_EQ(frame->status_text(0), "Kroventis Standalone Video Encoder");
    EXPECT_EQ(frame->status_text(1), "Idle");
    EXPECT_EQ(frame->status_text(2), wxString::Format("CPU Cores: %d", kro_processor_count()));

    wxArrayString files;
    files.Add(wxString::FromUTF8(movie.c_str()));
    // The drop is simulated by calling the handler directly, so no real drag is needed.
    EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    // This is a snapshot, so later changes by the worker show only after fetching the list again.
    std::vector<compressiontask> jobs = frame->tasks_copy();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file, movie);
    EXPECT_EQ(jobs[0].status, krose_status_waiting);
    EXPECT_EQ(jobs[0].quality, krose_quality_fast);

    wxCommandEvent click(wxEVT_BUTTON, krose_id_run);
    // ProcessEvent runs the handler before it returns, which is why the new status can be checked
    // on the next line without pumping events.
    frame->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(frame->status_text(1), "Running");

    // A file dropped while the first job runs is neither lost nor reset when
    // that job ends, and runs next.
    ASSERT_TRUE(run_until([&] { return frame->tasks_copy()[0].status != krose_status_waiting; }, 30000));
    // Waiting until the first job has left the waiting state makes sure that the second drop
    // arrives after the worker has picked the first one up.
    wxArrayString second;
    second.Add(wxString::FromUTF8(later.c_str()));
    EXPECT_TRUE(target->OnDropFiles(10, 10, second));

    EXPECT_TRUE(run_until(
        [&] {
            // The snapshot is stored in the outer variable so that the checks below see the same
            // list that met the condition. The size is tested first, because row 1 may not exist
            // yet.
            jobs = frame->tasks_copy();
            return jobs.size() == 2 && jobs[0].status == krose_status_ready && jobs[1].status == krose_status_ready;
        },
        60000));
    // A timeout above is reported without leaving the test, so the size is asserted again before
    // row 1 is read.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].file, later);
    EXPECT_EQ(frame->last_error_copy(), "");
    // The folder name is the file name without its dot: dropped.avi becomes droppedavi.
    for (const char *name : {"/droppedavi/__0.krc", "/droppedavi/__100.krc", "/droppedavi/krovideoinfo.krovideoinfo",
                             "/lateravi/__0.krc"})
        EXPECT_TRUE(kro_test::file_exists(cache.path() + name)) << name;
    // No job waits any more: the worker's next poll pauses the window.
    EXPECT_TRUE(run_until([&] { return frame->status_text(1) == "Paused"; }, 5000));
    EXPECT_FALSE(frame->running.load());
    close_window(frame);
}

TEST(GuiEncoderWindow, RunWithoutCachePathAsksForOneAndStaysIdleWhenCancelled)
{
    if (!have_gui())
        GTEST_SKIP() << "needs a display";
    krose_test::cache_path_setting setting("/nonexistent-kroventis-cache");
    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    cancelling_hook hook;
    // The dialog opens inside ProcessEvent, so the hook has to be registered before the click and
    // can be removed right after it.
    hook.Register();
    wxCommandEvent click(wxEVT_BUTTON, krose_id_run);
    frame->GetEventHandler()->ProcessEvent(click);
    hook.Unregister();
    // Comparing whole lists checks the wording and also that exactly one dialog was asked for.
    EXPECT_EQ(hook.messages, std::vector<std::string>{"Set default absolute cache path"});
    EXPECT_EQ(frame->status_text(1), "Idle");
    EXPECT_FALSE(frame->running.load());
    close_window(frame);
}

TEST(GuiEncoderWindow, FailedJobShowsErrorAndItsTextOnlyWhileShowErrorsIsTicked)
{
    if (!have_gui())
        GTEST_SKIP() << "needs a display";
    kro_test::temp_dir media("krose_media"), cache("krose_cache");
    // Two thousand equal letters are no movie in spite of the extension, so opening the file fails
    // and the job ends in an error.
    kro_test::write_file(media.file("first.mov"), std::string(2000, 'x'));
    kro_test::write_file(media.file("second.mov"), std::string(2000, 'y'));
    krose_test::cache_path_setting setting(cache.path());
    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    cancelling_hook hook;
    hook.Register();

    // The boxes number is a running total, not a count per job: none after the first case, one
    // after the second.
    const struct {
        const char *file;
        bool show_errors;
        size_t boxes;
    } cases[] = {{"first.mov", false, 0}, {"second.mov", true, 1}};
    // The index k picks the case and also the row of its job, because the failed first job stays
    // in the list and the second one lands in row 1.
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(cases[k].file);
        frame->GetMenuBar()->Check(krose_id_show_errors, cases[k].show_errors);
        frame->add_jobs({media.file(cases[k].file)}, false);
        wxCommandEvent click(wxEVT_BUTTON, krose_id_run);
        frame->GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(run_until([&] { return frame->tasks_copy()[k].status == krose_status_error; }, 30000));
        // The error event may still be queued when the status has changed.
        run_until([&] { return cases[k].boxes > 0 && hook.messages.size() == cases[k].boxes; }, 500);
        // The message names the job's file.
        EXPECT_EQ(frame->last_error_copy().rfind(media.file(cases[k].file) + ": FFMPeg open error: ", 0), 0u)
            << frame->last_error_copy();
        // With no box expected, the wait above cannot end early and lasts its full 500 ms, so a
        // box that came late would still be counted here.
        EXPECT_EQ(hook.messages.size(), cases[k].boxes);
    }
    ASSERT_EQ(hook.messages.size(), 1u);
    EXPECT_EQ(hook.messages[0], frame->last_error_copy());
    hook.Unregister();
    close_window(frame);
}

TEST(GuiEncoderWindow, OpenedFilesOfOddWidthBecomeLosslessDroppedOnesKeepFast)
{
    if (!have_gui())
        GTEST_SKIP() << "needs a display";
    kro_test::temp_dir media("krose_media");
    // 642 is 4 × 160 + 2, so the picture does not divide into whole 4 × 4 blocks.
    const std::string movie = krose_test::make_movie(media.file("wide.avi"), 5, 642, 48);
    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    // The second argument decides the outcome: the same movie becomes lossless with true and stays
    // fast with false. Adding it twice gives two rows, not one.
    frame->add_jobs({movie}, true);   // as Open Video adds them
    frame->add_jobs({movie}, false);  // as a drop adds them
    const std::vector<compressiontask> jobs = frame->tasks_copy();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].quality, krose_quality_lossless);
    EXPECT_EQ(jobs[1].quality, krose_quality_fast);
    // Reading the grid back keeps them, and a movie row's emptied frame-rate
    // choice reads as -1; 5 frames of 642 × 48 take under a second.
    frame->read_rows(true);
    const std::vector<compressiontask> read = frame->tasks_copy();
    EXPECT_EQ(read[0].quality, krose_quality_lossless);
    EXPECT_EQ(read[1].quality, krose_quality_fast);
    EXPECT_EQ(read[0].fps, -1);
    EXPECT_EQ(read[0].estimated, 0);
    close_window(frame);
}

namespace {

// The status choice of each row of the grid, in row order.
std::vector<wxChoice *> status_choices(krose_frame &frame)
{
    // The status choice is recognised by its number of entries, since the grid holds other choices
    // as well. A new column with equally many entries would be picked up too.
    std::vector<wxChoice *> found;
    for (wxWindow *child : frame.job_panel()->GetChildren())
        if (auto *choice = dynamic_cast<wxChoice *>(child))
            if (choice->GetCount() == unsigned(krose_status_count))
                found.push_back(choice);
    return found;
}

}  // namespace

// The grid shows every column whole (the window has no resize border), and
// "Running" picked by hand is refused: only the worker runs a job.
TEST(GuiEncoderWindow, TheStatusColumnShowsWholeAndRunningCannotBePickedByHand)
{
    if (!have_gui())
        GTEST_SKIP() << "needs a display";
    kro_test::temp_dir media("krose_media");
    const std::string movie = krose_test::make_movie(media.file("row.avi"), 5, 64, 48);
    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    frame->Show(true);
    frame->add_jobs({movie}, false);
    // The pause lets the window lay itself out, because the positions read below mean nothing
    // before that.
    run_until([] { return false; }, 200);
    std::vector<wxChoice *> choices = status_choices(*frame);
    ASSERT_EQ(choices.size(), 1u);
    const wxRect box = choices[0]->GetRect();
    // The rectangle is relative to the panel, so its right edge can be compared directly with the
    // panel's client width.
    EXPECT_LE(box.GetRight(), frame->job_panel()->GetClientSize().x) << "the Status column is cut";

    // SetSelection sends no event, so the pick reaches the task only when read_rows collects the
    // grid. The status value serves as the index of the entry.
    choices[0]->SetSelection(krose_status_running);
    frame->read_rows(true);
    EXPECT_EQ(frame->tasks_copy()[0].status, krose_status_waiting);
    // Refusing the pick also has to put the control back, otherwise the grid would show a state
    // that the task does not have.
    EXPECT_EQ(choices[0]->GetSelection(), krose_status_waiting);
    // Disabled is a pick that must be accepted, which shows that the refusal above concerns
    // Running and not every change by hand.
    choices[0]->SetSelection(krose_status_disabled);
    frame->read_rows(true);
    EXPECT_EQ(frame->tasks_copy()[0].status, krose_status_disabled);
    close_window(frame);
}

// Progress far faster than the window shows it is one queued event at a
// time, which shows the newest text; after Pause the status says "Paused"
// whatever progress was still queued.
TEST(GuiEncoderWindow, ProgressShowsTheNewestTextAndPauseStands)
{
    if (!have_gui())
        GTEST_SKIP() << "needs a display";
    auto *frame = new krose_frame(nullptr, wxID_ANY, wxString());
    // The worker exists as soon as the frame is built, so progress can be posted without starting
    // a job.
    ASSERT_NE(frame->worker, nullptr);
    for (int k = 1; k <= 5000; ++k)
        frame->worker->post_job_event(krose_evt_progress_text, wxString::Format("Compress, Frame %d", k));
    // No event loop has run since the posts, so nothing has been shown yet. Taking the text also
    // clears it, so the second call gets its fallback.
    EXPECT_EQ(frame->worker->take_latest(krose_evt_progress_text, "none"), "Compress, Frame 5000");
    EXPECT_EQ(frame->worker->take_latest(krose_evt_progress_text, "none"), "none");

    frame->worker->post_job_event(krose_evt_progress_text, "Compress, Frame 5820");
    wxCommandEvent pause(wxEVT_BUTTON, krose_id_pause);
    // Pause is handled at once, ahead of the progress event that is still queued. Pumping
    // afterwards delivers that event, which must not replace "Paused".
    frame->GetEventHandler()->ProcessEvent(pause);
    run_until([] { return false; }, 300);
    EXPECT_EQ(frame->status_text(1), "Paused");
    close_window(frame);
}

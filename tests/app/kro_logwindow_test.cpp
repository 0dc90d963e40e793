/*
 * Exercises the log window through its two ways in. Records written on the GUI thread appear in
 * the text control at once, while those of other threads wait in a queue until flush, so the tests
 * join the worker, check the queue and then flush. Errors can also be gathered for a message box,
 * which opens only when pending events are processed. Each test gets a window of its own, which
 * takes over the log sink while it exists.
 */
#include "app/kro_logwindow.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/kro_messagebox.h"
#include "core/kro_config.h"
#include "kro_test_toolkit.h"

namespace {

// The log window does not hand out its text control, so it is searched for depth first below the
// frame. Null means there is none, which SetUp treats as a failure.
wxTextCtrl *find_text(wxWindow *window)
{
    if (auto *text = dynamic_cast<wxTextCtrl *>(window))
        return text;
    for (wxWindow *child : window->GetChildren())
        if (wxTextCtrl *text = find_text(child))
            return text;
    return nullptr;
}

class GuiLogWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        log = new kro_logwindow(nullptr, "KRO Log Window");
        text = find_text(log->GetFrame());
        ASSERT_NE(text, nullptr);
    }
    void TearDown() override { delete log; }

    std::string shown() const { return text ? text->GetValue().utf8_string() : ""; }
    size_t count(const std::string &needle) const
    {
        size_t n = 0;
        const std::string all = shown();
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

    // Stays null if the toolkit does not start; TearDown runs even then, and deleting null does
    // nothing.
    kro_logwindow *log = nullptr;
    wxTextCtrl *text = nullptr;
};

}  // namespace

TEST_F(GuiLogWindow, TakesOverTheLogSinkWhileItExists)
{
    EXPECT_EQ(kro_log_target(), log);
    log_string("through the reporter's log");
    EXPECT_EQ(count("through the reporter's log"), 1u);
}

TEST_F(GuiLogWindow, OtherThreadsWaitForTheFlushInOrder)
{
    log->write(kro_log_level::info, "on the gui thread");
    EXPECT_EQ(count("on the gui thread"), 1u);

    // After join both writes have returned, so the queue can be counted without a race. The text
    // must still be empty of them, since only the flush on the GUI thread puts them there.
    std::thread([this] {
        log->write(kro_log_level::info, "first from worker");
        log->write(kro_log_level::error, "second from worker");
    }).join();
    EXPECT_EQ(log->queued(), 2u);
    EXPECT_EQ(count("from worker"), 0u);
    log->flush();
    EXPECT_EQ(log->queued(), 0u);
    const std::string all = shown();
    ASSERT_NE(all.find("first from worker"), std::string::npos);
    EXPECT_LT(all.find("first from worker"), all.find("second from worker"));
}

TEST_F(GuiLogWindow, FloodFromOtherThreadsStopsAfterTheClosingLine)
{
    std::thread([this] {
        for (int i = 0; i < 1200; ++i)
            log->write(kro_log_level::info, "flood " + std::to_string(i) + ";");
    }).join();
    log->flush();
    // Records 0 to 998 give 999 lines and the closing line is the thousandth entry; the remaining
    // 201 records leave no text.
    EXPECT_EQ(count("flood "), 999u);
    EXPECT_EQ(count("flood 998;"), 1u);
    EXPECT_EQ(count("--- last entry, stop logging after 1000 entries"), 1u);
    EXPECT_EQ(log->queued(), 0u);

    // Once the limit is reached a worker's record is not even queued, whereas the GUI thread can
    // go on writing.
    std::thread([this] { log->write(kro_log_level::info, "late worker"); }).join();
    EXPECT_EQ(log->queued(), 0u);
    log->flush();
    EXPECT_EQ(count("late worker"), 0u);
    log->write(kro_log_level::info, "gui still writes");
    EXPECT_EQ(count("gui still writes"), 1u);
}

TEST_F(GuiLogWindow, TaggedLinesFollowTheConfiguredLevel)
{
    struct row {
        int loglevel;
        const char *line;
        const char *shows;  // null: nothing at all
        bool pops_up;
    };
    // A line shows when its digit is below the configured level: 0 at level 1 and 1 at level 2 do,
    // 1 at level 1 does not. Digit 0 also brings the window up. Malformed tags are reported at
    // level 1 but not at level 0, and a line without the prefix is ignored.
    const row table[] = {
        {1, "loglevel0hello", "hello", true},
        {1, "loglevel1quiet", nullptr, false},
        {2, "loglevel1shown", "shown", false},
        {1, "loglevelx", "ERROR: malformed loglevel", false},
        {1, "loglevel", "ERROR: malformed loglevel", false},
        {1, "loglevel7text", "ERROR: out-of-range loglevel 7", false},
        {1, "no prefix here", nullptr, false},
        {0, "loglevelx", nullptr, false},
        {0, "loglevel0hello", nullptr, false},
    };
    singleton_ref<kro_config> cfg;
    for (const row &r : table) {
        // Text and visibility carry over from row to row, so both are reset before each line.
        text->Clear();
        log->Show(false);
        cfg->set_int("/stability/", "loglevel", r.loglevel);
        log->add_tagged_line(r.line);
        const std::string all = shown();
        if (r.shows)
            EXPECT_NE(all.find(r.shows), std::string::npos) << r.line << " at " << r.loglevel;
        else
            EXPECT_TRUE(all.empty()) << r.line << " at " << r.loglevel << ": " << all;
        EXPECT_EQ(log->GetFrame()->IsShown(), r.pops_up) << r.line;
    }
    cfg->set_int("/stability/", "loglevel", 1);
}

TEST_F(GuiLogWindow, LinesCarryTheTimeOfDayToTheMillisecond)
{
    // The %l adds the milliseconds, which gives the stamp its 12 characters.
    wxLog::SetTimestamp("%H:%M:%S.%l");
    std::thread([this] { log->write(kro_log_level::info, "stamped from worker"); }).join();
    log->flush();
    log->write(kro_log_level::info, "stamped on gui");
    const wxString all = text->GetValue();
    for (const char *line : {"stamped from worker", "stamped on gui"}) {
        const int at = all.Find(line);
        ASSERT_NE(at, wxNOT_FOUND) << line;
        const wxString before = all.Mid(0, size_t(at));
        // Cuts the stamp out of the line that holds the marker: from the last line break before it
        // to the first space.
        const wxString stamp = before.AfterLast('\n').BeforeFirst(' ');
        EXPECT_GE(stamp.length(), 12u) << stamp;  // HH:MM:SS.mmm
        EXPECT_FALSE(stamp.StartsWith("00:00:00.000")) << line;
    }
}

TEST_F(GuiLogWindow, AFloodBetweenTwoFlushesHoldsNoMoreThanCanBeWritten)
{
    std::thread([this] {
        for (int i = 0; i < 50000; ++i)
            log->write(kro_log_level::info, "burst " + std::to_string(i) + ";");
    }).join();
    EXPECT_EQ(log->queued(), size_t(kro_logwindow::queue_cap));
    // 50000 writes with 49000 dropped leave 1000 in the queue, and the flush turns those into 999
    // lines and the closing line. The count of dropped records is still reported after that.
    EXPECT_EQ(log->dropped(), 50000 - kro_logwindow::queue_cap);
    log->flush();
    EXPECT_EQ(count("burst "), 999u);
    EXPECT_EQ(count("--- last entry, stop logging after 1000 entries"), 1u);
    EXPECT_EQ(count("--- 49000 records of other threads were dropped"), 1u);
}

namespace {

// Answers every box at once and keeps what each showed.
struct box_watch : wxModalDialogHook {
    std::vector<wxString> messages;
    std::vector<bool> ok_only;
    std::function<void()> while_open;
    int Enter(wxDialog *dialog) override
    {
        auto *box = dynamic_cast<kro_messagebox *>(dialog);
        if (!box)
            return wxID_CANCEL;
        messages.push_back(box->message_label->GetLabel());
        ok_only.push_back(box->yes_button->GetLabel() == "OK" && !box->no_button->IsShown());
        if (while_open) {
            // The action is taken out before it runs, so that it happens in the first box only and
            // not again in the one it causes.
            auto once = while_open;
            while_open = nullptr;
            once();
        }
        return wxID_YES;
    }
    void Exit(wxDialog *) override {}
};

}  // namespace

TEST_F(GuiLogWindow, ErrorsReachTheScreenInOneBoxAfterTheHandlerThatLoggedThem)
{
    box_watch boxes;
    // The hook has to be in place before errors may reach the screen. Without it the box would
    // open for real, and ProcessPendingEvents would wait for someone to answer it.
    boxes.Register();
    log->show_errors_on_screen(true);
    log->write(kro_log_level::error, "first error");
    log->write(kro_log_level::info, "only a trace");
    log->write(kro_log_level::error, "second error");
    EXPECT_TRUE(boxes.messages.empty()) << "never inside the handler that logs";
    EXPECT_EQ(log->errors_waiting(), 2u);

    // Logs an error while the first box is open. It must neither be lost nor join the text already
    // on show.
    boxes.while_open = [this] { log->write(kro_log_level::error, "while the box is up"); };
    wxTheApp->ProcessPendingEvents();
    // At least one, not exactly one: the box for the later error may already come up in the same
    // pass. The second call covers the case where it does not.
    ASSERT_GE(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], "first error\nsecond error");
    EXPECT_TRUE(boxes.ok_only[0]);
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(boxes.messages.size(), 2u) << "the later record waits for a box of its own";
    EXPECT_EQ(boxes.messages[1], "while the box is up");
    EXPECT_EQ(log->errors_waiting(), 0u);
    boxes.Unregister();
}

TEST_F(GuiLogWindow, LogOnlyErrorsAndNoticesOpenNoBoxAndEarlierRecordsAreShown)
{
    // Made while no window took the records: kept for it.
    kro_log_sink *window = kro_set_log_sink(nullptr);
    // With no sink set, the notice has nowhere to go and is held back until show_early_records
    // brings it into the window.
    log_notice("previous run did not end normally");
    kro_set_log_sink(window);
    log->show_early_records();
    EXPECT_NE(shown().find("previous run did not end normally"), std::string::npos) << shown();

    box_watch boxes;
    boxes.Register();
    log->show_errors_on_screen(true);
    // The levels logged_error and notice go into the text like the others, but are not counted
    // among the errors waiting for a box.
    log->write(kro_log_level::logged_error, "could not resolve /kro/typo");
    log->write(kro_log_level::notice, "OSC broadcast: found master");
    EXPECT_EQ(log->errors_waiting(), 0u);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_NE(shown().find("could not resolve /kro/typo"), std::string::npos);
    EXPECT_NE(shown().find("OSC broadcast: found master"), std::string::npos);
    boxes.Unregister();
}

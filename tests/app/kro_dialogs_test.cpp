// The shell's own dialogs: the message box, the progress dialog and the
// show-file dialog, each built for real and run modally.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/kroFrame.h"
#include "app/kro_dialogshowfile.h"
#include "app/kro_messagebox.h"
#include "app/kro_progressdialog.h"
#include "core/kro_config.h"
#include "core/kro_startupchecks.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_asker.h"

namespace {

// Runs the dialog modally and, once its loop runs, does what the operator does.
int run_with(wxDialog &dialog, const std::function<void()> &operator_action)
{
    // ShowModal blocks until the dialog ends, so the action has to be queued first. CallAfter
    // keeps it as a pending event, which the dialog's own modal loop then picks up.
    wxTheApp->CallAfter(operator_action);
    return dialog.ShowModal();
}

// Sends the button event by hand instead of moving a mouse. ProcessWindowEvent runs the handlers
// before it returns, and a command event travels up from the button to its dialog, so a test may
// check the result on the very next line.
void click(wxButton *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    // The toolkit fills in the sender of a real click; a hand-made event has none until it is set,
    // and a handler asking for the event object would get null.
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Every test starts from the same stored place, (50, 50). Boxes share this setting and leave their
// last place in it, so without the reset one test's moved box would decide where the next test's
// box opens.
class GuiMessageBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        cfg->set_int("/dialog_message/", "posx", 50);
        cfg->set_int("/dialog_message/", "posy", 50);
    }
    singleton_ref<kro_config> cfg;
};

}  // namespace

TEST_F(GuiMessageBox, StyleBitsChooseTheButtonsAndTheDefault)
{
    // Powers of two, so that a set of visible buttons fits in one int and can be compared in one
    // go. The same values serve as indexes into the table of default buttons below.
    enum { yes = 1, no = 2, cancel = 4 };
    struct row {
        long style;
        int shown;
        int default_button;
        const char *yes_label;
    };
    // The less obvious rows: a style naming neither wxOK nor wxYES_NO still gets Yes and No, and
    // once wxCANCEL is present Cancel is the default, even against wxNO_DEFAULT. A plain OK box is
    // the Yes button under another label.
    const row rows[] = {
        {wxOK, yes, yes, "OK"},
        {wxOK | wxCENTRE, yes, yes, "OK"},
        {wxOK | wxICON_ERROR, yes, yes, "OK"},
        {wxYES_NO, yes | no, yes, "Yes"},
        {wxYES_NO | wxNO_DEFAULT, yes | no, no, "Yes"},
        {wxICON_INFORMATION | wxSTAY_ON_TOP, yes | no, yes, "Yes"},
        {wxYES_NO | wxCANCEL, yes | no | cancel, cancel, "Yes"},
        {wxYES_NO | wxCANCEL | wxNO_DEFAULT, yes | no | cancel, cancel, "Yes"},
    };
    for (const row &r : rows) {
        kro_messagebox box(nullptr, "message", "caption", r.style);
        // Folds the three visibilities into the bits above; wxYES_NO | wxCANCEL gives 1 | 2 | 4 =
        // 7.
        const int shown = (box.yes_button->IsShown() ? yes : 0) | (box.no_button->IsShown() ? no : 0) |
                          (box.cancel_button->IsShown() ? cancel : 0);
        EXPECT_EQ(shown, r.shown) << std::hex << r.style;
        // Indexed by the bit value, hence the null fillers at 0 and 3: yes is at 1, no at 2 and
        // cancel at 4.
        wxWindow *const defaults[] = {nullptr, box.yes_button, box.no_button, nullptr, box.cancel_button};
        EXPECT_EQ(box.GetDefaultItem(), defaults[r.default_button]) << std::hex << r.style;
        EXPECT_EQ(box.yes_button->GetLabel(), r.yes_label) << std::hex << r.style;
        EXPECT_EQ(box.GetTitle(), "Kroventis: caption");
    }
}

// An OK box answers wxID_YES, not wxID_OK, because its only visible button is the Yes button. Code
// that asks with wxOK has to compare with that.
TEST_F(GuiMessageBox, ButtonsAndTheCloseBoxGiveTheirResults)
{
    {
        kro_messagebox box(nullptr, "all is well", "", wxOK);
        EXPECT_EQ(box.GetTitle(), "Kroventis: ");
        EXPECT_EQ(run_with(box, [&] { click(box.yes_button); }), wxID_YES);
    }
    {
        kro_messagebox box(nullptr, "quit?", "Shutdown", wxYES_NO);
        EXPECT_EQ(run_with(box, [&] { click(box.no_button); }), wxID_NO);
    }
    {
        kro_messagebox box(nullptr, "quit?", "Shutdown", wxYES_NO | wxCANCEL);
        EXPECT_EQ(run_with(box, [&] { click(box.cancel_button); }), wxID_CANCEL);
    }
    {
        kro_messagebox box(nullptr, "no cancel button here", "", wxOK);
        // Closing the window counts as cancelling, even in a box whose Cancel button is hidden.
        EXPECT_EQ(run_with(box, [&] { box.Close(); }), wxID_CANCEL);
    }
}

TEST_F(GuiMessageBox, EachBoxOpensWhereTheLastOneWasLeft)
{
    {
        kro_messagebox box(nullptr, "first", "", wxOK);
        EXPECT_EQ(box.GetPosition(), wxPoint(50, 50));
        box.Move(310, 220);
    }
    // The first box is gone by now, and its place has reached the config. The fallback of 0
    // differs from 310, so a missing entry can't pass for a stored one.
    EXPECT_EQ(cfg->get_int("/dialog_message/", "posx", 0), 310);
    kro_messagebox second(nullptr, "second", "", wxOK);
    EXPECT_EQ(second.GetPosition(), wxPoint(310, 220));
}

TEST_F(GuiMessageBox, APlaceNoDisplayShowsGivesWayToTheMainWindow)
{
    wxFrame main(nullptr, wxID_ANY, "main", wxPoint(140, 90), wxSize(300, 200));
    const auto previous = main_window_hook;
    // The hook's lambda refers to the local frame, so the former hook has to be back in place
    // before this function returns and the frame is destroyed.
    main_window_hook = [&main] { return static_cast<wxWindow *>(&main); };
    // The fixture's (50, 50) would be visible, so the stored place is overwritten with one far
    // outside any usual display. The box then has to take the main window's position instead.
    cfg->set_int("/dialog_message/", "posx", 30000);
    cfg->set_int("/dialog_message/", "posy", -30000);
    {
        kro_messagebox box(nullptr, "lost", "", wxOK);
        EXPECT_EQ(box.GetPosition(), main.GetPosition());
    }
    main_window_hook = previous;
}

TEST_F(GuiMessageBox, TheWidgetSetsAskerUsesTheBoxOnceInstalled)
{
    const auto previous = message_box_hook;
    message_box_hook = [](const wxString &message, const wxString &caption, long style) {
        return kro_ask(nullptr, message, caption, style);
    };
    // Answers the dialog without showing it: when Enter returns something other than wxID_NONE,
    // ShowModal returns that value at once. Only a kro_messagebox gets wxID_YES, so a box of
    // another class would fail the test through wxID_CANCEL.
    struct answer : wxModalDialogHook {
        wxString title;
        int Enter(wxDialog *dialog) override
        {
            title = dialog->GetTitle();
            return dynamic_cast<kro_messagebox *>(dialog) ? int(wxID_YES) : int(wxID_CANCEL);
        }
        void Exit(wxDialog *) override {}
    } hook;
    hook.Register();
    EXPECT_EQ(current_asker().message_box("formula", "", wxYES_NO), wxID_YES);
    EXPECT_EQ(hook.title, "Kroventis: ");
    // The toolkit keeps a pointer to the registered hook, which is a local object here, so it must
    // be taken off before the function ends.
    hook.Unregister();
    message_box_hook = previous;
}

// --- progress

namespace {

// Reads the progress dialog at each step the loader logs.
struct step_watch : kro_log_sink {
    std::vector<std::string> seen;  // "label value/range"
    void write(kro_log_level, const std::string &text) override
    {
        // The sink receives every record logged during the load; only those of the show-file steps
        // are of interest. Since write runs inside the log call, the dialog is read in the state
        // it has at that step.
        if (text.find("Load showfile") == std::string::npos)
            return;
        for (wxWindow *window : wxTopLevelWindows)
            if (auto *progress = dynamic_cast<kro_progressdialog *>(window))
                seen.push_back(progress->GetTitle().utf8_string() + ": " + progress->label_2->GetLabel().utf8_string() +
                               " " + std::to_string(progress->gauge->GetValue()) + "/" +
                               std::to_string(progress->gauge->GetRange()));
    }
    void flush() override {}
};

}  // namespace

TEST(GuiProgress, AShowWithoutMembersStepsThroughAllSevenAndCannotBeClosed)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    {
        // The caption passed in is not the one shown: the dialog sets its own title. Its gauge
        // starts with a range of 10, while the load below runs on a range of 7.
        kro_progressdialog progress(nullptr, -1, "Progress...");
        EXPECT_EQ(progress.GetTitle(), "Progress");
        EXPECT_EQ(progress.gauge->GetRange(), 10);
        progress.Show();
        // Close returns false when the dialog refuses the close event. The scope then destroys
        // this dialog, so neither the watch nor the last loop can mistake it for the loader's.
        EXPECT_FALSE(progress.Close());
        EXPECT_TRUE(progress.IsShown());
    }

    kro_test::temp_dir dir;
    const std::string list = dir.file("empty.kroshowfile");
    // All seven members are empty, so nothing has to be loaded, yet each must still report its
    // step.
    kro_test::write_file(list, "<kro_showfile kro_showfile=\"2614\"><showfilemembers setfile=\"\" preloadfile=\"\" "
                               "playlistfile=\"\" keystonefile=\"\" midifile=\"\" dmxfile=\"\" keyboardfile=\"\" />"
                               "</kro_showfile>");
    auto *frame = new kroFrame(nullptr, "main", wxDefaultPosition, wxSize(400, 300), kro_main_frame_style);
    step_watch watch;
    kro_log_sink *previous = kro_set_log_sink(&watch);
    EXPECT_TRUE(frame->load_showfile(list, kro_showfile_load_rules{}));
    // The watch is a local object, so the former sink returns before it goes out of scope.
    kro_set_log_sink(previous);
    frame->Destroy();
    // The steps have an order of their own: Keystone comes third and Playlist fourth, though the
    // file lists playlistfile before keystonefile.
    const std::vector<std::string> expected = {
        "Progress: Set 1/7",      "Progress: Preload 2/7", "Progress: Keystone 3/7",    "Progress: Playlist 4/7",
        "Progress: Midi Map 5/7", "Progress: DMX Map 6/7", "Progress: Keyboard Map 7/7"};
    EXPECT_EQ(watch.seen, expected);
    for (wxWindow *window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<kro_progressdialog *>(window), nullptr) << "destroyed after the load";
}

// --- the show-file dialog

namespace {

// Stands in for the file chooser, so no real dialog opens. It notes the title and pattern of each
// request, cancelled ones included, and answers with whatever reply_paths holds at that moment.
struct picker : kro_asker {
    std::vector<wxString> titles, patterns;
    wxArrayString reply_paths;  // empty: cancelled
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        titles.push_back(request.title);
        patterns.push_back(request.wildcard);
        reply.paths = reply_paths;
        return !reply_paths.empty();
    }
    int message_box(const wxString &, const wxString &, long) override { return wxID_NO; }
    wxSize display_size() override { return wxSize(1920, 1080); }
};

}  // namespace

// One row is asked three times: cancelled, confirmed with an empty name, and confirmed with a
// path. Only the last may replace what was typed into the box.
TEST(GuiShowfileDialog, RowsPickTheirFilesAndKeepTheBoxOnCancel)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    picker asker;
    kro_asker *previous = set_asker(&asker);
    {
        kro_dialogshowfile dialog(nullptr, -1, "Assemble a Showfile");
        EXPECT_EQ(dialog.GetTitle(), "Showfile Dialog");
        EXPECT_EQ(dialog.GetDefaultItem(), dialog.ok_button);
        EXPECT_GE(dialog.path_boxes[0]->GetMinSize().x, 400);
        dialog.path_boxes[1]->SetValue("typed by hand");

        click(dialog.choose_buttons[1]);  // cancelled
        EXPECT_EQ(dialog.path_boxes[1]->GetValue(), "typed by hand");
        // One empty string makes the array non-empty, so choose_file now reports success while the
        // chosen name is still blank.
        asker.reply_paths.Add("");
        click(dialog.choose_buttons[1]);  // confirmed without a file
        EXPECT_EQ(dialog.path_boxes[1]->GetValue(), "typed by hand");
        asker.reply_paths[0] = "/shows/bank.kropreload";
        click(dialog.choose_buttons[1]);
        EXPECT_EQ(dialog.path_boxes[1]->GetValue(), "/shows/bank.kropreload");
        EXPECT_EQ(asker.titles.back(), "Load Preload");
        EXPECT_EQ(asker.patterns.back(), "*.kropreload");
        asker.reply_paths[0] = "/shows/keys.keyboardmappings";
        // Row 6 is the last of the seven and belongs to the keyboard member, as the lookup by
        // kro_showfile_member::keyboard confirms.
        click(dialog.choose_buttons[6]);
        EXPECT_EQ(asker.patterns.back(), "*.keyboardmappings");
        EXPECT_EQ(dialog.members()[kro_showfile_member::keyboard], "/shows/keys.keyboardmappings");

        // A box cleared by hand is written as an empty member.
        dialog.path_boxes[1]->SetValue("");
        kro_test::temp_dir dir;
        kroFrame frame(nullptr, "main", wxDefaultPosition, wxSize(400, 300), kro_main_frame_style);
        ASSERT_TRUE(frame.write_showfile(dialog, dir.file("night.xml")));
        kro_showfile_members back;
        std::string error;
        // write_showfile was given night.xml and put .kroshowfile after it, keeping the first
        // extension. Reading the file back through the loader checks the members themselves rather
        // than the XML text.
        ASSERT_TRUE(read_showfile(dir.file("night.xml.kroshowfile"), back, error)) << error;
        EXPECT_EQ(back[kro_showfile_member::preload], "");
        EXPECT_EQ(back[kro_showfile_member::keyboard], "/shows/keys.keyboardmappings");
    }
    set_asker(previous);
}

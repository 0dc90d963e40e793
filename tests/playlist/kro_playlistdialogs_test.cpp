// The playlist's dialogs built for real: their controls by window name,
// label, range and state, and the modal runs of "Insert Playlist" and the
// wizard, ended from a modal dialog hook as an operator would end them.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/generic/datectrl.h>
#include <wx/modalhook.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_platformutils.h"
#include "kro_playlist_fixture.h"
#include "kro_test_support.h"
#include "kro_showchanged_counter.h"
#include "playlist/kro_dialog_cuecomment.h"
#include "playlist/kro_dialog_insertplaylist.h"
#include "playlist/kro_dialog_preload2playlist.h"
#include "playlist/kro_getdateortimefromuser.h"

namespace {

// Builds the dialogs as real toolkit windows over the playlist fixture. File choosers and message
// boxes go to the recording asker, so no run waits for an operator.
class GuiPlaylistDialogs : public playlist_test {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp and set_asker, yet GoogleTest still runs
        // TearDown, with previous at its nullptr default.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        playlist_test::SetUp();
        previous = set_asker(&asker);
    }
    void TearDown() override
    {
        // The asker is a member and dies with the fixture, so the former one has to be back in
        // place before that.
        set_asker(previous);
        playlist_test::TearDown();
    }
    // Searches the window tree with an explicit stack, starting at the parent itself. The child
    // added last is visited first, so where several windows match, a label is needed to pick a
    // particular one. An empty label matches any text, and nullptr means no window fits.
    template <class T>
    static T *named(wxWindow &parent, const char *name, const wxString &label = wxString())
    {
        std::vector<wxWindow *> stack{&parent};
        while (!stack.empty()) {
            wxWindow *w = stack.back();
            stack.pop_back();
            if (auto *t = dynamic_cast<T *>(w); t && w->GetName() == name && (label.empty() || w->GetLabel() == label))
                return t;
            for (wxWindow *child : w->GetChildren())
                stack.push_back(child);
        }
        return nullptr;
    }
    static void select_type(kro_dialog_preload2playlist &d, int type)
    {
        // SetSelection changes the radio box without sending an event. The event a click would
        // cause is therefore built and sent by hand, or the dialog would not switch its controls.
        d.wizard_type->SetSelection(type);
        wxCommandEvent event(wxEVT_RADIOBOX, kro_dialog_preload2playlist::id_wizard_type);
        event.SetInt(type);
        event.SetEventObject(d.wizard_type);
        d.wizard_type->ProcessWindowEvent(event);
    }
    recording_asker asker;
    kro_asker *previous = nullptr;
};

TEST_F(GuiPlaylistDialogs, TheWizardShowsItsControlsAndSwitchesThemByType)
{
    // The dialog sets its own title whatever the caller passes, as the next expectation shows.
    kro_dialog_preload2playlist d(nullptr, wxID_ANY, "Preload to Playlist");
    EXPECT_EQ(d.GetTitle(), "Playlist Creation Wizard");
    EXPECT_EQ(d.GetName(), "dialog");
    EXPECT_NE(named<wxStaticBox>(d, "groupBox", "Create Playlist from Preloads or from Textfile"), nullptr);
    for (const char *text : {"Wizard type", "Clear Playlist", "Playlist column", "Start at preload", "Amount",
                             "Fade In Time in Milliseconds", "Fade Out Time in Milliseconds", "Loop Mode"})
        EXPECT_NE(named<wxStaticText>(d, "staticText", text), nullptr) << text;
    EXPECT_EQ(d.wizard_type->GetName(), "radioBox");
    EXPECT_EQ(d.fade_mode->GetName(), "radioBox");
    // The ids are compared as plain numbers, so renumbering the enum shows up here even though the
    // code using its names would still compile.
    EXPECT_EQ(d.wizard_type->GetId(), 6999);
    EXPECT_EQ(d.wizard_type->GetString(1), "Text to Playlist");
    EXPECT_EQ(d.fade_mode->GetLabel(), "Fade Mode");
    EXPECT_EQ(d.fade_mode->GetSelection(), 2);
    EXPECT_EQ(d.fade_mode->GetString(3), "Manual Crossfade, End loop");
    EXPECT_EQ(d.loop_mode->GetName(), "choice");
    EXPECT_EQ(d.loop_mode->GetStringSelection(), "oneshot");
    EXPECT_EQ(d.text_field->GetName(), "text");
    EXPECT_EQ(d.browse_button->GetId(), 7001);
    EXPECT_EQ(d.browse_button->GetLabel(), "...");
    EXPECT_EQ(d.clear_playlist->GetName(), "check");
    EXPECT_TRUE(d.clear_playlist->GetValue());
    EXPECT_EQ(d.create_button->GetLabel(), "Create");
    EXPECT_EQ(d.create_button->GetId(), wxID_OK);
    EXPECT_EQ(d.cancel_button->GetId(), wxID_CANCEL);
    // Range and starting value of the five number fields. Amount may be 0 while the column and the
    // first preload start at 1, as both are counted from 1.
    struct {
        wxSpinCtrl *spin;
        int minimum, maximum, value;
    } spins[] = {{d.column, 1, 100, 1},           {d.start_preload, 1, 20, 1},       {d.amount, 0, 20, 20},
                 {d.fade_in_time, 0, 1000000, 1000}, {d.fade_out_time, 0, 1000000, 1000}};
    for (const auto &s : spins) {
        EXPECT_EQ(s.spin->GetName(), "wxSpinCtrl");
        EXPECT_EQ(s.spin->GetMin(), s.minimum);
        EXPECT_EQ(s.spin->GetMax(), s.maximum);
        EXPECT_EQ(s.spin->GetValue(), s.value);
    }

    // Type 0 is preselected: the preload fields are open and the text fields closed. Choosing type
    // 1 has to flip both groups, so each of the four controls is checked before and after.
    EXPECT_EQ(d.action_label->GetLabel(), "Create Playlist from Preload");
    EXPECT_FALSE(d.text_field->IsEnabled());
    EXPECT_FALSE(d.browse_button->IsEnabled());
    EXPECT_TRUE(d.start_preload->IsEnabled());
    EXPECT_TRUE(d.amount->IsEnabled());
    select_type(d, 1);
    EXPECT_EQ(d.action_label->GetLabel(), "Create Playlist from Textfile");
    EXPECT_TRUE(d.text_field->IsEnabled());
    EXPECT_TRUE(d.browse_button->IsEnabled());
    EXPECT_FALSE(d.start_preload->IsEnabled());
    EXPECT_FALSE(d.amount->IsEnabled());

    // The instruction text is two lines; a break at the end opens none.
    EXPECT_EQ(d.collect_text_lines(), 2);
    d.text_field->SetValue("one\ntwo\n");
    EXPECT_EQ(d.collect_text_lines(), 2);
    EXPECT_EQ(d.text_lines[1], "two");
    // An empty line between two others counts, giving 3, while an empty field gives 0 and not one
    // blank line.
    d.text_field->SetValue("one\n\nthree");
    EXPECT_EQ(d.collect_text_lines(), 3);
    d.text_field->SetValue("");
    EXPECT_EQ(d.collect_text_lines(), 0);
}

TEST_F(GuiPlaylistDialogs, ADroppedOrChosenTextFileFillsTheFieldAndABadOneLeavesIt)
{
    kro_test::temp_dir dir;
    const std::string good = dir.file("slides.txt"), bad = dir.file("picture.txt");
    kro_test::write_file(good, "Welcome\r\nAct one\r\n");
    // The length is passed because a string built from the bare literal would end at the first
    // NUL, and the file would then read as the harmless text "PNG".
    kro_test::write_file(bad, std::string("PNG\0\0", 5));
    kro_dialog_preload2playlist d(nullptr);
    select_type(d, 1);
    wxArrayString dropped;
    dropped.Add(wxString::FromUTF8(good));
    // The drop target is called directly, as the toolkit would after a drop. The line ends \r\n
    // arrive as \n, and the last one opens no third line.
    d.drop_target->OnDropFiles(0, 0, dropped);
    EXPECT_EQ(d.text_field->GetValue(), "Welcome\nAct one\n");
    EXPECT_EQ(d.collect_text_lines(), 2);

    // The browse button gets its path from the asker. Reading the bad file has to end in one
    // message box and leave the dropped text in the field.
    asker.chosen = bad;
    wxCommandEvent click(wxEVT_BUTTON, kro_dialog_preload2playlist::id_browse);
    d.browse_button->ProcessWindowEvent(click);
    ASSERT_EQ(asker.wildcards.size(), 1u);
    EXPECT_EQ(asker.wildcards[0], "Text files (*.txt)|*.txt|All files (*)|*");
    ASSERT_EQ(asker.boxes.size(), 1u);
    EXPECT_TRUE(asker.boxes[0].StartsWith("Could not read text file|" + wxString::FromUTF8(bad)));
    EXPECT_EQ(d.text_field->GetValue(), "Welcome\nAct one\n");
}

TEST_F(GuiPlaylistDialogs, TheSmallDialogsCarryTheirTitlesAndControls)
{
    // This dialog takes its title from the caller, which lets the same class ask for a date or a
    // time. The other two below ignore the title they are given.
    kro_getdateortimefromuser date(nullptr, wxID_ANY, "Enter date");
    EXPECT_EQ(date.GetTitle(), "Enter date");
    EXPECT_NE(named<wxStaticBox>(date, "groupBox", "Enter date, enter time"), nullptr);
    EXPECT_EQ(date.date_control->GetName(), "datectrl");
    EXPECT_TRUE(date.date_control->HasFlag(wxDP_SHOWCENTURY));
    EXPECT_EQ(date.time_text->GetName(), "text");
    EXPECT_EQ(date.time_text->GetValue(), "00:00:00");
    EXPECT_NE(date.FindWindow(wxID_OK), nullptr);
    EXPECT_NE(date.FindWindow(wxID_CANCEL), nullptr);
    kro_getdateortimefromuser time(nullptr, wxID_ANY, "Enter time as hh:mm:ss");
    EXPECT_EQ(time.GetTitle(), "Enter time as hh:mm:ss");

    kro_dialog_cuecomment comment(nullptr, wxID_ANY, "Enter Cue Comment");
    EXPECT_EQ(comment.GetTitle(), "Select Row Comment");
    EXPECT_NE(named<wxStaticBox>(comment, "groupBox", "Enter Cue Comment"), nullptr);
    EXPECT_EQ(comment.comment->GetName(), "comboBox");
    EXPECT_EQ(comment.comment->GetCount(), 0u);
    EXPECT_NE(comment.FindWindow(wxID_OK), nullptr);
    // There is no Cancel button here, yet closing the dialog or pressing Esc still has to answer
    // wxID_CANCEL, which the next two tests check.
    EXPECT_EQ(comment.FindWindow(wxID_CANCEL), nullptr);

    kro_dialog_insertplaylist insert(nullptr, wxID_ANY, "anything");
    EXPECT_EQ(insert.GetTitle(), "Insert Playlist");
    EXPECT_NE(named<wxStaticBox>(insert, "groupBox", "Insertion Point"), nullptr);
    EXPECT_NE(named<wxStaticText>(insert, "staticText", "Column"), nullptr);
    EXPECT_NE(named<wxStaticText>(insert, "staticText", "Row"), nullptr);
    // These are the ranges as built. insert_playlist narrows them to the grid before the dialog is
    // shown.
    for (wxSpinCtrl *spin : {insert.column, insert.row}) {
        EXPECT_EQ(spin->GetName(), "wxSpinCtrl");
        EXPECT_EQ(spin->GetMin(), 0);
        EXPECT_EQ(spin->GetMax(), 100);
        EXPECT_EQ(spin->GetValue(), 0);
    }
    EXPECT_EQ(static_cast<wxButton *>(insert.FindWindow(wxID_OK))->GetLabel(), "Ok");
    EXPECT_EQ(static_cast<wxButton *>(insert.FindWindow(wxID_CANCEL))->GetLabel(), "Cancel");
}

TEST_F(GuiPlaylistDialogs, ClosingTheCueCommentDialogCancels)
{
    // Close() ends the modal run by itself. The hook returns wxID_NONE so that the dialog's own
    // answer, not one from the hook, reaches ShowModal.
    ending_hook hook([](wxDialog &d) {
        d.Close();
        return wxID_NONE;
    });
    kro_dialog_cuecomment comment(nullptr, wxID_ANY, "Enter Cue Comment");
    comment.comment->SetValue("Finale");
    EXPECT_EQ(comment.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(hook.opened, 1);
}

// Esc leaves "Select Row Comment" with Cancel; Return in its text, and in
// the time field of "Enter time as hh:mm:ss", presses OK. A dialog the key
// does not end is ended by the hook with another answer.
TEST_F(GuiPlaylistDialogs, EscCancelsAndReturnPressesOk)
{
    // Lies above the toolkit's stock ids, so it can't be taken for OK or Cancel.
    const int not_ended = wxID_HIGHEST + 1;
    // wxEVT_CHAR_HOOK is the event through which a dialog sees Esc before its controls do, so the
    // key is sent as that and not as a plain key press.
    const auto escape = [](wxWindow &target) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(&target);
        target.GetEventHandler()->ProcessEvent(key);
    };
    // A text control reports Return as wxEVT_TEXT_ENTER. The event carries the field's id and
    // object so that handlers bound to either find it.
    const auto enter = [](wxWindow &field) {
        wxCommandEvent event(wxEVT_TEXT_ENTER, field.GetId());
        event.SetEventObject(&field);
        field.GetEventHandler()->ProcessEvent(event);
    };
    ending_hook hook([&](wxDialog &d) {
        escape(d);
        // If Esc worked, the dialog is no longer modal and keeps its answer. Otherwise not_ended
        // closes it, so a failure shows as a wrong result and not as a run that hangs.
        return d.IsModal() ? not_ended : wxID_NONE;
    });
    {
        kro_dialog_cuecomment comment(nullptr, wxID_ANY, "Enter Cue Comment");
        EXPECT_EQ(comment.ShowModal(), wxID_CANCEL);
    }
    // Only the action is swapped. The hook object stays the same, so its count runs on to 3 over
    // the three dialogs.
    hook.act = [&](wxDialog &d) {
        enter(*static_cast<kro_dialog_cuecomment &>(d).comment);
        return d.IsModal() ? not_ended : wxID_NONE;
    };
    {
        kro_dialog_cuecomment comment(nullptr, wxID_ANY, "Enter Cue Comment");
        comment.comment->SetValue("Finale");
        EXPECT_EQ(comment.ShowModal(), wxID_OK);
    }
    hook.act = [&](wxDialog &d) {
        enter(*static_cast<kro_getdateortimefromuser &>(d).time_text);
        return d.IsModal() ? not_ended : wxID_NONE;
    };
    kro_getdateortimefromuser time(nullptr, wxID_ANY, "Enter time as hh:mm:ss");
    EXPECT_EQ(time.ShowModal(), wxID_OK);
    EXPECT_EQ(hook.opened, 3);
}

TEST_F(GuiPlaylistDialogs, InsertPlaylistPlacesTheFileWhereTheDialogSays)
{
    kro_playlistcontainer &page = add_page(3, 20);
    kro_test::temp_dir dir;
    const std::string file = dir.file("insert.kroplaylist");
    // Type 9 is a Send DMX cel. It is saved to the file and then taken off the page again, so a
    // Send DMX cel found after the insert can only have come from the file.
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) { s.Type = 9; });
    ASSERT_TRUE(playlist->save_to_path(file));
    edit(cel(page, 0, 0), [](kro_playlistitem_state &s) { s.Type = 0; });
    const wxFileName remembered = playlist->get_remembered_file();
    asker.chosen = file;
    int column_max = 0, row_max = 0;
    ending_hook hook([&](wxDialog &d) {
        auto &insert = dynamic_cast<kro_dialog_insertplaylist &>(d);
        column_max = insert.column->GetMax();
        row_max = insert.row->GetMax();
        // The dialog counts from 1: column 2, row 5 is the cel at column 1, cue 4.
        insert.column->SetValue(2);
        insert.row->SetValue(5);
        return wxID_OK;
    });
    show_change_counter changes;
    EXPECT_TRUE(playlist->insert_playlist());
    EXPECT_GT(changes.marks, 0) << "the show is marked changed";
    // One more than the 3 columns and 20 cues, because a file may also go in directly behind the
    // last of either.
    EXPECT_EQ(column_max, 4);
    EXPECT_EQ(row_max, 21);
    EXPECT_EQ(cel(*playlist->pages[0], 1, 4).type(), cel_type::send_dmx);
    // Four rows stay above the insertion point and the file brings 20, so the page grows to 24.
    EXPECT_EQ(playlist->pages[0]->cue_count(), 24);
    EXPECT_EQ(playlist->get_remembered_file(), remembered);

    hook.act = [](wxDialog &) { return wxID_CANCEL; };
    // The successful insert has raised the count, so it starts again from 0 to show that Cancel
    // marks nothing.
    changes.marks = 0;
    EXPECT_FALSE(playlist->insert_playlist());
    EXPECT_EQ(playlist->pages[0]->cue_count(), 24);
    EXPECT_EQ(changes.marks, 0);
}

TEST_F(GuiPlaylistDialogs, AWizardRunFillsTheActivePageWhileFramesPause)
{
    // The wizard has "Clear Playlist" ticked by default, so the page is rebuilt from these
    // settings before it is filled.
    singleton_ref<kro_config> cfg;
    cfg->set_int("/windows/misc/playlistgrid", "cols", 3);
    cfg->set_int("/windows/misc/playlistgrid", "cues", 20);
    kro_playlistcontainer &page = add_page(3, 20);
    ending_hook hook([](wxDialog &d) {
        auto &wizard = dynamic_cast<kro_dialog_preload2playlist &>(d);
        // Column 2 of the wizard is index 1 in the grid. Preloads 3 to 6 go to its rows 0 to 3,
        // and the second loop mode is "loop".
        wizard.column->SetValue(2);
        wizard.start_preload->SetValue(3);
        wizard.amount->SetValue(4);
        wizard.loop_mode->SetSelection(1);
        return wxID_OK;
    });
    show_change_counter changes;
    playlist->create_from_preloads_or_text();
    EXPECT_GT(changes.marks, 0) << "the show is marked changed";
    EXPECT_EQ(hook.opened, 1);
    // The output runs on while the wizard waits.
    EXPECT_FALSE(hook.suspended_while_open);
    EXPECT_FALSE(frames_suspended.load());
    kro_playlistcontainer &filled = *playlist->pages[0];
    // The rebuild keeps the page object and replaces its contents, so references to the page stay
    // good. Those to its cels have to be fetched again, as cel() does below.
    EXPECT_EQ(&filled, &page);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(cel(page, 1, j).settings().PreloadIndex, 3 + j);
        EXPECT_EQ(cel(page, 1, j).settings().ClipPlayMode, "loop");
    }
    EXPECT_EQ(cel(page, 1, 4).type(), cel_type::none);

    // Cancel changes nothing.
    hook.act = [](wxDialog &) { return wxID_CANCEL; };
    changes.marks = 0;
    playlist->create_from_preloads_or_text();
    EXPECT_EQ(cel(page, 1, 0).settings().PreloadIndex, 3);
    EXPECT_EQ(changes.marks, 0);
}

}  // namespace

// The output windows command (Ctrl+4) on a real main window: the dialog run
// modally and ended by the operator's buttons, config.xml read back after
// the store is saved.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "dialogs/kro_dialogwindows.h"
#include "dialogs/kro_password_protector.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_asker.h"

namespace {

// One key of the dialog: the control that edits it (by window name), the
// default an empty store gets, and a change with the text it is stored as.
struct setting_row {
    // Keys that occur in more than one section, such as posX under main and out, use the full path
    // as window name, since a search by bare name would stop at the first match. Sections appear
    // both with and without a trailing slash, and saved_value accepts either.
    const char *section, *key, *control;
    const char *default_text;
    // Always given as text; change_control turns it into a number for check boxes, spin controls,
    // sliders and selections. For rememberorspecify, 0 picks Remember and any other number picks
    // Specify.
    const char *change;  // what the operator sets
    // Differs from the change where the dialog converts or ignores it: the fade-in value 37 is
    // stored as 0.37, and the sdi rows still hold 0 although their controls were changed.
    const char *changed_text;  // stored after OK (the default for keys never stored)
};

// The table is built once and shared by the tests. Its order matters to them: the first row
// chooses Remember, so the main window's position and size are then set on controls that are
// already disabled.
const std::vector<setting_row> &setting_rows()
{
    static const std::vector<setting_row> rows = {
        {"/windows/main/", "rememberorspecify", "rememberorspecify", "1", "0", "0"},
        {"/windows/main/", "lock_window", "lock_window", "0", "1", "1"},
        {"/windows/main/", "posX", "/windows/main/posX", "100", "300", "300"},
        {"/windows/main/", "posY", "/windows/main/posY", "100", "200", "200"},
        {"/windows/main/", "sizeX", "/windows/main/sizeX", "1024", "800", "800"},
        {"/windows/main/", "sizeY", "/windows/main/sizeY", "650", "600", "600"},
        {"/windows/out/", "showoutwin", "showoutwin", "1", "0", "0"},
        {"/windows/out/", "removedecoration", "removedecoration", "0", "1", "1"},
        {"/windows/out/", "posX", "/windows/out/posX", "50", "-40", "-40"},
        {"/windows/out/", "posY", "/windows/out/posY", "50", "70", "70"},
        {"/windows/out/", "sizeX", "/windows/out/sizeX", "320", "640", "640"},
        {"/windows/out/", "sizeY", "/windows/out/sizeY", "240", "360", "360"},
        {"/windows/out/", "use_different_rendersize", "use_different_rendersize", "0", "0", "0"},
        {"/windows/out/", "rendersizeX", "rendersizeX", "320", "64", "64"},
        {"/windows/out/", "rendersizeY", "rendersizeY", "240", "36", "36"},
        {"/windows/defaultset/", "type", "type", "1", "2", "2"},
        {"/windows/defaultset/", "defaultsetpath", "defaultsetpath", "", "/shows/a.krs", "/shows/a.krs"},
        {"/windows/misc/", "default_start_io_command", "default_start_io_command", "", "Keyboard (space)",
         "Keyboard (space)"},
        {"/windows/misc/", "fadersensivity", "fadersensivity", "50", "120", "120"},
        {"/windows/misc/", "defaulttarget", "defaulttarget", "---", "/kro/render/opacity", "/kro/render/opacity"},
        {"/windows/misc/", "defaultclip", "defaultclip", "footage/WalkingMan_Outline_Loop_.avi", "/media/loop.mov",
         "/media/loop.mov"},
        {"/windows/misc/", "defaultshowfile", "defaultshowfile", "", "/shows/gala.kro", "/shows/gala.kro"},
        {"/windows/misc/", "showsplash", "showsplash", "1", "0", "0"},
        {"/windows/misc/", "kiosk_mode", "kiosk_mode", "0", "1", "1"},
        {"/media/general/", "check_and_ask_for_alternative_path", "check_and_ask_for_alternative_path", "0", "1", "1"},
        {"/windows/misc/", "clip_affect_preload", "clip_affect_preload", "1", "0", "0"},
        {"/windows/misc/", "layer_affect_preload", "layer_affect_preload", "1", "0", "0"},
        {"/windows/misc/", "layer_affect_preload_no_opacity", "layer_affect_preload_no_opacity", "1", "0", "0"},
        {"/windows/misc/", "crossfadeonstart", "crossfadeonstart", "1", "0", "0"},
        {"/windows/misc/", "scalemode", "scalemode", "0", "2", "2"},
        {"/windows/misc/", "repeatmode", "repeatmode", "0", "3", "3"},
        {"/windows/misc/", "layer_blitmode", "layer_blitmode", "", "", ""},  // no blend modes without tracks
        {"/windows/misc/", "latitude", "latitude", "52.5", "48.1", "48.1"},
        {"/windows/misc/", "longitude", "longitude", "13.5", "11.6", "11.6"},
        {"/windows/misc/", "suntimes_trigger_offset", "suntimes_trigger_offset", "0", "-30", "-30"},
        {"/windows/misc/", "timer_daily_triggertime", "timer_daily_triggertime", "12:00", "20:15", "20:15"},
        {"/windows/misc/", "layer_default_layerpos", "layer_default_layerpos",
         "0,0,1024,768/XGA 1\n1024,0,1024,768/XGA 2\n2048,0,1024,768/XGA 3", "0,0,800,600/SVGA", "0,0,800,600/SVGA"},
        {"/windows/out/", "hideorusetinyoutwincursor", "hideorusetinyoutwincursor", "1", "0", "0"},
        {"/windows/misc/", "layer_default_fadein", "layer_default_fadein", "500", "750", "750"},
        {"/windows/misc/", "layer_default_fadein_value", "layer_default_fadein_value", "1", "37", "0.37"},
        {"/windows/misc/", "track_default_fadein", "track_default_fadein", "2000", "1500", "1500"},
        {"/windows/misc/", "track_count", "track_count", "2", "3", "3"},
        {"/windows/misc/preload", "cols", "/windows/misc/preload/cols", "3", "4", "4"},
        {"/windows/misc/preload", "rows", "rows", "5", "0", "0"},
        {"/windows/misc/playlistgrid", "cols", "/windows/misc/playlistgrid/cols", "3", "5", "5"},
        {"/windows/misc/playlistgrid", "cues", "cues", "20", "40", "40"},
        {"/windows/misc/playlistgrid", "max_fade_time", "max_fade_time", "100000", "5000", "5000"},
        {"/windows/misc/playlistgrid", "checkbox_playlist_undo", "checkbox_playlist_undo", "1", "0", "0"},
        {"/windows/sdi/", "open_on_start", "/windows/sdi/open_on_start", "0", "1", "0"},
        {"/windows/sdi/", "signal_format", "signal_format", "0", "5", "0"},
        {"/windows/sdi/", "dataformat", "dataformat", "0", "3", "0"},
        {"/windows/sdi/", "sync_source", "sync_source", "0", "2", "0"},
        {"/windows/sdi/", "sync_type", "sync_type", "0", "1", "0"},
        {"/windows/sdi/", "safe_area", "safe_area", "0", "2", "0"},
        {"/windows/domecalibration/", "open_on_start", "/windows/domecalibration/open_on_start", "0", "1", "1"},
    };
    return rows;
}

// Sets the named control as the operator would.
void change_control(kro_dialogwindows &dialog, const setting_row &row)
{
    // The search covers the dialog and its children. A failed assertion leaves just this helper,
    // so the calling test goes on with its next row.
    wxWindow *control = wxWindow::FindWindowByName(row.control, &dialog);
    ASSERT_NE(control, nullptr) << row.control;
    const wxString value = wxString::FromUTF8(row.change);
    long number = 0;
    // The result is not checked, because rows such as /shows/a.krs hold no number. The text
    // branches below use the value itself and leave the number alone.
    value.ToLong(&number);
    // The order of these casts counts: in wxGTK a combo box is also a wxChoice, so it has to be
    // tried before the wxChoice branch, or its text would be taken as a selection index.
    if (auto *check = dynamic_cast<wxCheckBox *>(control))
        check->SetValue(number != 0);
    else if (auto *spin = dynamic_cast<wxSpinCtrl *>(control))
        spin->SetValue(int(number));
    else if (auto *slider = dynamic_cast<wxSlider *>(control))
        slider->SetValue(int(number));
    else if (auto *box = dynamic_cast<wxRadioBox *>(control))
        box->SetSelection(int(number));
    else if (auto *combo = dynamic_cast<wxComboBox *>(control))
        combo->SetValue(value);
    else if (auto *field = dynamic_cast<wxTextCtrl *>(control))
        field->SetValue(value);
    else if (auto *choice = dynamic_cast<wxChoice *>(control)) {
        // An index into an empty list is out of range. The blend mode list has no entries here, so
        // its row expects an empty text both before and after.
        if (!choice->IsEmpty())
            choice->SetSelection(int(number));
    } else if (dynamic_cast<wxRadioButton *>(control)) {
        // The name finds one button of the pair, but the number decides which of the two gets
        // chosen.
        wxRadioButton *chosen = number ? dialog.specify_geometry : dialog.remember_geometry;
        chosen->SetValue(true);
        // Setting a radio button from code sends no event, so it is sent by hand to let the
        // dialog's own handler run. The OK test relies on this when it expects the main window's
        // fields to be disabled.
        wxCommandEvent event(wxEVT_RADIOBUTTON, chosen->GetId());
        event.SetEventObject(chosen);
        event.SetInt(1);
        chosen->ProcessWindowEvent(event);
    } else {
        ADD_FAILURE() << "unknown control " << row.control;
    }
}

// The attribute key of section in the saved config.xml; null when missing.
const char *saved_value(const TiXmlDocument &saved, const std::string &section, const char *key)
{
    // Sections are nested elements below the root and Configuration0. For /windows/misc/preload
    // the loop skips the empty name before the first slash, then steps into windows, misc and
    // preload, and stops because no slash follows. With a trailing slash it ends when the start
    // index reaches the length of the text.
    const TiXmlElement *element = saved.FirstChildElement("KroventisConfiguration20");
    element = element ? element->FirstChildElement("Configuration0") : nullptr;
    size_t from = 0;
    while (element && from < section.size()) {
        const size_t slash = section.find('/', from);
        const std::string name = section.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!name.empty())
            element = element->FirstChildElement(name.c_str());
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    // The returned text belongs to the document, so it can be used just as long as the caller
    // keeps that document alive and unchanged.
    return element ? element->Attribute(key) : nullptr;
}

// Ends each modal run: the output windows dialog after the operator's
// action, with the action's answer; any other box with No.
struct operator_hook : wxModalDialogHook {
    // Runs while the dialog is still open, so it can read and change the controls, and its result
    // becomes the dialog's answer. Without an action set by the test the dialog is cancelled.
    std::function<int(kro_dialogwindows &)> act = [](kro_dialogwindows &) { return int(wxID_CANCEL); };
    std::vector<wxString> other_titles;
    // Taken before the action runs, so that a test can compare the state during the dialog with
    // the state after the command has returned.
    bool frames_held = false;
    int shown = 0;

    // Returning wxID_NONE lets the real modal run go ahead; another value would be taken as the
    // answer and the dialog would not be shown. This hook is called before the modal loop starts,
    // so the ending has to be queued for later.
    int Enter(wxDialog *dialog) override
    {
        wxTheApp->CallAfter([this, dialog] { finish(dialog); });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    void finish(wxDialog *dialog)
    {
        // The queued call can arrive before the dialog has become modal, and EndModal is valid
        // only during a modal run. It therefore queues itself again until the run has begun.
        if (!dialog->IsModal()) {
            wxTheApp->CallAfter([this, dialog] { finish(dialog); });
            return;
        }
        if (auto *windows = dynamic_cast<kro_dialogwindows *>(dialog)) {
            ++shown;
            frames_held = frames_suspended;
            // The action finishes before EndModal is called, so whatever it set in the controls is
            // there when the command deals with the answer.
            dialog->EndModal(act(*windows));
            return;
        }
        // The title is noted so that a test can tell which box appeared; the password prompt and
        // the shutdown question both end up here.
        other_titles.push_back(dialog->GetTitle());
        dialog->EndModal(wxID_NO);
    }
};

// Takes the place of the application's asker, so that its questions are noted and answered at once
// without a window. The answer is No unless a test changes it, which keeps the restart question
// from leading to a shutdown.
struct noting_asker : kro_asker {
    std::vector<wxString> boxes;  // caption|message
    int answer = wxID_NO;
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        boxes.push_back(caption + "|" + message);
        return answer;
    }
    // A fixed size keeps what is asked through here independent of the screen the tests run on.
    wxSize display_size() override { return {1920, 1080}; }
};

// Gives each test a real main frame, an emptied part of the shared store and two ways to answer
// questions: the asker for message boxes that go through it, and the hook for dialogs that are run
// modally. Tests set the hook's action first, then call run_command, then look at what was noted
// and stored.
class GuiOutputWindowsCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        // A password file left behind would make the command ask for the password first, and the
        // hook's No would then keep the dialog from opening.
        std::remove(kro_password_protector::file_name);
        // The store outlives a single test, so the sections holding the table's keys and the
        // dialog's position are cleared. Otherwise an earlier test's values would show up where
        // defaults are expected.
        for (const char *section : {"/windows/", "/dialogWindows/", "/media/general/"})
            cfg->remove_section(section);
        // The asker is a member of the fixture, so the previous one is kept and put back in
        // TearDown before this one goes away.
        previous = set_asker(&asker);
        hook.Register();
        frame = new kroFrame(nullptr, "output windows test", wxPoint(100, 100), wxSize(1024, 650),
                             kro_main_frame_style);
        frame->create_menu_bar();
    }
    void TearDown() override
    {
        // The tests after these find the store, and the file it is read
        // from again, without what these set.
        for (const char *section : {"/windows/", "/dialogWindows/", "/media/general/"})
            cfg->remove_section(section);
        // Saving after the removal brings the file in line with the emptied store, since
        // saved_config may have written the test's values to it.
        cfg->save();
        hook.Unregister();
        set_asker(previous);
        frame->Destroy();
        // Calls queued by the hook hold a pointer to it, so they are run here while the fixture
        // and its members still exist.
        wxTheApp->ProcessPendingEvents();
    }
    // Sends the menu command straight to the frame. The event is handled before the call returns,
    // and the dialog is modal, so the tests can check results on the next line.
    void run_command()
    {
        wxCommandEvent event(wxEVT_MENU, 6027);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }
    TiXmlDocument saved_config()
    {
        // The file is written first, as it would otherwise still hold the state of the last save.
        // Checking the file instead of the store also covers how values are turned into text.
        EXPECT_TRUE(cfg->save());
        TiXmlDocument document;
        EXPECT_TRUE(document.LoadFile((resource_path("config") + "/config.xml").c_str()));
        return document;
    }
    // Waits, with the event loop running, until the main window stands there.
    bool frame_reaches(const wxPoint &position)
    {
        return kro_test::wait_until(
            [&] {
                // The new position becomes known through events from the window system, so they
                // have to be handled between checks. Passing true makes a nested call return
                // quietly instead of raising an error, which matters as this also runs inside a
                // dialog action.
                wxTheApp->Yield(true);
                return frame->GetPosition() == position;
            },
            30);
    }

    singleton_ref<kro_config> cfg;
    noting_asker asker;
    kro_asker *previous = nullptr;
    operator_hook hook;
    kroFrame *frame = nullptr;
};

}  // namespace

// Changes every control and then cancels, so a value that slipped through would show in the file:
// posX has to be 100, not the 300 set in the dialog. It also shows that opening the dialog alone
// is enough to write each key with its default.
TEST_F(GuiOutputWindowsCommand, CancelOnAnEmptyStoreLeavesEveryKeyWithItsDefault)
{
    int page = -1;
    wxString title;
    hook.act = [&](kro_dialogwindows &d) {
        page = d.notebook->GetSelection();
        title = d.GetTitle();
        for (const setting_row &row : setting_rows())
            change_control(d, row);
        return int(wxID_CANCEL);
    };
    run_command();
    EXPECT_EQ(hook.shown, 1);
    EXPECT_EQ(page, 0);
    EXPECT_EQ(title, "Windows Startup Misc (the output rests while this is open)");
    EXPECT_TRUE(hook.frames_held);
    EXPECT_FALSE(frames_suspended);
    EXPECT_TRUE(asker.boxes.empty()) << "no restart question after Cancel";

    const TiXmlDocument saved = saved_config();
    for (const setting_row &row : setting_rows()) {
        const char *value = saved_value(saved, row.section, row.key);
        // Stops at a missing key, because building a std::string from a null pointer is undefined.
        ASSERT_NE(value, nullptr) << row.section << row.key;
        EXPECT_EQ(std::string(value), row.default_text) << row.section << row.key;
    }
    for (const char *key : {"posx", "posy"}) {
        const char *value = saved_value(saved, "/dialogWindows/", key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_STREQ(value, "50");
    }
}

TEST_F(GuiOutputWindowsCommand, OkStoresEveryControlButTheSdiPage)
{
    // A value other than the default is stored beforehand to show two things: the disabled control
    // displays it, and OK neither overwrites nor resets it.
    cfg->set_int("/windows/sdi/", "signal_format", 5);
    wxString greyed;
    bool signal_enabled = true;
    hook.act = [&](kro_dialogwindows &d) {
        greyed = d.sdi_signal_format->GetStringSelection();
        signal_enabled = d.sdi_signal_format->IsEnabled();
        for (const setting_row &row : setting_rows())
            if (std::string(row.key) != "signal_format")
                change_control(d, row);
        // Stored while disabled: the main window's four (Remember chosen)
        // and the render size with its box cleared.
        EXPECT_TRUE(d.remember_geometry->GetValue());
        EXPECT_FALSE(d.main_x->IsEnabled());
        EXPECT_FALSE(d.render_width->IsEnabled());
        // Moves the dialog away from its default place at 50, 50 so that the position stored by OK
        // can be told apart from it.
        d.Move(140, 120);
        return int(wxID_OK);
    };
    run_command();
    EXPECT_EQ(greyed, "1035i   60.00Hz  (SMPTE260)");
    EXPECT_FALSE(signal_enabled);
    // Exactly one question is expected, since the table switches removedecoration from 0 to 1. The
    // asker answers No, so the test continues without a shutdown.
    EXPECT_EQ(asker.boxes, std::vector<wxString>{"Please restart|Please restart"});

    const TiXmlDocument saved = saved_config();
    for (const setting_row &row : setting_rows()) {
        const char *value = saved_value(saved, row.section, row.key);
        ASSERT_NE(value, nullptr) << row.section << row.key;
        const std::string expected = std::string(row.key) == "signal_format" ? "5" : row.changed_text;
        EXPECT_EQ(std::string(value), expected) << row.section << row.key;
    }
    EXPECT_STREQ(saved_value(saved, "/dialogWindows/", "posx"), "140");
    EXPECT_STREQ(saved_value(saved, "/dialogWindows/", "posy"), "120");

    // The next opening shows what this one stored.
    int shown_x = -1;
    hook.act = [&](kro_dialogwindows &d) {
        shown_x = d.output_x->GetValue();
        return int(wxID_CANCEL);
    };
    run_command();
    // The negative position also shows that an output window left of the screen's origin survives
    // being stored and read back.
    EXPECT_EQ(shown_x, -40);
}

TEST_F(GuiOutputWindowsCommand, TheMainWindowMovesAtOnceAndCancelKeepsItThereUnstored)
{
    cfg->set_bool("/windows/main/", "lock_window", true);  // the lock must not snap it back
    frame->Show();
    // Waits for the starting position, so that a late placement by the window system is not
    // mistaken for an effect of the dialog.
    ASSERT_TRUE(frame_reaches(wxPoint(100, 100)));
    bool moved = false;
    hook.act = [&](kro_dialogwindows &d) {
        d.specify_geometry->SetValue(true);
        d.main_x->SetValue(260);
        // Setting the spin control from code sends no event, so the one a user's click would cause
        // is sent by hand; it is what makes the dialog move the main window.
        wxSpinEvent spin(wxEVT_SPINCTRL, d.main_x->GetId());
        spin.SetEventObject(d.main_x);
        spin.SetInt(260);
        d.main_x->ProcessWindowEvent(spin);
        // Checked inside the action, while the dialog is still open, to show that the move does
        // not wait for OK. Only x was changed, so y has to stay at 100.
        moved = frame_reaches(wxPoint(260, 100));
        return int(wxID_CANCEL);
    };
    run_command();
    EXPECT_TRUE(moved) << frame->GetPosition().x;
    // Events that arrive late must not snap it back either.
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    EXPECT_EQ(frame->GetPosition(), wxPoint(260, 100));
    // The store holds the default 100 although the window stands at 260. The fallback of -1 would
    // reveal a key that was never written.
    EXPECT_EQ(cfg->get_int("/windows/main/", "posX", -1), 100);
}

TEST_F(GuiOutputWindowsCommand, ControlHeldPlacesTheDialogAtTheMainWindowAndOkStoresThatPlace)
{
    frame->Show();
    ASSERT_TRUE(frame_reaches(wxPoint(100, 100)));
    // A stored place far from the frame at 100, 100 makes it clear which of the two the dialog
    // used when it opened.
    cfg->set_int("/dialogWindows/", "posx", 600);
    cfg->set_int("/dialogWindows/", "posy", 500);
    kroApp &app = wxGetApp();
    kroFrame *const previous_main = app.main_frame;
    // The application's main frame is this test's frame during the run. It is put back before the
    // fixture destroys the frame, so no stale pointer stays behind.
    app.main_frame = frame;
    ASSERT_EQ(kro_test::run_shell("xdotool keydown Control_L"), 0);
    // The toolkit learns the key state from the server's events.
    EXPECT_TRUE(kro_test::wait_until(
        [] {
            wxTheApp->Yield(true);
            return wxGetKeyState(WXK_CONTROL);
        },
        30));
    wxPoint opened_at;
    hook.act = [&](kro_dialogwindows &d) {
        // The key is released as soon as the dialog is open, so that the rest of the run does not
        // see it held.
        kro_test::run_shell("xdotool keyup Control_L");
        opened_at = d.GetPosition();
        return int(wxID_OK);
    };
    run_command();
    // Released once more in case the dialog did not open and the action never ran; a key left down
    // on the display would affect later tests.
    kro_test::run_shell("xdotool keyup Control_L");
    app.main_frame = previous_main;
    EXPECT_EQ(opened_at, frame->GetPosition());
    EXPECT_EQ(cfg->get_int("/dialogWindows/", "posx", -1), frame->GetPosition().x);
    EXPECT_EQ(cfg->get_int("/dialogWindows/", "posy", -1), frame->GetPosition().y);
}

TEST_F(GuiOutputWindowsCommand, ADecorationChangeOffersARestartWhoseYesAsksToShutDown)
{
    struct row {
        bool tick;
        int answer;
        size_t questions;
        size_t shutdown_boxes;
    };
    // Three cases: no change asks nothing, even with Yes prepared; a change answered No asks once
    // and stops there; a change answered Yes asks once and then brings up the shutdown question.
    for (const row &r : {row{false, wxID_YES, 0, 0}, row{true, wxID_NO, 1, 0}, row{true, wxID_YES, 1, 1}}) {
        // OK stores the ticked box, so without this reset the third case would start from true and
        // count as no change.
        cfg->set_bool("/windows/out/", "removedecoration", false);
        asker.boxes.clear();
        asker.answer = r.answer;
        hook.other_titles.clear();
        hook.act = [&](kro_dialogwindows &d) {
            d.remove_decoration->SetValue(r.tick);
            return int(wxID_OK);
        };
        run_command();
        EXPECT_EQ(asker.boxes.size(), r.questions) << r.tick << r.answer;
        // The shutdown's own question, answered No here.
        EXPECT_EQ(hook.other_titles.size(), r.shutdown_boxes) << r.tick << r.answer;
        // Holds in the Yes case too, because the hook answers the shutdown question with No.
        EXPECT_FALSE(app_shutting_down);
    }
}

TEST_F(GuiOutputWindowsCommand, ARefusedPasswordOpensNothingAndWritesNoKey)
{
    std::string error;
    // With this file in place the command asks for the password, and the hook ends that prompt
    // with No, which counts as a refusal.
    ASSERT_TRUE(kro_password_file::store(kro_password_protector::file_name, "curtain", error)) << error;
    run_command();
    // Removed before the checks, so that the file is gone for later tests whatever their outcome.
    std::remove(kro_password_protector::file_name);
    EXPECT_EQ(hook.shown, 0);
    EXPECT_EQ(hook.other_titles, std::vector<wxString>{"Password needed"});
    // A missing attribute is null, which tells a key that was not written from one that holds its
    // default. This is the contrast to Cancel, which leaves the defaults behind.
    EXPECT_EQ(cfg->get_section_copy("/windows/main/").Attribute("rememberorspecify"), nullptr);
    EXPECT_EQ(cfg->get_section_copy("/dialogWindows/").Attribute("posx"), nullptr);
    EXPECT_FALSE(frames_suspended);
}

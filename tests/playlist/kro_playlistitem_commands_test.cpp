// The cel's inspector commands and their undo steps, the binding of the
// shared controls, choosing an action, the cel menu, dragging cels and the
// labels and time figures of the cel's face.
#include "playlist/kro_playlistitem.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/generic/datectrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "kro_playlist_fixture.h"
#include "kro_test_toolkit.h"
#include "playlist/kro_dialog_cuecomment.h"
#include "playlist/kro_getdateortimefromuser.h"
#include "show/kro_set.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_filenamebutton.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// Records the menus popped up (entries with their help texts, submenus
// indented) and answers with the id it is given.
class menu_asker : public recording_asker {
public:
    // Entries are cleared first, so they describe the last menu alone. The return value goes back
    // to the cel as the user's choice.
    int popup_menu(wxMenu &menu, wxEvtHandler &) override
    {
        entries.clear();
        list(menu, "");
        return answer;
    }
    // The base class records the box, but its answer is dropped in favour of box_answer, so a test
    // decides between yes and no.
    int message_box(const wxString &message, const wxString &caption, long style) override
    {
        recording_asker::message_box(message, caption, style);
        return box_answer;
    }
    // Writes one line per entry as label, id, bar and help text, and calls itself for submenus
    // with two more spaces of indent. A submenu's line has no id, since its children are what can
    // be chosen.
    void list(wxMenu &menu, const std::string &indent)
    {
        for (wxMenuItem *item : menu.GetMenuItems()) {
            if (item->IsSeparator()) {
                entries.push_back(indent + "-");
                continue;
            }
            // GetItemLabel keeps the accelerator after the tab, so shortcuts such as CTRL+C are
            // compared as well.
            std::string line = indent + item->GetItemLabel().utf8_string();
            if (!item->IsSubMenu())
                line += " " + std::to_string(item->GetId());
            line += " | " + item->GetHelp().utf8_string();
            entries.push_back(line);
            if (wxMenu *sub = item->GetSubMenu())
                list(*sub, indent + "  ");
        }
    }
    // wxID_NONE is what a menu closed without a choice returns, so by default a right click only
    // records the entries.
    int answer = wxID_NONE;
    int box_answer = wxID_YES;
    std::vector<std::string> entries;
};

class CelCommands : public playlist_test {
protected:
    void SetUp() override
    {
        playlist_test::SetUp();
        previous_asker = set_asker(&asker);
        saved_keys = set_hooks.modifier_keys;
        // The hook captures this test object, so TearDown has to put the old one back before the
        // object goes. Control is reported as not held; shift follows the member, which a test can
        // flip between two drops.
        set_hooks.modifier_keys = [this](bool &s, bool &c) {
            s = shift;
            c = false;
        };
    }
    void TearDown() override
    {
        set_hooks.modifier_keys = saved_keys;
        set_asker(previous_asker);
        playlist_test::TearDown();
    }
    // The number of steps in the undo history. Tests compare it before and after an action, since
    // setting up a page may have an effect on it too.
    size_t steps() const { return playlist->history().size(); }
    // A release of the left button over the widget.
    static void drop(kro_playlistitem &dragged, kro_widget &onto)
    {
        // The drop target must be set before the release, as the dragged cel looks there for the
        // widget under the mouse. It is cleared afterwards so that the next event does not find
        // it.
        widget_registry->drop_target = kro_wptr<kro_widget>(&onto);
        t_widget_mouse_event event;
        event.code = mouse_release;
        event.button = 0;
        dragged.handle_mouse(event);
        widget_registry->drop_target.reset();
    }
    static void right_click(kro_playlistitem &c)
    {
        t_widget_mouse_event event;
        event.button = 2;
        event.code = mouse_right_press;
        c.handle_mouse(event);
        event.code = mouse_right_release;
        c.handle_mouse(event);
    }
    // Gives the cel a clip trigger without going through the inspector commands, so their origin
    // rule and the shared controls play no part.
    static void make_trigger(kro_playlistitem &c, int place)
    {
        edit(c, [&](kro_playlistitem_state &s) {
            s.Type = int(cel_type::trigger);
            s.PreloadIndex = place;
        });
    }

    menu_asker asker;
    kro_asker *previous_asker = nullptr;
    bool shift = false;
    std::function<void(bool &, bool &)> saved_keys;
};

// The menu and the dialogs need the toolkit.
class GuiCelMenu : public CelCommands {
protected:
    void SetUp() override
    {
        // The toolkit has to run before the fixture is set up. GTEST_SKIP returns from SetUp, so
        // without a display no asker or key hook is installed and the test body does not run.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        CelCommands::SetUp();
    }
};

// The bottom-left panel's deletion area.
struct deletion_area : kro_widget {
    // The type code is all that sets this widget apart from a plain one, so a drop can know the
    // deletion area only by it.
    int get_type_code() override { return 4; }
};

// The first argument of command is the code and the last its origin. A command from the wrong
// origin must leave the cel, and so the history, untouched.
TEST_F(CelCommands, InspectorCommandsActOnlyFromTheirControlsOrigin)
{
    kro_playlistcontainer &page = add_page(4, 3);
    kro_playlistitem &c = cel(page, 1, 1);
    // Selecting a cel binds the shared controls to it; the commands below read their values from
    // those controls.
    page.select_cel_at(1, 1);
    const size_t before = steps();
    kro_playlistitem::start_delay_control->value = 2500;  // shown, not sent
    // Code 5 belongs to origin 2. Origin 1 is ignored although the control already shows 2500.
    c.command(5, 0, 0, 1);
    EXPECT_EQ(c.settings().StartDelay, 0);
    EXPECT_EQ(steps(), before);
    c.command(5, 0, 0, 2);
    EXPECT_EQ(c.settings().StartDelay, 2500);
    EXPECT_EQ(steps(), before + 1);
    // An accepted edit also goes into the page's template, from which choose_action fills other
    // cels.
    EXPECT_EQ(page.cel_template.StartDelay, 2500);

    // The repeat count turns the play mode to "loop"; none keeps it.
    kro_playlistitem::repeat_control->value = 3;
    c.command(8, 0, 0, 2);
    EXPECT_EQ(c.settings().RepeatPlayback, 3);
    EXPECT_EQ(c.settings().ClipPlayMode, "loop");
    // The shared play mode choice must follow, or it would show a mode the cel no longer has.
    EXPECT_EQ(kro_playlistitem::play_mode_choice->get_selection_text(), "loop");
    kro_playlistitem::play_mode_choice->set_selection_by_text("oneshot");
    // Stores "oneshot" first, so the next check can tell keeping the mode from turning it to
    // "loop".
    c.command(3, 0, 0, 1);
    kro_playlistitem::repeat_control->value = 0;
    c.command(8, 77, 0, 2);  // the command's own value is not read
    EXPECT_EQ(c.settings().RepeatPlayback, 0);
    EXPECT_EQ(c.settings().ClipPlayMode, "oneshot");

    // Pools are stored beside the value drawn from them.
    kro_playlistitem::jump_amount_control->value = 2;
    kro_playlistitem::jump_amount_control->set_pool_text("2-4");
    const size_t at_jump = steps();
    c.command(25, 0, 0, 2);
    EXPECT_EQ(c.settings().CondJumpAmount, 2);
    EXPECT_EQ(c.settings().CondJumpAmountString, "2-4");
    // This code changes the cel without an undo step, unlike the start delay above.
    EXPECT_EQ(steps(), at_jump);

    // Any other code changes nothing.
    const std::string element = element_text(c);
    c.command(40, 0, 0, 2);
    c.command(-1, 0, 0, 2);
    EXPECT_EQ(element_text(c), element);
}

// Runs a table of codes on one cel and checks for each how many undo steps it adds and whether the
// template follows. The controls are filled beforehand, and each command picks up its own value
// from them.
TEST_F(CelCommands, UndoStepsAndTemplateByCode)
{
    kro_playlistcontainer &page = add_page(2, 2);
    kro_playlistitem &c = cel(page, 0, 0);
    page.select_cel_at(0, 0);
    struct code_case {
        int code, origin;
        size_t steps;
        bool template_changes;
    };
    kro_playlistitem::dmx_channel_control->value = 17;
    kro_playlistitem::dmx_value_control->value = 18;
    kro_playlistitem::midi_device_control->value = 3;
    kro_playlistitem::midi_channel_control->value = 20;
    kro_playlistitem::midi_value_control->value = 21;
    kro_playlistitem::switch_choice->set_selection(1);
    kro_playlistitem::jump_direction_choice->set_selection(2);
    kro_playlistitem::fade_target_time_control->value = 4000;
    kro_playlistitem::io_command_button->set_text("Keyboard (space)");
    // Compares the template with the cel in the fields set from these controls.
    const auto same_template = [&] {
        const kro_playlistitem_state &t = page.cel_template, &v = c.settings();
        return t.DMXChannel == v.DMXChannel && t.DMXValue == v.DMXValue && t.MIDIDevice == v.MIDIDevice &&
               t.MIDIChannel == v.MIDIChannel && t.MIDIValue == v.MIDIValue && t.FadeTargetTime == v.FadeTargetTime &&
               t.IOCommand == v.IOCommand && t.CondSwitchToken == v.CondSwitchToken &&
               t.CondBackforthToken == v.CondBackforthToken;
    };
    // The order matters. Codes 23 to 25 change the cel but not the template, so the two differ
    // until 19 runs. An edit that does reach the template copies the whole state, which is why the
    // condition tokens agree again from 19 onwards.
    const code_case cases[] = {
        {12, 2, 0, true}, {13, 2, 0, true}, {14, 2, 0, true}, {15, 2, 0, true}, {16, 2, 0, true},
        {23, 1, 0, false}, {24, 1, 0, false}, {25, 2, 0, false}, {19, 2, 1, true}, {11, 9, 1, true},
    };
    for (const code_case &k : cases) {
        SCOPED_TRACE(k.code);
        const size_t before = steps();
        // Taken anew for each case, as a copy, because earlier cases have already moved the
        // template.
        const kro_playlistitem_state template_before = page.cel_template;
        c.command(float(k.code), 0, 0, float(k.origin));
        EXPECT_EQ(steps(), before + k.steps);
        if (k.template_changes) {
            EXPECT_TRUE(same_template());
        } else {
            EXPECT_EQ(page.cel_template.CondSwitchToken, template_before.CondSwitchToken);
            EXPECT_EQ(page.cel_template.CondBackforthToken, template_before.CondBackforthToken);
            EXPECT_EQ(page.cel_template.CondJumpAmount, template_before.CondJumpAmount);
        }
    }
    const kro_playlistitem_state &s = c.settings();
    EXPECT_EQ(s.DMXChannel, 17);
    EXPECT_EQ(s.DMXValue, 18);
    EXPECT_EQ(s.MIDIDevice, 3);
    EXPECT_EQ(s.MIDIChannel, 20);
    EXPECT_EQ(s.MIDIValue, 21);
    // The choices were set by index: entry 1 of the first is "After" and entry 2 of the second is
    // "Go to".
    EXPECT_EQ(s.CondSwitchToken, "After");
    EXPECT_EQ(s.CondBackforthToken, "Go to");
    EXPECT_EQ(s.FadeTargetTime, 4000);
    EXPECT_EQ(s.IOCommand, "Keyboard (space)");
    EXPECT_EQ(page.cel_template.MIDIValue, 21);
}

TEST_F(CelCommands, ClearingTheKeystoneFileAsksAndRecordsAStepWhateverTheAnswer)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    edit(c, [](kro_playlistitem_state &s) { s.KeystoneFilename = "/shows/a.krokeystone2"; });
    page.select_cel_at(0, 0);
    asker.box_answer = wxID_NO;
    // Counted again before each command, because the refused clearing adds a step as well although
    // the cel stays as it was.
    size_t before = steps();
    c.command(18, 0, 0, 1);
    EXPECT_EQ(c.settings().KeystoneFilename, "/shows/a.krokeystone2");
    EXPECT_EQ(steps(), before + 1);
    ASSERT_EQ(asker.boxes.size(), 1u);
    // Boxes are recorded as message, bar and caption; here both are the same words.
    EXPECT_EQ(asker.boxes[0], "Clear entry?|Clear entry?");
    asker.box_answer = wxID_YES;
    before = steps();
    c.command(18, 0, 0, 1);
    EXPECT_EQ(c.settings().KeystoneFilename, "");
    // The button is shared among the cels, so its text has to be emptied along with the setting.
    EXPECT_EQ(kro_playlistitem::keystone_file_button->get_text(), "");
    EXPECT_EQ(steps(), before + 1);
}

TEST_F(CelCommands, InternalCodesActFromAnyOrigin)
{
    kro_playlistcontainer &page = add_page(1, 4);
    kro_playlistitem &c = cel(page, 0, 0);
    // These codes come from no control, so the origin must not matter, whichever number it is.
    for (float origin : {0.0f, 5.0f, 9.0f}) {
        c.auto_step_started = 1234;
        c.waiting = true;
        c.command(29, 0, 0, origin);
        EXPECT_EQ(c.auto_step_started, 0);
        EXPECT_FALSE(c.waiting);
        // Code 29 has just ended the wait, so it is set again to show that 30 ends it by itself.
        c.waiting = true;
        c.command(30, 0, 0, origin);
        EXPECT_FALSE(c.waiting);
    }
}

// The controls cannot show some of these values, and binding must not write the adjusted ones
// back. Otherwise merely selecting a cel would change the show.
TEST_F(CelCommands, BindingLeavesTheCelTheTemplateAndTheHistoryAlone)
{
    kro_playlistcontainer &page = add_page(2, 2);
    kro_playlistitem &c = cel(page, 0, 0);
    edit(c, [](kro_playlistitem_state &s) {
        s.PreloadIndex = -33;
        s.StartDelay = 200000;  // above "max_fade_time"
        s.DMXChannel = 300;
        s.comment = "Alpha";
    });
    const std::string element = element_text(c);
    const kro_playlistitem_state template_before = page.cel_template;
    const size_t before = steps();
    page.select_cel_at(0, 0);
    EXPECT_EQ(element_text(c), element);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(page.cel_template.StartDelay, template_before.StartDelay);
    EXPECT_EQ(page.cel_template.comment, template_before.comment);
    // The control shows 1 for the stored -33 and 100000 for the stored 200000, while the cel's
    // element above stays the same.
    EXPECT_EQ(kro_playlistitem::preload_index_control->get_value(), 1);
    EXPECT_EQ(kro_playlistitem::start_delay_control->get_value(), 100000);
    EXPECT_EQ(kro_playlistitem::dmx_channel_control->get_value(), 300);
    // Edits must be recorded again once the binding is over, or the first change by the user would
    // have no undo step.
    EXPECT_TRUE(c.remember_edits);

    // The first edit reaches the cel and the template.
    kro_playlistitem::start_delay_control->set_value(750);
    EXPECT_EQ(c.settings().StartDelay, 750);
    EXPECT_EQ(page.cel_template.StartDelay, 750);
    // The comment was not edited here; it arrives because the whole state is copied into the
    // template.
    EXPECT_EQ(page.cel_template.comment, "Alpha");
    EXPECT_EQ(steps(), before + 1);

    // Choosing an action gives another cel every setting, then the type,
    // and binds the controls to it.
    kro_playlistitem &other = cel(page, 1, 1);
    // This cel was never selected, so its settings can come only from the template, and the type
    // is set last.
    other.choose_action(int(cel_type::auto_step));
    EXPECT_EQ(other.settings().StartDelay, 750);
    EXPECT_EQ(other.get_state().comment, "Alpha");
    EXPECT_EQ(other.settings().Type, int(cel_type::auto_step));
    EXPECT_EQ(kro_playlistitem::start_delay_control->get_command_target().get_or_null(),
              static_cast<kro_widget *>(&other));
    // One step for the edited delay and one for the chosen action.
    EXPECT_EQ(steps(), before + 2);
}

TEST_F(GuiCelMenu, TheMenuListsItsEntriesInOrderAndEachReachesItsHandler)
{
    kro_playlistcontainer &page = add_page(3, 3);
    kro_playlistitem &c = cel(page, 1, 1);
    // The cel counts as pressed before the click, so the next check shows that opening the menu
    // lets go of it.
    widget_registry->pressed = kro_wptr<kro_widget>(&c);
    right_click(c);
    EXPECT_FALSE(widget_registry->pressed);
    // The ids need not rise with the order of the entries: Clear this cel is 20016 yet comes
    // before the submenus.
    const std::vector<std::string> expected = {
        "Trigger a preload clip 20000 | Use this to trigger a clip",
        "Start fade 20001 | Use this to set a clip fade",
        "Stop clips in this column 20002 | Use this to stop and remove all running clips ",
        "Make auto step 20003 | Use this to step after certain time",
        "Clear this cel 20016 | Use this to clear this cel",
        "-",
        "Copy\tCTRL+C 20017 | ",
        "Paste\tCTRL+V 20018 | ",
        "-",
        "IO commands | Commands that send / load / trigger",
        "  Send I/O command 20004 | Issue an I/O command",
        "  Send DMX value 20006 | Send a signal to a DMX device",
        "  Send MIDI value 20007 | Send a signal to a MIDI device",
        "  Load a keystone file 20005 | Load a keystone file",
        "Conditions | Commands that jump depending on date or time",
        "  Create a time condition 20008 | Create a Time Condition",
        "  Create a date condition 20009 | Create a Date Condition",
        "-",
        "Change playlist | Add / remove playlist cels",
        "  Insert cel 20010 | Use this to insert a cel",
        "  Remove cel 20012 | Use this to remove a cel",
        "  Insert cue 20011 | Use this to insert a cue",
        "  Remove cue 20013 | Use this to remove a cue",
        "  Insert column 20014 | Use this to insert a column",
        "  Remove column 20015 | Use this to remove a column",
    };
    EXPECT_EQ(asker.entries, expected);

    struct entry {
        int id, type;
        size_t steps;
    };
    // Id, resulting type and undo steps. Ids and types do not run in parallel: 20002 gives type 4
    // and 20003 type 3. The DMX and MIDI entries alone add no step.
    const entry entries[] = {{20000, 1, 1}, {20001, 2, 1}, {20002, 4, 1}, {20003, 3, 1}, {20004, 5, 1},
                             {20005, 6, 1}, {20006, 9, 0}, {20007, 10, 0}, {20008, 7, 1}, {20009, 8, 1}};
    // One cel takes every entry in turn, so each type has to replace the one before it.
    for (const entry &e : entries) {
        SCOPED_TRACE(e.id);
        asker.answer = e.id;
        const size_t before = steps();
        right_click(c);
        EXPECT_EQ(c.settings().Type, e.type);
        EXPECT_EQ(steps(), before + e.steps);
    }
    asker.answer = kro_playlistitem::id_clear_cel;
    size_t before = steps();
    right_click(c);
    EXPECT_EQ(c.settings().Type, 0);
    EXPECT_EQ(steps(), before + 1);

    // The grid entries edit the page at the cel's place.
    asker.answer = kro_playlistitem::id_insert_column;
    right_click(c);
    EXPECT_EQ(page.column_count(), 4);
    asker.answer = kro_playlistitem::id_insert_cue;
    // The cel is looked up by its place again after each grid edit, since inserting or removing
    // may have put another one there.
    right_click(*page.cel_at(1, 1));
    EXPECT_EQ(page.cue_count(), 4);
    asker.answer = kro_playlistitem::id_remove_column;
    right_click(*page.cel_at(1, 1));
    EXPECT_EQ(page.column_count(), 3);

    // A menu closed without a choice changes nothing.
    asker.answer = wxID_NONE;
    kro_playlistitem &last = *page.cel_at(2, 2);
    // An empty cel would look the same after being cleared, so this one gets a type and a place
    // first.
    make_trigger(last, 4);
    const std::string element = element_text(last);
    right_click(last);
    EXPECT_EQ(element_text(last), element);
}

// The wx asker's own popup path on a shown frame, as the shell installs it:
// the cel's handler pushed onto the frame, the menu popped at the mouse, the
// handler popped. From a CallAfter the menu's entry is activated the way the
// toolkit activates it, through the menu and its invoking window, and
// Escape closes the menu.
TEST_F(GuiCelMenu, TheRealMenuDeliversTheChosenEntryOnce)
{
    auto *frame = new wxFrame(nullptr, wxID_ANY, "cels", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    const auto saved_hook = popup_menu_hook;
    bool popped = false;
    wxMenu *shown = nullptr;
    // This replacement blocks inside the popup until the menu closes. It keeps the menu's address
    // so that the queued call can reach it, and sets popped only after the popup has returned.
    popup_menu_hook = [&](wxMenu &menu, wxEvtHandler &handler) {
        shown = &menu;
        frame->PushEventHandler(&handler);
        popped = false;
        const int chosen = frame->GetPopupMenuSelectionFromUser(menu);
        popped = true;
        // With false the handler is taken off but not deleted; it belongs to the cel.
        frame->PopEventHandler(false);
        return chosen;
    };
    // Removes the recording asker, which would answer without showing a menu.
    set_asker(nullptr);

    kro_playlistcontainer &page = add_page(3, 3);
    struct pick {
        int id;
        int columns, type;
        size_t steps;
    };
    // Escape alone chooses nothing; an entry acts once, whose second
    // delivery would add a second column or a second step.
    const pick picks[] = {{wxID_NONE, 3, 0, 0}, {kro_playlistitem::id_insert_column, 4, 0, 1},
                          {kro_playlistitem::id_auto_step, 4, 3, 1}};
    for (const pick &p : picks) {
        SCOPED_TRACE(p.id);
        kro_playlistitem &target = *page.cel_at(1, 1);
        const size_t before = steps();
        // Queued before the click, because right_click does not return until the menu closes; the
        // popup's own event loop runs the call. The id is captured by value. Escape follows in
        // each case, as sending the event leaves the menu open.
        wxTheApp->CallAfter([&, id = p.id] {
            if (id != wxID_NONE && shown)
                shown->SendEvent(id);
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        right_click(target);
        EXPECT_TRUE(popped);
        EXPECT_EQ(page.column_count(), p.columns);
        EXPECT_EQ(page.cel_at(1, 1)->settings().Type, p.type);
        EXPECT_EQ(steps(), before + p.steps);
    }
    // The test's asker goes back in for TearDown, and the hook must go because it refers to locals
    // of this function.
    set_asker(&asker);
    popup_menu_hook = saved_hook;
    // A top-level window is destroyed through the toolkit, which may delay it until pending events
    // are handled, and not with delete.
    frame->Destroy();
}

TEST_F(CelCommands, DraggingMovesCopiesOrEmptiesCels)
{
    kro_playlistcontainer &page = add_page(3, 1);
    kro_playlistitem &a = cel(page, 0, 0), &b = cel(page, 1, 0), &c = cel(page, 2, 0);
    make_trigger(a, 5);
    size_t before = steps();
    // Without shift the settings move: the source becomes type 0 and the target takes type and
    // place, but keeps its own column number.
    drop(a, b);  // a move
    EXPECT_EQ(a.settings().Type, 0);
    EXPECT_EQ(b.settings().Type, 1);
    EXPECT_EQ(b.settings().PreloadIndex, 5);
    EXPECT_EQ(b.get_column(), 1);
    EXPECT_EQ(steps(), before + 1);
    // The selection follows the settings to the target.
    EXPECT_EQ(page.get_selected_cel().get_or_null(), &b);

    shift = true;  // a copy
    drop(b, c);
    EXPECT_EQ(b.settings().PreloadIndex, 5);
    EXPECT_EQ(c.settings().PreloadIndex, 5);
    shift = false;

    // An empty cel dragged does nothing.
    before = steps();
    const std::string element = element_text(c);
    // The first move left this cel empty, and c holds a copy by now, so overwriting it would show.
    drop(a, c);
    EXPECT_EQ(element_text(c), element);
    EXPECT_EQ(steps(), before);

    // The deletion area empties the cel without a step.
    deletion_area area;
    drop(c, area);
    EXPECT_EQ(c.settings().Type, 0);
    EXPECT_EQ(steps(), before);

    // Dragging over another cel marks it as the drop target.
    widget_registry->drop_target = kro_wptr<kro_widget>(&a);
    // The drag event goes to the dragged cel, while the mark appears on the cel under the mouse.
    t_widget_mouse_event event;
    event.code = mouse_drag;
    b.handle_mouse(event);
    widget_registry->drop_target.reset();
    EXPECT_TRUE(a.drop_highlight);
}

TEST_F(CelCommands, FaceLabelsAndTimeFigures)
{
    kro_playlistcontainer &page = add_page(1, 1);
    kro_playlistitem &c = cel(page, 0, 0);
    edit(c, [](kro_playlistitem_state &s) { s.comment = "Loaded"; });
    EXPECT_EQ(c.face_label(), "Loaded");  // type 0 keeps its label
    // No title is set yet, so the label names the action; for a trigger it depends on whether
    // media or text is started.
    make_trigger(c, -33);
    EXPECT_EQ(c.face_label(), "Trigger Clip");
    edit(c, [](kro_playlistitem_state &s) { s.PreloadTriggerTextOrMedia = "text"; });
    EXPECT_EQ(c.face_label(), "Trigger Text");
    // A title takes the place of the general label.
    edit(c, [](kro_playlistitem_state &s) { s.PreloadTitleTextString = "Welcome"; });
    EXPECT_EQ(c.face_label(), "Welcome");
    const char *names[] = {"Fade Clip", "Auto step", "Clear Clip", "IO Command", "Load Keystone",
                           "Time Condition", "Date Condition", "Send DMX", "Send MIDI"};
    // The array starts at type 2, hence t - 2. The title is still set during the loop, so it must
    // count for triggers alone.
    for (int t = 2; t <= 10; ++t) {
        edit(c, [&](kro_playlistitem_state &s) { s.Type = t; });
        EXPECT_EQ(c.face_label(), names[t - 2]);
    }

    // A fade reports its longer fade time, 1000 with the defaults.
    c.reset();
    edit(c, [](kro_playlistitem_state &s) { s.Type = int(cel_type::fade); });
    EXPECT_EQ(c.duration_ms(), 1000);

    // An auto step of 10000 ms started 2500 ms ago.
    show_clock_ms64 = 60000;
    edit(c, [](kro_playlistitem_state &s) {
        s.Type = int(cel_type::auto_step);
        s.FadeTargetTime = 10000;
    });
    c.auto_step_started = 57500;
    EXPECT_EQ(c.duration_ms(), 7500);
    EXPECT_DOUBLE_EQ(c.progress(), 0.25);
    // No wait at all shows as done, without a division by zero.
    edit(c, [](kro_playlistitem_state &s) { s.FadeTargetTime = 0; });
    EXPECT_DOUBLE_EQ(c.progress(), 1.0);
    // A start of 0 means the step is not running, and this is decided before the wait is looked
    // at: progress is 0 even with a wait of 0.
    c.auto_step_started = 0;
    EXPECT_DOUBLE_EQ(c.progress(), 0.0);
    // The clock is shared by the whole program, so it is put back for the tests that follow.
    show_clock_ms64 = 0;
}

TEST_F(GuiCelMenu, DateTimeAndCueCommentDialogsSetTheCelOnlyOnOk)
{
    kro_playlistcontainer &page = add_page(1, 2);
    page.set_row_comment(0, "Intro");
    page.set_row_comment(1, "Finale");
    kro_playlistitem &c = cel(page, 0, 0);
    page.select_cel_at(0, 0);
    const size_t before = steps();
    {
        // The hook receives the dialog in place of a user, and the lambda's result becomes the
        // button that ended it. Each hook lives in its own block, so only one is active for each
        // command.
        ending_hook typed([](wxDialog &d) {
            auto &dialog = static_cast<kro_getdateortimefromuser &>(d);
            EXPECT_FALSE(dialog.date_control->IsShown());
            EXPECT_EQ(dialog.time_text->GetValue(), "23:59:59");
            dialog.time_text->SetValue("20:00:00");
            return int(wxID_OK);
        });
        c.command(22, 0, 0, 2);
        EXPECT_EQ(typed.titles, std::vector<std::string>{"Enter time as hh:mm:ss"});
    }
    // The time is kept in milliseconds since midnight: 20 * 3600 * 1000 = 72000000.
    EXPECT_EQ(c.settings().CondTimeToken, 72000000);
    EXPECT_EQ(kro_playlistitem::time_button->get_text(), "20:00:00");
    {
        ending_hook cancelled([](wxDialog &d) {
            // A different time is typed before cancelling, so a dialog that stored its text
            // regardless would be noticed.
            static_cast<kro_getdateortimefromuser &>(d).time_text->SetValue("01:00:00");
            return int(wxID_CANCEL);
        });
        c.command(22, 0, 0, 2);
    }
    EXPECT_EQ(c.settings().CondTimeToken, 72000000);
    {
        ending_hook picked([](wxDialog &d) {
            auto &dialog = static_cast<kro_getdateortimefromuser &>(d);
            EXPECT_FALSE(dialog.time_text->IsShown());
            dialog.date_control->SetValue(wxDateTime(24, wxDateTime::Dec, 2030));
            return int(wxID_OK);
        });
        c.command(21, 0, 0, 2);
        EXPECT_EQ(picked.titles, std::vector<std::string>{"Enter date"});
    }
    // The token counts milliseconds, which is how wxDateTime reads a wxLongLong. Comparing the
    // year alone keeps the check clear of the time of day.
    EXPECT_EQ(wxDateTime(wxLongLong(c.settings().CondDateToken)).GetYear(), 2030);
    // %x follows the locale, so the expected text is formatted the same way instead of being
    // spelled out.
    EXPECT_EQ(kro_playlistitem::date_button->get_text(), wxDateTime(24, wxDateTime::Dec, 2030).Format("%x"));
    {
        ending_hook named([](wxDialog &d) {
            auto &dialog = static_cast<kro_dialog_cuecomment &>(d);
            // The list offers the comments of the cel's own page, one for each of its two cues.
            EXPECT_EQ(dialog.comment->GetCount(), 2u);
            EXPECT_EQ(dialog.comment->GetString(1), "Finale");
            dialog.comment->SetValue("Finale");
            return int(wxID_OK);
        });
        c.command(26, 0, 0, 2);
        EXPECT_EQ(named.titles.size(), 1u);
    }
    EXPECT_EQ(c.settings().CondJumpName, "Finale");
    EXPECT_EQ(kro_playlistitem::jump_name_button->get_text(), "Finale");
    // The date, time and cue name dialogs change the cel without adding undo steps.
    EXPECT_EQ(steps(), before);
}

}  // namespace

// The keyboard device: key presses and releases as events, and its key names.
#include "io/kro_iokeyboard.h"

#include <wx/app.h>

#include "kro_io_fixture.h"
#include "show/kro_editor.h"
#include "widgets/kro_spinctrl.h"

namespace {

// Checks how the keyboard device turns on_key calls into posted events, and event pairs into text
// and back. A test passes on_key a key code, the shift and ctrl states and a down flag; the events
// wait in the device until delivered() dispatches them to the listener. In an event, keyA is the
// modifier state, shift counting 1 and ctrl 2, and keyB is the key code. Whether keys post depends
// on shared state outside the device (the kiosk setting, global_editor, spinctrl_focus), so each
// test puts back what it changes there.
class IoKeyboard : public io_test {
protected:
    void SetUp() override
    {
        io_test::SetUp();
        cfg->set_bool("/windows/misc/", "kiosk_mode", false);
        keyboard = std::make_unique<kro_iokeyboard>();
        keyboard->add_listener(&listener);
    }
    void TearDown() override
    {
        // The device keeps the listener's address, and the listener, as the later member, would be
        // destroyed first. Dropping the device here keeps that address valid for as long as it is
        // held.
        keyboard.reset();
        cfg->set_bool("/windows/misc/", "kiosk_mode", false);
        io_test::TearDown();
    }
    std::vector<t_delivered> delivered()
    {
        // Older events go first, so a result holds only what was posted since the previous
        // dispatch.
        listener.events.clear();
        keyboard->dispatch();
        return listener.events;
    }
    std::pair<int, int> read(const std::string &text)
    {
        // Starting from -1 shows up an output that text_to_event leaves unset.
        int a = -1, b = -1;
        keyboard->text_to_event(text, a, b);
        return {a, b};
    }
    std::unique_ptr<kro_iokeyboard> keyboard;
    recording_listener listener;
};

}  // namespace

TEST_F(IoKeyboard, AHeldDownPostsOncePerPressAndRelease)
{
    for (int repeat = 0; repeat < 5; ++repeat)
        keyboard->on_key('a', false, false, true);
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{0, 97, 1.0f, 1, 2}}));
    // The held state outlasts the dispatch: a further press without a release is still a repeat.
    keyboard->on_key('a', false, false, true);
    EXPECT_TRUE(delivered().empty());
    keyboard->on_key('a', false, false, false);
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{0, 97, 0.0f, 1, 2}}));
    // A release without a recorded press posts nothing.
    keyboard->on_key('b', false, false, false);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(IoKeyboard, ModifiersAreStateNotKeys)
{
    // In wxWidgets 340 is F1, 306 shift, 307 alt and 308 control. Held keys are recorded per pair
    // of modifier state and code, so (1, 340) and (0, 340) are two different keys here.
    keyboard->on_key(340, true, false, true);
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{1, 340, 1.0f, 1, 2}}));
    // Shift let go first: the release arrives as (0, 340), which is up already.
    keyboard->on_key(306, false, false, false);
    keyboard->on_key(340, false, false, false);
    EXPECT_TRUE(delivered().empty());
    keyboard->on_key(340, true, false, true);
    EXPECT_TRUE(delivered().empty()) << "(1, 340) is still down";

    keyboard->on_key(306, true, false, true);
    keyboard->on_key(308, false, true, true);
    EXPECT_TRUE(delivered().empty());
    // Alt has no share in keyA, so unlike shift and ctrl it posts as a key of its own.
    keyboard->on_key(307, false, false, true);
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{0, 307, 1.0f, 1, 2}}));
    keyboard->on_key('x', true, true, true);
    EXPECT_EQ(delivered(), (std::vector<t_delivered>{{3, 'x', 1.0f, 1, 2}}));
}

TEST_F(IoKeyboard, NothingPostsInKioskModeOrWhileASpinControlIsTypedInto)
{
    cfg->set_bool("/windows/misc/", "kiosk_mode", true);
    keyboard->on_key('a', false, false, true);
    EXPECT_TRUE(delivered().empty());
    cfg->set_bool("/windows/misc/", "kiosk_mode", false);
    {
        kro_spinctrl spin;
        spinctrl_focus = kro_wptr<kro_spinctrl>(&spin);
        keyboard->on_key('a', false, false, true);
        EXPECT_TRUE(delivered().empty());
        // Cleared while spin still exists, so that the focus never refers to a destroyed control.
        spinctrl_focus = kro_wptr<kro_spinctrl>();
    }
    // A press swallowed above was not recorded as held; otherwise this one would count as a repeat
    // and post nothing.
    keyboard->on_key('a', false, false, true);
    EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(IoKeyboard, TheEditorsKioskModeDecidesNotTheStartUpSetting)
{
    // Entered from the menu: the setting still says no kiosk.
    {
        kro_editor editor;
        global_editor = &editor;
        editor.enter_kiosk_mode();
        keyboard->on_key('a', false, false, true);
        EXPECT_TRUE(delivered().empty());
        // The editor ends with this block, so the global pointer has to be cleared before it.
        global_editor = nullptr;
    }
    // Started in kiosk mode and left from the banner: keys post again.
    cfg->set_bool("/windows/misc/", "kiosk_mode", true);
    const auto saved = editor_hooks.leave_kiosk_mode;
    // Stands in for the question to the user and answers yes.
    editor_hooks.leave_kiosk_mode = [] { return true; };
    {
        kro_editor editor;
        global_editor = &editor;
        ASSERT_TRUE(editor.is_kiosk_mode());
        editor.command(1, 0, 0, 1);
        // The question is asked from the event loop, after the click.
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
        ASSERT_FALSE(editor.is_kiosk_mode());
        keyboard->on_key('b', false, false, true);
        EXPECT_EQ(delivered().size(), 1u);
        global_editor = nullptr;
    }
    editor_hooks.leave_kiosk_mode = saved;
}

TEST_F(IoKeyboard, EventTextsPrintAndReadBack)
{
    // A code without a name prints as the character of its low byte: 329 - 256 = 73, which is "I".
    // Such a text reads back as 73, so not every pair survives the round trip.
    const struct {
        int keyA, keyB;
        const char *text;
    } printed[] = {
        {0, 97, "a"},           {1, 340, "(shift+)(f1)"}, {3, 370, "(shift+)(ctrl+)(numenter)"},
        {2, 49, "(ctrl+)1"},    {0, 330, "(num5)"},       {0, 329, "I"},
        {0, 380, "(numpgup)"},  {0, 381, "(numgdown)"},   {0, 363, "(f24)"},
        {0, 8, "(back)"},       {0, 392, "(numdivide)"},  {-33, -33, "--/--"},
    };
    for (const auto &c : printed)
        EXPECT_EQ(keyboard->event_to_text(c.keyA, c.keyB), c.text) << c.keyA << "/" << c.keyB;

    // Text that is no known name yields its first byte: "hello" gives 104, and names are
    // case-sensitive, so "(F1)" gives '('. The two UTF-8 bytes at the end give -61, the first byte
    // 0xC3 as a signed char (195 - 256). Modifier prefixes count in printed order, shift before
    // ctrl.
    const struct {
        const char *text;
        int keyA, keyB;
    } read_back[] = {
        {"(num5)", 0, 330},   {"I", 0, 73},          {"(numpgup)", 0, 380},        {"(numprior)", 0, 380},
        {"hello", 0, 104},    {"h", 0, 104},         {"", 0, 0},                   {"(ctrl+)(shift+)x", 1, 40},
        {"(shift+)(f1)", 1, 340}, {"(shift+)(ctrl+)(numenter)", 3, 370}, {"(F1)", 0, '('},
        {"\xc3\xa9", 0, -61},
    };
    for (const auto &c : read_back)
        EXPECT_EQ(read(c.text), std::make_pair(c.keyA, c.keyB)) << c.text;
}

TEST_F(IoKeyboard, SuggestionsAreEveryNameInNameOrder)
{
    const std::vector<std::string> names = keyboard->event_suggestions();
    ASSERT_EQ(names.size(), 100u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "(add)");
    EXPECT_EQ(names[1], "(alt)");
    EXPECT_EQ(names.back(), "(up)");
    // Every suggestion must read back as a key without modifiers; 8, the code of "(back)", is the
    // lowest allowed.
    for (const std::string &name : names) {
        int a = -1, b = -1;
        keyboard->text_to_event(name, a, b);
        EXPECT_EQ(a, 0) << name;
        EXPECT_GE(b, 8) << name;
    }
}

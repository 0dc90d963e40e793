// Choices and radio groups, toggle buttons, and the drop-down list.
#include <memory>

#include <tinyxml.h>
#include <wx/event.h>

#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"

namespace {
// Makes n entries that name their own index: letters(3) is "aitem", "bitem", "citem", so "citem"
// is entry 2. Up to 26 entries start with a letter from a to z.
wxArrayString letters(int n)
{
    wxArrayString list;
    for (int i = 0; i < n; ++i)
        list.Add(wxString(wxUniChar('a' + i)) + "item");
    return list;
}
}  // namespace

using Choice = widget_test;

// The three classes share type code 12, so the code alone does not tell them apart.
TEST_F(Choice, NewChoiceIsAnUnselectedCentredX)
{
    kro_choice c;
    EXPECT_FLOAT_EQ(c.get_value(), 0);
    EXPECT_EQ(c.get_text(), "x");
    EXPECT_EQ(c.alignment, 1);
    EXPECT_EQ(c.get_type_code(), 12);
    kro_toggleabletextbutton t;
    EXPECT_EQ(t.get_text(), "x");
    EXPECT_EQ(t.get_type_code(), 12);
    kro_openpanelchoice o;
    EXPECT_EQ(o.get_type_code(), 12);
}

// Switching a member on sets the others to 0. A second release on the same member switches it off
// and selects no other, so a linked group may have nothing selected.
TEST_F(Choice, ChoicesToggleAndSwitchTheirGroupOff)
{
    kro_choice one, two, three;
    kro_choicegroup{{&one, &two, &three}}.link();
    one.set_value(1);
    t_widget_mouse_event release = event_of(mouse_release);
    two.handle_mouse(release);
    EXPECT_FLOAT_EQ(one.get_value(), 0);
    EXPECT_FLOAT_EQ(two.get_value(), 1);
    EXPECT_FLOAT_EQ(three.get_value(), 0);
    two.handle_mouse(release);
    EXPECT_FLOAT_EQ(two.get_value(), 0);
    EXPECT_FLOAT_EQ(one.get_value(), 0);

    kro_choice odd;
    // The qualified call goes straight to the base class's setter and plants a value between off
    // and on. The release takes 0.7 as on and turns it to 0.
    odd.kro_widget::set_value(0.7f);
    odd.handle_mouse(release);
    EXPECT_FLOAT_EQ(odd.get_value(), 0);
}

// A plain choice reports a release twice, first the value with origin 0, then the mouse code with
// origin 1. A toggle sends a single command that holds the new value and origin 1, so a target
// that acts on origin 1 acts once in both cases.
TEST_F(Choice, AToggleSendsOneCommandPerReleaseAPlainChoiceTwo)
{
    probe_widget owner, others;
    kro_choice plain;
    plain.set_command_target(kro_wptr<kro_widget>(&owner), 4);
    t_widget_mouse_event release = event_of(mouse_release);
    plain.handle_mouse(release);
    ASSERT_EQ(owner.commands.size(), 2u);
    EXPECT_EQ(owner.commands[0], (std::array<float, 4>{4, 1, 0, 0}));  // the value
    EXPECT_EQ(owner.commands[1], (std::array<float, 4>{4, 1, 0, 1}));  // the release

    // A radio group of toggles: each release sends one command with the new
    // value, and the member it switches off tells its own target.
    kro_toggleabletextbutton a, b;
    kro_choicegroup{{&a, &b}}.link();
    a.set_command_target(kro_wptr<kro_widget>(&owner), 20);
    b.set_command_target(kro_wptr<kro_widget>(&others), 21);
    // The owner also served the plain choice; its two commands must not be counted with those of
    // the group.
    owner.commands.clear();
    a.handle_mouse(release);
    ASSERT_EQ(owner.commands.size(), 1u);
    EXPECT_EQ(owner.commands[0], (std::array<float, 4>{20, 1, 0, 1}));
    EXPECT_EQ(others.commands.size(), 1u);  // b was off already and is set to 0 again
    b.handle_mouse(release);
    EXPECT_FLOAT_EQ(a.get_value(), 0);
    EXPECT_FLOAT_EQ(b.get_value(), 1);
    ASSERT_EQ(owner.commands.size(), 2u);
    // The member switched off by the group reports with origin 1 too, just as if it had been
    // released itself; only the value 0 tells the two apart.
    EXPECT_EQ(owner.commands[1], (std::array<float, 4>{20, 0, 0, 1}));  // a, switched off by b
    ASSERT_EQ(others.commands.size(), 2u);
    EXPECT_EQ(others.commands[1], (std::array<float, 4>{21, 1, 0, 1}));
    // The target is still attached after a has reported its own release and its switching off by
    // the group.
    EXPECT_TRUE(a.get_command_target().points_at(static_cast<kro_widget *>(&owner)));
}

// The group is walked in the order it was linked: one, two, three. The walk throws at the
// destroyed second member, so the third is never reached and keeps its 1.
TEST_F(Choice, AGroupWithADestroyedMemberFailsAtThatMember)
{
    kro_choice one, three;
    auto *two = new kro_choice();
    kro_choicegroup{{&one, two, &three}}.link();
    // Done while all members exist, since setting a value walks the group and would throw after
    // the delete.
    three.set_value(1);
    delete two;
    EXPECT_THROW(one.set_value(1), const char *);
    EXPECT_FLOAT_EQ(three.get_value(), 1);  // after the failing entry: unchanged
}

// Loading a value acts like setting it: the group's other members go off and the target is told
// once. A missing or NaN value leaves everything as it was.
TEST_F(Choice, XmlKeepsTheValueAndAppliesItThroughTheGroup)
{
    kro_choice saved;
    saved.set_value(1);
    TiXmlElement parent("Parent");
    saved.save_xml(&parent);
    TiXmlElement *element = parent.FirstChildElement("Choice");
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->Attribute("value"), "1");
    EXPECT_NE(element->FirstChildElement("InnerWidget"), nullptr);

    kro_choice a, b;
    kro_choicegroup{{&a, &b}}.link();
    // b is on before a is loaded; its fall to 0 shows that the loaded value went through the
    // group.
    b.set_value(1);
    probe_widget owner;
    a.set_command_target(kro_wptr<kro_widget>(&owner), 9);
    a.load_xml(element, 1);
    EXPECT_FLOAT_EQ(a.get_value(), 1);
    EXPECT_FLOAT_EQ(b.get_value(), 0);
    EXPECT_EQ(owner.commands.size(), 1u);

    TiXmlElement bare("Choice");
    a.load_xml(&bare, 1);
    EXPECT_FLOAT_EQ(a.get_value(), 1);
    EXPECT_EQ(owner.commands.size(), 1u);

    // A NaN value is refused: the choice, its group and its target stay.
    TiXmlElement nan("Choice");
    nan.SetAttribute("value", "nan");
    a.load_xml(&nan, 1);
    EXPECT_FLOAT_EQ(a.get_value(), 1);
    EXPECT_EQ(owner.commands.size(), 1u);
    // The same refusal when the NaN comes through the setter and not from a file.
    a.set_value(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(a.get_value(), 1);
    EXPECT_FLOAT_EQ(b.get_value(), 0);
    EXPECT_EQ(owner.commands.size(), 1u);
}

// ---- the drop-down list

using DropDown = widget_test;

// Below 1 the value counts hundredths, with 0.01 for the first entry: 0.03 is entry 2 and 0.1 is
// entry 9. From 1 on the whole part counts the entries from one: 2.9 is entry 1. Results outside
// the list are clamped, so 0 gives entry 0 and 1000 gives entry 9.
TEST_F(DropDown, SetValueCountsHundredthsBelowOneAndIndexesFromOne)
{
    wxArrayString list = letters(10);
    kro_choice2 d;
    d.set_items(&list);
    d.set_visible_rows(4);
    probe_widget owner;
    d.set_command_target(kro_wptr<kro_widget>(&owner), 30);
    struct {
        float v;
        int selected;
    } cases[] = {{0.03f, 2}, {0.0f, 0}, {0.05f, 4}, {1.0f, 0}, {2.9f, 1}, {1000.0f, 9}, {0.1f, 9}, {0.02f, 1}};
    for (const auto &c : cases) {
        owner.commands.clear();
        d.set_value(c.v);
        EXPECT_EQ(d.get_selection(), c.selected) << c.v;
        EXPECT_EQ(d.get_selection_text(), list[c.selected]) << c.v;
        ASSERT_EQ(owner.commands.size(), 1u) << c.v;
        // The command carries no selection, only 0 and origin 1; the target has to ask the list
        // what was chosen.
        EXPECT_EQ(owner.commands[0], (std::array<float, 4>{30, 0, 0, 1})) << c.v;
    }
    owner.commands.clear();
    d.set_value(0.02f);  // unchanged selection: still told
    EXPECT_EQ(owner.commands.size(), 1u);

    // A NaN names no entry: refused, the selection stays and nobody is told.
    // Infinities clamp to the ends.
    owner.commands.clear();
    d.set_value(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(d.get_selection(), 1);
    EXPECT_FLOAT_EQ(d.get_value(), 0.02f);
    EXPECT_TRUE(owner.commands.empty());
    d.set_value(std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.get_selection(), 9);
    d.set_value(-std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.get_selection(), 0);

    // With no items there is nothing to select, so even a valid value is dropped without telling
    // the target.
    kro_choice2 empty;
    empty.set_command_target(kro_wptr<kro_widget>(&owner), 31);
    owner.commands.clear();
    empty.set_value(0.03f);
    EXPECT_TRUE(owner.commands.empty());
    EXPECT_EQ(empty.get_selection(), 0);
}

// Selecting by index or text never tells the target, unlike set_value. The index is compared with
// the scroll position and not with the selection, so the two can drift apart.
TEST_F(DropDown, SelectingByIndexOrTextComparesWithTheScrollPosition)
{
    wxArrayString list = letters(5);
    kro_choice2 d;
    d.set_items(&list);
    d.set_visible_rows(3);
    probe_widget owner;
    d.set_command_target(kro_wptr<kro_widget>(&owner), 1);
    d.set_selection(3);
    EXPECT_EQ(d.get_selection(), 3);
    // Selecting entry 3 also scrolls to it, so row 0 shows entry 3, row 1 entry 4, and row 2 has
    // no entry left.
    EXPECT_EQ(d.row(0)->get_text(), "ditem");
    EXPECT_EQ(d.row(2)->get_text(), "");  // past the end
    d.selection = 1;  // the scroll position stays 3
    // 3 equals the scroll position, so the call does nothing and the selection stays 1.
    d.set_selection(3);
    EXPECT_EQ(d.get_selection(), 1);
    // Indexes beyond either end of the five entries are ignored, not clamped as set_value does.
    d.set_selection(7);
    d.set_selection(-1);
    EXPECT_EQ(d.get_selection(), 1);
    d.set_selection_by_text("bitem");
    EXPECT_EQ(d.get_selection(), 1);
    EXPECT_EQ(d.get_selection_text(), "bitem");
    d.set_selection_by_text("BITEM");  // case counts
    d.set_selection_by_text("zz");
    EXPECT_EQ(d.get_selection(), 1);
    EXPECT_TRUE(owner.commands.empty());
}

// The saved value is the plain index, not the hundredths that set_value takes. Loading sets the
// selection without telling the target.
TEST_F(DropDown, XmlSavesTheIndexAndReadsLegacyElements)
{
    wxArrayString list = letters(6);
    kro_choice2 d;
    d.set_items(&list);
    d.set_visible_rows(3);
    d.set_selection(4);
    TiXmlElement parent("Parent");
    d.save_xml(&parent);
    TiXmlElement *element = parent.FirstChildElement("Choice2");
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->Attribute("value"), "4");
    EXPECT_NE(element->FirstChildElement("InnerWidget"), nullptr);

    kro_choice2 loaded;
    loaded.set_items(&list);
    probe_widget owner;
    loaded.set_command_target(kro_wptr<kro_widget>(&owner), 1);
    loaded.load_xml(element, 1);
    EXPECT_EQ(loaded.get_selection(), 4);
    EXPECT_EQ(loaded.get_selection_text(), "eitem");

    // Old elements hold a fraction of the list: 4 x 0.5 is index 2, and 4 x 0.26 = 1.04 is cut to
    // 1. With 0 elements the value is the index itself. The order matters, as the third case
    // expects the selection left by the second.
    struct {
        const char *elements, *value;
        int selected;
    } legacy[] = {{"4", "0.5", 2}, {"4", "0.26", 1}, {"6", "1.5", 1}, {"0", "3", 3}};
    for (const auto &c : legacy) {
        TiXmlElement old("Choice2");
        old.SetAttribute("elements", c.elements);
        old.SetAttribute("value", c.value);
        loaded.load_xml(&old, 1);
        EXPECT_EQ(loaded.get_selection(), c.selected) << c.elements << " " << c.value;
    }
    // "6" x 1.5 is index 9: out of range, the selection stays.
    EXPECT_TRUE(owner.commands.empty());
}

// Rows report to the list by command, with code 10 plus the row number and the mouse code as
// origin. A release on a row selects its entry, closes the list and tells the target.
TEST_F(DropDown, ARowReleaseSelectsClosesAndTellsTheTarget)
{
    wxArrayString list = letters(8);
    kro_choice2 d;
    d.set_items(&list);
    d.set_visible_rows(4);
    // Eight entries do not fit in four rows. The rows then end at 7 instead of 8, and the bar
    // reaches down four units, one for each row.
    EXPECT_TRUE(d.scrollbar_needed);
    EXPECT_FLOAT_EQ(d.row(0)->bbox.x2, 7);  // room for the scroll bar
    EXPECT_FLOAT_EQ(d.scroll_bar.bbox.y1, -4);
    probe_widget owner;
    d.set_command_target(kro_wptr<kro_widget>(&owner), 5);

    t_widget_mouse_event release = event_of(mouse_release);
    d.handle_mouse(release);  // on the arrow
    EXPECT_TRUE(d.is_open());
    // Code 12 is row 2, which shows entry 2 while the list is not scrolled.
    d.command(12, 0, 0, mouse_move);
    EXPECT_EQ(d.hover_text, "citem");
    d.command(12, 0, 0, mouse_release);
    EXPECT_FALSE(d.is_open());
    EXPECT_EQ(d.get_selection(), 2);
    EXPECT_EQ(d.get_selection_text(), "citem");
    ASSERT_EQ(owner.commands.size(), 2u);
    EXPECT_EQ(owner.commands[1], (std::array<float, 4>{5, 0, 0, 1}));

    d.command(0, 0, 0, 4);    // the scroll bar
    // Four rows have the codes 10 to 13, so 14 must be ignored.
    d.command(14, 0, 0, 1);   // no such row
    EXPECT_EQ(owner.commands.size(), 2u);

    // Opened and closed again without a choice: the list scrolls back.
    d.handle_mouse(release);
    d.scroll_position = 4;
    d.handle_mouse(release);
    EXPECT_FALSE(d.is_open());
    // Back to 2, the selected entry, so that the next opening shows the selection in the first
    // row.
    EXPECT_FLOAT_EQ(d.get_scroll_position(), 2);
    EXPECT_EQ(d.row(0)->get_text(), "citem");

    d.set_enabled(false);
    d.handle_mouse(release);
    EXPECT_FALSE(d.is_open());
}

TEST_F(DropDown, RowsFollowTheItemsAndTheRightEdge)
{
    kro_choice2 d;
    EXPECT_FLOAT_EQ(d.bbox.x2, 8);
    // The header stops one unit short of the right edge, which leaves room for the arrow.
    EXPECT_FLOAT_EQ(d.header.bbox.x2, 7);
    wxArrayString list = letters(3);
    d.set_items(&list);
    d.set_visible_rows(5);
    EXPECT_FALSE(d.scrollbar_needed);
    // Five rows are made for three entries; those past the end exist but are blank.
    EXPECT_EQ(d.row(3)->get_text(), "");
    EXPECT_FLOAT_EQ(d.row(0)->shade, 0);
    // A row reference held by a caller does not survive a change of the right edge and has to be
    // fetched again.
    kro_wptr<kro_textbutton> old_row = d.row(0);
    d.set_x2(10);
    EXPECT_FLOAT_EQ(d.header.bbox.x2, 9);
    EXPECT_FLOAT_EQ(d.row(0)->bbox.x2, 10);
    EXPECT_TRUE(old_row.is_null());  // the rows were made anew

    // The list works on the caller's own array and not on a copy. An edit shows once the rows are
    // relabelled, and the array has to outlive its use by the list.
    list[0] = "changed";
    kro_choice2::relabel_all();
    EXPECT_EQ(d.row(0)->get_text(), "changed");

    d.set_selection(2);
    wxArrayString shorter = letters(1);
    d.scroll_position = 0;
    d.set_items(&shorter);
    EXPECT_EQ(d.get_selection(), 2);  // kept; the header keeps its text
    EXPECT_EQ(d.get_selection_text(), "citem");

    // Null detaches the list from its array: the rows go, and the selection falls back to 0.
    d.set_items(nullptr);
    EXPECT_EQ(d.get_visible_rows(), 0u);
    EXPECT_EQ(d.get_selection(), 0);
}

// The wheel moves the list only when it is open and the label last hovered has more than one
// character. The test changes one condition at a time.
TEST_F(DropDown, TheWheelScrollsOnlyAnOpenListOverALongLabel)
{
    wxArrayString list = letters(10);
    list[1] = "b";
    kro_choice2 d;
    d.set_items(&list);
    d.set_visible_rows(4);
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    // One notch toward the user, which scrolls down the list and so lowers the bar's value.
    wheel.m_wheelRotation = -120;
    const float top = d.scroll_bar.get_value();
    // Peeking creates nothing; the dispatcher exists because the drop-down registered with it.
    kro_eventdispatcher *dispatcher = Singleton<kro_eventdispatcher>::peek();
    ASSERT_NE(dispatcher, nullptr);
    dispatcher->dispatch(wheel);  // closed
    EXPECT_FLOAT_EQ(d.scroll_bar.get_value(), top);

    t_widget_mouse_event release = event_of(mouse_release);
    d.handle_mouse(release);
    d.command(11, 0, 0, mouse_move);  // over "b": one character
    dispatcher->dispatch(wheel);
    EXPECT_FLOAT_EQ(d.scroll_bar.get_value(), top);
    // Row 0 is "aitem", long enough for the wheel to count.
    d.command(10, 0, 0, mouse_move);
    dispatcher->dispatch(wheel);
    EXPECT_LT(d.scroll_bar.get_value(), top);
}

// The dispatcher is made with the first drop-down and destroyed with its last receiver, so one
// must not be held beyond the widgets that use it.
TEST_F(DropDown, TheLastReceiverTakesTheDispatcherWithIt)
{
    ASSERT_EQ(Singleton<kro_eventdispatcher>::peek(), nullptr);
    {
        auto d = std::make_unique<kro_choice2>();
        EXPECT_NE(Singleton<kro_eventdispatcher>::peek(), nullptr);
    }
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek(), nullptr);
    kro_choice2 again;
    // A single drop-down accounts for two receivers of mouse events.
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek()->receiver_count(kro_eventdispatcher::mouse_events), 2u);
}

// ---- the open list, drawn for real

namespace {
class GlDropDown : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        // Comes first, because it saves the picking state that the base class puts back after the
        // test.
        gl_widget_test::SetUp();
        kro_widget::set_picking_enabled(true);
    }
    // Paints the drop-down with its box at (1, 6) and returns the red bytes
    // of the first four rows, in the middle of each.
    static std::vector<int> paint_rows(kro_choice2 &d)
    {
        clear_canvas();
        // Boxes recorded by an earlier paint would otherwise stay in the picking list beside the
        // new ones.
        kro_widget::clear_extents_list();
        gl_push_matrix();
        gl_translate(1, 6, 0);
        d.paint();
        gl_pop_matrix();
        glFinish();
        std::vector<int> red;
        // The box's origin is at pixel (100, 600) and the rows hang below it, 100 pixels each: row
        // 0 has its middle at 550, row 3 at 250.
        for (int i = 0; i < 4; ++i)
            red.push_back(pixel(300, 550 - 100 * i)[0]);
        return red;
    }
};
}  // namespace

TEST_F(GlDropDown, OnlyAnOpenListPaintsItsFilledRowsInAlternatingShades)
{
    wxArrayString list = letters(3);
    kro_choice2 d;
    d.set_items(&list);
    d.set_visible_rows(5);
    EXPECT_EQ(paint_rows(d), (std::vector<int>{0, 0, 0, 0}));  // closed

    t_widget_mouse_event release = event_of(mouse_release);
    d.handle_mouse(release);
    const std::vector<int> open = paint_rows(d);
    // 0.35 x 0.95 x 0.95 x 255 is about 80, blended over black.
    EXPECT_NEAR(open[0], 80, 3);  // 0.35 x 0.95, alpha 0.95: the darker first row
    EXPECT_NEAR(open[1], 89, 3);  // 0.35
    EXPECT_NEAR(open[2], 80, 3);
    EXPECT_EQ(open[3], 0);        // past the items: not painted
    // The list rectangle covers the painted rows: a press inside keeps it open.
    EXPECT_NEAR(d.list_rect.y0, 300, 1);
    // Three filled rows reach from 600 down to 300; the two blank ones do not count. The upper end
    // lies one unit above the origin, so the header belongs to the rectangle.
    EXPECT_NEAR(d.list_rect.y1, 700, 1);

    kro_choice2 single;
    single.set_items(&list);
    single.set_visible_rows(1);
    single.handle_mouse(release);
    EXPECT_TRUE(single.is_open());
    // The list counts as open although nothing is painted, so the open state alone does not mean
    // visible rows.
    EXPECT_EQ(paint_rows(single)[0], 0);  // one row is never drawn
}

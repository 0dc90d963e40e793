// Selections per class of pivot: each class keeps its own set, the pivot
// selection follows the last one set, Shift adds, and a destroyed member
// empties its class's set.
#include <memory>

#include <gtest/gtest.h>

#include "mapping/kro_selectablepivot.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// Checks how selecting, clearing and destroying pivots changes two kinds of set: the static set
// each class owns and kro_pivot::selected_pivots, which both classes share. Each class passes
// itself to the template and so gets a set of its own. The Shift state comes from a plain flag
// through set_shift_source. All of this is static and outlives a test, so the fixture resets it
// every time.
class element : public kro_selectablepivot<element> {};
class point : public kro_selectablepivot<point> {};

bool shift_down = false;
bool test_shift() { return shift_down; }

class SelectablePivot : public ::testing::Test {
protected:
    void SetUp() override
    {
        widget_registry = new kro_widgetregistry();
        shift_down = false;
        kro_pivot::set_shift_source(test_shift);
    }
    void TearDown() override
    {
        // The sets hold raw pointers and the test's local pivots are already destroyed here, so
        // leftovers must go before the next test.
        element::selected.clear();
        point::selected.clear();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        delete widget_registry;
        widget_registry = nullptr;
    }
    static std::set<kro_pivot *> pivots(std::initializer_list<kro_pivot *> list) { return list; }
};

}  // namespace

TEST_F(SelectablePivot, SelectingKeepsAGroupAndAPlainSelectElsewhereStartsANewOne)
{
    element a, b, c;
    a.select_element();
    shift_down = true;
    b.select_element();
    shift_down = false;
    a.select_element();
    EXPECT_TRUE(a.is_selected() && b.is_selected()) << "a press inside the selection keeps it";
    EXPECT_EQ(kro_pivot::selected_pivots, pivots({&a, &b}));
    // Unlike a, c is not yet in the set, so without Shift it replaces the group.
    c.select_element();
    EXPECT_EQ(element::selected, (std::set<element *>{&c}));
    EXPECT_EQ(kro_pivot::selected_pivots, pivots({&c}));
    c.deselect_element();
    EXPECT_TRUE(kro_pivot::selected_pivots.empty());
}

TEST_F(SelectablePivot, TwoClassesKeepTheirSetsApart)
{
    element e;
    point p;
    e.select_element();
    p.select_element();
    EXPECT_TRUE(e.is_selected()) << "the element stays in its own selection";
    EXPECT_EQ(kro_pivot::selected_pivots, pivots({&p}));
    EXPECT_EQ(element::get_selection().size(), 1u);
    EXPECT_EQ(point::get_selection()[0].get(), &p);
}

TEST_F(SelectablePivot, SetSelectionReplacesOrWithShiftAddsAndSkipsTheGone)
{
    element a, b;
    std::vector<kro_wptr<element>> list{kro_wptr<element>(&b)};
    {
        element gone;
        // The weak pointer outlives its element and is expired when the list is used.
        list.emplace_back(&gone);
    }
    a.select_element();
    shift_down = true;
    element::set_selection({});
    EXPECT_TRUE(a.is_selected()) << "Shift: nothing removed";
    EXPECT_EQ(kro_pivot::selected_pivots, pivots({&a}));
    element::set_selection(list);
    EXPECT_EQ(element::selected, (std::set<element *>{&a, &b}));
    shift_down = false;
    element::clear_selection();
    EXPECT_TRUE(element::selected.empty());
    EXPECT_EQ(kro_pivot::selected_pivots.size(), 2u) << "clearing leaves the pivot selection";
    // The same empty list as above, but without Shift it replaces, so the pivot selection empties
    // too.
    element::set_selection({});
    EXPECT_TRUE(kro_pivot::selected_pivots.empty());
}

TEST_F(SelectablePivot, DeletingOneOfThreeEmptiesTheElementSet)
{
    element a, b;
    auto c = std::make_unique<element>();
    shift_down = true;
    for (element *e : {&a, &b, c.get()})
        e->select_element();
    // The class's set empties as a whole, while selected_pivots loses just the destroyed member.
    c.reset();
    EXPECT_TRUE(element::selected.empty());
    EXPECT_EQ(kro_pivot::selected_pivots, pivots({&a, &b})) << "the survivors stay highlighted";
}

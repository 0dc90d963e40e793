// The tabbed side panel: pages appended and replaced, tab releases switching
// the page, every command forwarded to the panel's own target.
#include <gtest/gtest.h>

#include "kro_widget_fixture.h"
#include "mapping/kro_notebookpanel.h"

namespace {

// Drives a notebook panel through adding, replacing and removing pages and through commands sent
// straight to command(). The fixture builds three pages on one page_owner and points the panel's
// command target at a probe_widget. The tests then change pages by index, or send a code with an
// origin, and read the result from pages, active_page and the commands the probe recorded.
struct page_owner {
    int painted = 0;
    void paint_page() { ++painted; }
};

class NotebookPanel : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        panel = std::make_unique<kro_notebookpanel<page_owner>>();
        target = std::make_unique<probe_widget>();
        // Code 0 is what the probe must see as the first value of each forwarded command.
        panel->set_command_target(kro_wptr<kro_widget>(target.get()), 0);
        for (const char *title : {"Keystone", "Bitmap", "IO"})
            panel->add_page(title, &owner, &page_owner::paint_page);
    }
    void TearDown() override
    {
        // The panel goes before the target it points to, and both before the base fixture is torn
        // down.
        panel.reset();
        target.reset();
        widget_test::TearDown();
    }
    page_owner owner;
    std::unique_ptr<kro_notebookpanel<page_owner>> panel;
    std::unique_ptr<probe_widget> target;
};

TEST_F(NotebookPanel, SetPageAppendsTheFourthThenReplacesItAndDeletesTheOldTab)
{
    ASSERT_EQ(panel->pages.size(), 3u);
    EXPECT_EQ(panel->active_page, 0);
    // Not the default 0, so a set_page that reset the active page would show.
    panel->active_page = 1;
    // Index 3 equals the page count, so this call appends.
    panel->set_page(3, "Element", &owner, &page_owner::paint_page);
    ASSERT_EQ(panel->pages.size(), 4u);
    EXPECT_EQ(panel->active_page, 1);
    EXPECT_EQ(panel->pages[3].tab->get_text(), "Element");
    const kro_wptr<kro_textbutton> old_tab = panel->pages[3].tab;
    EXPECT_EQ(old_tab->get_command_code(), 3);

    panel->set_page(3, "Pivot", &owner, &page_owner::paint_page);
    ASSERT_EQ(panel->pages.size(), 4u);
    EXPECT_EQ(panel->active_page, 1);
    EXPECT_FALSE(old_tab) << "the replaced tab button is deleted";
    EXPECT_EQ(panel->pages[3].title, "Pivot");
    EXPECT_EQ(panel->pages[3].tab->get_command_code(), 3);

    // Page 1 was active and still exists, yet removing page 3 returns the panel to page 0.
    panel->remove_page(3);
    EXPECT_EQ(panel->pages.size(), 3u);
    EXPECT_EQ(panel->active_page, 0);
}

TEST_F(NotebookPanel, ATabReleaseSwitchesAPressDoesNotAndEveryCommandIsForwarded)
{
    struct {
        float code, origin;
        int active_after;
    } const cases[] = {
        {2, mouse_press, 0},    // a press does not switch
        {2, mouse_release, 2},  // the release does
        {3, mouse_release, 2},  // no page 3 of three: only forwarded
        {-1, mouse_release, 2},
        {1, mouse_double_click, 2},
        {1, mouse_release, 1},
    };
    // The cases share one panel and run in order: rows three to five expect 2 because row two left
    // it there.
    for (const auto &c : cases) {
        const size_t before = target->commands.size();
        panel->command(c.code, 0, 0, c.origin);
        EXPECT_EQ(panel->active_page, c.active_after) << c.code << " / " << c.origin;
        ASSERT_EQ(target->commands.size(), before + 1) << "forwarded";
        EXPECT_EQ(target->commands.back()[0], 0.0f) << "as the panel's own code";
        EXPECT_EQ(target->commands.back()[3], c.origin);
    }
}

TEST_F(NotebookPanel, AMadeTabKeepsThePressThatAskedForIt)
{
    // A control point's press opens its inspector page; its drag goes on.
    probe_widget pressed;
    widget_registry->pressed = kro_wptr<kro_widget>(&pressed);
    panel->set_page(3, "Pivot", &owner, &page_owner::paint_page);
    // The first call makes a tab, this one replaces it; neither may take over the registry's
    // pressed widget.
    panel->set_page(3, "Element", &owner, &page_owner::paint_page);
    EXPECT_EQ(widget_registry->pressed.get_or_null(), &pressed);
}

}  // namespace

// A playlist page drawn on the canvas (100 pixels a unit): the column
// colours, the selected cel, the standing-cue bracket, the rows the
// scrolling shows and the ones it leaves out.
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "kro_playlist_fixture.h"

namespace {

class GlPageDrawing : public gl_widget_test<playlist_test> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        kro_widget::set_picking_enabled(true);
    }
    // A page of 16 x 8 units whose cel columns are 3 wide: the cels of
    // column i span x 4.7 + 3.1 i to 7.7 + 3.1 i, those of row k
    // y 6.9 - 1.1 k to 7.9 - 1.1 k (before scrolling).
    kro_playlistcontainer &small_page(int columns, int cues)
    {
        kro_playlistcontainer &page = add_page(columns, cues);
        page.set_bbox(0, 0, 16, 8);
        for (int c = 0; c < columns; ++c)
            page.set_column_width(c, 3.0);
        return page;
    }
    void draw(kro_playlistcontainer &page)
    {
        clear_canvas();
        kro_widget::clear_extents_list();
        gl_load_identity();
        gl_set_color(0.15f, 0.15f, 0.15f, 1);
        page.paint();
    }
    // Grey level in 1/255 of the pixel; -1 when it is not grey.
    static int grey(int x, int y)
    {
        const std::array<int, 3> p = pixel(x, y);
        return p[0] == p[1] && p[1] == p[2] ? p[0] : -1;
    }
    // The cels of the page whose extents this frame recorded.
    static std::set<const kro_widget *> painted_cels(kro_playlistcontainer &page)
    {
        std::set<int> ids;
        for (const auto &e : kro_widget::extents_list())
            ids.insert(e.id);
        std::set<const kro_widget *> cels;
        for (auto &column : page.grid)
            for (auto &c : column)
                if (ids.count(c->get_id()))
                    cels.insert(c.get());
        return cels;
    }
};

// Each channel of the pixel within 2 of the colour's components.
::testing::AssertionResult near(const std::array<int, 3> &p, double r, double g, double b)
{
    const double want[3] = {r * 255, g * 255, b * 255};
    for (int i = 0; i < 3; ++i)
        if (p[size_t(i)] < want[i] - 2 || p[size_t(i)] > want[i] + 2)
            return ::testing::AssertionFailure()
                   << "(" << p[0] << ", " << p[1] << ", " << p[2] << ") for (" << want[0] << ", " << want[1] << ", "
                   << want[2] << ")";
    return ::testing::AssertionSuccess();
}

TEST_F(GlPageDrawing, ColumnsAlternateTheSelectedCelIsRedAndTheStandingRowBracketed)
{
    kro_playlistcontainer &page = small_page(3, 20);
    page.select_cel_at(1, 2);
    page.go_to(4, false);  // row 3 stands
    const int depth = gl_shadow_stack_depth(GL_MODELVIEW);
    draw(page);
    EXPECT_EQ(gl_shadow_stack_depth(GL_MODELVIEW), depth);
    // The top pixel row of each cel shows its colour; even columns are 0.95
    // of the odd ones' grey at 0.95 opacity over the page's base.
    const double even = 0.95 * 0.3325 + 0.05 * 0.15;
    EXPECT_TRUE(near(pixel(600, 788), even, even, even));
    EXPECT_TRUE(near(pixel(900, 788), 0.35, 0.35, 0.35));
    EXPECT_TRUE(near(pixel(1200, 788), even, even, even));
    // Row 2 of column 1 is selected.
    EXPECT_TRUE(near(pixel(900, 568), 0.6, 0, 0));
    // The bracket runs along the top of row 3 (y 4.6) over every column,
    // and down its right side at x 13.9.
    for (int x : {600, 900, 1200}) {
        bool found = false;
        for (int y = 457; y <= 463 && !found; ++y)
            found = near(pixel(x, y), 0.75, 0.75, 0.75);
        EXPECT_TRUE(found) << "no bracket above row 3 at x " << x;
    }
    bool right_side = false;
    for (int x = 1386; x <= 1394 && !right_side; ++x)
        right_side = near(pixel(x, 410), 0.75, 0.75, 0.75);
    EXPECT_TRUE(right_side);
    // Right of the last column only the base shows.
    EXPECT_TRUE(near(pixel(1500, 600), 0.15, 0.15, 0.15));
}

TEST_F(GlPageDrawing, OnlyTheRowsInTheVisibleBandAreDrawn)
{
    kro_playlistcontainer &page = small_page(1, 40);
    page.select_cel_at(0, 39);
    page.go_to(0, false);
    playlist->vertical_scrollbar.kro_widget::set_value(1.0f);
    draw(page);
    std::set<const kro_widget *> shown = painted_cels(page);
    // The band is 8 high plus a row either side: rows 0 to 8.
    EXPECT_EQ(shown.size(), 9u);
    EXPECT_TRUE(shown.count(page.grid[0][8].get()));
    EXPECT_FALSE(shown.count(page.grid[0][9].get()));

    // Scrolled to 0, the last cue sits at the bottom: its cel spans y 0 to 1.
    playlist->vertical_scrollbar.kro_widget::set_value(0.0f);
    draw(page);
    shown = painted_cels(page);
    EXPECT_TRUE(shown.count(page.grid[0][39].get()));
    EXPECT_FALSE(shown.count(page.grid[0][0].get()));
    EXPECT_TRUE(near(pixel(600, 98), 0.6, 0, 0));
    EXPECT_TRUE(near(pixel(600, 105), 0.15, 0.15, 0.15));
}

TEST_F(GlPageDrawing, APageWithoutColumnsDrawsOnlyItsBase)
{
    kro_playlistcontainer &page = small_page(0, 0);
    page.go_to(1, false);
    draw(page);
    const std::vector<unsigned char> bytes = read_pixels(0, 0, 1600, 800, GL_RED);
    std::set<int> levels(bytes.begin(), bytes.end());
    EXPECT_EQ(levels, (std::set<int>{int(0.15 * 255 + 0.5)}));
    EXPECT_EQ(painted_cels(page).size(), 0u);
}

}  // namespace

// How the preload bank draws its grid, its scroll bar and an open place.
#include "clips/kro_preloadbank.h"

#include <memory>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "core/kro_glstate.h"
#include "kro_media_test_support.h"
#include "kro_widget_fixture.h"
#include "show/kro_layer.h"

namespace {

// A widget counts as painted when its window box has a positive width and height. The answer holds
// for one frame only if the box was emptied before that frame.
bool painted(const kro_widget &w)
{
    const t_widget_box r = w.get_window_extents();
    return r.x2 > r.x1 && r.y2 > r.y1;
}

// Leaves a box of zero size, so that one kept from an earlier frame cannot satisfy painted().
void forget_painting(kro_widget &w) { w.window_rect = t_widget_box{0, 0, 0, 0}; }

// Each test builds its bank with make(rows, cols) and then calls paint(), so that painted()
// answers for that one frame.
class GlPreloadBank : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test<>::SetUp();
        install_upward_hooks();
        kro_widget::set_picking_enabled(true);
        ASSERT_TRUE(movie.set_format(320, 240, 100, 40.0f, false, false));
    }
    void TearDown() override
    {
        // The bank goes first, so its widgets are destroyed while the base fixture is still up.
        bank.reset();
        gl_widget_test<>::TearDown();
    }
    void make(int rows, int cols)
    {
        bank.reset(new kro_preloadbank);
        bank->create_places(rows, cols);
        bank->set_bbox(0, 0, 8, 8);
    }
    void paint()
    {
        // Just the boxes listed here are emptied. A test that asks about another widget has to
        // empty that one itself.
        for (auto &p : bank->places) {
            forget_painting(p->button);
            forget_painting(p->clip.close_button);
            forget_painting(p->clip.trigger_button);
        }
        forget_painting(bank->scrollbar);
        forget_painting(bank->backdrop);
        prepare_canvas();
        // Whatever the bank does to the matrix is undone, so a second paint() in the same test
        // starts from the same one.
        gl_push_matrix();
        bank->paint();
        gl_pop_matrix();
    }
    // Places count from 1 and the vector from 0: place(7) is places[6]. The number must lie
    // between 1 and the size of the grid.
    kro_preloadspacebase &place(int number) { return *bank->places[size_t(number - 1)]; }

    // Clips keep a pointer to this medium, so it has to outlive the bank.
    kro_test_medium movie;
    std::unique_ptr<kro_preloadbank> bank;
};

TEST_F(GlPreloadBank, ScrollBarShowsTheVisibleShareOfTheRows)
{
    make(5, 3);
    paint();
    EXPECT_TRUE(painted(bank->scrollbar));
    EXPECT_FLOAT_EQ(bank->scrollbar.get_width(), 0.02f);
    // Three of the five rows fit into the view: 3 / 5 = 0.6.
    EXPECT_FLOAT_EQ(bank->scrollbar.thumb_fraction, 0.6f);
    // A drag grows the bar to its expanded box and shrinks it back to the
    // normal one: both are the bar's box.
    for (const t_rect &r : {bank->scrollbar.normal_box, bank->scrollbar.expanded_box}) {
        EXPECT_FLOAT_EQ(r.x1, 0.02f);
        EXPECT_FLOAT_EQ(r.y1, 8 - 0.02f);
    }
    EXPECT_TRUE(painted(place(1).button));

    // Fewer rows than columns: no bar, the grid takes the whole width.
    make(2, 4);
    paint();
    EXPECT_FALSE(painted(bank->scrollbar));
    EXPECT_FLOAT_EQ(bank->scrollbar.get_width(), 0.0f);
    EXPECT_FLOAT_EQ(bank->scrollbar.expanded_box.x1, 0.0f);
    EXPECT_TRUE(painted(place(8).button));
    // Place 8 ends a row: its right edge reaches the last tenth of the bank.
    EXPECT_GT(place(8).button.get_window_extents().x2, 0.85f * bank->get_window_extents().x2);
}

TEST_F(GlPreloadBank, CollapsedAndOpenPlaces)
{
    make(5, 3);
    place(2).clip.set_media(&movie);
    paint();
    // Filled and closed: the trigger buttons; empty: the framed button.
    EXPECT_TRUE(painted(place(2).clip.trigger_button));
    EXPECT_FALSE(painted(place(2).button));
    EXPECT_TRUE(painted(place(3).button));
    EXPECT_FALSE(painted(place(2).clip.close_button));

    // Places 2 and 7 open: 7 shows over the backdrop, nothing else is drawn
    // above the grid; closing 7 shows 2.
    place(2).command(1, 0, 0, 1);
    // Command 0 opens a place just as command 1 does; the last argument, 1, is the release.
    place(7).command(0, 0, 0, 1);
    paint();
    EXPECT_TRUE(painted(bank->backdrop));
    EXPECT_TRUE(painted(place(7).clip.close_button));
    EXPECT_FALSE(painted(place(2).clip.close_button));
    EXPECT_FALSE(painted(bank->scrollbar));
    EXPECT_FALSE(painted(place(7).button));
    EXPECT_TRUE(painted(place(3).button));

    place(7).command(2, 0, 0, 1);
    paint();
    EXPECT_TRUE(painted(place(2).clip.close_button));
    EXPECT_FALSE(painted(place(7).clip.close_button));

    place(2).command(2, 0, 0, 1);
    paint();
    EXPECT_FALSE(painted(bank->backdrop));
    EXPECT_TRUE(painted(bank->scrollbar));
}

TEST_F(GlPreloadBank, AnOpenPlaceShowsTheLayersControlsBesideAndThePlacementsBelow)
{
    make(5, 3);
    kro_preloadclip &clip = place(2).clip;
    clip.set_media(&movie);
    place(2).command(1, 0, 0, 1);
    // paint() does not empty these three, and the comparisons below need boxes from the frame with
    // the open place.
    for (kro_widget *w : std::initializer_list<kro_widget *>{&clip, &clip.track_placement, &clip.layer_placement})
        forget_painting(*w);
    paint();
    // The layer is dereferenced next, so a missing one has to end the test here.
    ASSERT_TRUE(clip.embedded_layer);
    kro_layer &layer = *clip.embedded_layer.get();
    ASSERT_TRUE(painted(layer.opacity_slider));
    ASSERT_TRUE(painted(clip.track_placement));
    const t_widget_box box = clip.get_window_extents(), opacity = layer.opacity_slider.get_window_extents(),
                       track = clip.track_placement.get_window_extents(),
                       slot = clip.layer_placement.get_window_extents();
    EXPECT_GE(opacity.x1, box.x2);
    EXPECT_LE(track.y2, box.y1);  // window rows grow upwards
    EXPECT_GE(slot.x1, track.x2);
}


TEST_F(GlPreloadBank, EachPaintFillsOneQueuedPlace)
{
    make(5, 3);
    // Queued as 9, 2, 5 but filled by lowest index: the first frame takes index 2, which is place
    // 3, the second takes index 5, which is place 6. Index 9 is still waiting at the end.
    for (int index : {9, 2, 5})
        bank->pending[index].description.reset(new TiXmlElement("clipdescription"));
    bank->pending[2].description->SetAttribute("comment", "third");
    bank->pending[5].description->SetAttribute("comment", "sixth");
    paint();
    EXPECT_EQ(place(3).clip.comment, "third");
    EXPECT_EQ(place(6).clip.comment, "");
    EXPECT_EQ(bank->pending.size(), 2u);
    paint();
    EXPECT_EQ(place(6).clip.comment, "sixth");
    EXPECT_EQ(bank->pending.size(), 1u);
}

}  // namespace

// Drawing in batches leaves every pixel as the single draws leave it: a scene
// of real widgets (touching buttons with labels, clipped labels, drop-downs,
// openers, translucent fills under outlines, a scissored panel) is painted
// once call by call and once inside a batch scope, and the two frames are
// compared byte for byte. The batched frame takes fewer draw calls.
#include <algorithm>
#include <memory>
#include <vector>

#include <wx/arrstr.h>

#include "core/kro_drawbatch.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_textbutton.h"

namespace {

class GlDrawBatch : public with_text_renderer<gl_widget_test<>> {
protected:
    void SetUp() override
    {
        with_text_renderer::SetUp();
        // Labels clip to the boxes picking records.
        kro_widget::set_picking_enabled(true);
    }

    // The scene, painted from a cleared canvas; its pixels and draw calls.
    std::vector<unsigned char> paint_scene(bool batched, long &draws)
    {
        prepare_canvas();
        kro_widget::clear_extents_list();
        gl_reset_counts();
        {
            std::unique_ptr<draw_batch_scope> scope(batched ? new draw_batch_scope : nullptr);
            paint_widgets();
        }
        draws = gl_counts().draws;
        glFinish();
        return read_pixels(0, 0, test_canvas_width, test_canvas_height);
    }

    void paint_widgets()
    {
        // Made afresh for each painting, as widgets need the registry of the test.
        kro_textbutton buttons[6];
        kro_choice2 dropdown;
        kro_openpanelchoice opener;
        kro_textbutton clipped;
        // A row of touching buttons, every other one pressed, with labels.
        const char *labels[] = {"Play", "Stop", "a label far too long for its box", "MMMM", "%d", "ÄÖÜ"};
        for (int i = 0; i < 6; ++i) {
            buttons[i].set_bbox(0.5f + i * 1.5f, 1, 2.0f + i * 1.5f, 1.6f);
            buttons[i].set_text(labels[i]);
            buttons[i].pressed = i % 2 == 1;
            gl_set_color(0.35f, 0.35f, 0.35f, 1);
            buttons[i].paint_with_frame();
        }
        // Stacked cells whose fills touch the outline of the cell below.
        for (int i = 0; i < 5; ++i) {
            gl_set_color(0.2f + 0.1f * i, 0.3f, 0.4f, 1);
            const t_rect cell(0.5f, 2 + i * 0.4f, 3.5f, 2.4f + i * 0.4f);
            cell.fill();
            gl_set_color(col_outline);
            cell.outline();
        }
        // Translucent fills over each other and over an outline.
        gl_set_color(0.9f, 0.1f, 0.1f, 0.5f);
        t_rect(4, 2, 6, 4).fill();
        gl_set_color(col_white);
        t_rect(4.5f, 2.5f, 6.5f, 4.5f).outline();
        gl_set_color(0.1f, 0.1f, 0.9f, 0.5f);
        t_rect(5, 3, 7, 5).fill();
        // A drop-down, an opener and a label inside a scissored panel.
        {
            gl_matrix_guard matrix;
            gl_scissor_guard clip(700, 150, 1000, 420);
            gl_set_color(col_grey15);
            t_rect(7, 1, 12, 5).fill();
            gl_set_color(0.35f, 0.35f, 0.35f, 1);
            dropdown.set_items(&items);
            dropdown.set_bbox(7.5f, 3, 11, 3.5f);
            dropdown.paint();
            opener.set_bbox(7.5f, 2, 8, 2.5f);
            opener.paint();
            clipped.set_bbox(8.5f, 2, 13, 2.5f);
            clipped.set_text("clipped by the panel's scissor");
            clipped.paint();
        }
        gl_set_color(0.6f, 0.6f, 0.2f, 1);
        t_rect(12.5f, 1, 14, 2).fill();
    }

    wxArrayString items = wxArrayString(size_t(3), std::vector<wxString>{"one", "two", "three"}.data());
};

}  // namespace

TEST_F(GlDrawBatch, BatchedWidgetsSetTheSamePixelsWithFewerDraws)
{
    if (!renderer->font_ready())
        GTEST_SKIP() << "no skin font";
    long single_draws = 0, batched_draws = 0;
    const std::vector<unsigned char> single = paint_scene(false, single_draws);
    const std::vector<unsigned char> batched = paint_scene(true, batched_draws);
    ASSERT_EQ(single.size(), batched.size());
    size_t differing = 0, first = single.size();
    for (size_t i = 0; i < single.size(); ++i)
        if (single[i] != batched[i]) {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % test_canvas_width << ", "
                             << first / 4 / test_canvas_width;
    // Touching boxes whose outlines and fills must keep their order hold the
    // runs apart; even so the calls drop by a third.
    EXPECT_LT(batched_draws * 3, single_draws * 2) << single_draws << " single draws, " << batched_draws << " batched";
    // The scene is not empty: the comparison compares something.
    EXPECT_GT(std::count_if(single.begin(), single.end(), [](unsigned char b) { return b != 0 && b != 255; }), 1000);
}

TEST_F(GlDrawBatch, AReadOrAStateChangeDrawsWhatIsQueuedFirst)
{
    prepare_canvas();
    draw_batch_scope scope;
    gl_set_color(1, 0, 0, 1);
    t_rect(1, 1, 2, 2).fill();  // pixels 100 … 200
    // Queued, not drawn yet.
    EXPECT_EQ(pixel(150, 150), (std::array<int, 3>{0, 0, 0}));
    // Blending off is a state the queue does not keep: it is drawn first,
    // with blending on as it was queued.
    gl_set_capability(GL_BLEND, false);
    EXPECT_EQ(pixel(150, 150), (std::array<int, 3>{255, 0, 0}));
    gl_set_capability(GL_BLEND, true);
    // A counted draw of someone else's lands after the queue.
    gl_set_color(0, 1, 0, 1);
    t_rect(1.5f, 1.5f, 2.5f, 2.5f).fill();
    gl_set_color(0, 0, 1, 1);
    const float v[8] = {1.8f, 1.8f, 1.8f, 3, 3, 3, 3, 1.8f};
    glVertexPointer(2, GL_FLOAT, 0, v);
    gl_draw_arrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ(pixel(170, 170), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(pixel(190, 190), (std::array<int, 3>{0, 0, 255}));
}

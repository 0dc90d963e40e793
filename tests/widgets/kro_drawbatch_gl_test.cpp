// Drawing in batches leaves every pixel as the single draws leave it: a scene
// of real widgets (touching buttons with labels, clipped labels, drop-downs,
// openers, translucent fills under outlines, a scissored panel) is painted
// once call by call and once inside a batch scope, and the two frames are
// compared byte for byte. The batched frame takes a few draw calls.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "core/kro_drawbatch.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "kro_test_gl.h"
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
    // Fills and outlines that touch share one run of triangles in their
    // order; the labels take a run, the openers' slanted outlines another
    // (before, each touching fill and outline took a call: 31 of 54).
    EXPECT_LE(batched_draws, 5) << single_draws << " single draws, " << batched_draws << " batched";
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

namespace {

// One segment of a line test: its ends in window pixels.
struct test_segment {
    float ax, ay, bx, by;
};

// Segments across the canvas, each in its own 16-pixel cell, columns a row: horizontal and
// vertical, both ways, at the given fractions of a pixel for the ends and
// for the height (or column) they run at.
std::vector<test_segment> grid_segments(int columns, const std::vector<float> &along, const std::vector<float> &across,
                                        bool slanted)
{
    std::vector<test_segment> out;
    int cell = 0;
    for (int kind = 0; kind < (slanted ? 8 : 4); ++kind)
        for (float fa : along)
            for (float fb : along)
                for (float fv : across) {
                    const float ox = float(16 * (cell % columns)), oy = float(16 * (cell / columns));
                    ++cell;
                    const float a = 3 + fa, b = 3 + 7 + fb, v = 8 + fv;
                    switch (kind) {
                    case 0: out.push_back({ox + a, oy + v, ox + b, oy + v}); break;
                    case 1: out.push_back({ox + b, oy + v, ox + a, oy + v}); break;
                    case 2: out.push_back({ox + v, oy + a, ox + v, oy + b}); break;
                    case 3: out.push_back({ox + v, oy + b, ox + v, oy + a}); break;
                    // Slanted: mostly along x, mostly along y, both ways.
                    case 4: out.push_back({ox + a, oy + 4 + fv, ox + b, oy + 8 + fb}); break;
                    case 5: out.push_back({ox + b, oy + 9 + fv, ox + a, oy + 5 + fa}); break;
                    case 6: out.push_back({ox + 4 + fv, oy + a, ox + 8 + fb, oy + b}); break;
                    default: out.push_back({ox + 9 + fv, oy + b, ox + 5 + fa, oy + a}); break;
                    }
                }
    return out;
}

// The segments drawn one by one as lines, or queued in a batch, on a viewport
// of width x height pixels with a projection in pixels; the pixels and the
// draw calls.
std::vector<unsigned char> paint_segments(const std::vector<test_segment> &segments, int width, int height,
                                          bool batched, long &draws)
{
    gl_set_viewport(0, 0, width, height);
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(0, width, 0, height, -1, 1);
    gl_matrix_mode_modelview();
    gl_load_identity();
    gl_set_capability(GL_BLEND, false);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_reset_counts();
    {
        std::unique_ptr<draw_batch_scope> scope(batched ? new draw_batch_scope : nullptr);
        for (const test_segment &s : segments) {
            gl_set_color(1, 1, 1, 1);
            const float v[4] = {s.ax, s.ay, s.bx, s.by};
            if (!batched || !draw_batch_add(batch_primitive::lines, v, 2)) {
                glVertexPointer(2, GL_FLOAT, 0, v);
                gl_draw_arrays(GL_LINES, 0, 2);
            }
        }
    }
    draws = gl_counts().draws;
    glFinish();
    std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return bytes;
}

// The segments whose 16-pixel cells differ between the two paintings.
std::vector<std::string> differing_segments(const std::vector<test_segment> &segments, int width,
                                            const std::vector<unsigned char> &lines,
                                            const std::vector<unsigned char> &batched)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < segments.size(); ++i) {
        const int columns = width / 16;
        const int ox = 16 * int(i % columns), oy = 16 * int(i / columns);
        std::string a, b;
        for (int y = oy; y < oy + 16; ++y)
            for (int x = ox; x < ox + 16; ++x) {
                const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
                const std::string p = " " + std::to_string(x - ox) + "," + std::to_string(y - oy);
                if (lines[at])
                    a += p;
                if (batched[at])
                    b += p;
            }
        if (a != b) {
            const test_segment &s = segments[i];
            out.push_back(std::to_string(s.ax - ox) + "," + std::to_string(s.ay - oy) + " -> " +
                          std::to_string(s.bx - ox) + "," + std::to_string(s.by - oy) + ": lines" + a + ", batch" + b);
        }
    }
    return out;
}

}  // namespace

// 1-pixel lines queued in a batch are drawn as the quads of the pixels the
// line rasteriser sets, in one run of triangles: wherever in its pixel a
// line starts, ends or runs, both ways, along either axis or slanted, the
// pixels are those of the lines drawn as lines. First at positions the
// viewport transform rounds, then at positions it keeps exact, thresholds and
// ties included.
TEST_F(GlDrawBatch, LinesInABatchSetThePixelsOfTheLines)
{
    struct grid {
        int width, height;
        std::vector<float> along, across;
        bool slanted;
    };
    const grid grids[] = {
        {1700, 900, {0.03f, 0.17f, 0.29f, 0.41f, 0.59f, 0.67f, 0.79f, 0.91f}, {0.06f, 0.13f, 0.26f, 0.38f, 0.62f, 0.74f, 0.87f, 0.94f}, true},
        {1024, 512, {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f}, {0.0f, 0.125f, 0.25f, 0.5f, 0.625f, 0.75f}, false},
    };
    for (const grid &g : grids)
        for (bool offscreen : {false, true}) {
        SCOPED_TRACE(testing::Message() << g.width << " x " << g.height << (offscreen ? " offscreen" : " in the window"));
        // Rows run downward in the rasteriser's frame of a window, upward in a
        // framebuffer object's.
        std::unique_ptr<kro_test::gl_target> target(offscreen ? new kro_test::gl_target(g.width, g.height) : nullptr);
        const std::vector<test_segment> segments = grid_segments(g.width / 16, g.along, g.across, g.slanted);
        ASSERT_LE(16 * int(segments.size() / size_t(g.width / 16) + 1), g.height);
        long line_draws = 0, batched_draws = 0;
        const std::vector<unsigned char> lines = paint_segments(segments, g.width, g.height, false, line_draws);
        const std::vector<unsigned char> batched = paint_segments(segments, g.width, g.height, true, batched_draws);
        const std::vector<std::string> differing = differing_segments(segments, g.width, lines, batched);
        EXPECT_TRUE(differing.empty()) << differing.size() << " segments differ, the first: " << differing.front();
        EXPECT_EQ(line_draws, long(segments.size()));
        // Along an axis every segment joins the run of triangles; of the
        // slanted ones a few, whose pixels rounding decides, are drawn as
        // lines by themselves (a flush and a draw each).
        if (g.slanted)
            EXPECT_LT(batched_draws, long(segments.size()) / 25);
        else
            EXPECT_EQ(batched_draws, 1) << "every segment in the run of triangles";
        }
}

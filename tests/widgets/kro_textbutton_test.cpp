// Label shortening and the marquee of text buttons.
#include <utility>

#include "kro_widget_fixture.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_textrenderer.h"

using TextButton = widget_test;

TEST_F(TextButton, NewTextButtonHasItsDefaults)
{
    kro_textbutton b;
    EXPECT_EQ(b.get_text(), "");
    EXPECT_EQ(b.font_size, 13u);
    EXPECT_EQ(b.alignment, 0);
    EXPECT_EQ(b.get_type_code(), 1);
}

TEST_F(TextButton, LongLabelsAreShortenedToTheBox)
{
    struct {
        const char *label;
        float width;
        const char *shown;
    } cases[] = {
        {"clip_01.mov", 40, "cl..ov"},               // 6 characters fit, k = 2
        {"/media/show/intro.mov", 100, "intro.mov"},  // 15 fit: the file name of the path
        {"/media/show/a_much_longer_name.mov", 100, "a_much..me.mov"},
        {"short", 40, "short"},
        {"abcdefg", 0, "a..g"},  // never painted: 5 characters, k = 1
        {"abcdefghij", 13, ".."},  // 2 fit, k = 0
    };
    kro_textbutton b;
    for (const auto &c : cases) {
        b.set_text(c.label);
        EXPECT_EQ(b.visible_label(c.width, 0), c.shown) << c.label;
    }
}

TEST_F(TextButton, RestingPointerScrollsTheLabelAsAMarquee)
{
    kro_textbutton b;
    b.set_text("abcdefghij");  // 10 letters in 6 places: J = 6
    b.hovering = true;
    b.hover_start_ms = 1000;
    struct {
        int now;
        const char *shown;
    } marquee[] = {{1500, "ab..ij"}, {1501, " abcde"}, {1600, "abcdef"}, {1700, "bcdefg"},
                   {2000, "efghij"}, {2099, "efghij"}, {2100, " abcde"}};
    for (auto m : marquee)
        EXPECT_EQ(b.visible_label(40, m.now), m.shown) << m.now;

    b.highlight = false;  // no marquee without highlight
    EXPECT_EQ(b.visible_label(40, 1700), "ab..ij");
    b.highlight = true;
    b.hovering = false;
    EXPECT_EQ(b.visible_label(40, 1700), "ab..ij");
}

// ---- the label, drawn for real

namespace {
class GlTextButton : public with_text_renderer<gl_widget_test<>> {
protected:
    void SetUp() override
    {
        with_text_renderer::SetUp();
        kro_widget::set_picking_enabled(true);
    }
    // White pixels inside and outside the window rectangle (x0, y0)-(x1, y1)
    // after painting the button in grey.
    static std::pair<int, int> white_pixels(kro_textbutton &b, int x0, int y0, int x1, int y1)
    {
        clear_canvas();
        kro_widget::clear_extents_list();
        gl_set_color(0.3f, 0.3f, 0.3f, 1);
        b.paint();
        glFinish();
        const std::vector<unsigned char> p = read_pixels(0, 0, test_canvas_width, test_canvas_height);
        int inside = 0, outside = 0;
        for (int y = 0; y < test_canvas_height; ++y)
            for (int x = 0; x < test_canvas_width; ++x)
                if (p[(static_cast<size_t>(y) * test_canvas_width + x) * 4] > 200)
                    ++(x >= x0 && x < x1 && y >= y0 && y < y1 ? inside : outside);
        return {inside, outside};
    }
};
}  // namespace

TEST_F(GlTextButton, TheLabelIsDrawnInsideTheBoxOnly)
{
    if (!renderer->font_ready())
        GTEST_SKIP() << "no skin font";
    kro_textbutton b;
    b.set_bbox(1, 1, 4, 2);  // pixels 100..400, 100..200
    EXPECT_EQ(white_pixels(b, 100, 100, 400, 200), std::make_pair(0, 0));
    b.set_text("MMMM");
    const auto drawn = white_pixels(b, 100, 100, 400, 200);
    EXPECT_GT(drawn.first, 20);
    EXPECT_EQ(drawn.second, 0);
    b.set_text("a label far too long for its box, clipped at the edge");
    b.hovering = true;  // a marquee window is still drawn within the box
    EXPECT_EQ(white_pixels(b, 100, 100, 400, 200).second, 0);
}

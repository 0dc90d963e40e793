// The text renderer draws into a real GL context: pixels are read back where
// the text should land.
#include <algorithm>
#include <vector>

#include "core/kro_framestate.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_textrenderer.h"

namespace {

constexpr int view_w = 1700, view_h = 1000;

// The lit pixels of one drawing.
struct lit_area {
    // The minimums start past the far edge and the maximums before the first pixel, so the first
    // lit pixel sets all four. An empty drawing keeps a count of 0 and x1 below x0.
    int count = 0, x0 = view_w, y0 = view_h, x1 = -1, y1 = -1;
    std::vector<unsigned char> pixels;
};

// Sets up identity matrices and a viewport of 17 by 10 units, so that one UI unit is 100 pixels
// and a test can predict the exact pixel where text lands.
class GlTextRenderer : public with_text_renderer<with_gl_context<::testing::Test, view_w, view_h>> {
protected:
    void SetUp() override
    {
        with_text_renderer::SetUp();
        canvas_width = 1700;  // 100 pixels per UI unit
        canvas_height = view_h;
        renderer->set_measurer(nullptr);
        gl_set_viewport(0, 0, view_w, view_h);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_matrix_mode_modelview();
        gl_load_identity();
        reset_canvas_state();
        clear_canvas();
    }
    // Reads the frame back; a pixel is lit when its red is above half.
    static lit_area read_back()
    {
        lit_area a;
        // Only the red channel is read, one byte per pixel, which is why the index below has no
        // factor for channels. Row 0 is the bottom of the window, so y0 is the lowest lit row.
        a.pixels = read_pixels(0, 0, view_w, view_h, GL_RED);
        for (int y = 0; y < view_h; ++y)
            for (int x = 0; x < view_w; ++x)
                if (a.pixels[static_cast<size_t>(y) * view_w + x] > 127) {
                    ++a.count;
                    a.x0 = std::min(a.x0, x);
                    a.y0 = std::min(a.y0, y);
                    a.x1 = std::max(a.x1, x);
                    a.y1 = std::max(a.y1, y);
                }
        return a;
    }
    template <class F>
    static lit_area drawn(F &&draw)
    {
        // Clearing first means that the area describes this one drawing, and two results can be
        // compared byte for byte.
        clear_canvas();
        draw();
        return read_back();
    }
};

}  // namespace

TEST_F(GlTextRenderer, TextLandsAtTheModelviewOriginAboveItsBaseline)
{
    ASSERT_TRUE(renderer->font_ready());
    const auto ui = gl_viewport_ui_size();
    EXPECT_DOUBLE_EQ(ui[0], 17.0);
    EXPECT_DOUBLE_EQ(ui[1], 10.0);

    gl_translate(2, 1, 0);  // 200 pixels right, 100 up; the baseline 4 more
    const lit_area a = drawn([] { renderer->draw_text("H", 20); });
    ASSERT_GT(a.count, 0);
    EXPECT_GE(a.x0, 200);
    EXPECT_LE(a.x0, 204);  // the glyph's side bearing
    EXPECT_NEAR(a.y0, 104, 1);
    EXPECT_GE(a.y1 - a.y0, 12);  // a capital of a 20-pixel font
    EXPECT_LE(a.y1 - a.y0, 16);
    EXPECT_LE(a.x1, 220);

    gl_load_identity();
    // Here the position is given in pixels and y is the baseline itself. The same glyph should
    // therefore move by 50 - 200 = -150 and 10 - 104 = -94, without the 4 pixels that draw_text
    // adds.
    const lit_area b = drawn([] { renderer->draw_formatted(20, 50, 10, "%s", "H"); });
    EXPECT_EQ(b.x0 - a.x0, 50 - 200);
    EXPECT_EQ(b.y0 - a.y0, 10 - 104);
}

TEST_F(GlTextRenderer, LabelMovesIntoAVertexArrayAtTheHundredthDraw)
{
    const std::string label = "Opacity";
    lit_area immediate;
    for (int draw = 1; draw <= 100; ++draw) {
        // Overwritten on each pass, so after the loop it holds the hundredth drawing.
        immediate = drawn([&] { renderer->draw_text(label, 16); });
        const vao_text *entry = renderer->cached_text(16, label);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->draw_count, draw);
        EXPECT_EQ(entry->vao != 0, draw == 100) << "draw " << draw;
    }
    EXPECT_EQ(renderer->cached_text(16, label)->char_count, 7);
    const lit_area cached = drawn([&] { renderer->draw_text(label, 16); });
    // The count stops at 100 although this was draw 101; once the vertex array exists, further
    // draws are not counted.
    EXPECT_EQ(renderer->cached_text(16, label)->draw_count, 100);
    EXPECT_GT(cached.count, 0);
    EXPECT_EQ(cached.pixels, immediate.pixels);  // the object holds the same quads
}

TEST_F(GlTextRenderer, PercentIsDrawnOnceAndConsumesNoArgument)
{
    const lit_area escaped = drawn([] { renderer->draw_text("50%", 16); });
    // A baseline of 4 matches the lift that draw_text adds, so the two pictures can be equal.
    const lit_area literal = drawn([] { renderer->draw_formatted(16, 0, 4, "%s", "50%"); });
    const lit_area digits = drawn([] { renderer->draw_text("50", 16); });
    EXPECT_EQ(escaped.pixels, literal.pixels);
    // Guards against both drawings losing the percent sign in the same way: the text has to reach
    // further right than "50" alone.
    EXPECT_GT(escaped.x1, digits.x1 + 5);
    EXPECT_TRUE(renderer->cached_text(16, "50%"));

    // Used as a format, this text would read two arguments that do not exist and write through a
    // third. It has to survive unchanged, and the cache has to know it by its unescaped form.
    wxString text = "%s%d%n";
    drawn([&] { renderer->draw_text(text, 16); });
    EXPECT_EQ(text, wxString("%s%d%n"));
    ASSERT_TRUE(renderer->cached_text(16, "%s%d%n"));
    EXPECT_EQ(escape_percent("a%b%%"), wxString("a%%b%%%%"));
}

TEST_F(GlTextRenderer, SizesHaveTheirOwnEntriesAndOthersDrawNothing)
{
    renderer->draw_text("Speed", 13);
    renderer->draw_text("Speed", 16);
    EXPECT_TRUE(renderer->cached_text(13, "Speed"));
    EXPECT_TRUE(renderer->cached_text(16, "Speed"));
    EXPECT_FALSE(renderer->cached_text(20, "Speed"));
    // A size without a font draws nothing instead of borrowing a neighbouring one.
    const lit_area odd = drawn([] { renderer->draw_text("Speed", 14); });
    EXPECT_EQ(odd.count, 0);
    const lit_area bigger = drawn([] { renderer->draw_text("Speed", 20); });
    const lit_area smaller = drawn([] { renderer->draw_text("Speed", 13); });
    EXPECT_GT(bigger.x1 - bigger.x0, smaller.x1 - smaller.x0);
}

TEST_F(GlTextRenderer, LatinOneAndOlderEightBitTextsFindTheSameGlyphs)
{
    const lit_area utf8 = drawn([] { renderer->draw_text(wxString::FromUTF8("caf\xc3\xa9"), 16); });
    // A lone byte e9 is not valid UTF-8. Equal pixels show that it is then read as Latin-1, where
    // it is the same letter as the two-byte form above.
    const lit_area legacy = drawn([] { renderer->draw_formatted(16, 0, 4, "%s", "caf\xe9"); });
    const lit_area plain = drawn([] { renderer->draw_text("caf", 16); });
    EXPECT_EQ(utf8.pixels, legacy.pixels);
    // Without this, the comparison would also pass if the accented letter were dropped from both.
    EXPECT_GT(utf8.x1, plain.x1 + 4);
    const lit_area euro = drawn([] { renderer->draw_text(wxString::FromUTF8("\xe2\x82\xac"), 16); });
    const lit_area question = drawn([] { renderer->draw_text("?", 16); });
    EXPECT_EQ(euro.pixels, question.pixels);  // beyond the atlas
}

TEST_F(GlTextRenderer, BoxAlignmentOffsets)
{
    // In a box 100 wide, text 40 wide starts at 4 on the left, at (100 - 40) / 2 = 30 centred and
    // at 100 - 40 - 4 = 56 on the right; alignment 9 acts like left. Text 120 wide would start at
    // -10 centred and -24 on the right, so these fall back to 2 and 4.
    struct {
        int width, alignment, offset;
    } cases[] = {
        {40, 0, 4}, {40, 1, 30}, {40, 2, 56}, {40, 9, 4}, {120, 0, 4}, {120, 1, 2}, {120, 2, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " alignment " << c.alignment);
        const int width = c.width;
        renderer->set_measurer([width](const wxString &, int) { return text_extent{width, 21}; });
        // A fresh text per case, so that no extent is cached across cases.
        const wxString text = wxString("H") + wxUniChar(static_cast<int>('a' + (&c - cases)));
        const lit_area boxed = drawn([&] { renderer->draw_text_in_box(text, 16, 0, 0, 100, 30, c.alignment); });
        // Height 21 counts as 8; (30 - 8) / 2 + 1 = 12 above the origin.
        const lit_area reference = drawn([&] { renderer->draw_formatted(16, c.offset, 12, "%s", text.utf8_str().data()); });
        // Two blank pictures would be equal too, so something has to be lit first.
        ASSERT_GT(boxed.count, 0);
        EXPECT_EQ(boxed.pixels, reference.pixels);
    }
}

TEST_F(GlTextRenderer, CachesStayWithinTheirBound)
{
    int measured = 0;
    // Counts the calls. It refers to a local variable, so the renderer must not measure through it
    // after this test ends.
    renderer->set_measurer([&measured](const wxString &, int) {
        ++measured;
        return text_extent{30, 21};
    });
    // A clock label: a new text every frame.
    for (int frame = 0; frame < 1000; ++frame) {
        // The last field is the frame number, so all 1000 texts differ, and each should be
        // measured exactly once.
        const wxString clock = wxString::Format("00:00:%02d:%03d", frame / 25, frame);
        renderer->draw_text(clock, 13);
        renderer->draw_text_in_box(clock, 20, 0, 0, 100, 30, 0);
    }
    EXPECT_LE(renderer->vertex_cache_size(13), text_renderer::cache_limit);
    EXPECT_LE(renderer->extent_cache_size(20), text_renderer::cache_limit);
    EXPECT_EQ(measured, 1000);
    EXPECT_FALSE(renderer->cached_text(13, "00:00:00:000"));  // the oldest went first

    // A text in use stays, and an evicted one gives its vertex array back.
    for (int draw = 0; draw < 100; ++draw)
        renderer->draw_text("Play", 13);
    // A hundred draws were needed for the text to have a vertex array whose release can be
    // checked.
    const GLuint vao = renderer->cached_text(13, "Play")->vao;
    ASSERT_NE(vao, 0u);
    // As many new texts as the cache holds, none of them "Play", are enough to push it out.
    for (size_t i = 0; i < text_renderer::cache_limit; ++i)
        renderer->draw_text(wxString::Format("t%zu", i), 13);
    EXPECT_FALSE(renderer->cached_text(13, "Play"));
    // OpenGL denies the name only once the object is deleted, so this shows that eviction frees it
    // and does not merely forget it.
    EXPECT_FALSE(glIsVertexArray(vao));

    renderer->draw_text_in_box("Same", 13, 0, 0, 100, 30, 0);
    const int before = measured;
    renderer->draw_text_in_box("Same", 13, 0, 0, 100, 30, 0);
    EXPECT_EQ(measured, before);  // measured once per text and size
}

TEST_F(GlTextRenderer, MissingFontIsReportedPerSizeAndDrawsNothing)
{
    // In place before the renderer is built, because the constructor is what reports the missing
    // font.
    capture_log log;
    text_renderer missing(kro_test::work_dir() + "/no-such-font.ttf");
    EXPECT_FALSE(missing.font_ready());
    int reports = 0;
    for (const std::string &line : log.lines)
        if (line.find("I001: Exe path error, cannot open resources") != std::string::npos)
            ++reports;
    EXPECT_EQ(reports, 3);
    // Drawing without a font has to return quietly with an empty canvas.
    const lit_area a = drawn([&] { missing.draw_text("H", 20); });
    EXPECT_EQ(a.count, 0);
}

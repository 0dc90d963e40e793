// What the sequencer draws: container boxes in the active and the other
// colour, the playhead, the strip texture as the colour function gives it,
// and a timeline zoomed to nothing.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include "kro_sequencer_fixture.h"

namespace {

class GlSequencer : public gl_widget_test<sequencer_test> {
protected:
    // The texture's RGB bytes, rows of 512 pixels.
    static std::vector<uint8_t> texture_bytes(unsigned texture)
    {
        std::vector<uint8_t> bytes(size_t(kro_timelinesection::spectrum_width) * kro_timelinesection::spectrum_height * 3);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, bytes.data());
        return bytes;
    }
    static std::array<uint8_t, 3> texel(const std::vector<uint8_t> &bytes, int column, int y)
    {
        const size_t i = (size_t(y) * kro_timelinesection::spectrum_width + size_t(column)) * 3;
        return {bytes[i], bytes[i + 1], bytes[i + 2]};
    }
};

}  // namespace

TEST_F(GlSequencer, ContainersShowWhetherTheyAreActive)
{
    kro_sequence_container &first = add_container(timeline(), "First");
    kro_sequence_container &second = add_container(timeline(), "Second");
    for (kro_sequence_container *c : {&first, &second}) {
        c->fold = 0;  // folded: the box alone, one unit high
        c->fold_direction = 0;
    }
    auto draw = [](kro_sequence_container &c, float y) {
        gl_push_matrix();
        gl_translate(1, y, 0);
        gl_scale(0.25, 1, 1);
        c.paint_in_window(0, 1);
        gl_pop_matrix();
    };
    draw(first, 6);
    draw(second, 3);
    EXPECT_EQ(pixel(600, 550), (std::array<int, 3>{200, 165, 0}));  // first: not active
    EXPECT_EQ(pixel(600, 250), (std::array<int, 3>{250, 120, 0}));  // second: active
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlSequencer, ThePlayheadStandsAtThePosition)
{
    kro_sequence &s = *add_container(timeline()).sequences[0];
    s.position = 16.02 / 32;  // 16.02 units into the box, 4.005 once scaled
    gl_push_matrix();
    gl_translate(1, 5, 0);
    gl_scale(0.25, 0.25, 1);
    s.paint_in_window(0, 1);
    gl_pop_matrix();
    EXPECT_EQ(pixel(500, 600), (std::array<int, 3>{153, 0, 0}));
    for (int x : {495, 505})
        EXPECT_NE(pixel(x, 600), (std::array<int, 3>{153, 0, 0})) << x;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlSequencer, TheStripTextureHoldsTheColumnsAsComposed)
{
    kro_timelinesection &s = *timeline().sections[0];
    struct run_case {
        int from, columns;
    } cases[] = {{0, 40}, {500, 40}, {100, 128}};  // one run, a run across the wrap, a 2 s pause
    for (const run_case &c : cases) {
        s.write_column = c.from;
        s.column_remainder = 0;
        s.scaled_step = s.length_ms() / 512 * c.columns + 0.001;
        gl_push_matrix();
        s.paint_in_window(0, 1);
        gl_pop_matrix();
        ASSERT_EQ(s.write_column, (c.from + c.columns) % 512);
        const std::vector<uint8_t> bytes = texture_bytes(s.spectrum_texture());
        for (int k = 1; k <= c.columns; ++k) {
            const int column = (c.from + k) % 512;
            for (int y : {0, 3, 4, 64, 127})
                ASSERT_EQ(texel(bytes, column, y), kro_timelinesection::spectrum_colour(column, y, 0, 0, 0))
                    << c.from << " " << column << " " << y;
        }
        EXPECT_EQ(bytes, s.spectrum_pixels()) << c.from;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlSequencer, AWindowOfSizeZeroDrawsWithoutError)
{
    add_container(timeline());
    timeline().navigator.window_start = 0.5;
    timeline().navigator.window_size = 0;
    gl_push_matrix();
    gl_scale(0.25, 0.25, 1);
    sequencer->paint();
    gl_pop_matrix();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// What the sequencer draws: container boxes in the active and the other
// colour, the playhead, the strip texture as the colour function gives it,
// and a timeline zoomed to nothing.
#include <deque>

#include <GL/glew.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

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

namespace {

// The sequencer page as the editor draws it, with picking on, so that what is
// drawn can be clicked.
class GuiSequencerPage : public gl_widget_test<sequencer_test> {
protected:
    void paint_page()
    {
        clear_canvas();
        kro_widget::clear_extents_list();
        kro_widget::set_picking_enabled(true);
        gl_push_matrix();
        gl_scale(0.25, 0.25, 1);
        sequencer->paint();
        gl_pop_matrix();
    }
    // Whether the widget was drawn where it can be clicked: the nearest widget
    // at the middle of its painted rectangle.
    static bool pickable(kro_widget &w)
    {
        for (const t_widget_extents_in_inwcoord &e : kro_widget::extents_list())
            if (e.id == w.get_id()) {
                const std::deque<int> ids = widget_pick(int((e.x1 + e.x2) / 2), int((e.y1 + e.y2) / 2));
                return !ids.empty() && ids.front() == w.get_id();
            }
        return false;
    }
    static void click(kro_widget &w)
    {
        const t_widget_box r = w.get_window_extents();
        const int x = int((r.x1 + r.x2) / 2), y = int((r.y1 + r.y2) / 2);
        mouse(mouse_press, x, y);
        mouse(mouse_release, x, y);
    }
    // The OSC message "f v" handed to the widget the address reaches.
    bool send(const wxString &address, float v)
    {
        kro_widget *w = resolve(address).get_or_null();
        if (!w)
            return false;
        char buffer[256];
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage(address.utf8_str().data()) << v << osc::EndMessage;
        osc::ReceivedPacket packet(out.Data(), osc::osc_bundle_element_size_t(out.Size()));
        return w->receive_osc(osc::ReceivedMessage(packet), wxString());
    }
};

}  // namespace

TEST_F(GuiSequencerPage, EveryTimelineIsReachedByItsSwitchAndTheOneShownAnswersOsc)
{
    kro_sequence &first = *add_container(timeline(0), "First").sequences[0];
    paint_page();
    ASSERT_TRUE(pickable(sequencer->next_timeline_button));
    // "Create Timeline" shows the new, empty timeline where the first stood.
    t_widget_mouse_event press = event_of(mouse_press), release = event_of(mouse_release);
    sequencer->create_timeline_button.handle_mouse(press);
    sequencer->create_timeline_button.handle_mouse(release);
    ASSERT_EQ(sequencer->timelines.size(), 2u);
    paint_page();
    EXPECT_TRUE(pickable(timeline(1).drop_button));
    EXPECT_FALSE(pickable(timeline(0).drop_button));
    EXPECT_EQ(sequencer->timeline_number_box.get_text(), "2/2");
    EXPECT_FALSE(send(pivot_path(2, "yposition"), 0.8f));  // the new timeline holds no sequence

    // "<" brings the first back; it is the active one, and OSC reaches its curve.
    click(sequencer->previous_timeline_button);
    paint_page();
    EXPECT_TRUE(pickable(timeline(0).drop_button));
    EXPECT_FALSE(pickable(timeline(1).drop_button));
    EXPECT_EQ(sequencer->timeline_number_box.get_text(), "1/2");
    EXPECT_EQ(kro_timeline::active_member, &timeline(0));
    ASSERT_TRUE(send(pivot_path(2, "yposition"), 0.8f));
    EXPECT_NEAR(first.curve.points[1]->transY, 0.8, 1e-6);

    // ">" wraps round to the second again.
    click(sequencer->next_timeline_button);
    EXPECT_EQ(kro_timeline::active_member, &timeline(1));
    EXPECT_EQ(sequencer->shown_index(), 1u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}


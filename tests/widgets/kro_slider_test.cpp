// Sliders: the real range, steps of 0.001 from the pointer, the square-box
// rule, expansion while active, routes made by dropping, and the "Slider" XML.
#include <array>
#include <memory>
#include <string>

#include <tinyxml.h>
#include <wx/event.h>

#include "core/kro_framestate.h"
#include "io/kro_mapfacet.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_route.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_slider_ext.h"

namespace {

bool shift_down = false;
bool test_shift()
{
    return shift_down;
}

class Slider : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        shift_down = false;
        kro_slider::set_shift_source(test_shift);
    }
    void TearDown() override
    {
        kro_slider::set_shift_source(nullptr);
        widget_test::TearDown();
    }
    // Press on a slider, drag to a widget of the given type, release there (twice).
    void run_case(bool shift, int target_type, size_t routes);
    // A mouse record on a painted rectangle of the given pixel size at the origin.
    static t_widget_mouse_event at(int code, float w, float h, int x, int y)
    {
        t_widget_mouse_event e;
        e.x1 = 0;
        e.y1 = 0;
        e.x2 = w;
        e.y2 = h;
        e.x = x;
        e.y = y;
        e.code = code;
        return e;
    }
};

}  // namespace

TEST_F(Slider, NewSliderReadsHalfAndMapsItsRealRange)
{
    kro_slider s;
    EXPECT_EQ(s.get_type_code(), 3);
    EXPECT_DOUBLE_EQ(s.value, 0.5);
    EXPECT_FLOAT_EQ(s.get_value(), 0.5f);
    s.loval = 2;
    s.hival = 4;
    EXPECT_FLOAT_EQ(s.get_value(), 3.0f);
}

TEST_F(Slider, PointerSetsValueInStepsOfOneThousandth)
{
    struct {
        float w, h;
        int x, y;
        float expected;
    } cases[] = {
        {10000, 10, 1234, 5, 0.123f},  // 12.34 % of the length
        {10000, 10, 9999, 5, 0.999f},
        {1000, 10, 1500, 5, 1.0f},     // beyond the far end
        {1000, 10, -20, 5, 0.0f},      // before the near end
        {10, 1000, 9, 250, 0.25f},     // a tall box goes by y
        {100, 100, 90, 20, 0.2f},      // a square box goes by y too
    };
    for (const auto &c : cases) {
        probe_widget receiver;
        kro_slider s;
        s.horizontal = true;  // the axis follows the rectangle's shape, not this
        s.set_bbox(0, 0, 1, 1);
        s.set_command_target(kro_wptr<kro_widget>(&receiver), 7);
        t_widget_mouse_event e = at(mouse_press, c.w, c.h, c.x, c.y);
        s.handle_mouse(e);
        EXPECT_FLOAT_EQ(static_cast<float>(s.value), c.expected) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
        // The mouse event first (with the old real value and the code as
        // origin), then the value change (origin 4, no value).
        ASSERT_EQ(receiver.commands.size(), 2u);
        EXPECT_EQ(receiver.commands[0], (std::array<float, 4>{7, 0.5f, 0, mouse_press}));
        EXPECT_EQ(receiver.commands[1], (std::array<float, 4>{7, 0, 0, 4}));
    }
}

TEST_F(Slider, LargerExpandedBoxWaitsForAClickThenFollowsAndShrinksBack)
{
    kro_slider s;
    s.set_bbox(0, 0, 1, 1);
    EXPECT_TRUE(s.is_expanded());  // placed with set_bbox: responds at once
    s.expanded_box = t_rect(0, -2, 1, 4);
    EXPECT_FALSE(s.is_expanded());
    s.window_rect = {500, 500, 510, 600};  // the pointer is not over it

    t_widget_mouse_event press = at(mouse_press, 10, 100, 5, 80);
    s.handle_mouse(press);
    t_widget_mouse_event drag = at(mouse_drag, 10, 100, 5, 90);
    s.handle_mouse(drag);
    EXPECT_DOUBLE_EQ(s.value, 0.5);  // ignored until expanded

    show_clock_ms = 1000;
    t_widget_mouse_event release = at(mouse_release, 10, 100, 5, 90);
    s.handle_mouse(release);  // no drop target: the click ends on the slider
    EXPECT_TRUE(s.is_expanded());
    EXPECT_FLOAT_EQ(s.bbox.y1, -2);
    EXPECT_FLOAT_EQ(s.bbox.y2, 4);
    EXPECT_TRUE(kro_widget::is_active(&s));

    s.handle_mouse(press);
    EXPECT_FLOAT_EQ(static_cast<float>(s.value), 0.8f);
    s.handle_mouse(drag);
    EXPECT_FLOAT_EQ(static_cast<float>(s.value), 0.9f);

    t_widget_mouse_event elsewhere = at(mouse_pressed_elsewhere, 10, 100, 0, 0);
    s.handle_mouse(elsewhere);
    EXPECT_FALSE(s.is_expanded());
    EXPECT_FLOAT_EQ(s.bbox.y1, 0);
    EXPECT_FLOAT_EQ(s.bbox.y2, 1);

    // Expanded again, then the activity window ends.
    s.handle_mouse(release);
    EXPECT_TRUE(s.is_expanded());
    kro_widget::expire_active(4999);
    EXPECT_TRUE(s.is_expanded());
    kro_widget::expire_active(5001);
    EXPECT_FALSE(s.is_expanded());
    EXPECT_FLOAT_EQ(s.bbox.y2, 1);
}

TEST_F(Slider, BoxSettersMoveTheNormalAndExpandedBoxes)
{
    kro_slider s;
    s.set_x2(3);
    s.set_y2(2);
    EXPECT_FLOAT_EQ(s.normal_box.x1, 3);
    EXPECT_FLOAT_EQ(s.expanded_box.x1, 3);
    EXPECT_FLOAT_EQ(s.normal_box.y1, 2);
    EXPECT_FLOAT_EQ(s.expanded_box.y1, 2);
    EXPECT_FLOAT_EQ(s.expanded_box.y0, -2);  // the other edges stay
}

TEST_F(Slider, ShiftDropOnAnotherSliderMakesOneRoute)
{
    struct {
        bool shift;
        int target_type;
        size_t routes;
    } cases[] = {
        {true, 3, 1},    // slider
        {true, 22, 1},   // scroll bar
        {false, 3, 0},   // no Shift: nothing
        {true, 23, 0},   // other widgets take no routes
    };
    for (const auto &c : cases)
        run_case(c.shift, c.target_type, c.routes);
    widget_registry->frame_pass();  // deletes the routes their ends left behind
    EXPECT_TRUE(widget_registry->overlay_list().empty());
}

void Slider::run_case(bool shift, int target_type, size_t routes)
{
    {
        kro_slider a;
        probe_widget b(target_type);
        a.set_bbox(1, 1, 2, 2);
        b.set_bbox(4, 1, 5, 2);
        paint_for_picking(a);
        paint_for_picking(b);
        shift_down = shift;
        for (int round = 0; round < 2; ++round) {  // the second drop finds the route there
            mouse(mouse_press, 150, 150);
            mouse(mouse_drag, 300, 150);
            mouse(mouse_drag, 450, 150);
            mouse(mouse_release, 450, 150);
        }
        EXPECT_EQ(widget_registry->drop_target.get_or_null(), &b);
        EXPECT_EQ(a.outgoing_route_count(), routes) << target_type << " shift " << shift;
        EXPECT_EQ(b.incoming_route_count(), routes);
        if (routes) {
            EXPECT_TRUE(a.outgoing_route(0)->target.points_at(&b));
        }
        kro_widget::clear_extents_list();
    }
}

TEST_F(Slider, DropOnAMapFacetConnectsTheSliderWithOrWithoutShift)
{
    struct facet : kro_mapfacet {
        std::vector<kro_widget *> connected;
        void connect_widget(const kro_wptr<kro_widget> &widget) override { connected.push_back(widget.get()); }
    };
    for (bool shift : {false, true}) {
        kro_slider a;
        facet f;
        a.set_bbox(1, 1, 2, 2);
        f.set_bbox(4, 1, 5, 2);
        paint_for_picking(a);
        paint_for_picking(f);
        shift_down = shift;
        mouse(mouse_press, 150, 150);
        mouse(mouse_drag, 450, 150);
        mouse(mouse_release, 450, 150);
        EXPECT_EQ(f.connected, (std::vector<kro_widget *>{&a})) << "shift " << shift;
        EXPECT_EQ(a.outgoing_route_count(), 0u);
        kro_widget::clear_extents_list();
    }
}

TEST_F(Slider, DoubleClickReturnsToTheDefaultAndTellsTheTarget)
{
    probe_widget receiver;
    kro_slider s;
    s.set_default_value(0.25f);
    s.set_command_target(kro_wptr<kro_widget>(&receiver), 3);
    t_widget_mouse_event e = at(mouse_double_click, 100, 10, 0, 0);
    s.handle_mouse(e);
    EXPECT_FLOAT_EQ(static_cast<float>(s.value), 0.25f);
    ASSERT_EQ(receiver.commands.size(), 2u);
    EXPECT_EQ(receiver.commands.back(), (std::array<float, 4>{3, 0, 0, 4}));
}

TEST_F(Slider, XmlWritesTheWidgetValueAndOnlyARangeThatDiffers)
{
    kro_slider s;
    s.set_value(0.75f);
    TiXmlElement parent("Panel");
    s.save_xml(&parent);
    const TiXmlElement *e = parent.FirstChildElement("Slider");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->Attribute("value"), "0.75");
    EXPECT_EQ(e->Attribute("loval"), nullptr);
    EXPECT_EQ(e->Attribute("hival"), nullptr);

    kro_slider ranged;
    ranged.loval = -2.5f;
    ranged.hival = 1234.5678f;
    ranged.set_value(0.1f);
    TiXmlElement parent2("Panel");
    ranged.save_xml(&parent2);
    const TiXmlElement *r = parent2.FirstChildElement("Slider");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->Attribute("value"), "0.1");  // the widget value, not the real one
    EXPECT_STREQ(r->Attribute("loval"), "-2.5");
    EXPECT_STREQ(r->Attribute("hival"), "1234.57");  // six significant digits

    probe_widget receiver;
    kro_slider loaded;
    loaded.set_command_target(kro_wptr<kro_widget>(&receiver), 9);
    loaded.load_xml(const_cast<TiXmlElement *>(r), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(loaded.value), 0.1f);
    EXPECT_FLOAT_EQ(loaded.loval, -2.5f);
    EXPECT_FLOAT_EQ(loaded.hival, 1234.57f);
    ASSERT_EQ(receiver.commands.size(), 1u);  // loading sends the command once
    EXPECT_EQ(receiver.commands[0], (std::array<float, 4>{9, 0, 0, 4}));
}

TEST_F(Slider, XmlLeavesWhatIsMissing)
{
    kro_slider s;
    s.loval = 5;
    s.hival = 6;
    s.set_value(0.3f);
    TiXmlElement e("Slider");
    e.SetAttribute("hival", "8");
    s.load_xml(&e, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(s.value), 0.3f);
    EXPECT_FLOAT_EQ(s.loval, 5);
    EXPECT_FLOAT_EQ(s.hival, 8);
}

TEST_F(Slider, NanFromAFileOrASetterIsRefused)
{
    probe_widget receiver;
    kro_slider plain;
    kro_layerslider layer;
    kro_slider_ext row;
    for (kro_slider *s : {&plain, static_cast<kro_slider *>(&layer), static_cast<kro_slider *>(&row)}) {
        s->loval = 5;
        s->hival = 6;
        s->set_value(0.3f);
        s->set_command_target(kro_wptr<kro_widget>(&receiver), 9);
        receiver.commands.clear();
        TiXmlElement e("Slider");
        e.SetAttribute("value", "nan");
        e.SetAttribute("loval", "-NaN");
        e.SetAttribute("hival", "nan(0x1)");
        s->load_xml(&e, 0);
        s->set_value(std::numeric_limits<float>::quiet_NaN());
        EXPECT_FLOAT_EQ(static_cast<float>(s->value), 0.3f);
        EXPECT_FLOAT_EQ(s->loval, 5);
        EXPECT_FLOAT_EQ(s->hival, 6);
        EXPECT_TRUE(receiver.commands.empty());
    }
}

TEST_F(Slider, ExtendedSliderLaysOutItsRowAndShowsTheRealValue)
{
    kro_slider_ext s;
    EXPECT_TRUE(s.horizontal);
    EXPECT_TRUE(s.is_expanded());
    s.set_x2(8);
    EXPECT_FLOAT_EQ(s.bbox.x2, 3);
    EXPECT_FLOAT_EQ(s.caption_box.x1, 3);
    EXPECT_FLOAT_EQ(s.value_field.bbox.x2, 2);
    EXPECT_FLOAT_EQ(s.get_width(), 8);
    EXPECT_TRUE(s.is_expanded());
    s.set_y2(0.5f);
    EXPECT_FLOAT_EQ(s.bbox.y2, 0.5f);
    EXPECT_FLOAT_EQ(s.value_field.bbox.y2, 0.5f);
    EXPECT_FLOAT_EQ(s.caption_box.y1, 1);  // the caption keeps its height
    EXPECT_TRUE(s.value_field.target.points_at(&s));

    // The field shows the real value in the slider's own range, and follows it.
    s.loval = 2;
    s.hival = 4;
    s.set_value(0.25f);
    EXPECT_EQ(s.value_field.shown_text(), "2.5000");
    s.hival = 102;
    EXPECT_EQ(s.value_field.shown_text(), "27.00");  // above 5: two decimals
    s.value_field.set_target(kro_wptr<kro_widget>(&s));
    EXPECT_EQ(s.value_field.get_text(), "27.000000");

    // A number typed into the field is taken in the same units.
    spinctrl_focus = kro_wptr<kro_spinctrl>(&s.value_field);
    s.value_field.anchor_index = 0;  // the whole text selected
    s.value_field.moving_index = static_cast<int>(s.value_field.get_text().length());
    wxKeyEvent key(wxEVT_KEY_DOWN);
    for (int c : {int('5'), int('2'), int(WXK_RETURN)}) {
        key.m_keyCode = c;
        s.value_field.handle_key(key);
    }
    EXPECT_FLOAT_EQ(s.get_value(), 52);
    EXPECT_DOUBLE_EQ(s.value, 0.5);
    EXPECT_FALSE(spinctrl_focus);  // Return gives up the focus
    EXPECT_EQ(s.value_field.shown_text(), "52.00");
}

TEST_F(Slider, LayerSlidersWithoutATrackOnlyStoreAndCommand)
{
    probe_widget receiver;
    kro_layerslider s;
    s.set_command_target(kro_wptr<kro_widget>(&receiver), 4);
    EXPECT_TRUE(s.layer.is_null());  // the target is not a layer
    s.set_value(0.6f);
    EXPECT_FLOAT_EQ(static_cast<float>(s.value), 0.6f);
    EXPECT_FALSE(kro_layerslider::transform_set_report_running);
    ASSERT_EQ(receiver.commands.size(), 1u);
}

// --- painting, read back from a headless context

namespace {

class GlSliderPaint : public with_text_renderer<gl_widget_test<Slider>> {
protected:
    void SetUp() override
    {
        with_text_renderer::SetUp();
        kro_widget::set_picking_enabled(true);
    }
    // Near-white pixels (text) in the window rectangle [x0, x1) x [y0, y1).
    static int white_pixels(int x0, int y0, int x1, int y1)
    {
        glFinish();
        const std::vector<unsigned char> p = read_pixels(x0, y0, x1, y1, GL_RGB);
        int n = 0;
        for (size_t i = 0; i + 2 < p.size(); i += 3)
            n += p[i] > 200 && p[i + 1] > 200 && p[i + 2] > 200;
        return n;
    }
};

}  // namespace

TEST_F(GlSliderPaint, BarGrowsFromTheBottomOrFromTheLeft)
{
    kro_slider vertical;
    vertical.set_bbox(1, 1, 2, 5);  // pixels 100..200 x 100..500
    vertical.set_value(0.25f);
    vertical.paint();
    EXPECT_EQ(pixel(150, 150), (std::array<int, 3>{255, 161, 0}));  // orange bar
    EXPECT_EQ(pixel(150, 250), (std::array<int, 3>{89, 89, 89}));   // grey box above it
    EXPECT_EQ(pixel(105, 150), (std::array<int, 3>{89, 89, 89}));   // the bar is inset at the sides

    kro_slider horizontal;
    horizontal.horizontal = true;
    horizontal.set_bbox(3, 1, 7, 2);  // pixels 300..700 x 100..200
    horizontal.set_value(0.5f);
    horizontal.paint();
    EXPECT_EQ(pixel(450, 150), (std::array<int, 3>{255, 161, 0}));
    EXPECT_EQ(pixel(550, 150), (std::array<int, 3>{89, 89, 89}));
}

TEST_F(GlSliderPaint, LevelMeterLightsItsScaleUpToTheLevel)
{
    kro_audioslider meter;
    meter.set_bbox(1, 1, 2, 4);  // pixels 100..200 x 100..400
    meter.level = 0.5;
    meter.paint();
    const auto low = pixel(150, 110), middle = pixel(150, 240), above = pixel(150, 300);
    EXPECT_GT(low[1], 230);  // lit green
    EXPECT_LT(low[0], 40);
    EXPECT_GT(middle[0], 230);  // lit yellow, half of the yellow third
    EXPECT_GT(middle[1], 230);
    EXPECT_LT(above[0], 120);  // dim above the level
    EXPECT_GT(above[0], 80);

    prepare_canvas();
    kro_audioslider silent;
    silent.set_bbox(1, 1, 2, 4);
    silent.paint();
    const auto dim = pixel(150, 110);
    EXPECT_LT(dim[1], 120);  // only the dim scale
    EXPECT_GT(dim[1], 80);
}

TEST_F(GlSliderPaint, ExtendedSliderPaintsCaptionBarAndFieldSideBySide)
{
    kro_slider_ext s;
    s.set_x2(8);  // caption 0..3, bar 3..6, field 6..8 units
    s.set_y2(1);
    s.set_value(0.5f);
    gl_push_matrix();
    gl_translate(1, 1, 0);
    s.paint();
    gl_pop_matrix();
    EXPECT_EQ(pixel(250, 150), (std::array<int, 3>{89, 89, 89}));   // caption box
    EXPECT_EQ(pixel(500, 150), (std::array<int, 3>{255, 161, 0}));  // first half of the bar
    EXPECT_EQ(pixel(600, 150), (std::array<int, 3>{89, 89, 89}));   // second half
    EXPECT_NEAR(s.window_rect.x1, 400, 0.5);  // the bar is where the mouse finds it
    EXPECT_NEAR(s.window_rect.x2, 700, 0.5);
    EXPECT_NEAR(s.value_field.window_rect.x1, 700, 0.5);  // the field follows the bar
    EXPECT_NEAR(s.value_field.window_rect.x2, 900, 0.5);
    EXPECT_EQ(pixel(850, 110), (std::array<int, 3>{89, 89, 89}));  // the field's box

    // The field's digits are drawn inside it, and only there; the empty
    // caption draws none. (The row's white outline is left out.)
    if (!renderer->font_ready())
        GTEST_SKIP() << "no skin font";
    EXPECT_GT(white_pixels(703, 103, 897, 197), 20);
    EXPECT_EQ(white_pixels(103, 103, 697, 197), 0);
    EXPECT_EQ(white_pixels(903, 0, 1700, 900), 0);
}

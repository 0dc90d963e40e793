// The colour picker: channels and HSV kept in step, brightness over the base
// colour, the dialog through the asker, the eyedropper, the "ColorPicker"
// element; and on a GL canvas both layouts, the hue wheel, and a drag across
// the wheel picking its colours.
#include <cmath>

#include <tinyxml.h>

#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_colorpicker.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// The colour the scripted pixel source hands out. It outlives each test, so a test that picks a
// colour sets it first and does not count on black.
float picked[4] = {0, 0, 0, 1};
bool scripted_pixel(int, int, float rgba[4])
{
    for (int i = 0; i < 4; ++i)
        rgba[i] = picked[i];
    return true;
}

class colour_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_CANCEL; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    // An answer that is not Ok, as a default wxColour is, plays the user's cancel: chosen stays
    // untouched. The question is noted before that, so a cancelled call can be checked too.
    bool choose_colour(const wxString &caption, const wxColour &start, wxColour &chosen) override
    {
        asked_caption = caption;
        asked_start = start;
        if (!answer.IsOk())
            return false;
        chosen = answer;
        return true;
    }
    wxColour answer;
    wxString asked_caption;
    wxColour asked_start;
};

class ColorPicker : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        kro_colorpicker::set_pixel_source(scripted_pixel);
        previous = set_asker(&asker);
    }
    void TearDown() override
    {
        // The asker is a member of the fixture, so the previous one must be back before the
        // fixture is destroyed, or the installed pointer would dangle.
        set_asker(previous);
        kro_colorpicker::set_pixel_source(nullptr);
        widget_test::TearDown();
    }
    static void expect_rgba(kro_colorpicker &p, float r, float g, float b, float a)
    {
        EXPECT_NEAR(p.rgba[0], r, 1e-4);
        EXPECT_NEAR(p.rgba[1], g, 1e-4);
        EXPECT_NEAR(p.rgba[2], b, 1e-4);
        EXPECT_NEAR(p.rgba[3], a, 1e-4);
    }
    // Plays a user's drag. The qualified call skips any override of set_value, so the value is
    // only stored; the picker then hears of the change through command with origin -1. Both value
    // arguments are 0, so the new brightness has to come from the slider itself.
    static void drag_brightness(kro_colorpicker &p, float v)
    {
        p.brightness_slider.kro_widget::set_value(v);
        p.command(4, 0, 0, -1);
    }
    colour_asker asker;
    kro_asker *previous = nullptr;
};

}  // namespace

TEST_F(ColorPicker, ChannelSlidersSetTheHueSaturationAndValue)
{
    kro_colorpicker p;
    p.set_rgba(0, 0, 0, 1);
    p.red_slider.set_value(1);
    p.green_slider.set_value(0.5f);
    p.blue_slider.set_value(0);
    expect_rgba(p, 1, 0.5f, 0, 1);
    // For (1, 0.5, 0) red is the largest channel and blue the smallest: hue is 60 * (0.5 - 0) / (1
    // - 0) = 30 degrees, saturation (1 - 0) / 1 = 1 and value 1.
    EXPECT_NEAR(p.hue_slider.get_scaled_value(), 30, 1e-3);
    EXPECT_NEAR(p.saturation_slider.kro_slider::get_value(), 1, 1e-6);
    EXPECT_NEAR(p.value_slider.kro_slider::get_value(), 1, 1e-6);
    float r, g, b, a;
    p.set_rgba(0.2f, 0.4f, 0.6f, 0.3f);
    p.get_rgb(r, g, b, a);
    EXPECT_EQ(a, 1.0f) << "the alpha slider is not part of the colour handed out";
}

TEST_F(ColorPicker, BrightnessScalesThePickedColourAndComesBackToIt)
{
    kro_colorpicker p;
    p.alpha_slider.set_value(1);
    picked[0] = 1, picked[1] = 0.5f, picked[2] = 0.25f, picked[3] = 1;
    t_widget_mouse_event drag = event_of(mouse_drag);
    p.handle_mouse(drag);
    expect_rgba(p, 1, 0.5f, 0.25f, 1);
    drag_brightness(p, 0.5f);
    expect_rgba(p, 0.5f, 0.25f, 0.125f, 1);
    // Back at 1 the picked colour returns in full. Scaling the current colour instead of the
    // picked one would stay at (0.5, 0.25, 0.125).
    drag_brightness(p, 1.0f);
    expect_rgba(p, 1, 0.5f, 0.25f, 1);
    // Set by program (origin 4) the slider changes nothing.
    p.brightness_slider.set_value(0.5f);
    expect_rgba(p, 1, 0.5f, 0.25f, 1);
}

TEST_F(ColorPicker, AGreyKeepsItsHueAtZero)
{
    kro_colorpicker p;
    p.set_rgba(0.5f, 0.5f, 0.5f, 1);
    p.hue_slider.set_value(0.5f);
    expect_rgba(p, 0.5f, 0.5f, 0.5f, 1);
    // With equal channels no hue can be worked out from the colour, so the 0.5 just set does not
    // last and the slider reads 0 again.
    EXPECT_EQ(p.hue_slider.kro_widget::get_value(), 0.0f);
}

TEST_F(ColorPicker, TheDialogsChoiceBecomesTheColourAndCancelChangesNothing)
{
    kro_colorpicker p;
    p.set_rgba(0.2f, 0.4f, 0.6f, 0.5f);
    t_widget_mouse_event twice = event_of(mouse_double_click);
    p.handle_mouse(twice);
    expect_rgba(p, 0.2f, 0.4f, 0.6f, 0.5f);
    // The stored channels times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153. The alpha of 0.5
    // is not passed on; the dialog starts from an opaque colour.
    EXPECT_EQ(asker.asked_start, wxColour(51, 102, 153, 255));
    EXPECT_EQ(asker.asked_caption, "New colour");
    asker.answer = wxColour(255, 128, 0);
    p.handle_mouse(twice);
    expect_rgba(p, 1, 128 / 255.0f, 0, 1);
    EXPECT_EQ(p.brightness_slider.kro_widget::get_value(), 1.0f);
}

TEST_F(ColorPicker, ChannelsAreFoundByTheirExactNames)
{
    kro_colorpicker p;
    EXPECT_EQ(p.find_channel("red").get(), static_cast<kro_widget *>(&p.red_slider));
    EXPECT_EQ(p.find_channel("saturation").get(), static_cast<kro_widget *>(&p.saturation_slider));
    EXPECT_FALSE(p.find_channel("Red"));
    EXPECT_FALSE(p.find_channel(""));
    EXPECT_EQ(p.get_type_code(), 35);
    // Paths reach the sliders through the resolver, below pickers only.
    const kro_wptr<kro_widget> picker(&p), slider(&p.blue_slider);
    EXPECT_EQ(kro_widgetresolver::resolve_color_channel(picker, "blue").get(), slider.get());
    EXPECT_FALSE(kro_widgetresolver::resolve_color_channel(picker, "Blue"));
    EXPECT_FALSE(kro_widgetresolver::resolve_color_channel(slider, "blue"));
    EXPECT_FALSE(kro_widgetresolver::resolve_color_channel(kro_wptr<kro_widget>(), "blue"));
}

TEST_F(ColorPicker, ColorPickerElementRoundTripsAndMissingChannelsReadAsZero)
{
    kro_colorpicker p;
    p.set_rgba(0.25f, 0.5f, 0.75f, 1);
    TiXmlElement parent("Parent");
    p.save_xml(&parent);
    TiXmlElement *saved = parent.FirstChildElement("ColorPicker");
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->FirstChildElement("Button"));
    kro_colorpicker q;
    q.load_xml(saved, 0);
    expect_rgba(q, 0.25f, 0.5f, 0.75f, 1);

    // q still holds the colour loaded above, which tells the two cases apart: Green and Blue keep
    // 0.5 and 0.75, while the absent alpha falls from 1 to 0.
    TiXmlElement partial("ColorPicker");
    partial.SetAttribute("Red", "1");
    partial.SetAttribute("Green", "nan");
    partial.SetAttribute("Blue", "inf");
    q.load_xml(&partial, 0);
    expect_rgba(q, 1, 0.5f, 0.75f, 0);  // not numbers: kept; missing: 0
}

namespace {

class GlColorPicker : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        kro_widget::set_picking_enabled(true);
        kro_colorpicker::set_pixel_source(nullptr);
    }
};

}  // namespace

TEST_F(GlColorPicker, TheWheelIsRedAtTheTopWhiteInTheMiddleAndADragPicksItsColours)
{
    kro_colorpicker p;
    p.set_rgba(0, 0, 1, 1);
    p.paint();  // box (0, 0)-(13, 5): wheel centre (2.5, 2.5), radius 2.25
    // One unit is 100 pixels and y grows upwards. The samples lie 215 pixels from the centre, just
    // inside the rim at 225.
    const auto top = pixel(250, 250 + 215), centre = pixel(250, 250), right = pixel(250 + 215, 250);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[1] + top[2], 60) << "red at the top";
    EXPECT_GT(centre[0] + centre[1] + centre[2], 3 * 230) << "white in the middle";
    // A quarter round from red is a hue of 90 degrees, (0.5, 1, 0) at full saturation: red is near
    // 128, and the limit of 170 leaves room for the white mixed in towards the centre.
    EXPECT_GT(right[1], 200);
    EXPECT_LT(right[0], 170) << "yellow-green a quarter round";
    const auto swatch = pixel(900, 300);
    EXPECT_TRUE(swatch[2] > 230 && swatch[0] + swatch[1] < 10) << "the swatch shows the colour";

    // Dragging across the wheel picks what is drawn under the pointer.
    t_widget_mouse_event drag = event_of(mouse_drag);
    drag.x = 250;
    drag.y = 250 + 215;
    // Nothing is painted between the samples and the drag, so the picker reads the same pixels and
    // may differ by rounding only.
    p.handle_mouse(drag);
    EXPECT_NEAR(p.rgba[0] * 255, top[0], 2);
    EXPECT_NEAR(p.rgba[1] * 255, top[1], 2);
    drag.x = 250;
    drag.y = 250;
    p.handle_mouse(drag);
    EXPECT_GT(p.rgba[0] + p.rgba[1] + p.rgba[2], 2.7f);
}

TEST_F(GlColorPicker, ExpandedItShowsSevenSlidersAndNoWheel)
{
    kro_colorpicker p;
    p.set_rgba(1, 0, 0, 1);
    p.expand_toggle.kro_widget::set_value(1);
    // 11 units high: 2.5 units lower to fit the canvas.
    gl_translate(0, -2.5, 0);
    p.paint();
    // Undoing the shift leaves later drawing in place. The picker's own box is not shifted and
    // still ends at 11, while pixels and window rectangles lie 250 pixels lower.
    gl_translate(0, 2.5, 0);
    EXPECT_EQ(p.bbox.y2, 11);
    // Where the red top of the wheel would be after the shift, at (250, 215).
    const auto wheel_place = pixel(250, 250 + 215 - 250);
    EXPECT_FALSE(wheel_place[0] > 200 && wheel_place[1] < 30) << "no red rim";
    const auto swatch = pixel(100, 1025 - 250);
    EXPECT_TRUE(swatch[0] > 230 && swatch[1] + swatch[2] < 10) << "the swatch in the top row";
    // The slider rows from the top, 1.25 units apart: Red at 8.25, Hue at 3.25.
    EXPECT_NEAR(p.red_slider.window_rect.y1, 100 * (8.25 - 2.5), 1.5);
    // Hue is the fifth row: 8.25 - 4 * 1.25 = 3.25, which the shift brings to 0.75 units, or 75
    // pixels.
    EXPECT_NEAR(p.hue_slider.window_rect.y1, 100 * (3.25 - 2.5), 1.5);
    // The row starts at 25 pixels and is 12.5 units wide; the caption takes 0.375 of that, so the
    // bar starts at 25 + 468.75 = 493.75.
    EXPECT_NEAR(p.red_slider.window_rect.x1, 25 + 100 * 0.375 * 12.5, 1.5) << "its bar, after the caption";
}

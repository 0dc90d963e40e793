// The button's command model, mouse states, drop check and "Button" XML.
#include <cmath>

#include <tinyxml.h>

#include "core/kro_framestate.h"
#include "io/kro_mapfacet.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_button.h"
#include "widgets/kro_textbutton.h"

namespace {
// Keeps the address of each widget offered to it and connects nothing, so a test can tell whether
// an offer came and for which widget.
struct recording_facet : kro_mapfacet {
    void connect_widget(const kro_wptr<kro_widget> &widget) override { connected.push_back(widget.get_or_null()); }
    std::vector<kro_widget *> connected;
};
}  // namespace

using Button = widget_test;

// A command carries the target's code, the stored value, 0 and an origin. The origin depends on
// the value: 0 and 0.01 go out with origin 1, 0.5 with origin 0. 1.7 is clamped to 1 before it is
// sent, so the target hears 1 with origin 0.
TEST_F(Button, ValueSetterSendsTheOriginOfItsValue)
{
    kro_button button;
    EXPECT_EQ(button.get_type_code(), 1);
    EXPECT_FLOAT_EQ(button.get_value(), 0);
    probe_widget owner;
    button.set_command_target(kro_wptr<kro_widget>(&owner), 12);
    EXPECT_TRUE(owner.commands.empty());  // nothing went out before the target was set

    struct {
        float set, stored, origin;
    } cases[] = {{0.5f, 0.5f, 0}, {0.01f, 0.01f, 1}, {1.7f, 1, 0}, {0.0f, 0, 1}};
    for (const auto &c : cases) {
        owner.commands.clear();
        button.set_value(c.set);
        EXPECT_FLOAT_EQ(button.get_value(), c.stored) << c.set;
        ASSERT_EQ(owner.commands.size(), 1u) << c.set;
        EXPECT_EQ(owner.commands[0], (std::array<float, 4>{12, c.stored, 0, c.origin})) << c.set;
    }

    // A NaN is refused: the value stays and the target hears nothing.
    button.set_value(0.7f);
    // Setting 0.7 sent a command of its own; it is dropped so that the empty list below speaks for
    // the NaN alone.
    owner.commands.clear();
    button.set_value(NAN);
    EXPECT_FLOAT_EQ(button.get_value(), 0.7f);
    EXPECT_TRUE(owner.commands.empty());
}

// Each mouse event handed to the button sends one command, whose origin tells the kind: -2 for a
// move, 0 for a press, 1 for a release.
TEST_F(Button, MouseCodesReachTheTargetBeforeTheStateChanges)
{
    kro_button button;
    probe_widget owner;
    button.set_command_target(kro_wptr<kro_widget>(&owner), 3);
    // The clock is set by hand, so the hover start can be compared exactly.
    show_clock_ms = 1000;
    t_widget_mouse_event move = event_of(mouse_move), press = event_of(mouse_press),
                         release = event_of(mouse_release);
    button.handle_mouse(move);
    EXPECT_TRUE(button.hovering);
    EXPECT_EQ(button.hover_start_ms, 1000);
    show_clock_ms = 1200;
    button.handle_mouse(move);
    EXPECT_EQ(button.hover_start_ms, 1000);  // only the first move starts hovering
    button.handle_mouse(press);
    EXPECT_TRUE(button.pressed);
    EXPECT_TRUE(button.hovering);
    button.handle_mouse(release);
    EXPECT_FALSE(button.pressed);
    // The release ends the hover along with the press, which is why the next move, at 1500, starts
    // a new hover and replaces the 1000.
    EXPECT_FALSE(button.hovering);
    ASSERT_EQ(owner.commands.size(), 4u);
    const float origins[] = {-2, -2, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(owner.commands[i][3], origins[i]);
    show_clock_ms = 1500;
    button.handle_mouse(move);
    EXPECT_EQ(button.hover_start_ms, 1500);

    // A press then a leave keeps the press until the release arrives.
    button.handle_mouse(press);
    t_widget_mouse_event leave = event_of(mouse_left);
    button.handle_mouse(leave);
    EXPECT_TRUE(button.pressed);
    EXPECT_FALSE(button.hovering);
    // The clock is shared by the whole program; later tests find it at 0 again.
    show_clock_ms = 0;
}

// Neither button is recorded for picking, so the press cannot hit them. Both still report it to
// their target, with origin 5 in place of the 0 of a press on the button itself.
TEST_F(Button, PressOnAnotherWidgetReachesEveryButtonWithATarget)
{
    kro_button a, b;
    probe_widget other, owner;
    a.set_command_target(kro_wptr<kro_widget>(&owner), 1);
    b.set_command_target(kro_wptr<kro_widget>(&owner), 2);
    other.set_bbox(1, 1, 2, 2);
    paint_for_picking(other);
    owner.commands.clear();
    // At 100 pixels per unit the box from 1 to 2 covers pixels 100 to 200, so the press lands in
    // the middle of the other widget.
    mouse(mouse_press, 150, 150);
    ASSERT_EQ(owner.commands.size(), 2u);
    EXPECT_EQ(owner.commands[0][3], 5.0f);
    EXPECT_EQ(owner.commands[1][3], 5.0f);
}

// The registry's drop target decides what a release does. A plain widget and the button itself are
// tried first and must lead to no offer; only the map facet gets the button, once.
TEST_F(Button, ReleaseOverAMapFacetOffersTheButton)
{
    kro_button button;
    recording_facet facet;
    probe_widget panel;
    t_widget_mouse_event release = event_of(mouse_release);

    widget_registry->drop_target = kro_wptr<kro_widget>(&panel);
    button.handle_mouse(release);
    widget_registry->drop_target = kro_wptr<kro_widget>(&button);
    button.handle_mouse(release);
    EXPECT_TRUE(facet.connected.empty());

    widget_registry->drop_target = kro_wptr<kro_widget>(&facet);
    button.handle_mouse(release);
    ASSERT_EQ(facet.connected.size(), 1u);
    EXPECT_EQ(facet.connected[0], static_cast<kro_widget *>(&button));
    // Cleared while the facet still exists, so the registry does not go on naming a local object
    // of this test.
    widget_registry->drop_target.reset();
}

TEST_F(Button, XmlKeepsValueAndBoxAndSendsOnLoad)
{
    kro_button saved;
    saved.set_value(0.3f);
    saved.set_bbox(1, 2, 3, 4);
    TiXmlElement parent("Parent");
    // An element that is already there shows that saving appends and does not replace or go in
    // front.
    parent.InsertEndChild(TiXmlElement("First"));
    saved.save_xml(&parent);
    TiXmlElement *element = parent.FirstChildElement()->NextSiblingElement();  // appended at the end
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->Value(), "Button");
    EXPECT_STREQ(element->Attribute("value"), "0.3");
    ASSERT_NE(element->FirstChildElement("InnerWidget"), nullptr);

    kro_button loaded;
    probe_widget owner;
    loaded.set_command_target(kro_wptr<kro_widget>(&owner), 7);
    loaded.load_xml(element, 1);
    EXPECT_FLOAT_EQ(loaded.get_value(), 0.3f);
    EXPECT_FLOAT_EQ(loaded.bbox.x2, 3);
    EXPECT_FLOAT_EQ(loaded.bbox.y1, 2);
    // The target was set before loading, so the loaded value goes out as a set one does: one
    // command, with origin 0 because 0.3 is well above 0.01.
    ASSERT_EQ(owner.commands.size(), 1u);
    EXPECT_EQ(owner.commands[0], (std::array<float, 4>{7, 0.3f, 0, 0}));

    // Without "value" (or with one that is no number) nothing changes or goes out.
    for (const char *text : {static_cast<const char *>(nullptr), "abc"}) {
        // The null case leaves the attribute out altogether. Neither element has an InnerWidget
        // child, so the box must stay as well.
        TiXmlElement bare("Button");
        if (text)
            bare.SetAttribute("value", text);
        owner.commands.clear();
        loaded.load_xml(&bare, 1);
        EXPECT_FLOAT_EQ(loaded.get_value(), 0.3f);
        EXPECT_FLOAT_EQ(loaded.bbox.x2, 3);
        EXPECT_TRUE(owner.commands.empty());
    }
}

TEST_F(Button, SmallButtonsCarryTheirLabels)
{
    kro_deletebutton del;
    kro_minimizebutton min;
    EXPECT_EQ(del.get_text(), "x");
    EXPECT_EQ(min.get_text(), "_");
    EXPECT_EQ(del.get_type_code(), 1);
    // A reference to the derived class converts to one to the base class and still names the same
    // object.
    kro_wptr<kro_textbutton> p(&del);
    kro_wptr<kro_widget> w = p;
    EXPECT_EQ(w.get(), static_cast<kro_widget *>(&del));
}

TEST_F(Button, ForwardsValuesAndMouseCodesToItsTarget)
{
    kro_button button;
    probe_widget owner;
    button.set_command_target(kro_wptr<kro_widget>(&owner), 12);
    button.set_value(1.0f);
    // Even smaller than 0.01, so it goes out with origin 1.
    button.set_value(0.005f);
    ASSERT_EQ(owner.commands.size(), 2u);
    EXPECT_EQ(owner.commands[0], (std::array<float, 4>{12, 1, 0, 0}));
    EXPECT_EQ(owner.commands[1][3], 1.0f);

    button.set_bbox(1, 1, 2, 2);
    // The mouse helper goes through the dispatcher, which finds the button only once its box is
    // recorded for picking.
    paint_for_picking(button);
    mouse(mouse_press, 150, 150);
    EXPECT_TRUE(button.pressed);
    mouse(mouse_release, 150, 150);
    EXPECT_FALSE(button.pressed);
    EXPECT_EQ(owner.commands.back()[3], 1.0f);  // a release arrives with origin 1
    EXPECT_EQ(button.get_type_code(), 1);
}

// ---- the look, drawn for real

namespace {
// Draws the button on the real context, so that its shading can be checked as pixel values.
class GlButton : public gl_widget_test<> {
protected:
    // Red byte at a window pixel after painting the button in grey 0.4.
    static int painted_red(kro_button &b, int x, int y)
    {
        clear_canvas();
        gl_set_color(0.4f, 0.4f, 0.4f, 1);
        b.paint();
        glFinish();
        return pixel(x, y)[0];
    }
};
}  // namespace

TEST_F(GlButton, PressedBoxIsLighterOnlyWithHighlight)
{
    kro_button b;
    b.set_bbox(1, 1, 2, 2);  // pixels 100..200
    // Two pixels inside the upper and the lower edge of the box, where the shading is close to its
    // end values. Grey 0.4 is 0.4 x 255 = 102.
    const int top = painted_red(b, 150, 198), bottom = painted_red(b, 150, 102);
    EXPECT_NEAR(top, 102, 3);         // the full colour at y2
    EXPECT_NEAR(bottom, 102 - 25, 4);  // darkened by the shade at y1
    EXPECT_EQ(painted_red(b, 50, 50), 0);
    b.pressed = true;
    // Pressing adds about a quarter of the full range: (0.4 + 0.25) x 255 is 166.
    EXPECT_NEAR(painted_red(b, 150, 198), 166, 3);
    b.highlight = false;
    // Without highlight a pressed button must look exactly like one that is not pressed, hence no
    // tolerance.
    EXPECT_EQ(painted_red(b, 150, 198), top);
}

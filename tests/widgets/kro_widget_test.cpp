#include <cmath>
#include <limits>

#include "kro_widget_fixture.h"
#include "widgets/kro_route.h"

using WidgetBase = widget_test;

TEST_F(WidgetBase, NewWidgetHasItsDefaults)
{
    probe_widget w;
    EXPECT_EQ(w.bbox.x1, 0);
    EXPECT_EQ(w.bbox.y1, 0);
    EXPECT_EQ(w.bbox.x2, 1);
    EXPECT_EQ(w.bbox.y2, 1);
    EXPECT_EQ(w.get_value(), 0);
    EXPECT_EQ(w.get_default_value(), 0);
    double lo, hi;
    w.get_range(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(w.get_command_code(), -33);
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.child_count(), 0u);
    EXPECT_EQ(w.outgoing_route_count(), 0u);
    EXPECT_EQ(w.condition_count(), 0u);
    EXPECT_EQ(w.fader, nullptr);
    EXPECT_EQ(w.get_name_or_id(), wxString::Format("%.6d", w.get_id()));
}

TEST_F(WidgetBase, SetValueClampsAndRefusesNan)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        float in, stored;
    } cases[] = {{1.5f, 1}, {-0.2f, 0}, {nan, 0}, {0.25f, 0.25f}, {nan, 0.25f}, {-nan, 0.25f}};
    probe_widget w;
    for (auto c : cases) {
        w.set_value(c.in);
        EXPECT_FLOAT_EQ(w.get_value(), c.stored) << c.in;
    }
}

// A value the operator's input changes marks the show changed; the same
// value, or a change from anywhere else (a file, a peer, a fader), does not.
TEST_F(WidgetBase, AValueTheOperatorChangesMarksTheShowChanged)
{
    int marks = 0;
    const auto saved = widget_frame_hooks.operator_changed_show;
    widget_frame_hooks.operator_changed_show = [&] { ++marks; };
    probe_widget w;
    w.set_value(0.5f);
    EXPECT_EQ(marks, 0);
    {
        widget_operator_input_scope input;
        EXPECT_TRUE(widget_operator_input_scope::active());
        w.set_value(0.5f);
        EXPECT_EQ(marks, 0);
        w.set_value(0.75f);
        EXPECT_EQ(marks, 1);
    }
    EXPECT_FALSE(widget_operator_input_scope::active());
    w.set_value(0.25f);
    EXPECT_EQ(marks, 1);
    widget_frame_hooks.operator_changed_show = saved;
}

namespace {
// Counts calls of its own set_value, to tell the notifying form apart.
struct counting_widget : probe_widget {
    void set_value(float v) override
    {
        ++set_calls;
        kro_widget::set_value(v);
    }
    int set_calls = 0;
};
}  // namespace

TEST_F(WidgetBase, RealRangesMapTheValue)
{
    counting_widget w;
    w.set_range(-10, 10);
    w.kro_widget::set_value(0.25f);
    EXPECT_FLOAT_EQ(w.get_scaled_value(), -5);
    w.set_scaled_value(5, false);
    EXPECT_DOUBLE_EQ(w.value, 0.75);
    EXPECT_EQ(w.set_calls, 0);
    w.set_scaled_value(30, false);
    EXPECT_DOUBLE_EQ(w.value, 1);
    w.set_scaled_value(0, true);
    EXPECT_EQ(w.set_calls, 1);
    EXPECT_DOUBLE_EQ(w.value, 0.5);

    // An empty range divides by zero: +inf and -inf store 1 and 0; its own
    // end gives NaN, which is refused, as is a NaN in any range.
    w.set_range(3, 3);
    struct {
        double x, stored;
    } cases[] = {{4, 1}, {2, 0}, {3, 0}, {4, 1}, {3, 1}, {std::nan(""), 1}};
    for (auto c : cases) {
        w.set_scaled_value(c.x, false);
        EXPECT_DOUBLE_EQ(w.value, c.stored) << c.x;
    }
}

TEST_F(WidgetBase, FindChildComparesTheLabelBeforeTheColon)
{
    probe_widget panel;
    probe_widget a(3), b(3);
    panel.add_child("opacity-x", &a);
    panel.add_child("opacity: how much shows", &b);
    EXPECT_EQ(panel.find_child("Opacity").get(), &b);
    EXPECT_EQ(panel.find_child("opacity-x").get(), &a);
    EXPECT_FALSE(panel.find_child("speed"));
    EXPECT_EQ(a.get_parent().get(), &panel);
    EXPECT_EQ(a.get_tooltip(), "opacity-x");  // sliders keep the text unchanged
    EXPECT_FALSE(panel.child_at(2));
}

TEST_F(WidgetBase, RoutesAreMadeOnceAndLeaveWithTheirWidget)
{
    auto *source = new probe_widget(3);
    probe_widget target(3), other(3);
    auto *children_owner = new probe_widget();
    probe_widget child;
    children_owner->add_child("child", &child);

    source->add_route_to(kro_wptr<kro_widget>(&target));
    source->add_route_to(kro_wptr<kro_widget>(&target));
    EXPECT_EQ(source->outgoing_route_count(), 1u);
    source->add_route_to(kro_wptr<kro_widget>(&other));
    other.add_route_to(kro_wptr<kro_widget>(source));
    EXPECT_EQ(source->outgoing_route_count(), 2u);
    EXPECT_EQ(source->incoming_route_count(), 1u);
    EXPECT_FALSE(source->outgoing_route(5));
    EXPECT_TRUE(widget_registry->in_update_set(source));
    EXPECT_EQ(widget_registry->overlay_list().size(), 3u);

    const size_t widgets_before = widget_registry->widget_count();
    delete source;
    EXPECT_EQ(target.incoming_route_count(), 0u);
    EXPECT_EQ(other.incoming_route_count(), 0u);
    EXPECT_EQ(other.outgoing_route_count(), 0u);
    EXPECT_TRUE(widget_registry->overlay_list().empty());
    widget_registry->frame_pass();  // the three queued routes and their buttons go here
    // The source, and each of the three routes with its four small buttons.
    EXPECT_EQ(widget_registry->widget_count(), widgets_before - 16);

    delete children_owner;
    EXPECT_FALSE(child.get_parent());  // the child lives on
}

TEST_F(WidgetBase, RouteToANullTargetThrows)
{
    probe_widget w;
    try {
        w.add_route_to(kro_wptr<kro_widget>());
        FAIL();
    } catch (const char *text) {
        EXPECT_STREQ(text, "Null pointer");
    }
}

TEST_F(WidgetBase, CopyAndPasteNeedTheSameTypeAndAnotherWidget)
{
    probe_widget a(3), b(3), c(23);
    a.set_value(0.7f);
    widget_registry->copied = kro_wptr<kro_widget>(&a);
    EXPECT_FALSE(a.take_value_of_selected());
    EXPECT_FALSE(c.take_value_of_selected());
    EXPECT_EQ(c.get_value(), 0);
    EXPECT_TRUE(b.take_value_of_selected());
    EXPECT_FLOAT_EQ(b.get_value(), 0.7f);
}

class GlWidgetBase : public with_gl_context<WidgetBase> {};

TEST_F(GlWidgetBase, DestructorLogsABrokenRouteListAndGoesOn)
{
    auto *source = new probe_widget(3);
    probe_widget target(3);
    source->add_route_to(kro_wptr<kro_widget>(&target));
    source->routes_out->push_back(kro_wptr<kro_route>());  // an entry whose route is gone
    capture_log log;
    widget_registry->frame_pass();  // the update meets the null entry
    EXPECT_TRUE(log.contains("kro_widgetregistry(282): Null pointer"));
    EXPECT_NO_THROW(delete source);
    EXPECT_TRUE(log.contains("Null pointer"));
    widget_registry->frame_pass();  // the route leaves with its buttons
    EXPECT_EQ(widget_registry->widget_count(), 1u);
}

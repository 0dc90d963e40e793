// The small buttons: the type code every button reports, the one-character
// labels, and teardown in the reverse order of construction with each
// button's widget part released (registry entry, weak pointers, routes).
#include <memory>
#include <vector>

#include "kro_widget_fixture.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_route.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

namespace {

using SmallButtons = widget_test;

// Holds the buttons a route holds, constructed in the route's order.
struct route_buttons {
    kro_pausebutton pause_button;
    kro_deletebutton delete_button;
    kro_minimizebutton minimize_button;
    kro_maximizebutton maximize_button;
};

}  // namespace

TEST_F(SmallButtons, EveryButtonReportsTypeOneAndChoicesTwelve)
{
    std::vector<std::unique_ptr<kro_widget>> buttons;
    buttons.emplace_back(new kro_button);
    buttons.emplace_back(new kro_textbutton("label"));
    buttons.emplace_back(new kro_deletebutton);
    buttons.emplace_back(new kro_minimizebutton);
    buttons.emplace_back(new kro_stepfirstbutton);
    buttons.emplace_back(new kro_stepprevbutton);
    buttons.emplace_back(new kro_stepnextbutton);
    buttons.emplace_back(new kro_playbutton);
    buttons.emplace_back(new kro_pausebutton);
    buttons.emplace_back(new kro_maximizebutton);
    for (const auto &b : buttons)
        EXPECT_EQ(b->get_type_code(), 1) << typeid(*b).name();
    kro_choice choice;
    kro_openpanelchoice panel;
    EXPECT_EQ(choice.get_type_code(), 12);
    EXPECT_EQ(panel.get_type_code(), 12);
    EXPECT_EQ(kro_deletebutton().get_text(), "x");
    EXPECT_EQ(kro_minimizebutton().get_text(), "_");
}

TEST_F(SmallButtons, OwnerTeardownReleasesButtonsInReverseOrder)
{
    const size_t before = widget_registry->widget_count();
    auto owner = std::make_unique<route_buttons>();
    const int pause = owner->pause_button.id, del = owner->delete_button.id, min = owner->minimize_button.id,
              max = owner->maximize_button.id;
    kro_wptr<kro_widget> weak[4] = {kro_wptr<kro_widget>(&owner->pause_button),
                                    kro_wptr<kro_widget>(&owner->delete_button),
                                    kro_wptr<kro_widget>(&owner->minimize_button),
                                    kro_wptr<kro_widget>(&owner->maximize_button)};
    EXPECT_EQ(widget_registry->widget_count(), before + 4);

    owner.reset();
    EXPECT_EQ(widget_registry->widget_count(), before);
    for (const auto &w : weak)
        EXPECT_TRUE(w.is_null());
    // Freed ids are handed out again last-freed first: the pause button, made
    // first, went last.
    std::vector<std::unique_ptr<kro_button>> next;
    std::vector<int> reused;
    for (int i = 0; i < 4; ++i) {
        next.emplace_back(new kro_button);
        reused.push_back(next.back()->id);
    }
    EXPECT_EQ(reused, (std::vector<int>{pause, del, min, max}));
}

TEST_F(SmallButtons, RouteTeardownReleasesItsButtonsInReverseOrder)
{
    probe_widget source, target;
    source.add_route_to(kro_wptr<kro_widget>(&target));
    kro_route *route = source.outgoing_route(0).get();
    const std::vector<int> made = {route->id, route->pause_button.id, route->delete_button.id,
                                   route->minimize_button.id, route->maximize_button.id};
    kro_wptr<kro_widget> weak[4] = {kro_wptr<kro_widget>(&route->pause_button),
                                    kro_wptr<kro_widget>(&route->delete_button),
                                    kro_wptr<kro_widget>(&route->minimize_button),
                                    kro_wptr<kro_widget>(&route->maximize_button)};
    const size_t before = widget_registry->widget_count();
    delete route;
    EXPECT_EQ(widget_registry->widget_count(), before - 5);
    for (const auto &w : weak)
        EXPECT_TRUE(w.is_null());
    // The maximize button went first and the route's own widget part last:
    // freed ids come back last-freed first.
    std::vector<std::unique_ptr<kro_button>> next;
    std::vector<int> reused;
    for (int i = 0; i < 5; ++i) {
        next.emplace_back(new kro_button);
        reused.push_back(next.back()->id);
    }
    EXPECT_EQ(reused, made);
}

TEST_F(SmallButtons, DestroyedButtonLeavesNoRouteBehind)
{
    probe_widget target;
    auto button = std::make_unique<kro_deletebutton>();
    button->add_route_to(kro_wptr<kro_widget>(&target));
    ASSERT_EQ(target.incoming_route_count(), 1u);
    button.reset();
    EXPECT_EQ(target.incoming_route_count(), 0u);
    widget_registry->frame_pass();  // the route itself goes at the next frame pass
    EXPECT_EQ(widget_registry->overlay_list().size(), 0u);
}

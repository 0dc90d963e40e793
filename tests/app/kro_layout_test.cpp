/*
 * Checks two calculations of the canvas without opening a window: layout_panels, which fits the
 * panels around the set panel, and wheel_target_value, which turns a wheel movement into a new
 * value.
 */
#include <gtest/gtest.h>

#include "app/kroGLCanvas.h"

TEST(KroPanelLayout, PanelsShareTheCanvasAroundTheSetsLeftEdge)
{
    // Only some of these numbers survive the call: the set's x1 and x2, the lower left corner of
    // linksunten and the layer manager's y1. The other edges are computed.
    kro_panel_boxes boxes;
    boxes.set = t_widget_box{12.0f, 3.0f, 17.0f, 4.0f};
    boxes.linksunten = t_widget_box{0.25f, 0.1f, 1.0f, 1.0f};
    boxes.layermanager.y1 = 0.5f;
    layout_panels(1200, 800, boxes);

    // The canvas is 17 units wide, so 1200 pixels make one unit about 70.6 pixels and H keeps the
    // aspect ratio.
    const float H = 17.0f * 800 / 1200;  // 11.333
    const float p = 30.0f * 17 / 1200;   // 0.425
    EXPECT_FLOAT_EQ(p, 0.425f);
    struct row {
        const char *panel;
        t_widget_box got, want;
    };
    const row table[] = {
        {"set", boxes.set, {12.0f, 0, 17.0f, H}},
        {"bottom-left panel", boxes.linksunten, {0.25f, 0.1f, 8.5f, p}},
        {"layer manager", boxes.layermanager, {8.5f, 0.5f, 12.0f, H / 2}},
        {"track manager", boxes.trackmanager, {8.5f, H / 2, 12.0f, H / 2 + 2.5f}},
        {"output stage", boxes.render, {8.5f, H / 2 + 2.5f, 12.0f, H}},
        {"editor", boxes.editor, {0, p, 8.5f, H}},
    };
    for (const row &r : table) {
        EXPECT_FLOAT_EQ(r.got.x1, r.want.x1) << r.panel;
        EXPECT_FLOAT_EQ(r.got.y1, r.want.y1) << r.panel;
        EXPECT_FLOAT_EQ(r.got.x2, r.want.x2) << r.panel;
        EXPECT_FLOAT_EQ(r.got.y2, r.want.y2) << r.panel;
    }
    EXPECT_NEAR(boxes.trackmanager.y1, 5.667f, 0.001f);
    EXPECT_NEAR(boxes.render.y1, 8.167f, 0.001f);
}

// One notch is 120, and at sensitivity 50 it moves the value by 0.05. A movement of 240 leaves it
// unchanged.
TEST(KroPanelLayout, WheelNotchMovesTheDefaultTargetBySensitivity)
{
    EXPECT_DOUBLE_EQ(wheel_target_value(0.5, 120, 50), 0.55);
    EXPECT_DOUBLE_EQ(wheel_target_value(0.5, -120, 50), 0.45);
    EXPECT_DOUBLE_EQ(wheel_target_value(0.5, 240, 50), 0.5);
}

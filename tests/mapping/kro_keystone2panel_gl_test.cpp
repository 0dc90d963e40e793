// The keystone editor's side panel and canvas: page switches and mask mode,
// the tool choice, the "Keystone" page's soft-edge slider, rubber bands over
// elements, grabbers and control points, a removed element leaving the
// inspectors, an element that cannot be drawn; the tab loop, the output
// frame, its size label and the hovered label read back from the canvas.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "kro_test_gl.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"
#include "widgets/kro_textrenderer.h"

namespace {

// Installed through kro_pivot::set_shift_source, these decide what the editor takes the Shift key
// to be, so a test's result does not depend on a real keyboard.
bool no_shift() { return false; }
bool shift_down() { return true; }

// Holds one editor built for a 1920 x 1080 output. Tests paint it and read the canvas back, or
// feed it mouse events and commands directly. Selection, shift source, mouse source and picking
// list are reached through statics and free functions rather than through the editor, so TearDown
// resets what would otherwise carry over into the next test.
class GlKeystonePanel : public with_text_renderer<gl_widget_test<>> {
protected:
    void SetUp() override
    {
        with_text_renderer<gl_widget_test<>>::SetUp();
        kro_pivot::set_shift_source(no_shift);
        kro_widget::set_picking_enabled(true);
        // The output size is set before the editor is made, so that its constructor already finds
        // 1920 x 1080.
        render_width = 1920;
        render_height = 1080;
        keys = std::make_unique<kro_keystone2>();
    }
    void TearDown() override
    {
        // The editor goes first, while the GL context and text renderer that the base class
        // provides are still up.
        keys.reset();
        // A test may have installed a mouse source; empty functions take it out again. The
        // selection below holds points of the editor just destroyed, so it is emptied as well.
        ui_set_mouse_source({}, {});
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        with_text_renderer<gl_widget_test<>>::TearDown();
    }
    // The editor over the whole canvas, as the show editor's page places it.
    void paint_editor()
    {
        // Painting records the pickable widgets in this shared list. Emptied first, it afterwards
        // holds this frame's widgets and none from an earlier paint.
        kro_widget::clear_extents_list();
        gl_matrix_mode_modelview();
        gl_push_matrix();
        // The editor is laid out in 30 by 31 units. This fits them to a canvas 17 units wide and
        // 17 * canvas_height / canvas_width units high.
        gl_scale(17.0 / 30, (17.0 * canvas_height / canvas_width) / 31, 1);
        keys->paint();
        gl_pop_matrix();
    }
    // An element of the type whose handle was painted at window pixel (x, y).
    kro_keystone2element *element_at(int type, float x, float y)
    {
        auto *e = new kro_keystone2element(-0.1f, -0.1f, 0.1f, 0.1f, 0, 0, 1, 1, 2, 4, type, 0.1f);
        // The handle's window rectangle, 8 pixels square, is normally filled in by painting.
        // Written by hand, it lets a band find the element without a paint.
        e->window_rect = t_widget_box{x - 4, y - 4, x + 4, y + 4};
        keys->elements.emplace_back(e);
        return e;
    }
    // Plays a whole mouse gesture: press at the first corner, then drag and release at the second.
    // With both corners equal it becomes a bare click. Coordinates are window pixels, cut to whole
    // numbers.
    void band(float x0, float y0, float x1, float y1)
    {
        for (auto [code, x, y] : {std::tuple{mouse_press, x0, y0}, {mouse_drag, x1, y1}, {mouse_release, x1, y1}}) {
            t_widget_mouse_event e;
            e.code = code;
            e.x = int(x);
            e.y = int(y);
            keys->handle_mouse(e);
        }
    }
    // The notebook has three fixed pages, so an inspector, when one is shown, is the page at index
    // 3. Without one the result is "(none)", which keeps a failing comparison readable and avoids
    // indexing past the end.
    wxString inspector_title() const
    {
        return keys->notebook.pages.size() > 3 ? keys->notebook.pages[3].title : wxString("(none)");
    }
    // All three channels must pass 150. The grey of the size label, 0.75 or about 191, counts as
    // bright, while an orange line fails on its blue channel.
    static bool bright(const std::array<int, 3> &p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }
    // The outermost bright pixels of a row within the canvas.
    static std::pair<int, int> bright_span(int y)
    {
        // One row of tightly packed RGB, so pixel x starts at byte 3 * x. A row without a bright
        // pixel gives {-1, -1}.
        const std::vector<unsigned char> row = read_pixels(0, y, canvas_width, y + 1, GL_RGB);
        int lo = -1, hi = -1;
        for (int x = 0; x < canvas_width; ++x)
            if (row[3 * x] > 150 && row[3 * x + 1] > 150 && row[3 * x + 2] > 150) {
                if (lo < 0)
                    lo = x;
                hi = x;
            }
        return {lo, hi};
    }
    std::unique_ptr<kro_keystone2> keys;
};

TEST_F(GlKeystonePanel, TheBitmapTabSelectsTheMaskElementUntilKeystoneOrIoIsChosen)
{
    ASSERT_EQ(keys->notebook.pages.size(), 3u);
    EXPECT_EQ(keys->notebook.pages[0].title, "Keystone");
    // Sends what a click on a tab sends: the page's index as the value and a mouse release as the
    // event.
    const auto tab = [this](int page) { keys->notebook.command(float(page), 0, 0, mouse_release); };
    tab(1);
    EXPECT_TRUE(keys->bitmask_mode);
    ASSERT_EQ(keys->selected_elements.size(), 1u);
    EXPECT_EQ(keys->selected_elements[0].get_or_null(), keys->bitmask.element.get_or_null());
    EXPECT_EQ(inspector_title(), "Element");
    // Choosing the tab adds the inspector as page 3 but leaves page 1 in front.
    EXPECT_EQ(keys->notebook.active_page, 1) << "the inspector shows once its tab is chosen";
    ASSERT_EQ(keys->element_control.selection.size(), 1u);
    EXPECT_EQ(keys->element_control.selection[0]->type, kro_keystone2element::type_bitmask);
    tab(3);
    EXPECT_TRUE(keys->bitmask_mode) << "inspecting the mask element keeps mask editing";
    tab(0);
    EXPECT_FALSE(keys->bitmask_mode);
    tab(1);
    tab(2);
    EXPECT_FALSE(keys->bitmask_mode);
    // Page 2 was chosen last and mask mode is off, so a press that acted like a release would turn
    // it on here.
    keys->notebook.command(1, 0, 0, mouse_press);
    EXPECT_FALSE(keys->bitmask_mode) << "a press switches nothing";
}

TEST_F(GlKeystonePanel, TheToolChoiceSetsTheMaskToolAndDropsAnUnfinishedPolygon)
{
    // Each tool differs from the one before it, so a command that left the mask's tool unchanged
    // would fail at the next case.
    const struct {
        int item, tool;
    } cases[] = {{3, 3}, {0, 0}, {1, 1}, {2, 2}};
    for (const auto &c : cases) {
        // A point is put in before each choice; without it the check for an empty polygon would
        // pass even if the command cleared nothing.
        keys->bitmask.polygon_mask_points.push_back(wxRealPoint(0.5, 0.5));
        keys->tool_choice.set_selection(c.item);
        keys->command(kro_keystone2::code_tool, 0, 0, 1);
        EXPECT_EQ(keys->bitmask.tool, c.tool) << keys->tool_choice.get_selection_text();
        EXPECT_TRUE(keys->bitmask.polygon_mask_points.empty());
    }
}

TEST_F(GlKeystonePanel, SoftEdgesOffHideTheOverlapSliderAndBuildPlainBeamers)
{
    // A widget counts as painted when the page's paint put its id in the picking list. The list is
    // cleared first, or a record from an earlier paint would answer for a hidden widget.
    auto painted = [this](kro_widget &w) {
        kro_widget::clear_extents_list();
        keys->paint_keystone_page();
        const auto &list = kro_widget::extents_list();
        return std::any_of(list.begin(), list.end(), [&](const auto &r) { return r.id == w.get_id(); });
    };
    EXPECT_TRUE(painted(keys->overlap_slider));
    EXPECT_TRUE(painted(keys->build_button));
    // The qualified call runs kro_widget's own set_value and skips any version the switch's class
    // defines.
    keys->softedge_switch.kro_widget::set_value(0);
    EXPECT_FALSE(painted(keys->overlap_slider));
    EXPECT_TRUE(painted(keys->build_button));

    keys->beamer_count.set_value(2);
    keys->build_button.set_value(1);  // as its release tells the editor
    keys->command(kro_keystone2::code_build, 0, 0, 1);
    // A new editor starts with one element, so two beamers ending as exactly two elements show
    // that building replaces the list instead of adding to it.
    ASSERT_EQ(keys->elements.size(), 2u);
    EXPECT_EQ(keys->elements[0]->type, 0);
    EXPECT_EQ(keys->elements[1]->type, 0);
}

TEST_F(GlKeystonePanel, BandsPickGrabbersFirstElementsOtherwise)
{
    keys->clear_elements();
    // The mixed cases fix which kind wins inside one band: type 10 over 8, 8 over 9, and 9 over
    // plain type 0 elements. Only the winning kind is selected, and the inspector's page follows
    // it. With plain elements alone, all of them are selected.
    struct {
        std::vector<int> types;
        const char *page;
        std::vector<int> selected;
    } const cases[] = {
        {{0, 0, 9}, "DMX", {9}},
        {{10, 8}, "Network", {10}},
        {{9, 8}, "Pixel Server", {8}},
        {{0, 0}, "Element", {0, 0}},
    };
    for (const auto &c : cases) {
        keys->clear_elements();
        // Handles stand 20 pixels apart starting at 120. Three types give 120, 140 and 160, and
        // the band from 105 to 170 encloses them all but stays far from the extra element at 800.
        float x = 100;
        for (int type : c.types)
            element_at(type, x += 20, 300);
        element_at(0, 800, 300);  // outside every band
        band(105, 290, x + 10, 310);
        EXPECT_EQ(inspector_title(), c.page);
        std::vector<int> got;
        for (const auto &e : keys->selected_elements)
            got.push_back(e->type);
        EXPECT_EQ(got, c.selected) << c.page;
        // The editor's own list and the selection shared by the elements must agree, so the count
        // is checked there too.
        EXPECT_EQ(kro_selectablepivot<kro_keystone2element>::get_selection().size(), c.selected.size());
    }
}

TEST_F(GlKeystonePanel, ShiftAddsTheBandsPointsAndABareClickClearsBoth)
{
    keys->clear_elements();
    kro_keystone2element *e = element_at(0, 500, 500);
    e->bshowconstruction = true;
    // The four points get handles centred at x 100, 150, 200 and 250, all at y 100. The first
    // band, 90 to 160, therefore holds points 0 and 1, and the second, starting at 190, adds
    // points 2 and 3.
    for (size_t i = 0; i < e->pivots.size(); ++i) {
        const float x = 100 + 50 * float(i);
        e->pivots[i]->window_rect = t_widget_box{x - 4, 96, x + 4, 104};
    }
    band(90, 90, 160, 110);  // points 0 and 1, no element
    EXPECT_EQ(kro_selectablepivot<kro_keystone2pivot>::get_selection().size(), 2u);
    EXPECT_EQ(inspector_title(), "Pivot");
    kro_pivot::set_shift_source(shift_down);
    band(190, 90, 260, 510);  // points 2, 3 and the element, which Shift ignores
    EXPECT_EQ(kro_selectablepivot<kro_keystone2pivot>::get_selection().size(), 4u);
    EXPECT_TRUE(kro_selectablepivot<kro_keystone2element>::get_selection().empty());
    EXPECT_EQ(inspector_title(), "Pivot");
    EXPECT_EQ(keys->pivot_control.all_points.size(), 4u);

    kro_pivot::set_shift_source(no_shift);
    // Selects the element directly, so that both points and an element are selected and the click
    // has two selections to clear.
    kro_selectablepivot<kro_keystone2element>::set_selection({kro_wptr<kro_keystone2element>(e)});
    // Both corners are the same pixel, away from every handle set above: a click on nothing.
    band(700, 700, 700, 700);
    EXPECT_TRUE(kro_selectablepivot<kro_keystone2pivot>::get_selection().empty());
    EXPECT_TRUE(kro_selectablepivot<kro_keystone2element>::get_selection().empty());
    EXPECT_EQ(inspector_title(), "Pivot") << "a bare click changes no inspector";
}

TEST_F(GlKeystonePanel, ARemovedElementLeavesTheInspectorsAndItsNamesTheChoices)
{
    kro_keystone2element *e = keys->elements.front().get();
    // Marks a mesh as loaded and fills in its names by hand, so the inspector has something to
    // offer without a mesh file.
    e->mesh_loaded = true;
    e->mesh_projector_names.Add("beamer left");
    e->mesh_viewer_names.Add("eye");
    e->select_element();
    keys->show_element_panel();
    EXPECT_EQ(keys->element_control.projector_choice.get_selection_text(), "beamer left");
    // Selecting a point as well leaves the removed element referenced from both inspectors: by
    // itself in one, through its point in the other.
    e->pivots[0]->select_element();
    keys->show_pivot_panel();
    // Still four pages: the point's inspector took the place of the element's instead of becoming
    // a fifth.
    ASSERT_EQ(keys->notebook.pages.size(), 4u);
    // The inspector is in front when its element goes. Its page disappears, so the active index 3
    // would lie past the end of the three pages left and has to fall back to 0.
    keys->notebook.active_page = 3;

    // The pointer e is not used after this call; the checks below look only at the editor and its
    // panels.
    keys->remove_element(kro_wptr<kro_widget>(e));
    EXPECT_TRUE(keys->element_control.selection.empty());
    EXPECT_TRUE(keys->pivot_control.all_points.empty());
    EXPECT_TRUE(keys->element_control.projector_names.IsEmpty());
    // The choice reaches its names through a pointer, so emptying the list is not enough: the
    // pointer must be dropped too.
    EXPECT_EQ(keys->element_control.projector_choice.items, nullptr);
    EXPECT_EQ(keys->notebook.pages.size(), 3u);
    EXPECT_EQ(keys->notebook.active_page, 0);
    // Painting walks the panels and the notebook once more, so a reference to the removed element
    // that was left behind would be followed here.
    paint_editor();
}

TEST_F(GlKeystonePanel, AnElementWithoutItsTrackIsReportedOnceAndTheOthersDraw)
{
    capture_log log;
    keys->add_element("Keystone");
    kro_keystone2element &broken = *keys->elements.front();
    // The element asks for a video track that does not exist, which is what keeps it from being
    // drawn.
    broken.video_track_number = 5;
    kro_keystone2element &fine = *keys->elements.back();
    fine.bshowconstruction = true;
    // Matrix depth and texturing are noted before any painting. The element that gives up must
    // leave both as it found them, or everything drawn after it would be displaced or untextured.
    const int depth = gl_shadow_stack_depth(GL_MODELVIEW_MATRIX);
    const bool texturing = gl_capability_state(GL_TEXTURE_2D);
    for (int frame = 0; frame < 2; ++frame) {
        // Cleared before each frame, so a positive x2 afterwards can only come from this frame's
        // drawing and not from the last one.
        fine.pivots[0]->window_rect = t_widget_box{};
        paint_editor();
        EXPECT_GT(fine.pivots[0]->window_rect.x2, 0.0f) << "the element after it draws";
    }
    // Two frames were painted with the broken element in them, yet the report may appear only
    // once.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string &l) { return l.find("draws nothing") != std::string::npos; }),
              1);
    EXPECT_EQ(gl_shadow_stack_depth(GL_MODELVIEW_MATRIX), depth);
    EXPECT_EQ(gl_capability_state(GL_TEXTURE_2D), texturing);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlKeystonePanel, TheCanvasShowsTheFrameItsSizeAndOnlyTheHoveredLabel)
{
    paint_editor();
    // The frame's outline, found along the canvas's middle column.
    int top = -1, bottom = -1;
    // Rows count upwards from the canvas's bottom. The scan runs from the top row down and stops
    // just above the side panel, whose own bright pixels would be taken for the frame.
    const int panel_top = int(keys->notebook.get_window_extents().y2) + 2;
    for (int y = canvas_height - 1; y >= panel_top; --y)
        if (bright(pixel(canvas_width / 2 + 40, y))) {
            // Going downwards, the first bright pixel is the frame's top, and the last one met is
            // its bottom.
            if (top < 0)
                top = y;
            bottom = y;
        }
    ASSERT_GT(top, bottom);
    const int middle = (top + bottom) / 2;
    const auto [left, right] = bright_span(middle);
    const int width = right - left;
    EXPECT_NEAR(double(width) / (top - bottom), 1920.0 / 1080.0, 0.05) << "the output's shape";
    // The frame is 20 / (1920 / 1080) = 11.25 units wide, and a unit is a thirtieth of the
    // canvas's width.
    EXPECT_NEAR(width, 20 / (1920.0 / 1080.0) * canvas_width / 30.0, 3);

    // The size label at the top right reads height, comma, width.
    const auto label = read_pixels(right - 100, top + 6, right + 100, top + 40, GL_RGB);
    // Draws a text alone, through the same scale and canvas transform as the editor, and reads the
    // same rectangle, so the label can be compared pixel for pixel. It clears the canvas, which is
    // why the painted label was read before the first call.
    const auto reference = [&](const char *text) {
        clear_canvas();
        gl_matrix_guard m;
        gl_scale(17.0 / 30, (17.0 * canvas_height / canvas_width) / 31, 1);
        const t_widget_box w = keys->get_window_extents();
        keys->apply_canvas_transform(1920.0 / 1080.0,
                                     (double(w.x2 - w.x1) / 30) / (double(w.y2 - w.y1) / 31));
        gl_translate(0.9, 1.05, 0);
        gl_set_color(0.75f, 0.75f, 0.75f, 1);
        renderer->draw_formatted(13, 0, 0, "%s", text);
        return read_pixels(right - 100, top + 6, right + 100, top + 40, GL_RGB);
    };
    // Width, then height, as the origin's "0,0" reads x, then y.
    EXPECT_EQ(label, reference("1920,1080"));
    // The swapped numbers must give another picture; otherwise the match above would not prove the
    // order.
    EXPECT_NE(label, reference("1080,1920"));

    // Zoom 2 doubles the frame.
    keys->navigator.zoom = 2;
    keys->navigator.offset_x = keys->navigator.offset_y = -0.25;
    clear_canvas();
    paint_editor();
    // The same row is read again, so the moved view has to leave the frame's sides crossing it.
    const auto [zoomed_left, zoomed_right] = bright_span(middle);
    EXPECT_NEAR(zoomed_right - zoomed_left, 2 * width, 4);
}

TEST_F(GlKeystonePanel, HoveringOneOfTwoOverlappingLabelsHidesTheOther)
{
    keys->add_element("Keystone");
    kro_keystone2element &under = *keys->elements.front(), &over = *keys->elements.back();
    over.bshowconstruction = true;
    under.label_alpha = over.label_alpha = 1;
    // The first paint gives the handles their window rectangles; the mouse can only be placed on
    // one after that.
    paint_editor();  // the labels' and handles' places
    const t_widget_box handle = over.get_window_extents();
    // The middle of the handle. The mouse's y counts down from the top while the rectangle's
    // counts up from the bottom, hence the subtraction.
    const t_pixel at{int((handle.x1 + handle.x2) / 2), canvas_height - int((handle.y1 + handle.y2) / 2)};
    ui_set_mouse_source([at] { return at; }, [] { return t_point2d{0, 0}; });
    frame_counter += 1;
    under.label_alpha = 0.5;
    paint_editor();
    EXPECT_NEAR(over.label_alpha, 0.98, 1e-9);
    // The hovered label loses just 0.02, but the other drops from 0.5 to exactly 0: it is hidden
    // at once, not faded by a step.
    EXPECT_EQ(under.label_alpha, 0.0);
}

// An element the canvas cannot batch: it draws itself through the evaluators.
struct self_drawn_element : kro_keystone2element {
    using kro_keystone2element::kro_keystone2element;
};

// A picture whose every pixel differs from its neighbours: red across,
// green up.
GLuint gradient_texture()
{
    // With 256 texels a side, column and row each fit one byte, so no two texels share a colour.
    // Blue is 160 throughout, the mark by which the comparison counts pixels that show the
    // picture.
    constexpr int side = 256;
    std::vector<unsigned char> texels(side * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Rows follow one another, four bytes a texel: column 3 of row 2 starts at (2 * 256 +
            // 3) * 4 = 2060.
            unsigned char *t = &texels[size_t(y * side + x) * 4];
            t[0] = static_cast<unsigned char>(x);
            t[1] = static_cast<unsigned char>(y);
            t[2] = 160;
            t[3] = 255;
        }
    return kro_test::rgba_texture(side, side, texels);
}

TEST_F(GlKeystonePanel, PlainElementsDrawnTogetherLookAsEachDrawnByItself)
{
    const GLuint texture = gradient_texture();
    // Without the frame's labels, whose font would be the bound texture:
    // the program's elements show the output picture, these the gradient.
    text_renderer *const labels = text_renderer_instance;
    // This is a global, put back at the end of the test. The checks in between are EXPECTs, since
    // an ASSERT would return early and leave the program without its renderer.
    text_renderer_instance = nullptr;
    // A bent 3 x 3 element (its middle point pulled up and right, so that
    // rows and columns differ) and a turned flat one, both opaque.
    auto fill = [&](auto make) {
        // Takes the function that makes an element, so both runs get the same two shapes and
        // differ only in the class of the elements.
        keys->clear_elements();
        auto *bent = make(-0.3f, -0.3f, 0.3f, 0.3f, 3, 16);
        bent->transX = 0.35f;
        bent->transY = 0.5f;
        kro_keystone2pivot *middle = bent->pivot_at(1, 1);
        middle->transX += 0.12f;
        middle->transY += 0.05f;
        auto *turned = make(-0.15f, -0.2f, 0.15f, 0.2f, 2, 10);
        turned->transX = 0.75f;
        turned->transY = 0.4f;
        turned->pivot_at(1, 1)->transX += 0.05f;
        turned->pivot_at(0, 1)->transX += 0.05f;
        for (kro_keystone2element *e : {bent, turned}) {
            e->fopacity = 1;
            keys->elements.emplace_back(e);
        }
    };
    auto draw = [&]() {
        clear_canvas();
        // The elements are textured with whatever is bound when the editor paints, so the gradient
        // is bound before each paint.
        glBindTexture(GL_TEXTURE_2D, texture);
        paint_editor();
        return read_pixels(0, 0, canvas_width, canvas_height, GL_RGB);
    };
    fill([](float x0, float y0, float x1, float y1, int n, int precision) {
        return new kro_keystone2element(x0, y0, x1, y1, 0, 0, 1, 1, n, precision, 0, 0);
    });
    const std::vector<unsigned char> together = draw();
    // Two meshes built means both elements went through the batch; otherwise the test would
    // compare self-drawn elements with themselves.
    EXPECT_EQ(keys->surfaces.meshes_built(), 2u);
    fill([](float x0, float y0, float x1, float y1, int n, int precision) {
        return new self_drawn_element(x0, y0, x1, y1, 0, 0, 1, 1, n, precision, 0, 0);
    });
    const std::vector<unsigned char> alone = draw();
    int pictured = 0, differing = 0;
    for (size_t k = 0; k < together.size(); k += 3) {
        // Pixels are counted as pictured from the batched image alone, but differences are counted
        // over the whole canvas.
        pictured += together[k + 2] == 160;
        differing += !std::equal(&together[k], &together[k + 3], &alone[k]);
    }
    // Guards against two equally empty pictures. The limit below allows one differing pixel in a
    // hundred: 300 for 30,000 pictured.
    EXPECT_GT(pictured, 20000);
    // Texel choices along the mesh's inner edges may round the other way.
    EXPECT_LE(differing, pictured / 100) << pictured << " pixels show the picture";
    text_renderer_instance = labels;
    glDeleteTextures(1, &texture);
}

TEST_F(GlKeystonePanel, AnElementsMeshIsMadeAgainOnlyWhenItChanges)
{
    keys->clear_elements();
    for (int i = 0; i < 3; ++i) {
        auto *e = new kro_keystone2element(-0.1f, -0.1f, 0.1f, 0.1f, 0, 0, 1, 1, 3, 8, 0, 0);
        e->transX = 0.2f + 0.3f * float(i);
        e->transY = 0.5f;
        keys->elements.emplace_back(e);
    }
    const kro_elementbatch &batch = keys->surfaces;
    struct step {
        const char *what;
        std::function<void()> change;
        size_t built, uploads;
    };
    // The counts are running totals, so the steps depend on their order. A change to one element
    // adds one mesh and one upload, as from 3 and 1 to 4 and 2 when a point moves. A still frame
    // adds neither, and removing an element adds an upload but no mesh.
    const step steps[] = {
        {"first frame", [] {}, 3, 1},
        {"nothing changed", [] {}, 3, 1},
        {"a point moved", [&] { keys->elements[1]->pivot_at(2, 0)->transY += 0.01f; }, 4, 2},
        {"an opacity", [&] { keys->elements[0]->fopacity = 0.7f; }, 5, 3},
        {"a colour", [&] { keys->elements[2]->pivot_at(0, 0)->set_color(1, 0, 0, 1); }, 6, 4},
        {"the element moved", [&] { keys->elements[2]->transX += 0.01f; }, 7, 5},
        {"nothing again", [] {}, 7, 5},
        {"the last one gone", [&] {
             // The element is deleted through its entry before the entry is popped, because
             // afterwards the list no longer leads to it.
             delete keys->elements.back().get_or_null();
             keys->elements.pop_back();
         }, 7, 6},
    };
    for (const step &s : steps) {
        s.change();
        paint_editor();
        EXPECT_EQ(batch.meshes_built(), s.built) << s.what;
        EXPECT_EQ(batch.uploads(), s.uploads) << s.what;
    }
}

// Every road that writes a point or an element reports it: with the sweep
// off, the next frame makes that one mesh again and nothing else, and a
// frame without a change keeps the batch whole. A write made past the
// reports shows once the sweep comes round to it.
TEST_F(GlKeystonePanel, ReportedChangesRemakeTheirMeshAndAStillFrameKeepsTheBatch)
{
    keys->clear_elements();
    // With 24 elements in a row, 600 make 25 rows, centred from 0.02 to 0.94 across and from 0.02
    // to 0.98 up.
    constexpr int count = 600;
    for (int i = 0; i < count; ++i) {
        auto *e = new kro_keystone2element(-0.01f, -0.01f, 0.01f, 0.01f, 0, 0, 1, 1, 2, 4, 0, 0);
        e->transX = 0.02f + 0.04f * float(i % 24);
        e->transY = 0.02f + 0.04f * float(i / 24);
        keys->elements.emplace_back(e);
    }
    kro_elementbatch &batch = keys->surfaces;
    // Without the sweep the batch learns of a change only by its report, so a way of writing that
    // forgot to report would leave the old mesh in place and fail below.
    batch.sweep_per_frame = 0;
    paint_editor();
    ASSERT_EQ(batch.meshes_built(), size_t(count));
    paint_editor();
    EXPECT_TRUE(batch.kept()) << "a still frame";
    EXPECT_EQ(batch.meshes_built(), size_t(count));
    auto point = [&](int element) { return keys->elements[size_t(element)]->pivot_at(1, 0); };
    struct road {
        const char *what;
        std::function<void()> write;
    };
    // Each entry writes to a different element, so a mesh made again for one cannot pass for the
    // next.
    const road roads[] = {
        {"a drag of the selection", [&] {
             kro_selectablepivot<kro_keystone2pivot>::set_selection({kro_wptr<kro_keystone2pivot>(point(10))});
             kro_pivot::begin_move_selection();
             kro_pivot::move_selection_by(0.002f, 0);
         }},
        {"an undo step", [&] { point(50)->restore(wxRealPoint(0.003, 0.004)); }},
        {"a peer's position", [&] { point(90)->set_x_from_forwarder(0.4f); }},
        {"an animation state", [&] {
             // The direct write to transY only prepares the second state. Applying 0.5 then places
             // the point between the two stored ones, and that is the change under test.
             kro_keystone2pivot *p = point(130);
             p->store_state(0);
             p->transY += 0.01f;
             p->store_state(1);
             p->apply_state(0.5f);
         }},
        {"a colour", [&] { point(170)->set_color(1, 0, 0, 1); }},
        {"a texture coordinate", [&] { point(210)->set_uv(0.5, 0.5); }},
        {"the element dragged", [&] {
             kro_selectablepivot<kro_keystone2element>::set_selection({keys->elements[250]});
             kro_pivot::begin_move_selection();
             kro_pivot::move_selection_by(0.001f, 0);
         }},
        {"its scale", [&] {
             keys->elements[290]->iscale = 90;
             keys->elements[290]->apply_scale();
         }},
    };
    for (const road &r : roads) {
        SCOPED_TRACE(r.what);
        const size_t built = batch.meshes_built();
        r.write();
        paint_editor();
        EXPECT_FALSE(batch.kept());
        // Exactly one more mesh: none would mean a missed report, and more would mean that
        // untouched elements were made again.
        EXPECT_EQ(batch.meshes_built(), built + 1);
        paint_editor();
        EXPECT_TRUE(batch.kept());
    }
    kro_selectablepivot<kro_keystone2pivot>::clear_selection();
    kro_selectablepivot<kro_keystone2element>::clear_selection();

    // Written past the reports: the sweep finds it within a round.
    const size_t built = batch.meshes_built();
    point(400)->transX += 0.005f;
    paint_editor();
    EXPECT_EQ(batch.meshes_built(), built) << "no report, no sweep";
    batch.sweep_per_frame = 256;
    // At 256 elements a frame, 600 are covered in three frames. The loop allows 600 / 256 + 2 = 4,
    // and ends as soon as the mesh has been made.
    for (int frame = 0; frame <= count / 256 + 1 && batch.meshes_built() == built; ++frame)
        paint_editor();
    EXPECT_EQ(batch.meshes_built(), built + 1);
}

TEST_F(GlKeystonePanel, HandlesShowOnElementsLargeEnoughOrSelectedAndABandFindsTheRest)
{
    keys->clear_elements();
    // 20 x 20 tiles over the output: each smaller than two handles.
    constexpr int columns = 20;
    const float edge = 1.0f / columns;
    for (int i = 0; i < columns * columns; ++i) {
        const float u = float(i % columns) * edge, v = float(i / columns) * edge;
        auto *e = new kro_keystone2element(-edge / 2, -edge / 2, edge / 2, edge / 2, u, v, u + edge, v + edge, 2, 4,
                                           0, 0);
        // Each tile is centred in its cell and shows the matching cell of the texture, so together
        // the 400 tiles cover the output once.
        e->transX = u + edge / 2;
        e->transY = v + edge / 2;
        keys->elements.emplace_back(e);
    }
    auto *large = new kro_keystone2element(-0.3f, -0.3f, 0.3f, 0.3f, 0, 0, 1, 1, 2, 4, 0, 0);
    large->transX = large->transY = 0.5f;
    keys->elements.emplace_back(large);
    auto picked = [](const kro_widget &w) {
        const auto &list = kro_widget::extents_list();
        return std::any_of(list.begin(), list.end(), [&](const auto &r) { return r.id == w.get_id(); });
    };
    // Tile 37 sits in column 17 of row 1, centred at (0.875, 0.075). That is clear of the large
    // element, which spans 0.2 to 0.8 both ways.
    kro_keystone2element &tile = *keys->elements[37];
    paint_editor();
    EXPECT_TRUE(picked(*large));
    EXPECT_FALSE(picked(tile));
    tile.select_element();
    paint_editor();
    EXPECT_TRUE(picked(tile)) << "a selected element shows its handle";
    // A band around the output selects every tile, handle or not.
    const t_widget_box w = keys->get_window_extents();
    const t_widget_box panel = keys->notebook.get_window_extents();
    // The band starts just above the side panel, so that the press lands on the canvas and not on
    // the panel, and ends short of the editor's top right corner.
    band(w.x1 + 6, panel.y2 + 6, w.x2 - 6, w.y2 - 6);
    EXPECT_EQ(keys->selected_elements.size(), size_t(columns * columns + 1));
}

TEST_F(GlKeystonePanel, TheNavigatorsCaptionShowsWhole)
{
    // The caption's pixels: what changes on the canvas when it is there.
    auto draw = [&]() {
        clear_canvas();
        paint_editor();
        return read_pixels(0, 0, canvas_width, canvas_height, GL_RGB);
    };
    const wxString caption = keys->navigator.get_tooltip();
    ASSERT_EQ(caption, "Drag:Zoom Click:Full");
    const std::vector<unsigned char> with = draw();
    keys->navigator.set_tooltip("");
    const std::vector<unsigned char> without = draw();
    // Within the navigator: the rest of the canvas may change from paint to
    // paint (a label fading).
    const t_widget_box n = keys->navigator.get_window_extents();
    // The bounds start crossed over. If no pixel differs, the width worked out below is negative
    // and the check fails.
    int lo = canvas_width, hi = -1;
    for (int y = int(n.y1); y < int(n.y2); ++y)
        for (int x = int(n.x1); x < int(n.x2); ++x) {
            const size_t k = 3 * (size_t(y) * size_t(canvas_width) + size_t(x));
            if (!std::equal(&with[k], &with[k + 3], &without[k]))
                lo = std::min(lo, x), hi = std::max(hi, x);
        }
    // The expected width comes from the renderer itself, at the navigator's caption size, so the
    // test follows the font instead of a fixed number.
    const float width = renderer->baked_width(caption.utf8_string(), kro_navigator::caption_size);
    ASSERT_GT(width, 50);
    // Neither the side panel over the navigator's left edge nor the buttons
    // along its bottom cover a letter.
    EXPECT_GE(hi - lo + 1, int(width) - 3) << "the caption shows " << hi - lo + 1 << " of " << width << " pixels";
}

class GlNotebookLoop : public gl_widget_test<> {
protected:
    // Each page needs an object and a member function to draw it. This one draws nothing, so the
    // pixels read below come from the panel itself.
    struct owner {
        void page() {}
    };
};

TEST_F(GlNotebookLoop, TheOrangeLoopLeavesTheActiveTabOpen)
{
    kro_widget::set_picking_enabled(true);
    owner o;
    kro_notebookpanel<owner> panel;
    panel.show_scrollbar = false;
    // Fourteen units shared by four tabs give 3.5 each, so tab 2 runs from 1 + 2 * 3.5 = 8 to
    // 11.5, or pixels 800 to 1150.
    panel.set_bbox(1, 1, 15, 6);  // 100 pixels a unit
    for (const char *title : {"Keystone", "Bitmap", "IO", "Pivot"})
        panel.add_page(title, &o, &owner::page);
    panel.active_page = 2;
    panel.paint();
    // Looks at a strip one pixel wide and five high around the point, so the line may lie up to
    // two pixels off. High red, middling green and low blue count as orange.
    auto orange_near = [](int x, int y) {
        const auto rows = read_pixels(x, y - 2, x + 1, y + 3, GL_RGB);
        for (size_t i = 0; i + 2 < rows.size(); i += 3)
            if (rows[i] > 200 && rows[i + 1] > 120 && rows[i + 1] < 200 && rows[i + 2] < 60)
                return true;
        return false;
    };
    // Along the tabs' lower edge (y 5) the loop is open from x 8 to 11.5.
    for (int x : {150, 500, 780, 1170, 1400})
        EXPECT_TRUE(orange_near(x, 500)) << x;
    // Three places inside the active tab's 800 to 1150, near both ends and in the middle, where
    // the line along the lower edge must be missing.
    for (int x : {820, 950, 1130})
        EXPECT_FALSE(orange_near(x, 500)) << x;
    // The same columns at the panel's top, y 6 or pixel 600: the loop goes up and over the active
    // tab instead of passing beneath it.
    for (int x : {820, 950, 1130})
        EXPECT_TRUE(orange_near(x, 599)) << "over the active tab, " << x;
}

}  // namespace

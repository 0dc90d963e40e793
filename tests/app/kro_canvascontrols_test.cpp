// The new controls on the program's own main canvas, with its frame loop
// running and the whole interface built, worked by real pointer input
// (wxUIActionSimulator) and checked by the pixels of the frames drawn: the
// pause button, pivots dragged alone and grouped, the panel's grip, the
// integer field's buttons, the picture toggle, skin pictures, a rubber band,
// the colour picker's eyedropper drag across its hue wheel, and typed keys
// reaching the keyboard device.
#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include "app/kroGLCanvas.h"
#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "io/kro_iokeyboard.h"
#include "kro_test_support.h"
#include "show/kro_iolistener.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_colorpicker.h"
#include "widgets/kro_draggeablearea.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_pivot.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_widgetregistry.h"

namespace {

using rgb = std::array<int, 3>;

// A small picture of one colour.
void write_picture(const std::string &path, const rgb &c)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage picture(16, 16);
    picture.SetRGB(wxRect(0, 0, 16, 16), c[0], c[1], c[2]);
    ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
}

std::string picture_name(const char *name) { return kro_test::work_dir() + "/" + name + ".png"; }

// An area as its subclasses use it: any type code, the band while dragging.
struct rubber_band_area : kro_draggeablearea {
    int get_type_code() override { return 0; }
};

// The controls under test, drawn in front of the interface (z 5), in UI
// units: the pause button at (1, 6), two pivots at (3, 7) and (4, 7), a
// panel (6, 4)-(9, 6), an integer field at (1, 2), a picture toggle at
// (7, 7), a draggable area (6.5, 0.3)-(9.5, 1.8), the colour picker at
// (10, 0.5).
class stage_widget : public kro_widget {
public:
    stage_widget()
    {
        pause.set_bbox(1, 6, 2, 7);
        first.set_home(3, 7);
        second.set_home(4, 7);
        panel.set_bbox(6, 4, 9, 6);
        picker.set_rgba(0, 0, 1, 1);
        integer.set_range(0, 10, 3);
        integer.set_value(4);
        integer.set_bbox(1, 2, 4, 3);  // "-" 4..5, "+" 5..6
        toggle.set_bbox(7, 7, 8, 8);
        area.set_bbox(0, 0, 3, 1.5f);
    }
    int get_type_code() override { return 0; }
    void paint() override
    {
        gl_translate(0, 0, 5);
        gl_set_color(col_white);
        pause.paint();
        first.draw_handle(20, 20, false);
        second.draw_handle(20, 20, false);
        panel.paint();
        gl_set_color(0.5f, 0.5f, 0.5f, 1);
        integer.paint_with_frame();
        toggle.paint();
        gl_push_matrix();
        gl_translate(6.5, 0.3, 0);  // drawn as its users draw it: its box at the origin
        gl_set_color(0, 0, 0, 1);
        area.paint(true);
        gl_pop_matrix();
        gl_push_matrix();
        gl_translate(10, 0.5, 0);
        picker.paint();
        gl_pop_matrix();
        gl_translate(0, 0, -5);
    }
    kro_pausebutton pause;
    kro_pivot first, second;
    kro_panel panel;
    kro_colorpicker picker;
    kro_intcontrol integer;
    rubber_band_area area;
    // Opened through the media registry when the stage is made.
    kro_mousesensitive_texture_button toggle{wxString::FromUTF8(picture_name("normal")),
                                             wxString::FromUTF8(picture_name("hover")),
                                             wxString::FromUTF8(picture_name("active"))};
};

class GuiCanvasControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        {
            singleton_ref<kro_config> cfg;
            cfg->set_int("/performance/", "framerate", 25);
            cfg->set_bool("/windows/out/", "showoutwin", false);
        }
        window = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(1190, 700), wxBORDER_NONE);
        canvas = new kroGLCanvas(window, kro_pixel_format(), wxID_ANY, wxDefaultPosition, wxSize(1190, 700));
        window->Show();
        window->Raise();
        ASSERT_TRUE(wait_until([&] { return canvas->IsShownOnScreen(); }));
        for (int i = 0; i < 10; ++i)
            wxYield();
        ASSERT_TRUE(canvas->make_current());
        ASSERT_EQ(check_gl_extensions().find("Init Error"), std::string::npos);
        canvas->init_gl();
        canvas->apply_size();
        ASSERT_TRUE(widget_registry);
        write_picture(picture_name("normal"), {255, 0, 0});
        write_picture(picture_name("hover"), {0, 255, 0});
        write_picture(picture_name("active"), {0, 0, 255});
        stage = new stage_widget;  // the registry deletes its overlays
        widget_registry->add_overlay(kro_wptr<kro_widget>(stage));
        ASSERT_TRUE(frames_pass(3));
        unit = canvas_width / 17.0;
    }
    void TearDown() override
    {
        input.MouseUp();
        if (canvas) {
            canvas->teardown();
            gl_set_main_context({}, {});
        }
        if (window)
            window->Destroy();
        wxYield();
    }

    // Runs the event loop until the condition holds (60 s at most).
    static bool wait_until(const std::function<bool()> &condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            wxYield();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool frames_pass(int n)
    {
        const int target = frame_counter.load() + n;
        return wait_until([&] { return frame_counter.load() >= target; });
    }
    // Canvas pixels of a point in UI units (y upward in both).
    wxPoint canvas_pixel(double x, double y) const { return wxPoint(int(x * unit), int(y * unit)); }
    // Moves the real pointer there (screen coordinates, y downward).
    void point_at(double x, double y)
    {
        const wxPoint p = canvas_pixel(x, y);
        input.MouseMove(canvas->ClientToScreen(wxPoint(p.x, canvas_height - 1 - p.y)));
        frames_pass(2);
    }
    void press()
    {
        input.MouseDown();
        frames_pass(2);
    }
    // A second press on the spot right after a click is a double click.
    void pause_beyond_double_click()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        wait_until([&] { return std::chrono::steady_clock::now() > end; });
    }
    void release()
    {
        input.MouseUp();
        frames_pass(2);
    }
    // A pixel of the last frame drawn (the back buffer between frames).
    rgb shown(double x, double y)
    {
        frames_pass(2);
        const wxPoint p = canvas_pixel(x, y);
        gl_context_guard context;
        unsigned char c[4] = {};
        glReadBuffer(GL_BACK);
        glReadPixels(p.x, p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
        return {c[0], c[1], c[2]};
    }

    wxFrame *window = nullptr;
    kroGLCanvas *canvas = nullptr;
    stage_widget *stage = nullptr;
    wxUIActionSimulator input;
    double unit = 70;
};

bool dark_red(const rgb &c) { return c[0] > 130 && c[0] < 175 && c[1] < 20 && c[2] < 20; }
bool dark_grey(const rgb &c) { return c[0] < 30 && c[1] < 30 && c[2] < 30; }

}  // namespace

TEST_F(GuiCanvasControls, ThePauseButtonTurnsDarkRedWhenClicked)
{
    EXPECT_TRUE(dark_grey(shown(1.3, 6.5)));
    point_at(1.5, 6.5);
    press();
    release();
    EXPECT_TRUE(stage->pause.paused());
    EXPECT_TRUE(dark_red(shown(1.3, 6.5)));
}

TEST_F(GuiCanvasControls, PivotsAreDraggedAloneAndGroupedAndShowTheirSelection)
{
    const double handle = 10 / unit;  // half a handle
    EXPECT_EQ(shown(3 + handle, 7 + handle), (rgb{191, 191, 191}));
    point_at(3 + handle, 7 + handle);
    press();
    point_at(3.5 + handle, 7 + handle);
    release();
    EXPECT_NEAR(stage->first.transX, 3.5, 0.03);
    EXPECT_EQ(stage->second.transX, 4) << "the other pivot was not selected";
    EXPECT_EQ(shown(3.5 + handle, 7 + handle), (rgb{255, 255, 0})) << "selected: yellow";

    // Shift-press adds the second; a drag of it moves both.
    input.KeyDown(WXK_SHIFT);
    point_at(4 + handle, 7 + handle);
    press();
    release();
    input.KeyUp(WXK_SHIFT);
    pause_beyond_double_click();
    press();
    point_at(4 + handle, 7.5 + handle);
    release();
    EXPECT_NEAR(stage->first.transY, 7.5, 0.03);
    EXPECT_NEAR(stage->second.transY, 7.5, 0.03);
    EXPECT_EQ(shown(4 + handle, 7.5 + handle), (rgb{255, 255, 0}));
}

TEST_F(GuiCanvasControls, ThePanelGripResizesAndADoubleClickRestores)
{
    const double inside_grip = 5 / unit;
    EXPECT_TRUE(dark_red(shown(9 - inside_grip, 4 + inside_grip)));
    point_at(9 - inside_grip, 4 + inside_grip);
    press();
    point_at(10 - inside_grip, 3 + inside_grip);
    release();
    EXPECT_NEAR(stage->panel.bbox.x2, 10, 0.03);
    EXPECT_NEAR(stage->panel.bbox.y1, 3, 0.03);
    EXPECT_TRUE(dark_red(shown(10 - inside_grip, 3 + inside_grip))) << "the grip at the new corner";
    point_at(7, 5);
    input.MouseDblClick();
    frames_pass(3);
    EXPECT_NEAR(stage->panel.bbox.x2, 9, 1e-4);
    EXPECT_NEAR(stage->panel.bbox.y1, 4, 1e-4);
}

TEST_F(GuiCanvasControls, ADragAcrossTheHueWheelPicksItsColours)
{
    // The wheel: centre (12.5, 3), radius 2.25.
    const rgb top = shown(12.5, 3 + 2.1);
    ASSERT_GT(top[0], 200);
    ASSERT_LT(top[1] + top[2], 60) << "red at the top";
    point_at(12.5, 3);
    press();
    point_at(12.5, 3 + 2.1);
    EXPECT_NEAR(stage->picker.rgba[0] * 255, top[0], 3);
    EXPECT_NEAR(stage->picker.rgba[1] * 255, top[1], 3);
    EXPECT_NEAR(stage->picker.rgba[2] * 255, top[2], 3);
    const rgb swatch = shown(16.5, 3.25 + 0.5);
    EXPECT_NEAR(swatch[0], top[0], 6) << "the swatch shows the picked colour";
    point_at(12.5 - 2.1, 3);  // three quarters round: magenta-blue
    release();
    EXPECT_GT(stage->picker.rgba[2], 0.8f);
    EXPECT_LT(stage->picker.rgba[1], 0.2f);
}

TEST_F(GuiCanvasControls, TheIntegerFieldStepsWithItsPlusAndMinusButtons)
{
    point_at(5.5, 2.5);
    press();
    release();
    EXPECT_EQ(stage->integer.get_value(), 7);
    pause_beyond_double_click();
    press();
    release();
    EXPECT_EQ(stage->integer.get_value(), 10) << "held at the maximum";
    point_at(4.5, 2.5);
    press();
    release();
    EXPECT_EQ(stage->integer.get_value(), 7);
}

TEST_F(GuiCanvasControls, ThePictureToggleShowsItsPicturesFromTheMediaRegistry)
{
    // The loader delivers in its own time; until then the placeholder shows.
    const rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    point_at(3, 3);
    EXPECT_TRUE(wait_until([&] { return shown(7.5, 7.5) == red; })) << "normal";
    point_at(7.5, 7.5);
    EXPECT_TRUE(wait_until([&] { return shown(7.5, 7.5) == green; })) << "hovered";
    press();
    release();
    EXPECT_EQ(stage->toggle.get_value(), 1.0f);
    EXPECT_TRUE(wait_until([&] { return shown(7.5, 7.5) == blue; })) << "selected beats hovered";
    point_at(3, 3);
    EXPECT_EQ(shown(7.5, 7.5), blue);
}

TEST_F(GuiCanvasControls, SkinPicturesArriveWithoutHoldingTheFrame)
{
    write_picture(kro_test::resources_dir() + "/skin/canvas_test.png", {0, 128, 255});
    const t_skinmedia first = skin::get_picture("canvas_test");
    EXPECT_EQ(first.texture, 0u) << "the first call gives no texture";
    int calls = 1;
    EXPECT_TRUE(wait_until([&] {
        ++calls;
        return skin::get_picture("canvas_test").texture != 0;
    }));
    const t_skinmedia shown_record = skin::get_picture("canvas_test");
    EXPECT_EQ(shown_record.width, 16);
    EXPECT_EQ(shown_record.height, 16);
    EXPECT_GT(calls, 1);
}

TEST_F(GuiCanvasControls, ARubberBandFollowsADragInsideTheArea)
{
    const rgb before = shown(8.5, 1.2);
    point_at(7, 0.6);
    press();
    point_at(9, 1.5);
    EXPECT_NEAR(stage->area.drag_rect.x0, 0.5, 0.03);
    EXPECT_NEAR(stage->area.drag_rect.y0, 0.3, 0.03);
    EXPECT_NEAR(stage->area.drag_rect.x1, 2.5, 0.03);
    EXPECT_NEAR(stage->area.drag_rect.y1, 1.2, 0.03);
    const rgb band = shown(8.5, 1.2), outside = shown(9.3, 1.2);
    EXPECT_GT(band[0], outside[0] + 10) << "the band shows over the area while dragging";
    EXPECT_EQ(outside, before);
    release();
    EXPECT_EQ(shown(8.5, 1.2), before) << "gone after the release";
}

namespace {

struct key_listener : kro_iolistener {
    bool on_io_event(int keyA, int keyB, float value, int, int source) override
    {
        keys.push_back({keyA, keyB, int(value), source});
        return true;
    }
    std::vector<std::array<int, 4>> keys;
};

}  // namespace

TEST_F(GuiCanvasControls, TypedKeysPostKeyboardEventsUnlessASpinControlHasTheFocus)
{
    ASSERT_TRUE(global_iokeyboard);
    key_listener listener;
    global_iokeyboard->add_listener(&listener);
    canvas->SetFocus();
    frames_pass(2);
    input.KeyDown('A');
    frames_pass(2);
    input.KeyUp('A');
    frames_pass(2);
    input.KeyDown(WXK_F1, wxMOD_SHIFT);
    frames_pass(2);
    input.KeyUp(WXK_F1, wxMOD_SHIFT);
    frames_pass(2);
    EXPECT_EQ(listener.keys, (std::vector<std::array<int, 4>>{
                                 {0, 97, 1, 2}, {0, 97, 0, 2}, {1, WXK_F1, 1, 2}, {1, WXK_F1, 0, 2}}));

    listener.keys.clear();
    {
        kro_spinctrl spin;
        spinctrl_focus = kro_wptr<kro_spinctrl>(&spin);
        input.KeyDown('B');
        input.KeyUp('B');
        frames_pass(3);
        spinctrl_focus = kro_wptr<kro_spinctrl>();
    }
    EXPECT_TRUE(listener.keys.empty());
    global_iokeyboard->remove_listener(&listener);
}

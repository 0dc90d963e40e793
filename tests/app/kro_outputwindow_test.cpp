#include "app/kroGLSlaveCanvas.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include "app/kroApp.h"
#include "app/kroGLCanvas.h"
#include "app/kroSlaveframe.h"
#include "app/kro_messagebox.h"
#include "core/kro_glstate.h"
#include "kro_test_toolkit.h"
#include "kro_test_support.h"

namespace {

// The screen's pixels of a window's client area, as RGB bytes.
std::string screen_pixels(wxWindow *window)
{
    const wxPoint at = window->GetScreenPosition();
    const wxSize size = window->GetClientSize();
    const std::string file = kro_test::work_dir() + "/screen.rgb";
    std::remove(file.c_str());
    const std::string crop = std::to_string(size.x) + "x" + std::to_string(size.y) + "+" + std::to_string(at.x) +
                             "+" + std::to_string(at.y);
    kro_test::run_shell("import -window root -crop " + crop + " -depth 8 rgb:" + file + " 2>/dev/null");
    return kro_test::read_file(file);
}

bool all_pixels(const std::string &rgb, unsigned char r, unsigned char g, unsigned char b)
{
    if (rgb.empty())
        return false;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (uint8_t(rgb[i]) != r || uint8_t(rgb[i + 1]) != g || uint8_t(rgb[i + 2]) != b)
            return false;
    return true;
}

// Lets the server map, expose and draw what the test changed: ten rounds as
// a floor, then on while the toolkit still has events to handle (a busy
// machine delays them), for at most two seconds.
void settle()
{
    const wxLongLong give_up = wxGetLocalTimeMillis() + 2000;
    for (int i = 0; i < 10 || (wxTheApp->Pending() && wxGetLocalTimeMillis() < give_up); ++i) {
        wxYield();
        wxMilliSleep(10);
    }
}

// Ends every modal run at once with No, keeping what was asked.
struct answer_no : wxModalDialogHook {
    int runs = 0;
    wxString message, caption;
    bool yes_no = false;
    int Enter(wxDialog *dialog) override
    {
        ++runs;
        if (auto *box = dynamic_cast<kro_messagebox *>(dialog)) {
            message = box->message_label->GetLabel();
            caption = box->GetTitle();
            yes_no = box->yes_button->IsShown() && box->no_button->IsShown() && !box->cancel_button->IsShown();
        }
        return wxID_NO;
    }
    void Exit(wxDialog *) override {}
};

class GuiOutputWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        // Both windows in the lower right corner of the screen, whatever its
        // size, where the windows of tests beside this one rarely go: the
        // output picture is checked on the screen.
        const wxSize screen = wxGetDisplaySize();
        const wxGLAttributes format = kro_pixel_format();
        main_window = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(screen.x - 320, screen.y - 320), wxSize(200, 150),
                                  wxBORDER_NONE);
        main_canvas = new kroGLCanvas(main_window, format);
        // As during start-up: the main canvas's own handlers stay off, its
        // frame handler is not under test here.
        main_canvas->SetEvtHandlerEnabled(false);
        main_window->Show();
        output = new kroSlaveframe(nullptr, -1, "Kroventis Output Window", wxPoint(screen.x - 100, screen.y - 140),
                                   wxSize(10, 10),
                                   kro_output_frame_style(true));
        output->canvas = new kroGLSlaveCanvas(output, main_canvas, format);
        wxGetApp().output_frame = output;
        output->Show();
        output->SetClientSize(64, 48);
        settle();
        ASSERT_TRUE(main_canvas->has_context());
        ASSERT_TRUE(main_canvas->make_current());
        ASSERT_EQ(check_gl_extensions().find("Init Error"), std::string::npos);
        // The new context starts with GL's defaults while the state layer may
        // still remember an earlier suite's canvas: set each both ways so that
        // the two agree.
        for (GLenum cap : {GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_BLEND}) {
            gl_set_capability(cap, true);
            gl_set_capability(cap, false);
        }
    }
    void TearDown() override
    {
        wxGetApp().output_frame = nullptr;
        if (output)
            output->Destroy();
        if (main_window)
            main_window->Destroy();
        settle();
    }

    // The output stage's texture stands in as texture 0, which it binds
    // while it has no picture of its own.
    void fill_output_texture(unsigned char r, unsigned char g, unsigned char b)
    {
        main_canvas->make_current();
        const unsigned char texel[16] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }

    // What the screen shows of the output canvas, after the server has had
    // time to show it.
    std::string output_pixels()
    {
        settle();
        return screen_pixels(output->canvas);
    }

    wxFrame *main_window = nullptr;
    kroGLCanvas *main_canvas = nullptr;
    kroSlaveframe *output = nullptr;
};

}  // namespace

TEST_F(GuiOutputWindow, OutputPictureFillsTheWindowAndTheMainCanvasStaysCurrent)
{
    // Clear of the windows of the other tests here, which may run at the
    // same time.
    output->Move(wxGetDisplaySize().x - 280, wxGetDisplaySize().y - 140);
    settle();
    fill_output_texture(230, 40, 10);
    gl_set_viewport(3, 4, 50, 60);
    glEnableClientState(GL_VERTEX_ARRAY);
    output->canvas->render();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 60);
    // The main context's state is the widget drawing's, untouched by the render.
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST) == gl_capability_state(GL_DEPTH_TEST));

    // Drawing after the render goes to the main canvas: a point that only
    // the larger main canvas has is drawn.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    unsigned char point[3] = {1, 2, 3};
    glReadBuffer(GL_BACK);
    glReadPixels(150, 120, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, point);
    EXPECT_EQ(point[1], 255);
    EXPECT_TRUE(all_pixels(output_pixels(), 230, 40, 10));
}

TEST_F(GuiOutputWindow, HiddenOutputWindowIsNotDrawn)
{
    output->Move(wxGetDisplaySize().x - 180, wxGetDisplaySize().y - 80);
    settle();
    fill_output_texture(0, 0, 200);
    output->canvas->render();
    ASSERT_TRUE(all_pixels(output_pixels(), 0, 0, 200));
    wxGetApp().show_output_window(false);
    settle();
    EXPECT_FALSE(output->IsShown());
    fill_output_texture(200, 200, 0);
    output->canvas->render();  // refused: the canvas is not on screen
    wxGetApp().show_output_window(true);
    settle();
    EXPECT_TRUE(output->IsShown());
    output->canvas->render();
    EXPECT_TRUE(all_pixels(output_pixels(), 200, 200, 0));
}

TEST_F(GuiOutputWindow, TinyCanvasGivesTheWindowATwoByTwoClientArea)
{
    output->canvas->SetSize(1, 1);
    settle();
    EXPECT_EQ(output->GetClientSize(), wxSize(2, 2));
    EXPECT_EQ(output->canvas->GetClientSize(), wxSize(2, 2));
}

TEST_F(GuiOutputWindow, CloseBoxShowsTheNoticeAndKeepsTheWindowOpen)
{
    answer_no hook;
    hook.Register();
    output->Close();
    hook.Unregister();
    settle();
    EXPECT_EQ(hook.runs, 1);
    EXPECT_EQ(hook.message, "Error: Close this window via Settings->Preferences->Second Window->Init Second Window");
    EXPECT_EQ(hook.caption, "Kroventis: ");
    EXPECT_TRUE(hook.yes_no);
    EXPECT_TRUE(output->IsShown());
    EXPECT_EQ(wxGetApp().output_frame, output);
}

TEST_F(GuiOutputWindow, FocusWithoutACanvasDoesNothing)
{
    // The focus stays where it was: on the main canvas, not the output window.
    main_canvas->SetFocus();
    settle();
    wxWindow *before = wxWindow::FindFocus();
    kroGLSlaveCanvas *canvas = output->canvas;
    output->canvas = nullptr;
    output->SetFocus();
    settle();
    output->canvas = canvas;
    EXPECT_EQ(wxWindow::FindFocus(), before);
    EXPECT_NE(wxWindow::FindFocus(), static_cast<wxWindow *>(output));
}

TEST_F(GuiOutputWindow, KeysTypedInTheOutputWindowReachTheMainCanvasLowerCased)
{
    kroApp &app = wxGetApp();
    const struct {
        wxWindow *receiver;
        int code;
    } keys[] = {{output->canvas, 'Q'}, {output, 'W'}};
    for (const auto &k : keys) {
        app.last_key_event.m_keyCode = 0;
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = k.code;
        event.SetEventObject(k.receiver);
        k.receiver->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(app.last_key_event.m_keyCode, k.code + 32) << char(k.code);
    }
}

// While the output stage keeps the same picture, the window keeps showing
// what it drew: nothing is drawn or presented again until the picture's
// number changes or the window is exposed.
TEST_F(GuiOutputWindow, AStillPictureIsPresentedOnceUntilItChanges)
{
    output->Move(wxGetDisplaySize().x - 180, wxGetDisplaySize().y - 200);
    settle();
    const auto asked = kroGLSlaveCanvas::output_picture_version;
    uint64_t number = 7;
    bool still = true;
    kroGLSlaveCanvas::output_picture_version = [&](uint64_t &version) {
        version = number;
        return still;
    };
    kroGLSlaveCanvas &canvas = *output->canvas;
    fill_output_texture(10, 200, 30);
    // Drawn again after the window's first exposures.
    canvas.render();
    settle();
    canvas.render();
    ASSERT_TRUE(all_pixels(output_pixels(), 10, 200, 30));
    canvas.render();
    const long drawn = canvas.drawn_frames, kept = canvas.kept_frames;
    // Another texture under the same number: not drawn, the window keeps
    // the picture it shows.
    fill_output_texture(200, 20, 20);
    for (int i = 0; i < 3; ++i)
        canvas.render();
    EXPECT_EQ(canvas.drawn_frames, drawn);
    EXPECT_EQ(canvas.kept_frames, kept + 3);
    EXPECT_TRUE(all_pixels(output_pixels(), 10, 200, 30));

    ++number;
    canvas.render();
    EXPECT_EQ(canvas.drawn_frames, drawn + 1);
    EXPECT_TRUE(all_pixels(output_pixels(), 200, 20, 20));

    // A picture that may change each frame is drawn each frame.
    still = false;
    canvas.render();
    canvas.render();
    EXPECT_EQ(canvas.drawn_frames, drawn + 3);
    kroGLSlaveCanvas::output_picture_version = asked;
}

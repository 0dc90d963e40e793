// The script console: made hidden by the first text, shown by the menu or
// by a script error, cleared and hidden by its buttons.
#include "io/kro_jsconsole.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "io/kro_jsproxies.h"
#include "kro_io_fixture.h"

namespace {

// The main window; it records being given the keyboard focus, which a
// server without a window manager may not pass on.
struct main_window : wxFrame {
    main_window() : wxFrame(nullptr, wxID_ANY, "main") {}
    void SetFocus() override
    {
        ++focus_requests;
        wxFrame::SetFocus();
    }
    int focus_requests = 0;
};

class GuiJsConsole : public io_test {
protected:
    void SetUp() override
    {
        io_test::SetUp();
        if (!start_toolkit())
            GTEST_SKIP() << "no display";
        // Each test starts without a console: an earlier test's script stop
        // may have made one.
        delete global_jsconsole;
        frame = new main_window;
        frame->Show();
        jsconsole_parent = [this]() -> wxWindow * { return frame; };
    }
    void TearDown() override
    {
        delete global_jsconsole;
        jsconsole_parent = nullptr;
        if (frame)
            frame->Destroy();
        io_test::TearDown();
    }
    static void press(int id)
    {
        wxWindow *button = global_jsconsole->FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    static void settle()
    {
        for (int i = 0; i < 20; ++i) {
            wxYield();
            wxMilliSleep(10);
        }
    }
    main_window *frame = nullptr;
};

}  // namespace

TEST_F(GuiJsConsole, TextPrintedBeforeTheConsoleIsShownIsThereWhenItOpens)
{
    test_device device("midi");
    // Made hidden beforehand: making a dialog can outlast a script's time
    // limit on a busy machine.
    jsconsole_show(false);
    js_run status = js_run::failed;
    auto script = kro_jsscript::create("print_console('first'); print_console(2.5);", "(JS for midi)", status);
    EXPECT_EQ(status, js_run::ok);
    ASSERT_NE(global_jsconsole, nullptr);
    EXPECT_FALSE(global_jsconsole->IsShown());
    EXPECT_EQ(global_jsconsole->GetParent(), frame);

    jsconsole_show(true);
    EXPECT_TRUE(global_jsconsole->IsShown());
    EXPECT_EQ(global_jsconsole->GetTitle(), "Javascript Console");
    EXPECT_EQ(global_jsconsole->text(), "first\n2.5\n");
    EXPECT_EQ(global_jsconsole->close_button->GetId(), wxID_OK);
    EXPECT_EQ(global_jsconsole->close_button->GetLabel(), "Close");
    EXPECT_EQ(global_jsconsole->clear_button->GetId(), 7029);
    EXPECT_EQ(global_jsconsole->clear_button->GetLabel(), "Clear");
    // The operator goes on working in the main window.
    EXPECT_EQ(frame->focus_requests, 1);
    settle();
    for (const wxWindow *w = wxWindow::FindFocus(); w; w = w->GetParent())
        EXPECT_NE(w, global_jsconsole);
}

TEST_F(GuiJsConsole, AScriptErrorShowsTheHiddenConsoleWithTheReportAtTheEnd)
{
    jsconsole_append("earlier\n");
    ASSERT_FALSE(global_jsconsole->IsShown());
    test_device device("midi");
    js_run status = js_run::ok;
    auto script = kro_jsscript::create("var a;\n\nvar b = ;", "(JS for midi)", status);
    EXPECT_EQ(status, js_run::failed);
    EXPECT_TRUE(global_jsconsole->IsShown());
    const std::string text = global_jsconsole->text();
    const std::string expected =
        "earlier\n\n\n    " + std::string(55, '-') + "    \n\nA Javascript error occurred in Script (JS for midi), line 3:\n";
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(GuiJsConsole, CloseHidesAndKeepsTheTextClearEmptiesIt)
{
    jsconsole_show(true);
    jsconsole_append("kept\n");
    press(wxID_OK);
    EXPECT_FALSE(global_jsconsole->IsShown());
    jsconsole_show(true);
    EXPECT_EQ(global_jsconsole->text(), "kept\n");
    // The window's closing box hides it as well.
    global_jsconsole->Close();
    EXPECT_FALSE(global_jsconsole->IsShown());
    ASSERT_NE(global_jsconsole, nullptr);

    jsconsole_show(true);
    press(kro_jsconsole::id_clear);
    press(wxID_OK);
    jsconsole_show(true);
    EXPECT_TRUE(global_jsconsole->IsShown());
    EXPECT_EQ(global_jsconsole->text(), "");
    jsconsole_show(false);
    EXPECT_FALSE(global_jsconsole->IsShown());
}

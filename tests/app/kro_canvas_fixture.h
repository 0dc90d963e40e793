#pragma once
// A main canvas with its context current, in a borderless window of its own
// at a given screen position, its own event handlers off (the test drives the
// handlers it checks by hand). The canvas's context is the state layer's main
// context while the test runs.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "app/kroGLCanvas.h"
#include "core/kro_glstate.h"
#include "kro_test_toolkit.h"

class gui_canvas_test : public ::testing::Test {
protected:
    explicit gui_canvas_test(wxPoint position) : position(position) {}

    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        window = new wxFrame(nullptr, wxID_ANY, "main", position, wxSize(200, 150), wxBORDER_NONE);
        canvas = new kroGLCanvas(window, kro_pixel_format());
        canvas->SetEvtHandlerEnabled(false);
        window->Show();
        for (int i = 0; i < 10; ++i)
            wxYield();
        ASSERT_TRUE(canvas->make_current());
        gl_set_main_context([] { return true; }, [this] { canvas->make_current(); });
    }
    void TearDown() override
    {
        gl_set_main_context({}, {});
        if (window)
            window->Destroy();
        wxYield();
    }

    wxPoint position;
    wxFrame *window = nullptr;
    kroGLCanvas *canvas = nullptr;
};

#pragma once
// The main OpenGL canvas. The whole operator interface is drawn into it, and
// its frame handler is the spine of the frame loop: once per frame event of
// the timer thread it advances the show clock, renders the output window,
// draws the widget tree and services OSC, the media cache, the devices and
// the log. It also creates and destroys the shared objects of the system.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <wx/glcanvas.h>

#include "app/kro_sharedobjects.h"
#include "core/kro_framebudget.h"
#include "widgets/kro_widget.h"

class kro_timer;

class kroGLCanvas : public wxGLCanvas {
public:
    kroGLCanvas(wxWindow *parent, const wxGLAttributes &attributes, wxWindowID id = -1,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                long style = wxBORDER_NONE, const wxString &name = "mainCanvas");
    ~kroGLCanvas() override;

    // The one GL compatibility context, shared with the output canvas; null
    // when the driver offered none.
    wxGLContext *context() const { return gl_context; }
    bool has_context() const { return gl_context != nullptr; }
    // Whether the toolkit has made the canvas's X window (the window is
    // shown): a context can be made current on it only then. A window
    // manager may map the main window well after it was asked to show it.
    bool realised() const { return GetXWindow() != 0; }
    // Makes the main context current on the main canvas; false while the
    // canvas is not realised.
    bool make_current();

    void init_gl();
    void teardown();

    void OnFrameTick(wxCommandEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnPaint(wxPaintEvent &event);
    void OnMouse(wxMouseEvent &event);
    void on_key_down(wxKeyEvent &event);
    void on_key_up(wxKeyEvent &event);

    // Timer thread: samples the audio clock into the running clock, unless a
    // time source set the clock within the last 250 frame posts.
    void update_realtime_clock();
    // The pool master's clock: the clock runs on from ms, and the canvas
    // counts as following (sends no time signal) for 250 frame posts.
    void set_show_clock(int ms);
    // A sync to ms: the clock runs on from there at once. GUI thread.
    void move_show_clock(int ms);
    void add_to_show_clock(int delta_ms);
    int get_sync_holdoff() const { return sync_holdoff.load(); }
    int get_realtime_clock() const { return realtime_clock_ms.load(); }

    // Viewport, matrices and scissor of the widget pass; the window is
    // cleared unless a frame's damage session stands in for the clear.
    void prepare_frame(bool clear = true);
    void reload_effects();
    // Lays the canvas out for its current client size.
    void apply_size();

    kro_timer *timer() const { return timer_thread.get(); }

private:
    void handle_key(wxKeyEvent &event, bool down);
    void report_frame_statistics();
    void on_erase_background(wxEraseEvent &event);
    // Marks the end of a step of the frame handler for the frame budget.
    void end_frame_step(kro_budget_step step);

    std::atomic<int> realtime_clock_ms{0};
    std::atomic<int> sync_holdoff{0};
    // What a sync added to the audio clock.
    std::atomic<double> sync_offset_ms{0.0};
    // Set by a time signal, cleared by a time-code step: the clock follows
    // the audio clock plus the offset while the hold-off counts down.
    std::atomic<bool> following_pool{false};
    std::unique_ptr<kro_timer> timer_thread;
    bool in_double_click = false;
    wxGLContext *gl_context = nullptr;
    std::unique_ptr<kro_shared_objects> shared_objects;
    // Set by teardown: a tick the timer queued before it stopped finds the
    // shared objects gone and runs no frame.
    bool torn_down = false;
    double first_frame_ms = 0.0;
    double last_frame_ms = 0.0;
    // Which step of the frame took the time when frames are late.
    kro_framebudget frame_budget;

    wxDECLARE_EVENT_TABLE();
};

// The pixel format of both canvases: RGBA with 8 bits each, double buffer,
// one auxiliary buffer and a 24-bit depth buffer when the display offers it;
// otherwise the same without what is missing (Mesa offers no auxiliary
// buffers), so that a canvas is always created. At each step a swap that
// copies the back buffer and keeps it is asked for first (a frame then
// draws only what changed). The display is asked once per run.
wxGLAttributes kro_pixel_format();

// Names of the GL facilities the renderers need that the driver lacks, one
// "Driver does not support OpenGL Extension NAME" line each; empty when
// everything is there. Needs a current context.
std::string check_gl_extensions();


// The boxes of the top-level panels for a canvas of width x height pixels
// (at least 900 x 600), in UI units. The set keeps its own left edge, which
// the panels to its left take as their right edge; what the layout does not
// set stays as given.
struct kro_panel_boxes {
    t_widget_box set, linksunten, layermanager, trackmanager, render, editor;
};
void layout_panels(int width, int height, kro_panel_boxes &boxes);

// The mouse wheel step on the default target: -120 or +120 (one notch) moves
// the value by sensitivity thousandths; other rotations leave it.
double wheel_target_value(double value, int rotation, int sensitivity);

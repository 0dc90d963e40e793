#pragma once
// The output canvas: draws the output stage's final texture over its whole
// area and presents it. It has a context of its own that shares textures and
// programs with the main one: binding the main context to this window and
// back leaves the main canvas unable to present on some drivers.
#include <cstdint>
#include <functional>
#include <memory>

#include <GL/glew.h>
#include <wx/glcanvas.h>

class kroGLCanvas;

class kroGLSlaveCanvas : public wxGLCanvas {
public:
    kroGLSlaveCanvas(wxWindow *parent, kroGLCanvas *main_canvas, const wxGLAttributes &attributes,
                     wxWindowID id = -1, const wxPoint &pos = wxPoint(0, 0),
                     const wxSize &size = wxSize(10, 10), long style = wxBORDER_NONE,
                     const wxString &name = "slaveCanvas");

    // Draws the output picture and swaps; the main context stays current.
    // A picture the window shows already (the same number, size and extent)
    // is neither drawn nor presented again: the window keeps showing it
    // until it changes, the window is resized or exposed.
    void render();
    // The output picture's number while it stays the same picture; false
    // while it may change every frame. Asks the output stage.
    static std::function<bool(uint64_t &version)> output_picture_version;
    // Counted: frames drawn and presented, frames that kept the picture.
    long drawn_frames = 0, kept_frames = 0;
    void OnSize(wxSizeEvent &event);
    void OnPaint(wxPaintEvent &event);
    void on_key_down(wxKeyEvent &event);
    void on_key_up(wxKeyEvent &event);
    void on_erase_background(wxEraseEvent &event);

private:
    kroGLCanvas *main_canvas;
    std::unique_ptr<wxGLContext> own_context;
    // What the window shows, valid while shown is true.
    struct t_shown_picture {
        bool shown = false;
        uint64_t version = 0;
        int width = 0, height = 0;
        double s1 = 0, t1 = 0;
        bool operator==(const t_shown_picture &o) const
        {
            return shown == o.shown && version == o.version && width == o.width && height == o.height &&
                   s1 == o.s1 && t1 == o.t1;
        }
    } shown_picture;

    wxDECLARE_EVENT_TABLE();
};

#pragma once
// The output canvas: draws the output stage's final texture over its whole
// area and presents it. It has a context of its own that shares textures and
// programs with the main one: binding the main context to this window and
// back leaves the main canvas unable to present on some drivers.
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
    void render();
    void OnSize(wxSizeEvent &event);
    void OnPaint(wxPaintEvent &event);
    void on_key_down(wxKeyEvent &event);
    void on_key_up(wxKeyEvent &event);
    void on_erase_background(wxEraseEvent &event);

private:
    kroGLCanvas *main_canvas;
    std::unique_ptr<wxGLContext> own_context;

    wxDECLARE_EVENT_TABLE();
};

#pragma once
// The output canvas: draws the output stage's final texture over its whole
// area with the main canvas's GL context, and presents it.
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

    wxDECLARE_EVENT_TABLE();
};

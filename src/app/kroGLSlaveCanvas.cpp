#include "app/kroGLSlaveCanvas.h"

#include <algorithm>

#include <wx/dcclient.h>

#include "app/kroApp.h"
#include "app/kroGLCanvas.h"
#include "app/kroSlaveframe.h"
#include "app/kro_startuphooks.h"
#include "app/kro_showclock.h"
#include "core/kro_glguards.h"
#include "core/kro_rect.h"
#include "effects/kro_render.h"
#include "media/kro_globalmediacache.h"

wxBEGIN_EVENT_TABLE(kroGLSlaveCanvas, wxGLCanvas)
    EVT_ERASE_BACKGROUND(kroGLSlaveCanvas::on_erase_background)
    EVT_KEY_DOWN(kroGLSlaveCanvas::on_key_down)
    EVT_KEY_UP(kroGLSlaveCanvas::on_key_up)
    EVT_SIZE(kroGLSlaveCanvas::OnSize)
    EVT_PAINT(kroGLSlaveCanvas::OnPaint)
wxEND_EVENT_TABLE()

kroGLSlaveCanvas::kroGLSlaveCanvas(wxWindow *parent, kroGLCanvas *main_canvas, const wxGLAttributes &attributes,
                                   wxWindowID id, const wxPoint &pos, const wxSize &size, long style,
                                   const wxString &name)
    : wxGLCanvas(parent, attributes, id, pos, size, style, name), main_canvas(main_canvas)
{
}

void kroGLSlaveCanvas::render()
{
    wxGLContext *context = main_canvas ? main_canvas->context() : nullptr;
    if (!context || !IsShownOnScreen())
        return;
    gl_viewport_guard viewport;
    // One context serves both canvases: drawing here means binding it to
    // this window, and back to the main canvas afterwards.
    if (!context->SetCurrent(*this))
        return;

    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();

    int w = 0, h = 0;
    GetClientSize(&w, &h);
    glViewport(0, 0, w, h);
    glOrtho(0, 1, 0, 1, -1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glEnable(GL_TEXTURE_2D);
    if (global_render)
        global_render->bind_output_texture();
    glEnableClientState(GL_VERTEX_ARRAY);
    double s1 = 1.0, t1 = 1.0;
    wxGetApp().render_texcoord_extent(s1, t1);
    gl_draw_textured_quad(0, 0, 1, 1, s1, t1, 0);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    // The layer caches the matrix mode; the direct calls above leave it on
    // modelview, so the cache is told the same.
    gl_matrix_mode_projection();
    gl_matrix_mode_modelview();

    startup_apply_vsync_setting();
    SwapBuffers();
    main_canvas->make_current();
    // The vertex array client state stays on for the widget drawing.
    glEnableClientState(GL_VERTEX_ARRAY);
}

void kroGLSlaveCanvas::OnSize(wxSizeEvent &event)
{
    event.Skip();
    kroSlaveframe *frame = wxGetApp().output_frame;
    if (!IsShown() || !frame || !frame->IsShown())
        return;
    // The canvas fills the window as its only child, so the window already
    // has the canvas's size; only a client area below 2 x 2 is raised.
    int w = 0, h = 0;
    frame->GetClientSize(&w, &h);
    if (w < 2 || h < 2)
        frame->SetClientSize(std::max(w, 2), std::max(h, 2));
    if (global_mediacache)
        global_mediacache->full_cleanup();
}

void kroGLSlaveCanvas::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
}

void kroGLSlaveCanvas::on_erase_background(wxEraseEvent &) {}

void kroGLSlaveCanvas::on_key_down(wxKeyEvent &event)
{
    if (main_canvas)
        main_canvas->on_key_down(event);
}

void kroGLSlaveCanvas::on_key_up(wxKeyEvent &event)
{
    if (main_canvas)
        main_canvas->on_key_up(event);
}

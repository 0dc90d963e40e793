#include "app/kroGLSlaveCanvas.h"

#include <algorithm>

#include <wx/dcclient.h>

#include "app/kroApp.h"
#include "app/kroGLCanvas.h"
#include "app/kroSlaveframe.h"
#include "core/kro_glerrors.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "core/kro_startupchecks.h"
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

std::function<bool(uint64_t &version)> kroGLSlaveCanvas::output_picture_version = [](uint64_t &version) {
    return global_render && global_render->output_picture_version(version);
};

void kroGLSlaveCanvas::render()
{
    wxGLContext *shared = main_canvas ? main_canvas->context() : nullptr;
    // A window manager maps the window some time after it was shown: until
    // then the canvas has no X window to draw into.
    if (!shared || !IsShownOnScreen() || !GetXWindow()) {
        shown_picture.shown = false;
        return;
    }
    // The same picture at the same size is on the screen already.
    t_shown_picture next;
    GetClientSize(&next.width, &next.height);
    next.s1 = next.t1 = 1.0;
    wxGetApp().render_texcoord_extent(next.s1, next.t1);
    next.shown = output_picture_version && output_picture_version(next.version);
    if (next.shown && next == shown_picture) {
        ++kept_frames;
        return;
    }
    if (!own_context)
        own_context.reset(new wxGLContext(this, shared));
    if (!own_context->IsOK() || !own_context->SetCurrent(*this))
        return;

    // Direct calls: this context is not the one the state layer tracks.
    glViewport(0, 0, next.width, next.height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // No clear: the quad covers the whole window, opaque (blending is off in
    // this context), and nothing tests depth.
    glColor4f(1, 1, 1, 1);

    glEnable(GL_TEXTURE_2D);
    if (global_render)
        global_render->bind_output_texture();
    const double s1 = next.s1, t1 = next.t1;
    gl_begin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex2d(0, 0);
    glTexCoord2d(s1, 0);
    glVertex2d(1, 0);
    glTexCoord2d(s1, t1);
    glVertex2d(1, 1);
    glTexCoord2d(0, t1);
    glVertex2d(0, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    gl_check_errors("output window");

    apply_vsync_setting();
    SwapBuffers();
    main_canvas->make_current();
    shown_picture = next;
    ++drawn_frames;
}

void kroGLSlaveCanvas::OnSize(wxSizeEvent &event)
{
    event.Skip();
    shown_picture.shown = false;
    kroSlaveframe *frame = wxGetApp().output_frame;
    if (!IsShown() || !frame || frame != GetParent() || !frame->IsShown())
        return;
    int w = 0, h = 0;
    GetClientSize(&w, &h);
    // The window never gets below 2 x 2. Only a canvas below that makes the
    // window grow: under a window manager a size arrives some time after it
    // was asked for, and the size the canvas has meanwhile must not undo it.
    if (w < 2 || h < 2) {
        int frame_w = 0, frame_h = 0;
        frame->GetClientSize(&frame_w, &frame_h);
        if (frame_w != std::max(w, 2) || frame_h != std::max(h, 2))
            frame->SetClientSize(std::max(w, 2), std::max(h, 2));
    }
    // Textures of the cache are dropped through the shared context, which
    // stays bound to the main canvas so that drawing outside the frame
    // handler still lands there.
    if (global_mediacache) {
        gl_context_guard context;
        global_mediacache->full_cleanup();
    }
}

void kroGLSlaveCanvas::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
    // What the window showed may be gone: the next frame draws it again.
    shown_picture.shown = false;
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

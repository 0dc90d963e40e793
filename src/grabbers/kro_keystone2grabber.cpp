/*
 * Turns the corners of a grabber element into a rectangle of texture coordinates and has the
 * framebuffer member read that part of the bound texture into memory. The output must be bound
 * before the read, which read_output_back does in one call. Drawing squares the corners and shows
 * the element with its two handles; the grab itself takes the corners as they stand. The grab size
 * lives in the framebuffer member and goes to and from the record around the base element's own
 * data.
 */
#include "grabbers/kro_keystone2grabber.h"

#include <stdexcept>

#include <GL/glew.h>
#include <tinyxml.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "effects/kro_render.h"
#include "grabbers/kro_dialog_grabber.h"

std::function<int(wxDialog &dialog)> grabber_dialog_runner;

// With a runner set, neither ShowModal nor the suspension of frames happens here.
int run_grabber_dialog(wxDialog &dialog)
{
    if (grabber_dialog_runner)
        return grabber_dialog_runner(dialog);
    frames_suspended_scope suspended;  // no frame runs inside the dialog
    return dialog.ShowModal();
}

std::function<bool()> kro_keystone2grabber::output_texture_binder;

bool kro_keystone2grabber::bind_output_texture()
{
    // A binder that is set decides alone, and its result is passed on; global_render is then not
    // looked at.
    if (output_texture_binder)
        return output_texture_binder();
    if (!global_render)
        return false;
    global_render->bind_output_texture(false);
    return true;
}

bool kro_keystone2grabber::read_output_back()
{
    // Stays on until the grab is done: with texturing off the drawn pass would give white instead
    // of the picture.
    gl_capability_guard texturing(GL_TEXTURE_2D, true);
    if (!bind_output_texture())
        return false;
    // The qualified name runs this class's grab even where a derived class has its own version.
    kro_keystone2grabber::before_draw_and_render();
    return true;
}

kro_keystone2grabber::kro_keystone2grabber()
    : kro_keystone2element(-0.05f, -0.05f, 0.05f, 0.05f, 0, 0, 1, 1, 2, 3, type_grabber, 0)
{
    fopacity = 0.8f;
    name_button.set_text(wxGetTranslation("Grabber"));
}

kro_keystone2grabber::~kro_keystone2grabber() = default;

void kro_keystone2grabber::on_mouse(t_widget_mouse_event &event) { kro_keystone2element::on_mouse(event); }

// Corners 1 and 2 rule, 0 and 3 follow: with 1 at (-0.05, 0.05) and 2 at (0.05, -0.05), corner 0
// becomes (-0.05, -0.05) and corner 3 (0.05, 0.05).
void kro_keystone2grabber::square_corners()
{
    if (pivots.size() != 4)
        return;
    kro_keystone2pivot &p0 = *pivots[0], &p1 = *pivots[1], &p2 = *pivots[2], &p3 = *pivots[3];
    p0.transX = p1.transX;
    p0.transY = p2.transY;
    p3.transX = p2.transX;
    p3.transY = p1.transY;
}

void kro_keystone2grabber::save_sized_record(TiXmlNode *parent_node, const char *name)
{
    TiXmlElement e(name);
    int w = 0, h = 0;
    grab_size(w, h);
    e.SetAttribute("grabsize_x", w);
    e.SetAttribute("grabsize_y", h);
    kro_keystone2element::save(&e);
    // InsertEndChild stores a copy of the local element, so everything must be in it before this
    // call.
    parent_node->InsertEndChild(e);
}

bool kro_keystone2grabber::load_sized_record(TiXmlElement *node, intptr_t context, int kind_type, int &w, int &h)
{
    // TinyXML leaves the variable alone when an attribute is missing, so such a size reads as 0.
    // Both sizes are already set when a missing element makes the result false.
    w = h = 0;
    node->QueryIntAttribute("grabsize_x", &w);
    node->QueryIntAttribute("grabsize_y", &h);
    TiXmlElement *element = node->FirstChildElement("Keystone2Element");
    if (!element)
        return false;
    kro_keystone2element::load(element, context);
    // The element record may name another type; the record's kind decides.
    type = kind_type;
    return true;
}

void kro_keystone2grabber::before_draw_and_render()
{
    // Corner 3 is not read below, so three are enough.
    if (pivots.size() < 3)
        throw std::out_of_range("grabber: fewer than three corners");
    // A released corner throws "Null pointer" through the pointer.
    const kro_keystone2pivot &p0 = *pivots[0], &p1 = *pivots[1], &p2 = *pivots[2];
    float ex = 1, ey = 1;
    texcoord_extent(ex, ey);
    // Single-precision sums and products, as the rectangle was always made.
    grab_rect[0] = double(float(ex * float(transX + p0.transX)));
    // With ey 1, transY 0.5 and corners 0 and 1 at -0.05 and 0.05, the rows run from 0.45 to 0.55.
    grab_rect[1] = double(float(ey * float(transY + p0.transY)));
    grab_rect[2] = double(float(ex * float(transX + p2.transX)));
    grab_rect[3] = double(float(ey * float(transY + p1.transY)));
    framebuffer.grab(grab_rect[0], grab_rect[1], grab_rect[2], grab_rect[3]);
}

bool kro_keystone2grabber::set_grab_size(int width, int height) { return framebuffer.set_size(width, height); }

void kro_keystone2grabber::grab_size_dialog()
{
    kro_dialog_grabber dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    dialog.set_fields(framebuffer.width, framebuffer.height, std::max(0, render_width), std::max(0, render_height));
    if (run_grabber_dialog(dialog) != wxID_OK)
        return;
    const int h = dialog.height_field->GetValue(), w = dialog.width_field->GetValue();
    // One zero edge clears both, so 64 x 0 is stored as 0 x 0, which drops the buffer and stops
    // grabbing.
    if (w != 0 && h != 0)
        set_grab_size(w, h);
    else
        set_grab_size(0, 0);
}

void kro_keystone2grabber::draw()
{
    gl_matrix_guard outer;
    gl_translate(0, 0, 0.01);
    if (pivots.size() == 4) {
        square_corners();
        gl_matrix_guard at;
        gl_translate(transX, transY, 0);
        gl_capability_guard vertex_map(GL_MAP2_VERTEX_3, true);
        gl_capability_guard auto_normal(GL_AUTO_NORMAL, true);
        gl_capability_guard texture_map(GL_MAP2_TEXTURE_COORD_2, true);
        build_surface_maps(1);
        {
            // On for the fill alone: an enabled colour map would override the grey set for the
            // outline below.
            gl_capability_guard colour_map(GL_MAP2_COLOR_4, true);
            if (texture()) {
                gl_capability_guard texturing(GL_TEXTURE_2D, true);
                gl_set_color(1, 1, 1, fopacity);
                glEvalMesh2(GL_FILL, 0, iprecision, 0, iprecision);
            }
        }
        if (bshowconstruction) {
            if (is_mouse_over())
                label_alpha = 1.0;
            gl_capability_guard texturing(GL_TEXTURE_2D, false);
            gl_lift_guard outline_lift(0.01);
            // A single grid cell over the whole patch, so the line mesh is just its border.
            glMapGrid2f(1, 0.0f, 1.0f, 1, 0.0f, 1.0f);
            gl_set_color(0.3f, 0.3f, 0.3f, 1.0f);
            glEvalMesh2(GL_LINE, 0, 1, 0, 1);
            gl_lift_guard handle_lift(0.01);
            // Only the two corners that square_corners reads get a handle.
            pivots[1]->paint();
            pivots[2]->paint();
        }
        gl_translate(0, 0, 0.01);
    }
    draw_pivots();
}

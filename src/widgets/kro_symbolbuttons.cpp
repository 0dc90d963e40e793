#include "widgets/kro_symbolbuttons.h"

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"

namespace {

// Symbols are drawn in white, lifted above the box and without depth test.
class symbol_scope {
public:
    symbol_scope() : depth(GL_DEPTH_TEST, false)
    {
        gl_translate(0, 0, 0.01);
        gl_set_color(col_white);
    }
    ~symbol_scope() { gl_translate(0, 0, -0.01); }

private:
    gl_capability_guard depth;
};

// A point of the box at fractions (fx, fy) of its width and height.
void at(const t_widget_box &b, float fx, float fy, float *out)
{
    out[0] = b.x1 + (b.x2 - b.x1) * fx;
    out[1] = b.y1 + (b.y2 - b.y1) * fy;
}

void triangle(const t_widget_box &b, float tip, float base)
{
    float v[6];
    at(b, base, 0.25f, v);
    at(b, base, 0.75f, v + 2);
    at(b, tip, 0.5f, v + 4);
    glVertexPointer(2, GL_FLOAT, 0, v);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void bar(const t_widget_box &b, float x0, float x1)
{
    float lo[2], hi[2];
    at(b, x0, 0.25f, lo);
    at(b, x1, 0.75f, hi);
    t_rect(lo[0], lo[1], hi[0], hi[1]).fill();
}

}  // namespace

void kro_pausebutton::handle_mouse(t_widget_mouse_event &event)
{
    kro_button::handle_mouse(event);
    if (event.code == mouse_release)
        state_flag = !state_flag;
}

void kro_pausebutton::set_value(float v)
{
    kro_button::set_value(v);
    if (v == 1.0f)
        state_flag = !state_flag;
}

void kro_pausebutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    bar(bbox, 0.3f, 0.42f);
    bar(bbox, 0.58f, 0.7f);
}

void kro_maximizebutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    float lo[2], hi[2];
    at(bbox, 0.25f, 0.25f, lo);
    at(bbox, 0.75f, 0.75f, hi);
    t_rect(lo[0], lo[1], hi[0], hi[1]).outline();
}

void kro_stepfirstbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    bar(bbox, 0.25f, 0.33f);
    triangle(bbox, 0.35f, 0.75f);
}

void kro_stepprevbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    triangle(bbox, 0.3f, 0.65f);
    bar(bbox, 0.67f, 0.75f);
}

void kro_stepnextbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    bar(bbox, 0.25f, 0.33f);
    triangle(bbox, 0.7f, 0.35f);
}

void kro_playbutton::handle_mouse(t_widget_mouse_event &event)
{
    // Toggled before the command goes out, so that a receiver reading the
    // state on the release sees the new one (the pause button does the reverse).
    if (event.code == mouse_release)
        state_flag = !state_flag;
    kro_button::handle_mouse(event);
}

void kro_playbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    if (state_flag) {
        bar(bbox, 0.3f, 0.42f);
        bar(bbox, 0.58f, 0.7f);
    } else {
        triangle(bbox, 0.72f, 0.32f);
    }
}

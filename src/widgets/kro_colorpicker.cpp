/*
 * Keeps one colour in step across seven channel sliders, a brightness slider, a swatch and a
 * colour wheel, and tells the command target when it changes. Slider moves arrive in command,
 * which computes a colour from the red, green and blue sliders or from the hue, saturation and
 * value ones; the dialog and the screen pixel come in through take_colour. Both ways end in
 * set_rgba, which stores the colour, moves the channel sliders and notifies the target.
 * base_colour stays apart from rgba, so that the brightness slider can scale it again and again
 * without loss.
 */
#include "widgets/kro_colorpicker.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "widgets/kro_asker.h"

namespace {

// Set while the picker recomputes a colour, so that the slider commands the
// recomputation causes are ignored. One flag for every picker: it guards one
// call chain on the GUI thread.
bool busy = false;

// Each sector spans 3 degrees of hue, a step that draw_wheel has written out, so the two have to
// change together.
constexpr int wheel_sectors = 120;
// One buffer serves every picker; it is 0 until a wheel is first drawn.
GLuint wheel_buffer = 0;

// The canvas draws a frame and swaps at the start of the next one, so
// between frames (where mouse events run) the back buffer holds the last
// drawn frame; the front buffer cannot be read reliably under GLX.
bool read_last_frame(int x, int y, float rgba[4])
{
    gl_context_guard context;
    GLint read_framebuffer = 0, read_buffer = GL_BACK;
    GLboolean double_buffered = GL_TRUE;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
    gl_bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
    // The read buffer belongs to the bound framebuffer. It is therefore queried after framebuffer
    // 0 is bound and put back before the earlier framebuffer returns.
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glGetBooleanv(GL_DOUBLEBUFFER, &double_buffered);
    // A single-buffered drawable has only the one picture.
    glReadBuffer(double_buffered ? GL_BACK : GL_FRONT);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba);
    glReadBuffer(static_cast<GLenum>(read_buffer));
    gl_bind_framebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer));
    return true;
}

// Where a drag reads its pixel; set_pixel_source replaces it, and null brings back
// read_last_frame.
kro_colorpicker::pixel_source read_pixel = read_last_frame;

// Clears the flag on every way out, exceptions included. Scopes must not nest, as the end of the
// inner one would clear the flag for the outer; command ensures this by returning while busy.
class busy_scope {
public:
    busy_scope() { busy = true; }
    ~busy_scope() { busy = false; }
};

}  // namespace

void kro_colorpicker::set_pixel_source(pixel_source source) { read_pixel = source ? source : read_last_frame; }

kro_colorpicker::kro_colorpicker()
{
    // The starting base is whatever GL colour is current when the picker is built.
    const t_rgba c = gl_get_color();
    base_colour[0] = c.r;
    base_colour[1] = c.g;
    base_colour[2] = c.b;
    base_colour[3] = c.a;
    bbox = {0, 0, 13, 5};
    swatch.bbox.y2 = 1;
    label.bbox = {0, 0, 6, 1};
    set_tooltip(wxGetTranslation("Colorpicker. Doubleclick for color dialog"));
    const kro_wptr<kro_widget> self(this);
    struct channel {
        kro_slider_ext &slider;
        const char *name;
        // The code tells command which slider moved: 0 to 3 are red, green, blue and alpha, 4 is
        // the brightness slider connected below, and 5 to 7 are hue, saturation and value.
        int code;
    } channels[] = {{value_slider, "Value", 7}, {saturation_slider, "Saturation", 6}, {hue_slider, "Hue", 5},
                    {alpha_slider, "Alpha", 3}, {blue_slider, "Blue", 2},            {green_slider, "Green", 1},
                    {red_slider, "Red", 0}};
    for (channel &c : channels) {
        c.slider.set_caption(c.name);
        c.slider.set_tooltip(c.name);
        c.slider.set_command_target(self, c.code);
        c.slider.set_x2(12.5f);
        c.slider.set_range(0, 1);
    }
    // Uses the label's width, so the label's box has to be set before this.
    const float w = label.get_width() + expand_toggle.get_width() + gap;
    brightness_slider.set_bbox(0, 0, w, 1);
    brightness_slider.normal_box = t_rect(0, 0, w, 1);
    brightness_slider.expanded_box = t_rect(0, 0, w, 1);
    brightness_slider.horizontal = true;
    // Stored through the base class and before the target is connected, so that construction sends
    // no brightness command.
    brightness_slider.kro_widget::set_value(1.0f);
    brightness_slider.set_command_target(self, 4);
    // Replaces the 0 to 1 range the loop gave it. Hue is in degrees, which is why command reads
    // this slider by its scaled value.
    hue_slider.set_range(0, 360);
}

void kro_colorpicker::set_tooltip(const wxString &text)
{
    label.set_text(text);
    kro_widget::set_tooltip(text);
}

void kro_colorpicker::get_rgb(float &r, float &g, float &b, float &a) const
{
    r = rgba[0];
    g = rgba[1];
    b = rgba[2];
    // Reported as 1 whatever alpha rgba holds.
    a = 1.0f;
}

kro_wptr<kro_widget> kro_colorpicker::find_channel(const wxString &name)
{
    // The lookup names are lower case and compared exactly, unlike the captions: "red" finds a
    // slider, "Red" gives an empty pointer.
    const std::pair<const char *, kro_widget *> channels[] = {
        {"red", &red_slider}, {"green", &green_slider},           {"blue", &blue_slider}, {"alpha", &alpha_slider},
        {"hue", &hue_slider}, {"saturation", &saturation_slider}, {"value", &value_slider}};
    for (const auto &c : channels) {
        if (name == c.first)
            return kro_wptr<kro_widget>(c.second);
    }
    return {};
}

void kro_colorpicker::notify_target()
{
    // The command carries no colour; the target fetches it with get_rgb.
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, 0);
}

void kro_colorpicker::set_rgba(float r, float g, float b, float a)
{
    rgba[0] = r;
    rgba[1] = g;
    rgba[2] = b;
    rgba[3] = a;
    red_slider.set_value(r);
    green_slider.set_value(g);
    blue_slider.set_value(b);
    alpha_slider.set_value(a);
    double h = 0, s = 0, v = 0;
    rgb_to_hsv(r, g, b, h, s, v);
    hue_slider.set_scaled_value(h, true);
    saturation_slider.set_scaled_value(s, true);
    value_slider.set_scaled_value(v, true);
    // Sent last, when rgba and all channel sliders agree, so the target never reads a half-updated
    // picker.
    notify_target();
}

void kro_colorpicker::command(float code_value, float, float, float origin_value)
{
    // set_rgba below moves the sliders, and their commands come back here. Without this check, the
    // one from red would compute a colour with the old green and blue.
    if (busy)
        return;
    const int code = static_cast<int>(code_value), origin = static_cast<int>(origin_value);
    if (code == 4) {
        if (origin != -1 && origin != 1)
            return;
        const float f = brightness_slider.get_value();
        busy_scope scope;
        // Scales the base and leaves it unchanged: a base red of 0.8 gives 0.4 at half brightness
        // and 0.8 again at full, where scaling rgba itself would lose the colour at 0.
        set_rgba(base_colour[0] * f, base_colour[1] * f, base_colour[2] * f, alpha_slider.get_value());
        return;
    }
    if (origin != -1 && origin != 1 && origin != 4)
        return;
    busy_scope scope;
    float r, g, b;
    const float a = alpha_slider.get_value();
    // Only the group that was moved is current: after a change of hue the red, green and blue
    // sliders are stale until set_rgba, and the other way round.
    if (code >= 0 && code <= 3) {
        r = red_slider.get_value();
        g = green_slider.get_value();
        b = blue_slider.get_value();
    } else {
        double dr = 0, dg = 0, db = 0;
        hsv_to_rgb(hue_slider.get_scaled_value(), saturation_slider.get_value(), value_slider.get_value(), dr, dg,
                   db);
        r = static_cast<float>(dr);
        g = static_cast<float>(dg);
        b = static_cast<float>(db);
    }
    set_rgba(r, g, b, a);
    base_colour[0] = r;
    base_colour[1] = g;
    base_colour[2] = b;
    base_colour[3] = 1.0f;
}

// A colour from outside the sliders (the dialog, the screen) becomes the
// colour and the base the brightness slider scales, at full brightness.
void kro_colorpicker::take_colour(float r, float g, float b, float a)
{
    set_rgba(r, g, b, a);
    base_colour[0] = r;
    base_colour[1] = g;
    base_colour[2] = b;
    base_colour[3] = a;
    // Moved only after the new base is in place, so that a command from this slider multiplies the
    // new colour by 1 and not the old one.
    brightness_slider.set_value(1.0f);
}

void kro_colorpicker::handle_mouse(t_widget_mouse_event &event)
{
    // The base class is called directly, because kro_button would send a command for each mouse
    // event.
    kro_widget::handle_mouse(event);
    switch (event.code) {
    case mouse_release:
        notify_target();
        break;
    case mouse_double_click: {
        // The clamp keeps a channel such as 1.2 within a byte, as converting a float outside its
        // range is undefined. Fractions are cut off: 0.5 gives 127.
        auto byte = [](float v) { return static_cast<unsigned char>(std::clamp(255.0f * v, 0.0f, 255.0f)); };
        const wxColour start(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), 255);
        wxColour chosen;
        if (current_asker().choose_colour(wxGetTranslation("New colour"), start, chosen))
            take_colour(chosen.Red() / 255.0f, chosen.Green() / 255.0f, chosen.Blue() / 255.0f, 1.0f);
        break;
    }
    case mouse_drag: {
        float pixel[4] = {0, 0, 0, 0};
        // A source that returns false leaves the colour alone. Otherwise each drag event takes the
        // pixel at its position, alpha included.
        if (read_pixel(event.x, event.y, pixel))
            take_colour(pixel[0], pixel[1], pixel[2], pixel[3]);
        break;
    }
    default:
        break;
    }
}

void kro_colorpicker::paint_at(kro_widget &child, float x, float y)
{
    // Undoes the shift even if the child's paint throws. The offset counts from the picker's x1,
    // y1 corner.
    gl_matrix_guard matrix;
    gl_translate(bbox.x1 + x, bbox.y1 + y, 0);
    child.paint();
}

void kro_colorpicker::draw_wheel(float radius)
{
    // Made again for a new main context (the old name means nothing there).
    if (!wheel_buffer || !glIsBuffer(wheel_buffer)) {
        std::vector<float> vertices;
        vertices.reserve(wheel_sectors * 3 * 5);
        // Sine is used for x and cosine for y below, so the wheel starts at +y and runs clockwise:
        // sector 40, with hue 120, begins a third of the way round.
        auto rim = [](int i) { return static_cast<float>(2.0 * M_PI * i / wheel_sectors); };
        for (int i = 0; i < wheel_sectors; ++i) {
            double r = 0, g = 0, b = 0;
            hsv_to_rgb(3.0 * i, 1, 1, r, g, b);
            const float a0 = rim(i), a1 = rim(i + 1);
            // Three vertices of x, y, r, g, b. The centre is white and the rim has the full hue,
            // so blending between them shows the saturation.
            const float sector[15] = {0,
                                      0,
                                      1,
                                      1,
                                      1,
                                      std::sin(a0),
                                      std::cos(a0),
                                      float(r),
                                      float(g),
                                      float(b),
                                      std::sin(a1),
                                      std::cos(a1),
                                      float(r),
                                      float(g),
                                      float(b)};
            vertices.insert(vertices.end(), sector, sector + 15);
        }
        glGenBuffers(1, &wheel_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, wheel_buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STATIC_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, wheel_buffer);
    }
    gl_push_matrix();
    // The buffer holds a wheel of radius 1, so one copy fits every size.
    gl_scale(radius, radius, 1);
    gl_set_capability(GL_TEXTURE_2D, false);
    gl_set_capability(GL_TEXTURE_RECTANGLE_ARB, false);
    glEnableClientState(GL_COLOR_ARRAY);
    // With a buffer bound, the pointers are byte offsets into it: 20 bytes a vertex, the colour
    // after the 8 bytes of x and y.
    glVertexPointer(2, GL_FLOAT, 20, nullptr);
    glColorPointer(3, GL_FLOAT, 20, reinterpret_cast<const void *>(8));
    gl_draw_arrays(GL_TRIANGLES, 0, wheel_sectors * 3);
    glDisableClientState(GL_COLOR_ARRAY);
    // Other drawing code passes plain memory to glVertexPointer, which GL would take for offsets
    // if this buffer stayed bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_pop_matrix();
    // The colour array left GL's current colour undefined.
    gl_set_color(col_white);
    glColor4f(1, 1, 1, 1);
}

void kro_colorpicker::paint()
{
    gl_set_color(col_grey35);
    kro_widget::paint();
    // Everything below is drawn 0.02 above the picker's box.
    gl_lift_guard box_lift(0.01);
    kro_button::paint();
    draw_frame();
    gl_lift_guard content_lift(0.01);

    const bool expanded = is_expanded_layout();
    // Set before H is taken, because everything below is placed downwards from the top edge.
    bbox.y2 = bbox.y1 + (expanded ? 11 : 5);
    const float W = bbox.x2 - bbox.x1, H = bbox.y2 - bbox.y1;
    const float tw = expand_toggle.get_width(), th = expand_toggle.get_height(), L = label.get_width();
    gl_set_color(col_grey35);
    paint_at(expand_toggle, W - tw - gap, H - th - gap);
    // The colour is set again before each child, since painting one can leave another colour
    // behind, as kro_button::paint does.
    gl_set_color(col_grey35);
    paint_at(label, W - tw - L - 2 * gap, H - th - gap);
    if (!expanded) {
        // Toggle, gap and label together, the width the constructor gave the brightness slider, so
        // the two line up under the title row.
        swatch.bbox.x2 = swatch.bbox.x1 + tw + gap + L;
        const float S = swatch.get_width();
        gl_set_color(rgba[0], rgba[1], rgba[2], 1.0f);
        paint_at(swatch, W - S - gap, H - 2 * th - 2 * gap);
        gl_set_color(col_grey35);
        paint_at(brightness_slider, W - S - gap, H - 3 * th - 3 * gap);
        gl_push_matrix();
        // Centres the wheel in the H by H square at the left end; at height 5 the centre lies 2.5
        // from both edges.
        gl_translate(bbox.x1 + H / 2, bbox.y1 + H / 2, 0.01);
        draw_wheel(H / 2 - gap);
        gl_pop_matrix();
        return;
    }
    // Takes the width that label and toggle leave free; the four gaps are the two margins and the
    // spaces between the three.
    swatch.bbox.x2 = swatch.bbox.x1 + W - tw - L - 4 * gap;
    gl_set_color(rgba[0], rgba[1], rgba[2], 1.0f);
    paint_at(swatch, gap, H - th - gap);
    kro_slider_ext *const sliders[] = {&red_slider,  &green_slider,      &blue_slider, &alpha_slider,
                                       &hue_slider, &saturation_slider, &value_slider};
    float top = H - th - 3 * gap;
    for (kro_slider_ext *s : sliders) {
        const float h = s->get_height();
        gl_set_color(col_grey35);
        // paint_at wants the lower edge, hence top - h; top then moves below this slider for the
        // next one.
        paint_at(*s, gap, top - h);
        top -= h + gap;
    }
}

void kro_colorpicker::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("ColorPicker");
    const char *names[4] = {"Red", "Green", "Blue", "Alpha"};
    for (int i = 0; i < 4; ++i)
        element.SetDoubleAttribute(names[i], rgba[i]);
    // Adds a "Button" child that holds the "InnerWidget", which is why load_xml looks for it one
    // level deeper. It has to come before InsertEndChild, which stores a copy.
    kro_button::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_colorpicker::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    const char *names[4] = {"Red", "Green", "Blue", "Alpha"};
    // A missing channel counts as 0; one that holds no finite number ("nan",
    // "inf", text) keeps the channel's current value.
    float c[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (!element->Attribute(names[i]))
            continue;
        double v = 0;
        c[i] = xml_read_number(*element, names[i], v) && std::isfinite(v) ? static_cast<float>(v) : rgba[i];
    }
    if (TiXmlElement *button = element->FirstChildElement("Button")) {
        // Read past kro_button::load_xml, so the "value" of the "Button" element is not applied.
        if (TiXmlElement *inner = button->FirstChildElement("InnerWidget"))
            kro_widget::load_xml(inner, context);
    }
    // Also moves the sliders and notifies the command target, so loading counts as a change of
    // colour.
    set_rgba(c[0], c[1], c[2], c[3]);
}

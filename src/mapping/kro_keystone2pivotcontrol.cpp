/*
 * Shows and edits what a selection of control points has in common. set_selection sorts the points
 * into groups and fills the controls from them; afterwards the controls report to command, which
 * writes the new value into the group that belongs to it. A texture coordinate is shown twice, as
 * a share on a button and as pixels in a field, so a change of one refreshes the other while that
 * one's command target is unhooked. Texture and colour edits publish each point, position edits
 * only call moved. paint draws one of three pages, chosen by the text of the page choice.
 */
#include "mapping/kro_keystone2pivotcontrol.h"

#include <algorithm>

#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "mapping/kro_keystone2element.h"
#include "widgets/kro_panel.h"

namespace {

constexpr t_rgba grey{0.35f, 0.35f, 0.35f, 1.0f};
constexpr t_rgba dark_red{0.6f, 0.0f, 0.0f, 1.0f};

// Never below 1, because both sizes are divisors when a pixel value is turned back into a share of
// the output.
int render_w() { return std::max(1, render_width); }
int render_h() { return std::max(1, render_height); }

// Keeps the group while every point shares the first one's value; once a
// point differs the group stays empty.
template <typename Value>
void join_group(std::vector<kro_wptr<kro_keystone2pivot>> &group, const kro_wptr<kro_keystone2pivot> &point,
                bool first, Value value)
{
    // The flag is needed because an empty group alone could mean "no point yet" or "already
    // differed". For u values 0.2, 0.2, 0.5, 0.2 the group grows to two, is cleared at 0.5 and
    // stays empty at the last point. The comparison is exact, without a tolerance.
    if (first) {
        group.push_back(point);
        return;
    }
    if (group.empty())
        return;
    if (value(*group.front()) == value(*point))
        group.push_back(point);
    else
        group.clear();
}

// Sets a field without the field's echo reaching its target.
void set_silently(kro_intcontrol &field, int value, const kro_wptr<kro_widget> &target, int code)
{
    // An echo would send the rounded pixel back as a new coordinate: on a width of 1920, u =
    // 0.3335 shows as 640 and would return as 0.33333. The caller passes the field's usual target
    // and code, since they are set anew here.
    field.set_command_target(kro_wptr<kro_widget>(), -33);
    field.set_value(value);
    field.set_command_target(target, code);
}

}  // namespace

kro_keystone2pivotcontrol::kro_keystone2pivotcontrol() : color(gl_get_color())
{
    const kro_wptr<kro_widget> self(this);
    bbox.x2 = 20.0f;
    bbox.y2 = 7.0f;
    // paint recognises a page by these translated texts, so a text changed here has to change
    // there too.
    page_names.Add(wxGetTranslation("Pos"));
    page_names.Add(wxGetTranslation("UV"));
    page_names.Add(wxGetTranslation("Color"));
    page_choice.set_items(&page_names);
    page_choice.set_visible_rows(3);
    page_choice.set_x2(3.0f);
    spin_control.bbox.x2 = 5.0f;
    spin_control.set_command_target(self, code_spin);
    // The spin control edits nothing until take_coordinate binds it to the Hor or Ver button.
    spin_control.set_target(kro_wptr<kro_widget>());
    for (kro_textbutton *b : {&hor_button, &ver_button})
        b->bbox.x2 = 1.5f;
    hor_button.set_text(wxGetTranslation("Hor"));
    ver_button.set_text(wxGetTranslation("Ver"));
    hor_button.set_command_target(self, code_hor);
    ver_button.set_command_target(self, code_ver);
    const struct {
        kro_intcontrol *field;
        const char *label, *tooltip;
        int code;
    } fields[] = {
        {&pixel_u_field, "Pixel U", "The u pixel uv", code_pixel_u},
        {&pixel_v_field, "Pixel V", "The v pixel uv", code_pixel_v},
        {&pixel_x_field, "Pixel X", "The x pixel position", code_pixel_x},
        {&pixel_y_field, "Pixel Y", "The y pixel position", code_pixel_y},
    };
    for (const auto &f : fields) {
        f.field->bbox.x2 = 6.0f;
        f.field->set_caption(wxGetTranslation(f.label));
        f.field->set_tooltip(wxGetTranslation(f.tooltip));
        f.field->set_command_target(self, f.code);
    }
    color_picker.set_command_target(self, code_color);
}

kro_keystone2pivotcontrol::~kro_keystone2pivotcontrol()
{
    // The choice was given the address of page_names in the constructor; it is taken back before
    // either member is destroyed.
    page_choice.set_items(nullptr);
}

void kro_keystone2pivotcontrol::set_selection(const std::vector<kro_wptr<kro_keystone2pivot>> &points)
{
    // The groups are rebuilt from nothing, so an empty selection leaves them all empty and every
    // control below disabled.
    for (auto *group : {&same_u, &same_v, &all_points, &same_x, &same_y})
        group->clear();
    bool first = true;
    for (const kro_wptr<kro_keystone2pivot> &p : points) {
        join_group(same_u, p, first, [](kro_keystone2pivot &q) { return q.u_coord; });
        join_group(same_v, p, first, [](kro_keystone2pivot &q) { return q.v_coord; });
        all_points.push_back(p);
        join_group(same_x, p, first, [](kro_keystone2pivot &q) { return q.transX; });
        join_group(same_y, p, first, [](kro_keystone2pivot &q) { return q.transY; });
        first = false;
    }
    spin_control.set_target(kro_wptr<kro_widget>());
    // The fields hold whole pixels: a point at pixel 640.7 shows as 640, and an echo written back
    // would shift it merely because it was selected.
    ready = false;

    int w = render_w(), h = render_h();
    // Positions may go a tenth past the output, so a width of 1920 allows 0 to 2112; the texture
    // fields end at the output size, which is a coordinate of 1.
    pixel_x_field.set_range(0, int(1.1 * w), 1);
    pixel_y_field.set_range(0, int(1.1 * h), 1);
    pixel_u_field.set_range(0, w, 1);
    pixel_v_field.set_range(0, h, 1);
    x_pixel = y_pixel = 0;

    // Enabled before the values are set, because command looks at this flag when the report of
    // set_value arrives.
    hor_button.set_enabled(!same_u.empty());
    ver_button.set_enabled(!same_v.empty());
    color_picker.set_enabled(!all_points.empty());
    // Each number field edits one group, so that group decides it.
    pixel_u_field.set_enabled(!same_u.empty());
    pixel_v_field.set_enabled(!same_v.empty());
    pixel_x_field.set_enabled(!same_x.empty());
    pixel_y_field.set_enabled(!same_y.empty());

    if (!same_u.empty()) {
        common_u = same_u.back()->u_coord;
        hor_button.set_text(wxGetTranslation("Hor"));
        hor_button.set_value(float(common_u));
    } else {
        hor_button.set_text("--");
    }
    if (!same_v.empty()) {
        common_v = same_v.back()->v_coord;
        ver_button.set_text(wxGetTranslation("Ver"));
        ver_button.set_value(float(common_v));
    } else {
        ver_button.set_text("--");
    }

    w = render_w();
    h = render_h();
    if (!same_x.empty()) {
        // The group shares the position relative to its element, so the pixel shown is that of the
        // last point with its element's offset added: 0.5 in an element at 0.25 on a width of 1920
        // gives 1440.
        const kro_keystone2pivot &p = *same_x.back();
        x_pixel = (double(p.transX) + (p.element ? p.element->transX : 0.0f)) * w;
    }
    if (!same_y.empty()) {
        const kro_keystone2pivot &p = *same_y.back();
        y_pixel = (double(p.transY) + (p.element ? p.element->transY : 0.0f)) * h;
    }
    pixel_x_field.set_value(int(x_pixel));
    pixel_y_field.set_value(int(y_pixel));
    if (!all_points.empty()) {
        // Colours need not agree for this group; the picker shows the last point's.
        color = all_points.back()->color;
        color_picker.set_rgba(color.r, color.g, color.b, color.a);
    }
    ready = true;
}

// Expects the new value in common_u or common_v already. The fields are written directly, so one
// publish per point carries the change.
void kro_keystone2pivotcontrol::write_coordinate(int axis)
{
    if (!ready)
        return;
    for (const kro_wptr<kro_keystone2pivot> &p : axis == 0 ? same_u : same_v) {
        if (axis == 0)
            p->u_coord = common_u;
        else
            p->v_coord = common_v;
        p->publish();
    }
}

void kro_keystone2pivotcontrol::take_coordinate(int axis)
{
    kro_textbutton &button = axis == 0 ? hor_button : ver_button;
    spin_control.set_target(kro_wptr<kro_widget>(&button));
    edit_mode = axis;
    // The qualified call reads the value kept by the widget base, whatever the button class itself
    // would answer.
    const double c = double(float(button.kro_widget::get_value()));
    (axis == 0 ? common_u : common_v) = c;
    const kro_wptr<kro_widget> self(this);
    if (axis == 0)
        set_silently(pixel_u_field, int(render_w() * c), self, code_pixel_u);
    else
        set_silently(pixel_v_field, int(render_h() * c), self, code_pixel_v);
    write_coordinate(axis);
}

void kro_keystone2pivotcontrol::take_pixel_coordinate(int axis)
{
    kro_intcontrol &field = axis == 0 ? pixel_u_field : pixel_v_field;
    kro_textbutton &button = axis == 0 ? hor_button : ver_button;
    // Pixel 480 on a width of 1920 becomes 0.25.
    const float c = float(field.get_value()) / float(axis == 0 ? render_w() : render_h());
    (axis == 0 ? common_u : common_v) = c;
    // If the button reported this value, take_coordinate would bind the spin control to it and set
    // the pixel field again while the user is editing that field.
    button.set_command_target(kro_wptr<kro_widget>(), -33);
    button.set_value(c);
    button.set_command_target(kro_wptr<kro_widget>(this), axis == 0 ? code_hor : code_ver);
    write_coordinate(axis);
}

void kro_keystone2pivotcontrol::command(float code_value, float, float, float origin_value)
{
    const int code = int(code_value), origin = int(origin_value);
    // The origin tells the senders apart: the buttons and the colour picker are heard from -1 to
    // 1, the pixel fields at 2. A known code with the wrong origin does nothing.
    if (origin >= -1 && origin <= 1) {
        switch (code) {
        case code_hor:
        case code_ver:
            // code_hor and code_ver are 0 and 1, the axis numbers, so the code is passed on as the
            // axis. Renumbering them would break this call.
            if (code == code_hor ? hor_button.enabled : ver_button.enabled)
                take_coordinate(code);
            break;
        case code_color: {
            float r, g, b, a;
            color_picker.get_rgb(r, g, b, a);
            // The picker's alpha is dropped; an edited point becomes opaque.
            color = t_rgba{r, g, b, 1.0f};
            if (!ready)
                break;
            for (const kro_wptr<kro_keystone2pivot> &p : all_points) {
                p->color = color;
                p->publish();
            }
            break;
        }
        default:
            // The spin control's key reports (code 2) change nothing beyond
            // what the bound button already sent.
            break;
        }
        return;
    }
    if (origin != 2)
        return;
    switch (code) {
    case code_pixel_x:
    case code_pixel_y: {
        const bool x_axis = code == code_pixel_x;
        (x_axis ? x_pixel : y_pixel) = (x_axis ? pixel_x_field : pixel_y_field).get_value();
        if (!ready)
            break;
        const int w = render_w(), h = render_h();
        for (const kro_wptr<kro_keystone2pivot> &p : x_axis ? same_x : same_y) {
            // The offset is taken off for each point, so points of different elements land on the
            // same output pixel. Pixel 960 of 1920 in an element at 0.25 stores 0.25.
            const float ex = p->element ? p->element->transX : 0.0f;
            const float ey = p->element ? p->element->transY : 0.0f;
            if (x_axis)
                p->transX = float(x_pixel / w - ex);
            else
                p->transY = float(y_pixel / h - ey);
            p->moved();
        }
        break;
    }
    case code_pixel_u:
        take_pixel_coordinate(0);
        break;
    case code_pixel_v:
        take_pixel_coordinate(1);
        break;
    default:
        break;
    }
}

void kro_keystone2pivotcontrol::paint()
{
    const float width = bbox.x2 - bbox.x1, height = bbox.y2 - bbox.y1;
    const float scroll = side_panel ? side_panel->get_scroll_position() : 0.0f;
    gl_matrix_guard matrix;
    // At scroll 1 the page stands in place, at 0.5 a page 7 high sits 3.5 lower. Without a side
    // panel scroll is 0 and the shift is the full height.
    gl_translate(0, -bbox.y2 * (1 - scroll), 0.01);
    {
        gl_matrix_guard at;
        gl_translate(0.1, height - page_choice.get_height() - 0.1, 0);
        gl_set_color(grey);
        page_choice.paint();
    }
    gl_translate(0, 0, 0.01);
    // From here the origin is the right margin, so the controls are placed by going left by their
    // own width.
    gl_translate(width - 1.1, 0, 0);
    const wxString page = page_choice.get_selection_text();
    // A field placed with its right edge on the page's right edge, top below.
    auto place_right = [&](kro_intcontrol &field, float top) {
        gl_matrix_guard at;
        gl_translate(-field.get_total_width(), top - field.get_height(), 0);
        gl_set_color(grey);
        field.paint();
    };
    const float top = height - 0.1f;
    if (page == wxGetTranslation("Pos")) {
        if (!same_x.empty())
            place_right(pixel_x_field, top);
        // The y field keeps its row even when the x field above it is not drawn.
        if (!same_y.empty())
            place_right(pixel_y_field, top - pixel_x_field.get_height() - 0.1f);
        return;
    }
    if (page == wxGetTranslation("UV")) {
        {
            gl_matrix_guard row;
            gl_translate(-pixel_u_field.get_total_width(), top - hor_button.get_height(), 0);
            gl_set_color(grey);
            spin_control.paint();
            spin_control.draw_bbox_outline();
            gl_translate(spin_control.get_width(), 0, 0);
            // Dark red marks the button whose coordinate the spin control edits.
            gl_set_color(edit_mode == 0 ? dark_red : grey);
            hor_button.paint_with_frame();
            gl_translate(hor_button.get_width(), 0, 0);
            gl_set_color(edit_mode == 1 ? dark_red : grey);
            ver_button.paint_with_frame();
        }
        // The v field moves up into the u field's row when the points share no u, unlike the
        // fields of the "Pos" page.
        float below = top - hor_button.get_height() - 0.1f;
        if (!same_u.empty()) {
            place_right(pixel_u_field, below);
            below -= pixel_u_field.get_height() + 0.1f;
        }
        if (!same_v.empty())
            place_right(pixel_v_field, below);
        return;
    }
    // Any other page text ends here, so the colour page is also the fallback.
    gl_matrix_guard at;
    gl_translate(-color_picker.get_width(), top - color_picker.get_height(), 0);
    gl_set_color(grey);
    color_picker.paint();
}

#include "grabbers/kro_colormatrix_control.h"

#include <algorithm>
#include <cmath>

#include <tinyxml.h>
#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"

namespace {

constexpr int damp_minimum = 10, damp_maximum = 50000, damp_step = 100, damp_default = 1000;

const char *const curve_names[4] = {"rgb_spline", "r_spline", "g_spline", "b_spline"};

}  // namespace

kro_colormatrix_control::kro_colormatrix_control()
{
    const kro_wptr<kro_widget> self(this);
    for (kro_intcontrol *field : {&damp_up, &damp_down}) {
        field->set_range(damp_minimum, damp_maximum, damp_step);
        field->set_value(damp_default);
    }
    for (const char *label : {"Damp Up", "Damp Down", "Brightness", "Red Curve", "Green Curve", "Blue Curve"})
        page_labels.Add(wxGetTranslation(label));
    page_choice.set_items(&page_labels);
    page_choice.set_visible_rows(3);
    page_choice.set_selection(page_damp_up);
    for (kro_splinecontrol *curve : {&rgb_spline, &r_spline, &g_spline, &b_spline}) {
        curve->set_points({wxRealPoint(0, 0.5), wxRealPoint(0.5, 0.5), wxRealPoint(0.95, 0.5)}, 0);
        curve->set_command_target(self, 0);
    }
    last_time = show_clock_ms.load();
}

kro_colormatrix_control::~kro_colormatrix_control()
{
    page_choice.set_items(nullptr);
}

void kro_colormatrix_control::set_size(int w, int h)
{
    std::vector<double>().swap(damped_values);
    width = std::max(0, w);
    height = std::max(0, h);
    last_time = show_clock_ms.load();
    const std::size_t n = std::size_t(width) * std::size_t(height) * 4;
    if (n)
        damped_values.assign(n, 0.0);
}

void kro_colormatrix_control::clear_tables()
{
    for (auto &table : curve_tables)
        table.fill(0.0);
    sampled.fill(false);
}

void kro_colormatrix_control::sample(int e)
{
    const double x = e / 256.0;
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    for (int k = 0; k < 4; ++k)
        curve_tables[k][e] = 2.0 * curves[k]->value_at(x);
    sampled[e] = true;
}

void kro_colormatrix_control::apply(const uint8_t *bytes)
{
    const int now = show_clock_ms.load();
    // A clock that stepped back (a sync, the 32-bit wrap) moves nothing.
    const int64_t elapsed = int64_t(now) - int64_t(last_time);
    const double dt = elapsed > 0 ? double(elapsed) : 0.0;
    last_time = now;
    const double up = dt / std::max(1, damp_up.get_value());
    const double down = dt / std::max(1, damp_down.get_value());
    const std::size_t n = damped_values.size();
    if (!bytes)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        const int e = bytes[i];
        if (!sampled[e])
            sample(e);
        const double x = e / 256.0;
        double t;
        switch (i & 3) {
        case 0:
            t = x * curve_tables[0][e] * curve_tables[1][e];
            break;
        case 1:
            t = x * curve_tables[0][e] * curve_tables[2][e];
            break;
        case 2:
            t = x * curve_tables[0][e] * curve_tables[3][e];
            break;
        default:
            t = x;
        }
        const double m = std::clamp(t, 0.0, 1.0);
        double v = damped_values[i];
        if (m > v)
            v = std::min(m, std::max(0.0, v + up));
        if (m < v)
            v = std::min(1.0, std::max(m, v - down));
        damped_values[i] = v;
    }
}

void kro_colormatrix_control::write_back(uint8_t *bytes) const
{
    if (!bytes)
        return;
    for (std::size_t i = 0; i < damped_values.size(); ++i)
        bytes[i] = uint8_t(std::min(255.0, std::floor(damped_values[i] * 256.0)));
}

void kro_colormatrix_control::command(float code, float, float, float origin)
{
    if (int(code) == 0 && int(origin) == 1)
        clear_tables();
}

void kro_colormatrix_control::save_xml(TiXmlNode *parent_node)
{
    TiXmlElement e("ColorMatrixControl");
    e.SetAttribute("damp_up", damp_up.get_value());
    e.SetAttribute("damp_down", damp_down.get_value());
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    for (int k = 0; k < 4; ++k) {
        TiXmlElement child(curve_names[k]);
        curves[k]->save_xml(&child);
        e.InsertEndChild(child);
    }
    parent_node->InsertEndChild(e);
}

void kro_colormatrix_control::load_xml(TiXmlElement *node, intptr_t context)
{
    if (!node)
        return;
    int up = 0, down = 0;
    node->QueryIntAttribute("damp_up", &up);
    node->QueryIntAttribute("damp_down", &down);
    damp_up.set_value(up);
    damp_down.set_value(down);
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    for (int k = 0; k < 4; ++k)
        if (TiXmlElement *child = node->FirstChildElement(curve_names[k]))
            curves[k]->load_xml(child, context);
}

void kro_colormatrix_control::paint()
{
    gl_lift_guard lift(0.01);
    kro_widget::paint();
    gl_lift_guard above(0.02);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    page_choice.paint();
    gl_matrix_guard beside;
    gl_translate(page_choice.bbox.x2 - page_choice.bbox.x1 + 0.5, 0, 0);
    const int page = page_choice.get_selection();
    if (page == page_damp_up || page == page_damp_down) {
        kro_intcontrol &field = page == page_damp_up ? damp_up : damp_down;
        field.paint();
        return;
    }
    kro_splinecontrol *curves[4] = {&rgb_spline, &r_spline, &g_spline, &b_spline};
    if (page < page_brightness || page > page_blue)
        return;
    kro_splinecontrol &curve = *curves[page - page_brightness];
    curve.scale_to_pixels(90, 90);
    curve.draw(true);
    gl_lift_guard outline(0.01);
    gl_set_color(1, 1, 1, 1);
    curve.draw_bbox_outline();
}

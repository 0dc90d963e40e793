#include "mapping/kro_splinecontrol.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <GL/glew.h>
#include <tinyxml.h>

#include "core/kro_error.h"
#include "core/kro_glstate.h"

namespace {

struct point3 {
    float x, y, z;
};

// Uniform Catmull-Rom through p, parametrised by point index over t in 0..1.
point3 catmull_rom(const std::vector<point3> &p, float t)
{
    const size_t n = p.size();
    const float b = static_cast<float>(n - 1) * t;
    if (b <= 0 || std::isnan(b))
        return p[0];
    if (b >= static_cast<float>(n))
        return p[n - 1];
    const size_t i = static_cast<size_t>(b);
    const float g = b - static_cast<float>(i);
    auto at = [&](size_t k) { return p[std::min(k, n - 1)]; };
    const point3 q0 = i == 0 ? p[0] : at(i - 1), q1 = at(i), q2 = at(i + 1), q3 = at(i + 2);
    auto mix = [g](float a0, float a1, float a2, float a3) {
        return 0.5f * (2 * a1 + g * ((a2 - a0) + g * ((2 * a0 - 5 * a1 + 4 * a2 - a3) + g * (a3 + 3 * a1 - a0 - 3 * a2))));
    };
    return {mix(q0.x, q1.x, q2.x, q3.x), mix(q0.y, q1.y, q2.y, q3.y), mix(q0.z, q1.z, q2.z, q3.z)};
}

}  // namespace

kro_splinecontrol::kro_splinecontrol()
{
    set_points({wxRealPoint(0, 0), wxRealPoint(0.25, 0.25), wxRealPoint(0.5, 0.5), wxRealPoint(0.75, 0.75),
                wxRealPoint(1, 1)});
}

kro_splinecontrol::kro_splinecontrol(const std::vector<wxRealPoint> &list) { set_points(list); }

kro_splinecontrol::~kro_splinecontrol() { clear_points(); }

kro_pivot *kro_splinecontrol::make_point()
{
    auto *p = new kro_pivot(false);
    p->set_x2(0.04f);
    p->set_y2(0.04f);
    p->clamp_to_unit = true;
    p->set_command_target(kro_wptr<kro_widget>(this), 0);
    return p;
}

void kro_splinecontrol::set_points(const std::vector<wxRealPoint> &list, unsigned mode)
{
    clear_points();
    curve_type = 0;
    end_mode = mode;
    for (const wxRealPoint &at : list) {
        kro_pivot *p = make_point();
        p->transX = static_cast<float>(at.x);
        p->transY = static_cast<float>(at.y);
        points.emplace_back(p);
    }
}

void kro_splinecontrol::clear_points()
{
    for (const kro_wptr<kro_pivot> &p : points)
        delete p.get_or_null();
    points.clear();
}

void kro_splinecontrol::set_pivot_flags(bool a, bool b)
{
    for (const kro_wptr<kro_pivot> &p : points) {
        p->spare_flag_a = a;
        p->spare_flag_b = b;
    }
}

double kro_splinecontrol::value_at(double x)
{
    const size_t n = points.size();
    if (n == 0)
        return 0;
    std::vector<point3> p;
    p.reserve(n);
    for (const kro_wptr<kro_pivot> &point : points)
        p.push_back({point->transX, point->transY, 0});
    const double f = p.front().x, l = p.back().x;
    double v;
    if (f >= l) {
        double sum = 0;
        for (const point3 &q : p)
            sum += q.y;
        v = sum / static_cast<double>(n);
    } else {
        const double r = l - f;
        const double s = x / r - f / r;
        switch (end_mode) {
        case 0:
            v = x <= f ? 0 : x >= l ? 1 : (x - f) / r;
            break;
        case 1:
            v = s - std::floor(s);
            break;
        case 2: {
            const double w = s - std::floor(s);
            const double m = f + r / 2;
            const double u = (std::fabs(x - m) + r / 2) / r;
            const long k = static_cast<long>(u);
            v = k % 2 == 0 ? w : (u == 1 && x <= m ? w : 1 - w);
            break;
        }
        default:
            v = x;
            break;
        }
    }
    const double xe = f + (l - f) * v;
    if (curve_type == 1) {
        if (f >= xe)
            return p[0].y;
        if (xe >= l)
            return p[n - 1].y;
        for (size_t i = n - 1; i-- > 0;)
            if (xe >= p[i].x) {
                const float t = static_cast<float>((xe - p[i].x) / (p[i + 1].x - p[i].x));
                return p[i].y + t * (p[i + 1].y - p[i].y);
            }
        return 0;
    }
    if (curve_type == 2) {
        if (xe <= f)
            return p[0].y;
        for (size_t i = n; i-- > 0;)
            if (xe >= p[i].x)
                return p[i].y;
        return 0;
    }
    if (curve_type != 0)
        return 0;
    const float y = catmull_rom(p, static_cast<float>(v)).y;
    return y > 1 ? 1.0 : std::max(0.0f, y);
}

kro_wptr<kro_widget> kro_splinecontrol::find_pivot_widget(wxStringTokenizer &tokens)
{
    if (!tokens.HasMoreTokens())
        return {};
    long k = 0;
    if (!tokens.GetNextToken().ToLong(&k, 10) || k < 1 || static_cast<size_t>(k) > points.size())
        return {};
    const wxString child = tokens.HasMoreTokens() ? tokens.GetNextToken() : wxString();
    return points[static_cast<size_t>(k - 1)]->find_child(child);
}

void kro_splinecontrol::draw(bool draw_points)
{
    if (points.size() < 2)
        return;
    gl_push_matrix();
    gl_translate(0, 0, 0.01);
    kro_widget::paint();
    gl_push_matrix();
    gl_scale(get_width(), get_height(), 1);
    gl_translate(0, 0, 0.01);
    constexpr int samples = 60;
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i <= samples; ++i) {
        const double x = double(i) / samples;
        const double f = points.front()->transX, l = points.back()->transX;
        if ((x >= f && x <= l) || (x >= l && x <= f))
            glColor3f(1, 1, 0);
        else
            glColor3f(1, 1, 1);
        const unsigned mode = end_mode;
        end_mode = 0;
        glVertex2d(x, value_at(x));
        end_mode = mode;
    }
    glEnd();
    gl_set_color(1, 1, 0, 1);
    glColor4f(1, 1, 0, 1);
    if (draw_points) {
        gl_translate(0, 0, 0.01);
        for (const kro_wptr<kro_pivot> &p : points) {
            gl_push_matrix();
            gl_translate(p->transX, p->transY, 0);
            gl_scale(0.02, 0.04, 1);
            glRectf(-1, -1, 1, 1);
            gl_pop_matrix();
        }
    }
    gl_pop_matrix();
    gl_pop_matrix();
}

void kro_splinecontrol::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement node("SplineCurve");
    for (const kro_wptr<kro_pivot> &p : points)
        p->save_xml(&node);
    parent_node->InsertEndChild(node);
}

void kro_splinecontrol::load_xml(TiXmlElement *node, intptr_t context)
{
    TiXmlElement *curve = node ? node->FirstChildElement("SplineCurve") : nullptr;
    if (!curve)
        return;
    std::vector<kro_pivot *> read;
    try {
        for (TiXmlElement *e = curve->FirstChildElement("Pivot"); e; e = e->NextSiblingElement()) {
            read.push_back(make_point());
            read.back()->load_xml(e, context);
        }
    } catch (const std::exception &e) {
        report_error(e.what());
        for (kro_pivot *p : read)
            delete p;
        return;
    } catch (...) {
        report_error("Cannot load animation curve");
        for (kro_pivot *p : read)
            delete p;
        return;
    }
    clear_points();
    for (kro_pivot *p : read)
        points.emplace_back(p);
}

#include "mapping/kro_splinecontrol.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <tinyxml.h>

#include "core/kro_error.h"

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

void kro_splinecontrol::set_points(const std::vector<wxRealPoint> &list)
{
    clear_points();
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
        v = x <= f ? 0 : x >= l ? 1 : (x - f) / (l - f);
    }
    const float y = catmull_rom(p, static_cast<float>(v)).y;
    return y > 1 ? 1.0 : std::max(0.0f, y);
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

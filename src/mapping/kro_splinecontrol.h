#pragma once
// An editable value curve through control points in the unit square,
// evaluated as a function from a parameter to a value and stored as
// "SplineCurve" inside its owner's element. The points are pivots that stay
// inside [0, 1]; the first and the last point give the domain, the inner
// points are spaced evenly across it at every rebuild of the drawn line.
//
// Owners evaluate it with value_at, draw it inside their panels with draw and
// receive the mouse events on it and on its points as commands. The context
// menu (remove points, type in values, curve type) reaches the curve's own
// event table. GUI thread only.
#include <map>
#include <vector>

#include <wx/event.h>
#include <wx/gdicmn.h>

#include "widgets/kro_pivot.h"

class wxStringTokenizer;

// Uniform Catmull-Rom spline (tension 0.5) through n points, parametrised by
// point index over t in [0, 1].
class catmull_rom_spline {
public:
    struct point {
        float x, y, z;
    };
    // count points of three floats each, stride floats apart in source.
    catmull_rom_spline(const float *source, size_t count, size_t stride);
    point evaluate(float t) const;

private:
    std::vector<point> points;
};

class kro_splinecontrol : public virtual kro_widget, public wxEvtHandler {
public:
    // How a parameter outside the domain is mapped.
    enum : unsigned { end_keep = 0, end_repeat = 1, end_bounce = 2 };
    enum : int { type_catmull = 0, type_linear = 1, type_flat = 2 };
    // Ids of the context menu.
    enum : int {
        menu_remove_selected = 20000,
        menu_set_values = 20001,
        menu_set_catmull = 20002,
        menu_set_linear = 20003,
        menu_set_flat = 20004,
    };
    // Most evaluations the cache keeps; a full cache is emptied.
    static constexpr size_t max_cached_samples = 4096;

    // (0, 0), (0.25, 0.25), (0.5, 0.5), (0.75, 0.75), (1, 1), end mode keep.
    kro_splinecontrol();
    explicit kro_splinecontrol(const std::vector<wxRealPoint> &list);
    ~kro_splinecontrol() override;

    int get_type_code() override { return 41; }
    // The curve's widget value plays no part.
    void set_value(float) override {}

    // Replaces the points; the curve becomes Catmull-Rom.
    void set_points(const std::vector<wxRealPoint> &list, unsigned mode = end_keep);
    // A new point at (0, 0) at the end.
    void add_point();
    void clear_points();
    void set_end_mode(unsigned mode);
    void invalidate() { dirty = true; }
    // Stored on the points there are now; nothing depends on them.
    void set_pivot_flags(bool a, bool b);
    // The caller's x placed onto the domain by the end mode: 0 .. 1 inside
    // it (keep, repeat, bounce); the mean y of the points for an empty domain.
    double map_parameter(double x);
    // The curve's value at x; 0 without points.
    double value_at(double x);
    // Spaces the inner points evenly and samples the drawn line.
    void rebuild_samples();
    // The child (next segment, e.g. "yposition") of point number k (the
    // segment before it, from 1); null when either does not exist.
    kro_wptr<kro_widget> find_pivot_widget(wxStringTokenizer &path);

    // The sampled line and, when draw_points, the point handles, with the
    // curve's box starting at the current origin.
    void draw(bool draw_points);
    // Passes every event on to the owner; double click inserts a point,
    // right release opens the context menu.
    void handle_mouse(t_widget_mouse_event &event) override;
    // The points' mouse events (code 0) and the type choices 20006 .. 20008.
    void command(float code, float value, float value2, float origin) override;
    void show_context_menu();
    void on_remove_selected(wxCommandEvent &event);
    void on_set_values(wxCommandEvent &event);
    void on_set_catmull(wxCommandEvent &event);
    void on_set_linear(wxCommandEvent &event);
    void on_set_flat(wxCommandEvent &event);

    // "SplineCurve" with one "Pivot" per point.
    void save_xml(TiXmlNode *parent_node) override;
    // Reads the "SplineCurve" child of node; a failure keeps the old points.
    void load_xml(TiXmlElement *node, intptr_t context) override;

    unsigned end_mode = end_keep;
    int curve_type = type_catmull;
    bool dirty = true;
    std::vector<kro_wptr<kro_pivot>> points;
    // x, y, red, green, blue per sample.
    std::vector<float> vertices;
    // Evaluations by mapped parameter, valid for cached_shape only.
    std::map<double, double> sample_cache;

private:
    // Marks the samples stale and tells the owner (code, 0, 0, 1).
    void changed();
    kro_pivot *make_point();
    // The points as (x, y, 0); throws "Null pointer" for a lost point.
    std::vector<float> point_coordinates() const;
    double evaluate(const std::vector<float> &p, double v) const;

    // What sample_cache was filled for: the points, the type and the end mode.
    std::vector<float> cached_points;
    int cached_type = -1;
    unsigned cached_end_mode = 0;

    wxDECLARE_EVENT_TABLE();
};

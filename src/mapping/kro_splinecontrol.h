#pragma once
// An editable value curve through control points in the unit square,
// evaluated as a Catmull-Rom spline over its points and stored as
// "SplineCurve" inside its owner's element. The points are pivots that stay
// inside [0, 1]. GUI thread only.
#include <vector>

#include <wx/gdicmn.h>
#include <wx/tokenzr.h>

#include "widgets/kro_pivot.h"

class kro_splinecontrol : public virtual kro_widget {
public:
    // (0, 0), (0.25, 0.25), (0.5, 0.5), (0.75, 0.75), (1, 1).
    kro_splinecontrol();
    explicit kro_splinecontrol(const std::vector<wxRealPoint> &list);
    ~kro_splinecontrol() override;

    int get_type_code() override { return 41; }
    void set_value(float) override {}

    // Also resets the curve type to Catmull-Rom.
    void set_points(const std::vector<wxRealPoint> &list, unsigned mode = 0);
    void clear_points();
    // How a parameter is placed onto the first to last point's x range:
    // 0 keeps the end values, 1 repeats, 2 bounces; others pass it through.
    void set_end_mode(unsigned mode) { end_mode = mode; }
    // Stores the two spare flags of every point there is now.
    void set_pivot_flags(bool a, bool b);
    // The curve's value at x, placed by the end mode, read by the curve type.
    double value_at(double x);
    // The child widget (for example "xposition") of the point numbered by
    // the next token (from 1) that the token after it names; empty when
    // there is none.
    kro_wptr<kro_widget> find_pivot_widget(wxStringTokenizer &tokens);
    // The sampled line over the widget box at the current matrix, and the
    // point handles when draw_points is set.
    void draw(bool draw_points);

    unsigned end_mode = 0;
    int curve_type = 0;  // 0 Catmull-Rom, 1 linear, 2 flat
    // "SplineCurve" with one "Pivot" per point.
    void save_xml(TiXmlNode *parent_node) override;
    // Reads the "SplineCurve" child of node; a failure keeps the old points.
    void load_xml(TiXmlElement *node, intptr_t context) override;

    std::vector<kro_wptr<kro_pivot>> points;

private:
    kro_pivot *make_point();
};

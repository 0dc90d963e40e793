#pragma once
// An editable value curve through control points in the unit square,
// evaluated as a Catmull-Rom spline over its points and stored as
// "SplineCurve" inside its owner's element. The points are pivots that stay
// inside [0, 1]. GUI thread only.
#include <vector>

#include <wx/gdicmn.h>

#include "widgets/kro_pivot.h"

class kro_splinecontrol : public virtual kro_widget {
public:
    // (0, 0), (0.25, 0.25), (0.5, 0.5), (0.75, 0.75), (1, 1).
    kro_splinecontrol();
    explicit kro_splinecontrol(const std::vector<wxRealPoint> &list);
    ~kro_splinecontrol() override;

    int get_type_code() override { return 41; }
    void set_value(float) override {}

    void set_points(const std::vector<wxRealPoint> &list);
    void clear_points();
    // The curve's value at x in 0..1, placed onto the first to last point's
    // x range; outside it keeps the end values.
    double value_at(double x);
    // "SplineCurve" with one "Pivot" per point.
    void save_xml(TiXmlNode *parent_node) override;
    // Reads the "SplineCurve" child of node; a failure keeps the old points.
    void load_xml(TiXmlElement *node, intptr_t context) override;

    std::vector<kro_wptr<kro_pivot>> points;

private:
    kro_pivot *make_point();
};

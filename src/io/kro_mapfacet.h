#pragma once
// A facet of the drag-and-drop programming map: one key pair of a control
// device, drawn as a target onto which widgets are dropped to map them.
#include "widgets/kro_maptarget.h"
#include "widgets/kro_widget.h"

class kro_mapfacet : public kro_widget, public kro_maptarget {
public:
    int get_type_code() override { return 19; }
    // Builds a mapping line from the facet's key pair to the dropped widget's
    // path and merges it into the device's map.
    void connect_widget(const kro_wptr<kro_widget> &widget) override;
};

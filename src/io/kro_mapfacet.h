#pragma once
// A facet of the drag-and-drop programming map: one key pair of a control
// device, drawn as a target onto which widgets are dropped to map them.
#include "widgets/kro_maptarget.h"
#include "widgets/kro_widget.h"

class kro_iobase;

class kro_mapfacet : public kro_widget, public kro_maptarget {
public:
    kro_mapfacet() = default;
    // Joins the facets of the device's key pair.
    kro_mapfacet(kro_iobase *device, int keyA, int keyB);
    // Leaves them, when the device still exists.
    ~kro_mapfacet() override;

    int get_type_code() override { return 19; }
    // Builds a mapping line from the facet's key pair to the dropped widget's
    // path and merges it into the device's map.
    void connect_widget(const kro_wptr<kro_widget> &widget) override;
    // The device delivered an event of the facet's pair.
    void notify_event(float value);

    kro_iobase *device = nullptr;
    int keyA = -33, keyB = -33;
    float event_value = 0;
    int event_ms = -1;  // show clock of the last event, -1 before the first
};

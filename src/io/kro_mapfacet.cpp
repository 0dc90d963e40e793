#include "io/kro_mapfacet.h"

#include <algorithm>

#include "core/kro_framestate.h"
#include "io/kro_iobase.h"

kro_mapfacet::kro_mapfacet(kro_iobase *device, int keyA, int keyB) : device(device), keyA(keyA), keyB(keyB)
{
    if (device)
        device->add_facet(this, keyA, keyB);
}

kro_mapfacet::~kro_mapfacet()
{
    const auto &devices = io_device_list();
    if (device && std::find(devices.begin(), devices.end(), device) != devices.end())
        device->remove_facet(this, keyA, keyB);
}

// The programming map's mapping lines join here once the map exists.
void kro_mapfacet::connect_widget(const kro_wptr<kro_widget> &) {}

void kro_mapfacet::notify_event(float value)
{
    event_value = value;
    event_ms = show_clock_ms.load();
}

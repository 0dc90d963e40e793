#include "io/kro_mapfacet.h"

// The programming map's mapping lines join here once the map exists.
void kro_mapfacet::connect_widget(const kro_wptr<kro_widget> &) {}

#include "effects/kro_effectregistry.h"

kro_effectregistry *global_effectregistry = nullptr;

kro_effectregistry::kro_effectregistry()
{
    scan();
}

kro_effectregistry::~kro_effectregistry() = default;

void kro_effectregistry::scan() {}

#include "show/kro_layermanager.h"

kro_layermanager *global_layermanager = nullptr;

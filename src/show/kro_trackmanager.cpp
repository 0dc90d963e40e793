#include "show/kro_trackmanager.h"

kro_trackmanager *global_trackmanager = nullptr;

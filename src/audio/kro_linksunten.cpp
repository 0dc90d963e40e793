#include "audio/kro_linksunten.h"

kro_linksunten *global_linksunten = nullptr;

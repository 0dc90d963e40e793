#include "show/kro_editor.h"

kro_editor *global_editor = nullptr;

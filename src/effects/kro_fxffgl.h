#pragma once
// A FreeFrameGL plug-in of a bundle in the effects folder. Plug-ins are
// registered under their bundle's name; this kind does not load them yet, so
// every use reports that the effect could not be loaded.
#include <string>

#include "effects/kro_effectbase.h"

class kro_fxffgl : public kro_effectbase {
public:
    explicit kro_fxffgl(const std::string &path) : plugin_path(path) {}
    bool load() override { return false; }

    std::string plugin_path;
};

// The kind's row in the table of kro_effectkinds.h.
struct kro_effectkind;
extern const kro_effectkind kro_fxffgl_kind;

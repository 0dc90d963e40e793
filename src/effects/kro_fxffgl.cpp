#include "effects/kro_fxffgl.h"

#include "effects/kro_effectkinds.h"

namespace {

bool is_bundle(const std::string &entry) { return entry.find("bundle") != std::string::npos; }

// The plug-in's library lies inside the bundle, named as the bundle is.
std::unique_ptr<kro_effectbase> make_plugin(const std::string &path, const std::string &, const std::string &name)
{
    return std::make_unique<kro_fxffgl>(path + "/Contents/MacOS/" + name);
}

}  // namespace

const kro_effectkind kro_fxffgl_kind{"FreeFrameGL plug-in", is_bundle, make_plugin, false};

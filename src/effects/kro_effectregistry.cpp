#include "effects/kro_effectregistry.h"

#include "clips/kro_clip.h"
#include "core/kro_error.h"
#include "media/kro_cached_media.h"

kro_effectregistry *global_effectregistry = nullptr;

namespace {
// The conversion a medium names when its frames need none.
const char *const no_effect = "0-No-Effect";
}  // namespace

kro_effectregistry::kro_effectregistry()
{
    scan();
}

kro_effectregistry::~kro_effectregistry() = default;

void kro_effectregistry::scan() {}

int kro_effectregistry::apply(kro_cached_media *source, unsigned input, const std::string &name, kro_widget *owner,
                              int, int)
{
    if (!owner)
        throw "Null pointer";
    if (name != no_effect) {
        report_error("effect " + name + " does not exist");
        return -33;
    }
    if (!source)
        return int(input);
    // No conversion: the medium's frame as it is uploaded for this user.
    auto *clip = dynamic_cast<kro_clip *>(owner);
    unsigned texture = clip ? unsigned(clip->current_frame < 0 ? 0 : clip->current_frame) : 0;
    source->load_frame(int(texture), 0);
    source->upload_frame(texture, clip, 1);
    return int(texture);
}

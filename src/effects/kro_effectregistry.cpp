#include "effects/kro_effectregistry.h"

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
                              kro_media_user *user, int frame, int, int)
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
    const int frame_index = frame < 0 ? 0 : frame;
    source->load_frame(frame_index, 0);
    // upload_frame takes the frame in its in/out argument and leaves the
    // texture name there; the name is its result.
    unsigned frame_and_texture = unsigned(frame_index);
    const unsigned texture = source->upload_frame(frame_and_texture, user, 1);
    return int(texture);
}

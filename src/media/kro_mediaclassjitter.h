#pragma once
// One channel of the Jitter bridge (kind 8): the external jit.kroventis
// writes a patch's matrices into the channel's data block (the layout is in
// kro_bridgeformat.h); at open the medium reads the channel's size from the
// control block, and once per drawn frame it takes the data block's
// semaphore without waiting, hands the cells to its stream texture and
// posts it again. The conversion effect "sys_jitter" shows the cells
// upright in their colours. A later size change in the patch is not
// followed.
//
// The registry opens channels 0 up to "open" of "/media/jitter_bridges/"
// at start-up and keeps each under its channel name
// ("kroventis-jitter-bridge0" to "…3"), which a show file may also name.
//
// GUI thread only.
#include <memory>
#include <string>

#include "media/kro_bridgereader.h"
#include "media/kro_cached_media.h"
#include "media/kro_mediakinds.h"

class IPCMemory;
class kro_streamtexture;

class kro_mediaclassjitter : public kro_cached_media {
public:
    kro_mediaclassjitter();
    ~kro_mediaclassjitter() override;

    int kind() override { return kro_kind_jitter; }
    // The channel name; its last digits give the index.
    bool open(const std::string &name) override;
    bool open_index(int index);
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    std::string conversion_shader_name() override { return "sys_jitter"; }

    int channel() const { return channel_index; }
    kro_streamtexture *stream_texture() const { return stream.get(); }
    IPCMemory *data_block() const { return reader ? reader->block() : nullptr; }

private:
    int channel_index = -1;
    std::unique_ptr<kro_bridgereader> reader;
    std::unique_ptr<kro_streamtexture> stream;
};

extern const kro_mediakind kro_mediaclassjitter_kind;

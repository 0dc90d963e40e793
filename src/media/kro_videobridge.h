#pragma once
// A video bridge (kind 10): another program on the machine writes frames
// into a shared block that a ".krobridge" description names (the layout is
// in kro_bridgeformat.h); once per drawn frame the medium takes the block's
// semaphore without waiting, hands the pixels to its stream texture and
// posts it again. A frame the producer holds is skipped: the previous one
// stays. A producer that shrinks or replaces its block is let go and
// followed again when it is back (media/kro_bridgereader.h). The program
// never writes pixels into a block.
//
// GUI thread only.
#include <memory>
#include <string>

#include "media/kro_bridgeformat.h"
#include "media/kro_bridgereader.h"
#include "media/kro_cached_media.h"
#include "media/kro_mediakinds.h"

class IPCMemory;
class kro_streamtexture;

class kro_videobridge : public kro_cached_media {
public:
    kro_videobridge();
    ~kro_videobridge() override;

    int kind() override { return kro_kind_videobridge; }
    bool open(const std::string &path) override;
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;

    const kro_bridge_header &header() const { return block_header; }
    IPCMemory *block() const { return reader ? reader->block() : nullptr; }
    kro_streamtexture *stream_texture() const { return stream.get(); }

private:
    std::unique_ptr<kro_streamtexture> stream;
    std::unique_ptr<kro_bridgereader> reader;
    kro_bridge_header block_header;
};

extern const kro_mediakind kro_videobridge_kind;

/*
 * Shows the pictures an outside program writes into shared memory. Opening reads the channel's
 * size from a control block under its semaphore, attaches the data block of that size and sets up
 * a stream texture; after that upload_frame copies the block into the stream and uploads it, once
 * per call. The size is fixed at open, and the reader, the reconnect function and the texture all
 * rely on it. Any failure before the stream is made leaves it null, and upload_frame then returns
 * texture 0.
 */
#include "media/kro_mediaclassjitter.h"

#include <cstdlib>
#include <sys/stat.h>

#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "media/kro_bridgeformat.h"
#include "media/kro_streamtexture.h"
#include "platform/IPCMemory.h"

namespace {

// "kroventis-jitter-bridge" followed by 0 to 3.
bool is_channel_name(const std::string &name)
{
    const std::string base = kro_jitter_bridge_name;
    return name.size() == base.size() + 1 && name.compare(0, base.size(), base) == 0 && name.back() >= '0' &&
           name.back() <= '3';
}

kro_cached_media *create_jitter() { return new kro_mediaclassjitter(); }

// Tries of a semaphore at open, 1 ms apart: the external holds it only
// while it handles a matrix.
constexpr int open_tries = 10;

const char *const lost = "jitter bridge: connection lost please restart jitter & kro";

}  // namespace

const kro_mediakind kro_mediaclassjitter_kind{kro_kind_jitter, kro_file_kind::unknown, nullptr, is_channel_name,
                                              create_jitter, nullptr, kro_media_list::live};

kro_mediaclassjitter::kro_mediaclassjitter() { kind_number = kro_kind_jitter; }

kro_mediaclassjitter::~kro_mediaclassjitter()
{
    stream.reset();
    reader.reset();
}

bool kro_mediaclassjitter::open(const std::string &name)
{
    const std::string base = kro_jitter_bridge_name;
    int index = -1;
    // At most three characters may follow the base name, so the number fits an int. "12" gives 12,
    // which open_index checks against the channel count; "1x" leaves a rest after the digits and
    // stays -1, which is refused.
    if (name.size() > base.size() && name.compare(0, base.size(), base) == 0 && name.size() <= base.size() + 3) {
        char *end = nullptr;
        const long value = std::strtol(name.c_str() + base.size(), &end, 10);
        if (end && *end == 0)
            index = int(value);
    }
    return open_index(index);
}

bool kro_mediaclassjitter::open_index(int index)
{
    if (index < 0 || index >= kro_jitter_channels) {
        report_error("jitter bridge: jitter bridge index is too high");
        return false;
    }
    channel_index = index;
    // What the producer has or has not done goes to the log window: a
    // program outside never opens a box.
    const std::string channel_name = kro_jitter_channel_name(index);
    set_name(channel_name);

    IPCMemory control;
    if (!control.Create(kro_jitter_bridge_name, kro_jitter_control_size, -1)) {
        if (control.error() == "no mSemaphoreID")
            log_error("no mSemaphoreID");
        log_error(lost);
        return false;
    }
    // Create also succeeds when it had to make the block, and a block made just now means that no
    // producer has run yet.
    if (!control.existed()) {
        log_error("jitter bridge: jitter must be started before kroventis");
        return false;
    }
    if (!control.try_lock(open_tries, 1)) {
        log_error(lost);
        return false;
    }
    // The entry is copied out under the semaphore and checked afterwards, so the producer is held
    // up only for the copy.
    const kro_jitter_entry entry = kro_read_jitter_entry(control.data(), index);
    control.unlock();
    if (!kro_jitter_size_valid(entry.width, entry.height)) {
        log_error("jitter bridge: jitter must send video data before connect");
        return false;
    }

    // Widened to 64 bits before multiplying, at four bytes per cell: 320 by 240 cells need 307200
    // bytes.
    const uint64_t frame = uint64_t(entry.width) * uint64_t(entry.height) * 4;
    auto data = std::make_unique<IPCMemory>();
    if (!data->Create(channel_name.c_str(), frame, -1)) {
        if (data->error() == "no mSemaphoreID")
            log_error("no mSemaphoreID");
        else
            log_error(lost);
        return false;
    }
    // Back is the data block again, as long as the picture.
    reader = std::make_unique<kro_bridgereader>("jitter bridge " + channel_name, [channel_name, frame] {
        std::unique_ptr<IPCMemory> again;
        struct stat named;
        const std::string file = IPCMemory::folder() + "/" + channel_name;
        // Create would make a missing block itself, and an empty new one would pass for a returned
        // producer. So the file must already exist with at least a full picture's bytes; otherwise
        // an empty pointer says it is not back.
        if (stat(file.c_str(), &named) != 0 || uint64_t(named.st_size) < frame)
            return again;
        again = std::make_unique<IPCMemory>();
        if (!again->Create(channel_name.c_str(), frame, -1))
            again.reset();
        return again;
    });
    reader->adopt(std::move(data));

    // The stream's setup needs a current GL context, so the guard is held until the function
    // returns.
    gl_context_guard guard;
    if (!set_format(entry.width, entry.height, 1, 40.0f, false, 0))
        return false;
    stream = std::make_unique<kro_streamtexture>();
    stream->setup(entry.width, unsigned(entry.height), true, false);
    // The GL thread is the producer here: it never waits for a buffer.
    stream->set_producer_waits(false);
    // No wait is possible in any case: the same thread writes the stream and uploads it, so it
    // would be waiting for itself.
    return true;
}

unsigned kro_mediaclassjitter::upload_frame(unsigned &texture, kro_media_user *, int)
{
    if (!stream) {
        texture = 0;
        return 0;
    }
    // Without an attached block the size passed is 0. The upload follows whether or not the read
    // brought new cells.
    if (reader)
        reader->read_into(*stream, 0, reader->block() ? reader->block()->size() : 0);
    texture = stream->upload();
    return texture;
}

/*
 * Shows pictures that another program writes into a shared block. open() reads the description,
 * creates or adopts the block, settles its sizes in block_header and builds two helpers: the
 * reader, which takes over the mapping, and the stream texture, which carries the pixels to GL.
 * After that upload_frame() has the reader copy into the stream and asks the stream for its
 * texture. The sizes in block_header stay fixed once open() has succeeded, so a block that comes
 * back is accepted only if it has the same ones.
 */
#include "media/kro_videobridge.h"

#include <cstring>
#include <sys/stat.h>

#include <tinyxml.h>

#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "core/kro_xmlreader.h"
#include "media/kro_streamtexture.h"
#include "platform/IPCMemory.h"

namespace {

bool is_video_bridge(const std::string &file) { return kro_media_extension(file) == "krobridge"; }

kro_cached_media *create_bridge() { return new kro_videobridge(); }

// Tries of the block's semaphore at open, 1 ms apart: the producer holds it
// only while it writes a frame.
constexpr int open_tries = 10;

}  // namespace

const kro_mediakind kro_videobridge_kind{kro_kind_videobridge, kro_file_kind::videobridge, is_video_bridge, nullptr,
                                         create_bridge, nullptr, kro_media_list::none};

kro_videobridge::kro_videobridge() { kind_number = kro_kind_videobridge; }

kro_videobridge::~kro_videobridge()
{
    // Spelled out because the members would otherwise go in reverse order of declaration, the
    // reader before the stream.
    stream.reset();
    reader.reset();
}

bool kro_videobridge::open(const std::string &path)
{
    set_name(path);
    TiXmlDocument document;
    if (!kro_read_xml_file(path, document).empty())
        return false;
    kro_bridge_description description;
    error_text = kro_read_bridge_description(document, description);
    if (!error_text.empty())
        return false;

    const std::string block_name = description.block_name();
    uint8_t fresh[kro_bridge_header_size];
    kro_write_bridge_header(fresh, block_name, description.channels, description.width, description.height);
    // Widened before multiplying, so that large sizes do not overflow int: 1920 x 1080 with 4
    // channels gives 8294400 bytes of pixels on top of the header.
    const uint64_t total = kro_bridge_header_size + uint64_t(description.width) * uint64_t(description.height) *
                                                        uint64_t(description.channels);
    // A block left by an earlier run keeps its own sizes, if its header is
    // ours and fits its file.
    kro_bridge_header found;
    // Fills found as a side effect; it is used below only when existed() tells that a block was
    // taken over.
    const auto adopt = [&found](const uint8_t *head, size_t length, uint64_t file_length) -> uint64_t {
        return kro_read_bridge_header(head, length, file_length, found).empty() ? found.total : 0;
    };
    auto ipc = std::make_unique<IPCMemory>();
    if (!ipc->Create(block_name.c_str(), total, -1, false, adopt)) {
        if (ipc->error() == "no mSemaphoreID")
            report_error("no mSemaphoreID");
        ipc.reset();
        error_text = "cannot create ipc";
        return false;
    }
    if (!ipc->try_lock(open_tries, 1)) {
        ipc.reset();
        error_text = "cannot create ipc";
        return false;
    }
    if (ipc->existed()) {
        block_header = found;
    } else {
        std::memcpy(ipc->data(), fresh, sizeof fresh);
        // Parsed back from the bytes just written, so both branches leave a block_header that came
        // through the same header reader.
        kro_read_bridge_header(fresh, sizeof fresh, total, block_header);
    }
    ipc->unlock();

    // Back is a block of the same sizes that its producer made again.
    const kro_bridge_header shown = block_header;
    // The reader keeps this function beyond the end of open(), hence the captures by value.
    reader = std::make_unique<kro_bridgereader>("video bridge " + block_name, [block_name, shown] {
        std::unique_ptr<IPCMemory> again;
        struct stat named;
        const std::string file = IPCMemory::folder() + "/" + block_name;
        // Create() makes a block where none exists, so a missing file has to end the attempt
        // before it is called.
        if (stat(file.c_str(), &named) != 0)
            return again;
        kro_bridge_header now;
        const auto same = [&](const uint8_t *head, size_t length, uint64_t file_length) -> uint64_t {
            if (!kro_read_bridge_header(head, length, file_length, now).empty() || now.width != shown.width ||
                now.height != shown.height || now.channels != shown.channels)
                return 0;
            return now.total;
        };
        again = std::make_unique<IPCMemory>();
        if (!again->Create(block_name.c_str(), shown.total, -1, false, same))
            again.reset();
        return again;
    });
    reader->adopt(std::move(ipc));

    gl_context_guard guard;
    if (!set_format(block_header.width, block_header.height, 1, 40.0f, false, 0))
        return false;
    stream = std::make_unique<kro_streamtexture>();
    stream->setup(block_header.width, unsigned(block_header.height), block_header.channels == 4, false);
    // The GL thread is the producer here: it never waits for a buffer.
    stream->set_producer_waits(false);
    return true;
}

unsigned kro_videobridge::upload_frame(unsigned &texture, kro_media_user *, int)
{
    if (!stream) {
        texture = 0;
        return 0;
    }
    if (reader)
        reader->read_into(*stream, kro_bridge_header_size, block_header.pixel_bytes());
    texture = stream->upload();
    return texture;
}

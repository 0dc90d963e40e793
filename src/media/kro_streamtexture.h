#pragma once
// Frames from a producer thread into one OpenGL texture. The producer copies
// each frame into a mapped pixel-unpack buffer; the GL thread unmaps it and
// lets the driver copy it into the texture while the producer already fills
// the second buffer, a sync object bounding the overlap to one frame. The
// first frame after a setup travels through a staging block and a plain
// upload; without sync objects (GL_ARB_sync missing, or "use_sync_objects"
// of "/media/streamtexture/" off) every frame does.
//
// Frames are width × rows pixels of blue, green, red (and alpha), rows as
// the producer wrote them. A packed 4:2:0 stream has blocks16_times6(height)
// rows of 4 bytes: the planes of the picture, one after the other.
//
// Only write runs on the producer thread; everything else on the GL thread
// with the main context current.
#include <atomic>
#include <cstdint>

#include "media/kro_planepicture.h"
#include "platform/kro_criticalregion.h"
#include "platform/kro_semaphore.h"

// Rows of a packed 4:2:0 picture of height n in a 4-byte texture.
unsigned blocks16_times6(unsigned n);

class kro_streamtexture {
public:
    kro_streamtexture();
    virtual ~kro_streamtexture();
    kro_streamtexture(const kro_streamtexture &) = delete;
    kro_streamtexture &operator=(const kro_streamtexture &) = delete;

    virtual void setup(int width, unsigned height, bool alpha, bool packed_yuv);
    // length 0 means the frame size; a longer length is refused. time is the
    // frame's key in a ring. Without a free buffer the producer waits (two
    // frame periods) unless set_producer_waits(false) made the write return
    // false at once: such a producer keeps its frame and offers it again
    // after the GL thread's next upload.
    virtual bool write(const void *data, unsigned length, long time);
    void set_producer_waits(bool waits) { producer_waits = waits; }
    // The texture to draw: 0 without a size, the black placeholder before
    // the first frame (the packed 4:2:0 black for a packed stream, so that
    // its conversion shows black).
    virtual unsigned upload();
    unsigned placeholder() const;
    virtual unsigned texture();
    virtual bool wait_upload_fence();

    // The Y, U and V planes of a packed 4:2:0 picture as textures of their
    // own.
    using t_planes = kro_plane_textures;
    // Whether the uploads from now on make a packed 4:2:0 picture's plane
    // textures in place of its packed texture (upload then gives the Y one).
    void set_planes(bool on) { planes_wanted = on; }
    // The planes of the picture whose Y texture that is; false for any
    // other texture.
    virtual bool planes_of(unsigned texture, t_planes &planes);

    unsigned frame_size() const { return frame_bytes; }
    int frames_written() const { return written.load(); }
    int stream_width() const { return width; }
    unsigned stream_rows() const { return rows; }
    int channels() const { return channel_count; }
    // Which path the next upload takes (for the tests and the log).
    bool in_staging_mode();
    bool uses_sync_objects() const { return use_sync; }

protected:
    void init_buffers();
    void swap_buffers();
    virtual void release();
    void free_staging_block();
    unsigned gl_format() const;
    // Where the next upload of planes goes; made on first use.
    virtual t_planes plane_targets();
    t_planes acquire_planes() const;
    static void release_planes(t_planes &planes);
    // From the bound unpack buffer (data null) or from data.
    void upload_planes(const t_planes &planes, const unsigned char *data) const;
    bool uploads_planes() const { return packed_yuv && planes_wanted; }

    t_planes own_planes;
    bool planes_wanted = false;
    int picture_height = 0;
    unsigned last_planes_y = 0;  // the last upload's Y texture; 0 when it was packed

    unsigned own_texture = 0;
    unsigned buffers[2] = {0, 0};
    bool buffer_toggle = true;
    unsigned upload_buffer = 0, write_buffer = 0;
    void *mapped = nullptr;
    kro_semaphore producer{0, 1};
    kro_criticalregion map_lock;
    void *staging = nullptr;
    kro_criticalregion staging_lock;
    bool use_sync = false;
    bool extensions_known = false;
    void *sync = nullptr;  // GLsync
    bool fence_passed = true;  // the last wait saw the previous upload complete
    bool packed_yuv = false;
    int channel_count = 4;
    int width = 0;
    unsigned rows = 0;
    unsigned frame_bytes = 0;
    std::atomic<int> written{0};
    int wait_ms = 80;  // two frame periods
    std::atomic<bool> producer_waits{true};
};

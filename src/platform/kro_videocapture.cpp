/*
 * Lists V4L2 capture devices, streams from one and turns its frames into ARGB pixels. open_v4l2()
 * finds the device by card name, and start() settles a format, maps and queues the buffers and
 * starts the stream. The order for each frame is then wait(), fetch(), convert(), release():
 * fetch() takes a buffer from the driver and notes it in held, convert() reads it in place, and
 * release() queues it again. Without the release the driver would run out of buffers to fill.
 * Callers reach this through the installed backend, whose two functions can be replaced.
 */
#include "platform/kro_videocapture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// --- conversion

struct kro_capture_converter::state {
    // Null until a frame first needs them, then kept from frame to frame.
    AVCodecContext *decoder = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
    ~state()
    {
        // These calls accept null, so a converter that never saw a frame, or only YUYV, is freed
        // the same way.
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
};

kro_capture_converter::kro_capture_converter() : s(std::make_unique<state>()) {}
// Defined here, where state is complete, since unique_ptr cannot delete an incomplete type.
kro_capture_converter::~kro_capture_converter() = default;

// YUYV goes straight to the scaler, MJPG through the decoder first. argb must have room for width
// * height * 4 bytes, 1228800 for 640 x 480. Each false return sets why.
bool kro_capture_converter::convert(const std::string &fourcc, const uint8_t *data, size_t bytes, int width,
                                    int height, uint8_t *argb, std::string &why)
{
    if (width < 1 || height < 1 || width > kro_capture_max_edge || height > kro_capture_max_edge) {
        why = "frame size out of range";
        return false;
    }
    // ARGB is a packed format, so only the first plane and stride are used.
    uint8_t *out_planes[4] = {argb, nullptr, nullptr, nullptr};
    int out_strides[4] = {width * 4, 0, 0, 0};
    if (fourcc == "YUYV") {
        // Two bytes a pixel: 640 x 480 needs 614400. With fewer the scaler would read past the end
        // of data.
        if (bytes < size_t(width) * size_t(height) * 2) {
            why = "frame shorter than its size";
            return false;
        }
        // Gives the same context back while sizes and formats stay the same; otherwise it frees
        // that one and makes another, so the result must replace the old pointer.
        s->scaler = sws_getCachedContext(s->scaler, width, height, AV_PIX_FMT_YUYV422, width, height,
                                         AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
        if (!s->scaler) {
            why = "no converter for the format";
            return false;
        }
        const uint8_t *in_planes[4] = {data, nullptr, nullptr, nullptr};
        const int in_strides[4] = {width * 2, 0, 0, 0};
        sws_scale(s->scaler, in_planes, in_strides, 0, height, out_planes, out_strides);
        return true;
    }
    if (fourcc != "MJPG") {
        why = "pixel format " + fourcc + " is not read";
        return false;
    }
    if (!s->decoder) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        s->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!s->decoder || avcodec_open2(s->decoder, codec, nullptr) < 0) {
            // Also sets the pointer to null, so that the next frame tries again instead of using a
            // context that did not open.
            avcodec_free_context(&s->decoder);
            why = "no MJPEG decoder";
            return false;
        }
        s->frame = av_frame_alloc();
        s->packet = av_packet_alloc();
    }
    // The packet's size is an int, and a packet with neither data nor size means end of stream to
    // libavcodec.
    if (bytes == 0 || bytes > 0x7fffffff) {
        why = "empty frame";
        return false;
    }
    // The packet only borrows the bytes: it holds no buffer reference, so freeing it leaves them
    // alone.
    s->packet->data = const_cast<uint8_t *>(data);
    s->packet->size = int(bytes);
    int result = avcodec_send_packet(s->decoder, s->packet);
    if (result >= 0)
        result = avcodec_receive_frame(s->decoder, s->frame);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        why = text;
        return false;
    }
    // A JPEG carries its own size, which may differ from the negotiated one. It is checked anew,
    // and the picture is then scaled to width x height.
    const int fw = s->frame->width, fh = s->frame->height;
    if (fw < 1 || fh < 1 || fw > kro_capture_max_edge || fh > kro_capture_max_edge) {
        av_frame_unref(s->frame);
        why = "frame size out of range";
        return false;
    }
    s->scaler = sws_getCachedContext(s->scaler, fw, fh, AVPixelFormat(s->frame->format), width, height,
                                     AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s->scaler) {
        av_frame_unref(s->frame);
        why = "no converter for the format";
        return false;
    }
    sws_scale(s->scaler, s->frame->data, s->frame->linesize, 0, fh, out_planes, out_strides);
    av_frame_unref(s->frame);
    return true;
}

// --- V4L2

namespace {

// Repeats a request that a signal broke off, so that callers need not handle EINTR.
int xioctl(int fd, unsigned long request, void *arg)
{
    int result;
    do
        result = ::ioctl(fd, request, arg);
    while (result < 0 && errno == EINTR);
    return result;
}

// The name may fill the whole field without a closing zero, so the search for its end stops at the
// field's size.
std::string card_name(const v4l2_capability &cap)
{
    const char *card = reinterpret_cast<const char *>(cap.card);
    return std::string(card, strnlen(card, sizeof cap.card));
}

// capabilities describes the whole device, device_caps the node that was opened. One camera can
// have several nodes, and those that give no video are left out this way.
bool can_capture(const v4l2_capability &cap)
{
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::vector<kro_capture_device> list_v4l2()
{
    std::vector<kro_capture_device> devices;
    // The numbers can have gaps, so a node that does not open is passed over and does not end the
    // search.
    for (int i = 0; i < 64; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && can_capture(cap))
            devices.push_back({card_name(cap), path, true});
        ::close(fd);
    }
    return devices;
}

class v4l2_capture : public kro_videocapture {
public:
    // Also cleans up after a start() that failed half way: fd and buffers show how far it got.
    // Streaming stops before the mappings go, and the descriptor closes last because
    // VIDIOC_STREAMOFF needs it.
    ~v4l2_capture() override
    {
        if (fd >= 0) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd, VIDIOC_STREAMOFF, &type);
        }
        for (buffer &b : buffers)
            if (b.start != MAP_FAILED && b.start)
                ::munmap(b.start, b.length);
        if (fd >= 0)
            ::close(fd);
    }

    bool start(const std::string &path, std::string &call, std::string &why)
    {
        // O_NONBLOCK makes VIDIOC_DQBUF fail with EAGAIN when no frame is ready; fetch() relies on
        // that.
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail("open", errno, call, why);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Begins with the device's present format, so its frame size is what the requests below
        // ask for.
        if (xioctl(fd, VIDIOC_G_FMT, &format) < 0)
            return fail("VIDIOC_G_FMT", errno, call, why);
        bool set = false;
        for (uint32_t wanted : {uint32_t(V4L2_PIX_FMT_YUYV), uint32_t(V4L2_PIX_FMT_MJPEG)}) {
            format.fmt.pix.pixelformat = wanted;
            format.fmt.pix.field = V4L2_FIELD_ANY;
            // A driver may accept the call and put in another pixel format, so success alone is
            // not enough. YUYV comes first, so a device that grants it needs no JPEG decoding.
            if (xioctl(fd, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == wanted) {
                set = true;
                break;
            }
        }
        if (!set) {
            call = "VIDIOC_S_FMT";
            why = "neither YUYV nor MJPEG is offered";
            return false;
        }
        const uint32_t pf = format.fmt.pix.pixelformat;
        // The first character is in the lowest byte: 0x56595559 becomes "YUYV". The converter
        // picks its path by this string.
        fourcc = std::string{char(pf & 0xff), char(pf >> 8 & 0xff), char(pf >> 16 & 0xff), char(pf >> 24 & 0xff)};
        // Capped one above the limit, so that the value fits an int and still fails the check
        // below: 10000 becomes 8193.
        w = int(std::min<uint32_t>(format.fmt.pix.width, kro_capture_max_edge + 1));
        h = int(std::min<uint32_t>(format.fmt.pix.height, kro_capture_max_edge + 1));
        if (w < 1 || h < 1 || w > kro_capture_max_edge || h > kro_capture_max_edge) {
            call = "VIDIOC_S_FMT";
            why = "frame size out of range";
            return false;
        }
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // A device that tells no interval is no error; ms and fps then stay 0. An interval of
        // 1001/30000 s gives 33 ms and 1964115, about 29.97 in 16.16. The 64-bit products keep
        // 65536 * den from overflowing.
        if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.denominator > 0 &&
            parm.parm.capture.timeperframe.numerator > 0) {
            const uint64_t num = parm.parm.capture.timeperframe.numerator;
            const uint64_t den = parm.parm.capture.timeperframe.denominator;
            ms = int(std::min<uint64_t>(1000 * num / den, 1000000));
            fps = int(std::min<uint64_t>(65536 * den / num, 0x7fffffff));
        }
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0)
            return fail("VIDIOC_REQBUFS", errno, call, why);
        // The driver may grant another number than the four asked for; count now holds what it
        // gave.
        if (request.count < 1 || request.count > 32) {
            call = "VIDIOC_REQBUFS";
            why = "no buffers";
            return false;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd, VIDIOC_QUERYBUF, &b) < 0)
                return fail("VIDIOC_QUERYBUF", errno, call, why);
            buffer mapped;
            mapped.length = b.length;
            // VIDIOC_QUERYBUF filled in length and offset; the offset only tells mmap which buffer
            // is meant.
            mapped.start = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
            if (mapped.start == MAP_FAILED)
                return fail("mmap", errno, call, why);
            buffers.push_back(mapped);
            // Each buffer is queued before the stream starts, so that the driver has room for the
            // first frames.
            if (xioctl(fd, VIDIOC_QBUF, &b) < 0)
                return fail("VIDIOC_QBUF", errno, call, why);
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_STREAMON, &type) < 0)
            return fail("VIDIOC_STREAMON", errno, call, why);
        return true;
    }

    int width() const override { return w; }
    int height() const override { return h; }
    void data_rate(int &ms_per_frame, int &fps_fixed) override
    {
        ms_per_frame = ms;
        fps_fixed = fps;
    }
    bool set_standard(int standard, std::string &why) override
    {
        if (standard == 0)
            return true;
        // 0 has returned above; what is neither 1 nor 2 becomes NTSC.
        v4l2_std_id id = standard == 1 ? V4L2_STD_PAL : standard == 2 ? V4L2_STD_SECAM : V4L2_STD_NTSC;
        // A camera without analog standards has nothing to set.
        if (xioctl(fd, VIDIOC_S_STD, &id) == 0 || errno == ENOTTY)
            return true;
        failed_call = "VIDIOC_S_STD";
        why = std::strerror(errno);
        return false;
    }
    int wait(int timeout_ms) override
    {
        pollfd p{fd, POLLIN, 0};
        const int result = ::poll(&p, 1, timeout_ms);
        if (result < 0) {
            failed_call = "poll";
            // A signal counts as no frame yet, so the caller can simply wait again.
            return errno == EINTR ? 0 : -errno;
        }
        return result > 0 ? 1 : 0;
    }
    int fetch(int &queued) override
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &b) < 0) {
            if (errno == EAGAIN)
                return 0;
            failed_call = "VIDIOC_DQBUF";
            return -errno;
        }
        if (b.index >= buffers.size()) {
            failed_call = "VIDIOC_DQBUF";
            return -EINVAL;
        }
        held = int(b.index);
        // Limited to the mapping, so that convert() does not read past it whatever the driver
        // reports.
        held_bytes = std::min<size_t>(b.bytesused, buffers[b.index].length);
        queued = 1;
        // Finished frames still with the driver show by their DONE flag: buffer 2 taken while 0
        // and 3 are done gives 3. A buffer that cannot be queried is not counted.
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            v4l2_buffer other{};
            other.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            other.memory = V4L2_MEMORY_MMAP;
            other.index = i;
            if (i != b.index && xioctl(fd, VIDIOC_QUERYBUF, &other) == 0 && (other.flags & V4L2_BUF_FLAG_DONE))
                ++queued;
        }
        return 1;
    }
    bool convert(uint8_t *argb, std::string &why) override
    {
        if (held < 0) {
            why = "no frame held";
            return false;
        }
        return converter.convert(fourcc, static_cast<const uint8_t *>(buffers[size_t(held)].start), held_bytes, w, h,
                                 argb, why);
    }
    int release() override
    {
        if (held < 0)
            return 0;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = uint32_t(held);
        // Cleared before the call, so that after a failure too the frame counts as given back and
        // convert() refuses it.
        held = -1;
        if (xioctl(fd, VIDIOC_QBUF, &b) < 0) {
            failed_call = "VIDIOC_QBUF";
            return -errno;
        }
        return 0;
    }

private:
    // Returns false so that start() can pass it on directly. The error comes by value, taken from
    // errno before the string assignments could change it.
    static bool fail(const char *what, int error, std::string &call, std::string &why)
    {
        call = what;
        why = std::strerror(error);
        return false;
    }
    struct buffer {
        void *start = nullptr;
        size_t length = 0;
    };
    int fd = -1;
    int w = 0, h = 0, ms = 0, fps = 0;
    std::string fourcc;
    std::vector<buffer> buffers;
    // Index into buffers of the frame taken by fetch(), -1 when there is none.
    int held = -1;
    size_t held_bytes = 0;
    kro_capture_converter converter;
};

std::unique_ptr<kro_videocapture> open_v4l2(const std::string &name, std::string &call, std::string &why)
{
    // Lists the devices afresh. Of two cards with the same name the lower node number wins, and if
    // that one fails to start, the other is not tried.
    for (const kro_capture_device &device : list_v4l2()) {
        if (device.name != name)
            continue;
        auto capture = std::make_unique<v4l2_capture>();
        if (!capture->start(device.path, call, why))
            return nullptr;
        return capture;
    }
    call = "open";
    why = "no such device";
    return nullptr;
}

kro_videocapture_backend v4l2_backend() { return {list_v4l2, open_v4l2}; }

kro_videocapture_backend installed = v4l2_backend();

}  // namespace

// A reference, so that assigning to it replaces the backend; devices already open keep working as
// they are.
kro_videocapture_backend &videocapture_backend() { return installed; }
void reset_videocapture_backend() { installed = v4l2_backend(); }

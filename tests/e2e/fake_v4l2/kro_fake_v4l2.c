/* A V4L2 camera for the end-to-end tests, preloaded into the program
 * (LD_PRELOAD): "/dev/video0" is the card "Fake Camera", 64 x 48 YUYV at 25
 * frames a second, of the colour written as "R G B" in the file named by
 * $KRO_FAKE_CAMERA_COLOUR (read at every frame). Every other file and call
 * goes to the C library. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

/* YUYV spends two bytes on a pixel, so a frame is 64 x 48 x 2 = 6144 bytes. Buffer offsets and
   lengths are all built on this number. */
enum { width = 64, height = 48, buffer_count = 4, frame_bytes = width * height * 2 };

/* The descriptor that close, mmap and ioctl recognise as the camera; -1 while it is not open. */
static int fake_fd = -1;
/* Set by VIDIOC_QBUF and cleared when VIDIOC_DQBUF hands the buffer out, so a frame is never drawn
   into a buffer the program holds. */
static int queued[buffer_count];
static unsigned sequence;
static long long last_frame_ms;

static long long now_ms(void)
{
    struct timespec t;
    /* The monotonic clock is not moved by changes of the system time, which would upset the frame
       spacing. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void *real(const char *name)
{
    /* RTLD_NEXT searches the libraries after this one. An ordinary lookup could find the
       replacements here and call them without end. */
    return dlsym(RTLD_NEXT, name);
}

static int open_fake(const char *path, int flags, mode_t mode, const char *which)
{
    if (path && strncmp(path, "/dev/video", 10) == 0) {
        /* Other video nodes are reported as absent, so real cameras of the machine stay out of the
           tests. */
        if (strcmp(path, "/dev/video0") != 0) {
            errno = ENOENT;
            return -1;
        }
        /* An eventfd is a real kernel descriptor, so poll and select work on it without being
           replaced. */
        const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  /* always readable */
        if (fd >= 0 && fake_fd < 0)
            fake_fd = fd;
        return fd;
    }
    /* The name is passed in so that open and open64 each reach their own counterpart in the C
       library. */
    int (*next)(const char *, int, ...) = (int (*)(const char *, int, ...))real(which);
    return next(path, flags, mode);
}

/* The mode argument is there only for flags that create a file. */
#define OPEN_WITH_MODE(which)                          \
    mode_t mode = 0;                                   \
    if (flags & (O_CREAT | O_TMPFILE)) {               \
        va_list args;                                  \
        va_start(args, flags);                         \
        mode = va_arg(args, mode_t);                   \
        va_end(args);                                  \
    }                                                  \
    return open_fake(path, flags, mode, which)

int open(const char *path, int flags, ...) { OPEN_WITH_MODE("open"); }
int open64(const char *path, int flags, ...) { OPEN_WITH_MODE("open64"); }

int close(int fd)
{
    /* The number is forgotten before it is closed, because the kernel may give it to the next file
       opened, which must not be taken for the camera. */
    if (fd == fake_fd && fd >= 0)
        fake_fd = -1;
    int (*next)(int) = (int (*)(int))real("close");
    return next(fd);
}

/* The memory of each buffer, null until the program maps it. VIDIOC_DQBUF skips a buffer without
   memory. */
static unsigned char *mapped[buffer_count];

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    void *(*next)(void *, size_t, int, int, int, off_t) =
        (void *(*)(void *, size_t, int, int, int, off_t))real("mmap");
    /* Anonymous mappings pass -1, which equals fake_fd while the camera is closed, so negative
       numbers are sorted out first. */
    if (fd < 0 || fd != fake_fd)
        return next(addr, length, prot, flags, fd, offset);
    /* Turns the offset given by VIDIOC_QUERYBUF back into an index: 12288 / 6144 is buffer 2. */
    const long index = offset / frame_bytes;
    if (index < 0 || index >= buffer_count || length != frame_bytes) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    /* Anonymous memory stands in for the device's buffer. It is made writable whatever the caller
       asked for, since fill writes into it, and the offset, no multiple of a page, never reaches
       the kernel. */
    void *memory = next(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED)
        mapped[index] = memory;
    return memory;
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    return mmap(addr, length, prot, flags, fd, offset);
}

/* Grey, 128 three times, is the answer when the variable is unset or the file cannot be opened. */
static void colour(int *r, int *g, int *b)
{
    *r = 128;
    *g = 128;
    *b = 128;
    const char *file = getenv("KRO_FAKE_CAMERA_COLOUR");
    FILE *in = file ? fopen(file, "r") : NULL;
    if (!in)
        return;
    /* A file with only two numbers has already changed r and g, so all three are set back to grey. */
    if (fscanf(in, "%d %d %d", r, g, b) != 3)
        *r = *g = *b = 128;
    fclose(in);
}

static void fill(unsigned char *frame)
{
    int r, g, b;
    colour(&r, &g, &b);
    /* Converts to video range luma and chroma, with 0.5 added to round. Grey 128 gives y =
       125.952, stored as 126, and u and v of 128, since their factors cancel out. */
    const int y = (int)(16 + 0.257 * r + 0.504 * g + 0.098 * b + 0.5);
    const int u = (int)(128 - 0.148 * r - 0.291 * g + 0.439 * b + 0.5);
    const int v = (int)(128 + 0.439 * r - 0.368 * g - 0.071 * b + 0.5);
    /* Four bytes hold two pixels with a brightness each and one shared pair of colour values, so
       1536 passes fill the frame. */
    for (int i = 0; i < frame_bytes; i += 4) {
        frame[i] = (unsigned char)y;
        frame[i + 1] = (unsigned char)u;
        frame[i + 2] = (unsigned char)y;
        frame[i + 3] = (unsigned char)v;
    }
}

static int fake_ioctl(unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        struct v4l2_capability *cap = arg;
        memset(cap, 0, sizeof *cap);
        strcpy((char *)cap->driver, "kro_fake");
        strcpy((char *)cap->card, "Fake Camera");
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    /* Reading and setting the format answer alike: a V4L2 driver may change what was asked for,
       and the caller has to use what comes back. */
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
        struct v4l2_format *format = arg;
        if (request == VIDIOC_S_FMT && format->fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
            format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format->fmt.pix.width = width;
        format->fmt.pix.height = height;
        format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format->fmt.pix.bytesperline = width * 2;
        format->fmt.pix.sizeimage = frame_bytes;
        return 0;
    }
    case VIDIOC_G_PARM: {
        struct v4l2_streamparm *parm = arg;
        parm->parm.capture.timeperframe.numerator = 1;
        parm->parm.capture.timeperframe.denominator = 25;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        struct v4l2_requestbuffers *request_buffers = arg;
        /* Four buffers are granted whatever number was requested, so the caller has to read the
           count back. */
        request_buffers->count = buffer_count;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        struct v4l2_buffer *buffer = arg;
        if (buffer->index >= buffer_count)
            return errno = EINVAL, -1;
        buffer->length = frame_bytes;
        /* The offset is only a key that the mmap above decodes again. */
        buffer->m.offset = buffer->index * frame_bytes;
        buffer->flags = 0;
        return 0;
    }
    case VIDIOC_QBUF: {
        struct v4l2_buffer *buffer = arg;
        if (buffer->index >= buffer_count)
            return errno = EINVAL, -1;
        queued[buffer->index] = 1;
        return 0;
    }
    case VIDIOC_DQBUF: {
        struct v4l2_buffer *buffer = arg;
        const long long now = now_ms();
        /* 40 ms apart makes 25 frames a second. With the last frame at 1000, a call at 1039 gets
           EAGAIN and one at 1040 gets a frame. */
        if (now - last_frame_ms < 40)
            return errno = EAGAIN, -1;
        /* The lowest index that is both queued and mapped is taken, and the time and sequence
           advance only when a frame is handed out. */
        for (unsigned i = 0; i < buffer_count; ++i) {
            if (!queued[i] || !mapped[i])
                continue;
            queued[i] = 0;
            fill(mapped[i]);
            last_frame_ms = now;
            buffer->index = i;
            buffer->bytesused = frame_bytes;
            buffer->sequence = sequence++;
            return 0;
        }
        return errno = EAGAIN, -1;
    }
    /* Starting and stopping change nothing here; frames depend only on the time passed and on
       queued buffers. */
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        return 0;
    default:
        /* ENOTTY is the usual answer for a request a device does not support, so callers can take
           the feature as absent. */
        return errno = ENOTTY, -1;
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    /* The third argument is read as a pointer for every request and passed on unchanged when the
       descriptor is not the camera. */
    void *arg = va_arg(args, void *);
    va_end(args);
    if (fd >= 0 && fd == fake_fd)
        return fake_ioctl(request, arg);
    int (*next)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))real("ioctl");
    return next(fd, request, arg);
}

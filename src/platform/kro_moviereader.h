#pragma once
// Movie files decoded frame by frame into 32-bit pictures, over FFmpeg
// (libavformat, libavcodec, libswscale). Used by the standalone encoder and by
// the main program's decoder movies.
//
// A reader decodes the first video stream (in stream order) in decoding order;
// a playback reader (kro_moviedecoder) also decodes the first audio stream,
// accepts files with sound only, and gives pictures in presentation order with
// their times. Each picture is
// width × height pixels of 4 bytes in the order blue, green, red, alpha
// (alpha 255), rows top to bottom with no gap between rows.
//
// Result codes: 0 success, kro_moviereader::end_of_video (5) when no frame is
// left, any other value an error whose text error_text gives.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

// What the codecs of a movie say about themselves; empty names and zeros for
// a stream the file lacks.
struct kro_codecfacts {
    std::string video_codec;   // long name
    int video_bitrate = 0;
    int pixel_format = -1;     // the library's pixel format number, -1 without video
    // "YUV420p", "YUYV422", "RGB24", "YUV422p", "YUV444p", "YUV410p",
    // "YUV411p", "UYVY422", "UYYVYY411" or "YUV440p"; empty for other formats.
    std::string pixel_format_name;
    bool planar_yuv420 = false;
    int bits_per_coded_sample = 0;
    std::string audio_codec;   // long name
    int audio_channels = 0;
    int audio_samplerate = 0;
    int audio_bitrate = 0;
};

// The operations a playing decoder uses: the next picture and the next block
// of sound, each with its time, and seeks in milliseconds. Decode results: 0
// success, 5 no more data, anything else a failure. Sound comes as
// interleaved signed 16-bit samples at the stream's own rate, at most
// max_audio_channels channels. Used from one thread at a time.
class kro_moviedecoder {
public:
    static constexpr int end_of_data = 5;
    static constexpr int max_audio_channels = 8;
    virtual ~kro_moviedecoder() = default;

    // 0 on success; no effect on an open decoder.
    virtual int open() = 0;
    virtual void close() = 0;
    virtual bool has_video() const = 0;
    virtual bool has_audio() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual double frame_rate() const = 0;
    virtual double duration_seconds() const = 0;
    virtual std::string file_name() const = 0;
    virtual kro_codecfacts codec_facts() const = 0;

    // Index (time × rate, rounded) and time in seconds of the current
    // picture; after a seek, of the picture the next decode gives.
    virtual long frame_index() const = 0;
    virtual double frame_time() const = 0;
    // The current time in milliseconds: of the picture with video, else of
    // the sound.
    virtual int64_t current_ms() const = 0;
    virtual int decode_video() = 0;
    // While true, decode_video leaves out the pictures no other picture is
    // predicted from (and frame_index tells where the next one lies).
    virtual void skip_nonreference_pictures(bool skip) { (void)skip; }
    virtual int decode_audio() = 0;
    // The current picture as blue, green, red, alpha, rows top first,
    // width × height × 4 bytes; null without one.
    virtual const uint8_t *picture_bgra() = 0;
    // Copies the current picture's planes: height rows of width bytes to y,
    // (height + 1) / 2 rows of width / 2 bytes to u and to v, rows tightly
    // packed. 0 on success.
    virtual int copy_yuv420(uint8_t *y, uint8_t *u, uint8_t *v) = 0;
    // Both streams to the time; the next picture is the first at or after it.
    virtual int seek_ms(int64_t ms) = 0;

    virtual int audio_rate() const = 0;
    virtual int audio_channels() const = 0;
    // Time in seconds of the sound the next audio decode starts with.
    virtual double audio_time() const = 0;
    // The block the last audio decode gave.
    virtual unsigned audio_bytes() const = 0;
    virtual const uint8_t *audio_data() const = 0;
    // Drops sound before the time (0 on success) or starts the sound again at
    // it.
    virtual int skip_audio_to(int64_t ms) = 0;
    virtual int reposition_audio(int64_t ms) = 0;
};

// A decoded picture as the decoder left it: a reference to its planes, no
// copy. Move-only; empty until a decode fills it.
class kro_movieframe {
public:
    kro_movieframe();
    ~kro_movieframe();
    kro_movieframe(kro_movieframe &&other) noexcept;
    kro_movieframe &operator=(kro_movieframe &&other) noexcept;
    kro_movieframe(const kro_movieframe &) = delete;
    kro_movieframe &operator=(const kro_movieframe &) = delete;
    bool empty() const;
    // Lets go of the planes (they go back to the decoder's pool) and keeps
    // the frame for the next decode.
    void release();

private:
    friend class kro_moviereader;
    friend class kro_packetdecoder;
    friend class kro_picturescaler;
    AVFrame *frame = nullptr;
};

// One compressed picture of the video stream, a reference to the demuxer's
// data. Move-only.
class kro_moviepacket {
public:
    kro_moviepacket();
    ~kro_moviepacket();
    kro_moviepacket(kro_moviepacket &&other) noexcept;
    kro_moviepacket &operator=(kro_moviepacket &&other) noexcept;
    kro_moviepacket(const kro_moviepacket &) = delete;
    kro_moviepacket &operator=(const kro_moviepacket &) = delete;
    bool empty() const;
    // Lets go of the data and keeps the packet for the next read.
    void release();

private:
    friend class kro_moviereader;
    friend class kro_packetdecoder;
    AVPacket *packet = nullptr;
};

// Turns decoded pictures into 32-bit pixels at a fixed size: blue, green,
// red, alpha or red, green, blue, alpha, top row or bottom row first, no gap
// between rows, alpha 255 where the picture has none. Matrix and range come
// from each picture. One per thread.
class kro_picturescaler {
public:
    kro_picturescaler(int width, int height, bool rgba_order, bool bottom_row_first);
    ~kro_picturescaler();
    kro_picturescaler(const kro_picturescaler &) = delete;
    kro_picturescaler &operator=(const kro_picturescaler &) = delete;

    // Writes width × height × 4 bytes; 0 on success, else an error code of
    // kro_moviereader.
    int convert(const kro_movieframe &picture, uint8_t *destination);

private:
    int width, height;
    bool rgba_order, bottom_row_first;
    SwsContext *scaler = nullptr;
    // Scaler output for rows that are not a multiple of the alignment.
    static constexpr size_t scaled_alignment = 64;
    std::vector<uint8_t> scaled;
};

class kro_moviereader : public kro_moviedecoder {
public:
    static constexpr int end_of_video = 5;
    // The file holds no video stream (the library's own code for it).
    static constexpr int no_video_stream = -0x525453F8;
    // Largest edge and largest picture accepted from a file (8192 x 4320, the
    // largest cinema frame); larger claims are treated as damage, before
    // anything of that size is allocated.
    static constexpr int max_edge = 16384;
    static constexpr int64_t max_pixels = int64_t(8192) * 4320;

    enum class mode { video, playback };
    explicit kro_moviereader(const std::string &path, mode how = mode::video);
    ~kro_moviereader() override;
    kro_moviereader(const kro_moviereader &) = delete;
    kro_moviereader &operator=(const kro_moviereader &) = delete;

    // Opens the file and its best video stream; 0 on success. A playback
    // reader also opens the first audio stream, needs only one of the two,
    // and stays as it is when already open.
    int open() override;
    void close() override;
    bool is_open() const { return format != nullptr; }

    int width() const override { return picture_width; }
    int height() const override { return picture_height; }
    // Frames per second as the container reports it (0 when unknown).
    double frame_rate() const override { return rate; }
    // Length in milliseconds (0 when unknown).
    int64_t duration_ms() const { return duration; }
    // The stream's picture count as the container states it (0 when it
    // states none), its time units per second and its length in them (0
    // when unknown).
    long stated_frame_count() const { return stated_frames; }
    int time_scale() const { return units_per_second; }
    int64_t duration_units() const { return length_units; }

    // Decodes the next frame and makes it the current picture. Returns
    // end_of_video after the last frame; the current picture then stays.
    // Without want_picture the frame is decoded but not converted, and there
    // is no current picture afterwards (for counting frames).
    int advance(bool want_picture = true);
    // Seeks to the start and decodes the first frame, so that it is the
    // current picture and the next advance gives the second frame.
    int set_to_frame_0();

    // Counts the video stream's pictures by reading its packets, without
    // decoding, and notes whether every one is a key frame (so that each
    // decodes alone); then starts again from the beginning. Asks cancelled()
    // once per picture and stops with cancelled_code when it says so;
    // counted(n) hears of every picture. 0 on success.
    static constexpr int cancelled_code = -0x4B524F43;
    template <typename Cancelled, typename Counted>
    int count_frames(long &frames, bool &all_key_frames, Cancelled cancelled, Counted counted)
    {
        frames = 0;
        all_key_frames = true;
        kro_moviepacket packet;
        for (;;) {
            int result = read_packet(packet);
            if (result == end_of_video)
                break;
            if (result != 0)
                return result;
            if (cancelled())
                return cancelled_code;
            ++frames;
            all_key_frames = all_key_frames && packet_is_key_frame(packet);
            counted(frames);
        }
        return rewind_by_reopening();
    }

    // Decodes frame index (counted from 0 in decoding order, as the first
    // decode gives them) into picture: the next frame when index follows the
    // last one decoded, otherwise from the start again, skipping the frames
    // before it. Same results as advance.
    int decode_frame(long index, kro_movieframe &picture);

    // The next packet of the video stream (empty packets left out); 0, or
    // end_of_video after the last.
    int read_packet(kro_moviepacket &packet);
    static bool packet_is_key_frame(const kro_moviepacket &packet);
    // Decodes the next frame into picture, not converted and not kept as
    // the current picture. Same results as advance.
    int next_frame(kro_movieframe &picture);
    // The stream's codec and its parameters, for decoders of other threads.
    const AVCodecParameters *stream_parameters() const;

    // The current picture, width × height × 4 bytes; null before the first
    // successful advance. Its memory is taken when the first frame decodes,
    // so a header that lies about a stream costs nothing.
    const uint8_t *picture() const { return has_picture ? pixels.data() : nullptr; }

    // Message text for a result code of this class.
    static std::string error_text(int code);
    // Once per process before any reader is used: quietens the library's own
    // console log. Formats and codecs need no registration any more.
    static void initialise_library();

    // --- playback (a reader made with mode::playback)
    bool has_video() const override { return stream_index >= 0; }
    bool has_audio() const override { return audio_index >= 0; }
    double duration_seconds() const override { return double(duration) / 1000.0; }
    std::string file_name() const override { return path; }
    kro_codecfacts codec_facts() const override;
    long frame_index() const override { return current_index; }
    double frame_time() const override { return current_time; }
    int64_t current_ms() const override;
    int decode_video() override;
    int decode_audio() override;
    const uint8_t *picture_bgra() override;
    int copy_yuv420(uint8_t *y, uint8_t *u, uint8_t *v) override;
    int seek_ms(int64_t ms) override;
    int audio_rate() const override { return sample_rate; }
    int audio_channels() const override { return out_channels; }
    double audio_time() const override { return audio_clock; }
    unsigned audio_bytes() const override { return unsigned(audio_out_bytes); }
    const uint8_t *audio_data() const override { return audio_out.data(); }
    int skip_audio_to(int64_t ms) override;
    void skip_nonreference_pictures(bool skip) override;
    int reposition_audio(int64_t ms) override;

    // Packets of one stream held back while another stream is read, at most
    // this many: a stream nobody reads loses its oldest.
    static constexpr size_t max_held_packets = 1024;

private:
    int open_stream();
    int open_audio_stream();
    int receive_frame(bool want_picture, AVFrame *into);
    int rewind_by_reopening();
    // The next packet of the stream (index), from its queue or the file; the
    // other open stream's packets are queued on the way. end_of_video at the
    // end of the file.
    int pull_packet(int index, AVPacket *&out);
    int next_frame_of(AVCodecContext *decoder, AVFrame *into, int index, bool &drained);
    void clear_packet_queues();
    void note_picture_time();
    double packet_seconds(const AVPacket *p, int index) const;

    const mode how;
    std::string path;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    kro_picturescaler *scaler = nullptr;
    int stream_index = -1;
    int picture_width = 0;
    int picture_height = 0;
    double rate = 0;
    int64_t duration = 0;
    long stated_frames = 0;
    int units_per_second = 0;
    int64_t length_units = 0;
    long next_index = 0;  // index of the frame the next decode gives
    bool input_ended = false;  // the demuxer has no packet left; the decoder is being drained
    bool has_picture = false;
    std::vector<uint8_t> pixels;

    // Playback state.
    int audio_index = -1;
    AVCodecContext *audio_codec = nullptr;
    AVFrame *audio_frame = nullptr;
    SwrContext *resampler = nullptr;
    SwsContext *plane_converter = nullptr;
    int sample_rate = 0;
    int out_channels = 0;
    std::vector<uint8_t> audio_out;
    size_t audio_out_bytes = 0;
    double audio_clock = 0;
    std::vector<AVPacket *> video_queue, audio_queue;  // front at index 0
    AVFrame *current = nullptr;  // the current picture, as decoded
    bool held = false;            // a seek left the next picture in current
    bool bgra_ready = false;
    bool video_drained = false, audio_drained = false;
    long current_index = 0;
    double current_time = 0;
    std::vector<uint8_t> yuv_scratch;
};

// A decoder of its own for a reader's video stream, for streams whose
// pictures are all key frames: any packet decodes alone, on any thread.
class kro_packetdecoder {
public:
    explicit kro_packetdecoder(const kro_moviereader &reader);
    ~kro_packetdecoder();
    kro_packetdecoder(const kro_packetdecoder &) = delete;
    kro_packetdecoder &operator=(const kro_packetdecoder &) = delete;

    // 0 when the decoder opened, else its error code.
    int status() const { return open_result; }
    // Decodes one packet into one picture; 0 on success, else an error code.
    int decode(const kro_moviepacket &packet, kro_movieframe &picture);

private:
    AVCodecContext *codec = nullptr;
    int open_result = 0;
};

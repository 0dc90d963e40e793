/*
 * Replaces what surrounds t_decoder, so its seeking, queueing and timing can be tested without a
 * movie file, GL or a mixer. The fake movie produces pictures whose bytes carry their number; the
 * decoder under test passes them on to the fake ring, which logs their times and first bytes,
 * while sound ends in the recording decoder's lists. The fake master supplies the position and
 * frame that the decoder follows. The movie's and the ring's records sit behind a mutex in shared
 * objects, so a test can read them while a decoder thread runs.
 */
#pragma once
// A scripted movie decoder, a ring that records what it is given, a decoder
// that records what it hands the mixer, and a sync master set by the test.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/kro_decoderthreads.h"
#include "media/kro_mediauser.h"
#include "media/kro_ringstreamtexture.h"
#include "media/kro_syncmaster.h"
#include "platform/kro_moviereader.h"

// Held by shared_ptr apart from the movie, so a test that keeps a copy can read it whatever
// becomes of the movie. Take the lock when a decoder thread may be running.
struct fake_movie_state {
    std::mutex lock;
    std::vector<int64_t> seeks;
    int video_decodes = 0;
    std::vector<int64_t> skips, repositions;
};

class fake_movie : public kro_moviedecoder {
public:
    bool video = true, audio = false;
    int w = 8, h = 4;
    double fps = 25, seconds = 10;
    // Independent of the stated length: 10 seconds at 25 a second state 250 pictures, so by
    // default the data outlasts them. A test lowers this to make a movie end early.
    int frames = 1000;         // pictures before the end of data
    int failure = 0;           // non-zero: every video decode fails with it
    // When false, a seek is recorded but the picture and its time stay where they were, as if the
    // movie had never arrived.
    bool seek_moves_time = true;
    int rate = 1000, chans = 1;
    std::shared_ptr<fake_movie_state> state = std::make_shared<fake_movie_state>();
    kro_codecfacts facts;

    // -1 means nothing is decoded yet, so the first decode gives picture 0; frame_index() reports
    // 0 in both cases.
    long index = -1;
    double time = 0;
    // Set by a seek: the picture sought to is already current, and the next decode must deliver it
    // instead of stepping past it.
    bool held = false;
    int64_t ms_now = 0;
    // 2048 bytes are 1024 samples of 16 bits, a little over a second at the default rate of 1000
    // and one channel.
    std::vector<uint8_t> picture, sound = std::vector<uint8_t>(2048, 7);

    int open() override { return 0; }
    void close() override {}
    bool has_video() const override { return video; }
    bool has_audio() const override { return audio; }
    int width() const override { return w; }
    int height() const override { return h; }
    double frame_rate() const override { return fps; }
    double duration_seconds() const override { return seconds; }
    std::string file_name() const override { return "/movies/fake.mp4"; }
    kro_codecfacts codec_facts() const override { return facts; }
    long frame_index() const override { return index < 0 ? 0 : index; }
    double frame_time() const override { return time; }
    int64_t current_ms() const override { return video ? int64_t(time * 1000) : ms_now; }
    // Counts each attempt, failed ones included, so tests can count retries. After seek_ms(1200)
    // at 25 pictures a second the first call delivers picture 30 and the second 31.
    int decode_video() override
    {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            ++state->video_decodes;
        }
        if (failure)
            return failure;
        if (held) {
            held = false;
            return 0;
        }
        // With frames at 2, pictures 0 and 1 decode and the third call reports the end. The index
        // stays at 1, so the last picture can still be fetched and repeated.
        if (index + 1 >= frames)
            return end_of_data;
        ++index;
        time = index / fps;
        return 0;
    }
    // Sound never runs out: each decode offers the same buffer again.
    int decode_audio() override { return 0; }
    const uint8_t *picture_bgra() override
    {
        // Every byte is the low eight bits of the index, so picture 256 looks like picture 0. The
        // pointer leads into a member that the next call overwrites.
        picture.assign(size_t(w) * size_t(h) * 4, uint8_t(index));
        return picture.data();
    }
    int copy_yuv420(uint8_t *y, uint8_t *u, uint8_t *v) override
    {
        std::memset(y, int(index), size_t(w) * size_t(h));
        // 128 is neutral chroma, which leaves a grey picture whose luma carries the number. For
        // the default 8x4 picture each chroma plane is 4x2, 8 bytes.
        std::memset(u, 128, size_t(w / 2) * size_t((h + 1) / 2));
        std::memset(v, 128, size_t(w / 2) * size_t((h + 1) / 2));
        return 0;
    }
    int seek_ms(int64_t ms) override
    {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->seeks.push_back(ms);
        }
        ms_now = ms;
        if (seek_moves_time && video) {
            // Rounds to the nearest picture: 1110 ms at 25 a second is 27.75, so picture 28 at
            // 1.12 s. ms_now keeps the 1110 asked for, and the audio time follows that.
            index = long(std::llround(double(ms) * fps / 1000));
            time = index / fps;
            held = true;
        }
        return 0;
    }
    int audio_rate() const override { return rate; }
    int audio_channels() const override { return chans; }
    double audio_time() const override { return double(ms_now) / 1000; }
    unsigned audio_bytes() const override { return unsigned(sound.size()); }
    const uint8_t *audio_data() const override { return sound.data(); }
    // Only records the request, as reposition_audio() does; ms_now changes with seek_ms() alone.
    int skip_audio_to(int64_t ms) override
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->skips.push_back(ms);
        return 0;
    }
    int reposition_audio(int64_t ms) override
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->repositions.push_back(ms);
        return 0;
    }
};

struct fake_ring_log {
    std::mutex lock;
    int failures_left = 0;       // writes refused before the ring takes any
    std::vector<long> refused;   // times of the refused writes
    std::vector<long> times;
    std::vector<unsigned> lengths;
    // One byte per write is enough to tell which picture came, since the fake movie fills its
    // pictures with their number.
    std::vector<uint8_t> first_bytes;
    int setups = 0;
    int width = 0;
    unsigned height = 0;
    bool packed = false;
};

// Records writes; no GL.
class fake_ring : public kro_ringstreamtexture {
public:
    explicit fake_ring(std::shared_ptr<fake_ring_log> log) : log(std::move(log)) {}
    void setup(int width, unsigned height, bool, bool packed_yuv) override
    {
        std::lock_guard<std::mutex> guard(log->lock);
        ++log->setups;
        log->width = width;
        log->height = height;
        log->packed = packed_yuv;
    }
    // A refused write leaves its time in refused only, so times, lengths and first_bytes stay in
    // step, one entry for each write taken. The data must hold at least one byte.
    bool write(const void *data, unsigned length, long time) override
    {
        std::lock_guard<std::mutex> guard(log->lock);
        if (log->failures_left > 0) {
            --log->failures_left;
            log->refused.push_back(time);
            return false;
        }
        log->times.push_back(time);
        log->lengths.push_back(length);
        log->first_bytes.push_back(*static_cast<const uint8_t *>(data));
        // The inherited count has to be raised here because the base class's own write() is not
        // called.
        ++written;
        return true;
    }
    std::shared_ptr<fake_ring_log> log;
};

// A real t_decoder with only its clock and its sound output replaced. Time stands still until the
// test moves the clock, so the amount of sound pushed can be worked out exactly.
class recording_decoder : public t_decoder {
public:
    using t_decoder::t_decoder;
    ~recording_decoder() override = default;
    std::vector<unsigned> pushes;
    std::vector<int> push_channels;
    int signoffs = 0;
    double clock = 0;  // seconds, as the test sets it

protected:
    double now_seconds() override { return clock; }
    void emit_audio(int, int first_channel, unsigned length, const short *, float) override
    {
        // The length is in bytes: 1536 is 768 samples of one channel. The samples themselves are
        // dropped.
        pushes.push_back(length);
        push_channels.push_back(first_channel);
    }
    void sign_off_audio() override { ++signoffs; }
};

// Plays both the sync master and the media user; the test writes the fields and the decoder reads
// them through the overrides.
class fake_master : public kro_syncmaster, public kro_media_user {
public:
    double position_ms = 0, restart_ms = -1, frame = 0;
    bool leave_restart = false;  // as a master that never writes it
    int aux = 0;
    double audio_volume() override { return 1.0; }
    double audio_skew_seconds() override { return 0; }
    void sync_position(double *p, double *r, double *f) override
    {
        *p = position_ms;
        // When leave_restart is set, the caller's own starting value stays in place, which a
        // decoder must cope with differently from an explicit -1.
        if (!leave_restart)
            *r = restart_ms;
        *f = frame;
    }
    int sync_aux() override { return aux; }
    void reset_controls() override {}
    bool chunks_needed(std::vector<long> &, int) override { return false; }
};

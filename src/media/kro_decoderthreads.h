#pragma once
// The threads of a decoder movie's user. The unpacker thread decodes ahead
// into a short queue of pictures (at most 3) and half a second of sound; the
// decoder thread follows the play position of its sync master, hands the
// sound to the mixer through the emitter it is, and writes the wanted
// picture into its ring stream texture, from which the GUI thread draws.
//
// A decoder without a sync master is a spare: it waits, positioned at the
// start. A stopped decoder's thread ends, puts the decoder on the list of
// orphans, and the GUI thread joins and deletes it in the registry's
// per-frame upkeep (clear_orphaned_decoders).
//
// Pictures: blue, green, red, alpha, rows top first; or, for planar 4:2:0
// movies, the packed block of (height / 16 + 1) × 16 rows: the Y plane of
// rows × width bytes at 0, U at plane, V at plane + plane / 4. Without
// video, 4 zero bytes numbered trunc(ms × 20 / 1000).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "audio/kro_audioemitter.h"
#include "media/kro_ringstreamtexture.h"
#include "platform/kro_criticalregion.h"
#include "platform/kro_moviereader.h"
#include "platform/kro_semaphore.h"

class kro_syncmaster;

struct t_unpacked_frame {
    uint32_t length = 0;
    uint8_t *data = nullptr;  // owned by the queue
    double time = 0;          // seconds
    int32_t frame_number = 0;

    // Blocks above 4095 bytes come from the heap pool, smaller ones from
    // malloc. False when there is no memory.
    static bool allocate(t_unpacked_frame &record, uint32_t size);
    static void free_data(t_unpacked_frame &record);
};

class t_unpacker {
public:
    // Video decode failures retried before they count as the end of the data.
    static constexpr int video_retries = 8;
    // Largest block of sound in a queue record.
    static constexpr uint32_t audio_block_bytes = 1536;

    t_unpacker(bool yuv420, bool has_alpha);
    // Ends the thread and empties both queues.
    ~t_unpacker();
    t_unpacker(const t_unpacker &) = delete;
    t_unpacker &operator=(const t_unpacker &) = delete;

    void start();
    // Asks the thread to end and joins it.
    void end();
    // Pauses the thread at its next test once it has queued a picture since
    // the last seek, or lets it go on.
    void pause();
    void resume();
    // A seek: the picture there is decoded, even while paused.
    void picture_wanted();
    bool is_paused() const { return pause_requested.load(); }
    bool is_running() const { return thread.joinable() && !finished.load(); }

    // One pass of decoding: the sound queue up to half a second, then the
    // picture queue up to 3. The decoder lock must be held.
    void fill();
    void pop_front(std::deque<t_unpacked_frame> &queue);
    void clear_queue(std::deque<t_unpacked_frame> &queue);
    void unpack_picture(t_unpacked_frame &record);
    size_t video_queue_size();

    // Set once by the owning decoder; the thread waits for it.
    std::atomic<kro_moviedecoder *> decoder{nullptr};
    std::deque<t_unpacked_frame> audio_queue, video_queue;
    kro_criticalregion queue_lock;
    kro_criticalregion decoder_lock;
    const bool yuv420, has_alpha;
    // Most recent picture decode (0, or 5 once the pictures have ended).
    std::atomic<int32_t> status{0};
    int32_t next_frame_number = 0;  // under the decoder lock
    // The newest picture number the decoder wants now, -1 for none: a due
    // picture makes the older ones in the queue go, so that a late player
    // catches up at the decoding speed.
    std::atomic<int32_t> wanted_frame{-1};
    // Whether the decoder leaves out the pictures nothing is predicted from
    // (set while the frame loop shows fewer pictures than the movie has).
    std::atomic<bool> skipping{false};
    // A picture out of the queue while the decoder writes it into the ring:
    // it counts towards the 3, so that no more pictures are held than that.
    std::atomic<int> writing{0};
    // Clearings of the picture queue (seeks), under the queue lock.
    uint64_t video_clearings = 0;
    kro_semaphore wake{0, 1};

private:
    void entry();
    // True when the thread is to end; holds while paused.
    bool test_destroy();
    void audio_fill();
    void video_fill();

    std::thread thread;
    std::atomic<bool> end_requested{false}, pause_requested{false}, finished{false};
    std::atomic<bool> picture_queued{false};  // since the last seek
    std::mutex pause_mutex;
    std::condition_variable pause_changed;
    bool failure_logged = false;
    bool early_end_logged = false;
    bool skipping_applied = false;
};

class t_decoder : public kro_audioemitter {
public:
    // Opens the decoder, seeks to the start and sets up the ring (GL thread).
    // ring: the texture to write into; null makes the usual one.
    t_decoder(std::unique_ptr<kro_moviedecoder> decoder, bool yuv420, bool has_alpha,
              std::unique_ptr<kro_ringstreamtexture> ring = nullptr);
    // Only for a decoder whose thread has ended or never ran.
    virtual ~t_decoder();
    t_decoder(const t_decoder &) = delete;
    t_decoder &operator=(const t_decoder &) = delete;

    // Starts the decoder thread.
    void run();
    void set_syncmaster(kro_syncmaster *master);
    void set_speed(double value);
    double get_speed() const { return speed.load(); }
    // 14 for a negative time; else the decoder's result. Waits for the
    // unpacker's current decode: the decoder thread's own.
    int seek(int ms, bool flush, double *position);
    // The GUI thread's seek: done by the decoder thread at its next pass,
    // flushing the queues; a newer request replaces one not yet done.
    void request_seek(int ms);
    // The frame loop's call, once a frame: the picture for the frame, and
    // the loop's pace, which decides whether the decoder skips.
    unsigned texture_for_frame(int frame, int span);
    // The same as plane textures (a packed 4:2:0 movie's); false while the
    // picture there is none or a packed one. take: the pictures are uploaded
    // as planes from now on (and this is the frame's call); otherwise packed,
    // and only a picture uploaded as planes before is given.
    bool planes_for_frame(int frame, int span, kro_streamtexture::t_planes &planes, bool take);
    // Whether pictures nothing is predicted from are left out: from when
    // the loop shows fewer than 4 in 5 of the movie's pictures, until it
    // shows at least 19 in 20 again.
    static bool loop_shows_fewer(double loop_interval_s, double frame_seconds, bool skipping);
    // Whether the newest picture written lies at most one picture behind
    // the frame (any picture ahead of it counts, as after a loop or a seek
    // back), or the movie's pictures have ended. Never before the first
    // picture. The clip's clock waits while it is false, so that the picture
    // shown keeps within two of the clock however slowly the decoder runs.
    bool keeps_up_with(int frame) const;
    // The number of the newest picture written; -1 while the pictures cannot
    // lag the clock (none yet, no video, standing, or their end reached).
    long newest_picture() const;
    void stop();

    // One pass of the decoder loop; false when the loop ends.
    bool pass();
    bool thread_finished() const { return finished.load(); }
    bool is_stopped() const { return stop_requested.load(); }
    void join();

    kro_ringstreamtexture &ring() { return *ring_texture; }
    t_unpacker &unpacker() { return *unpacker_thread; }
    kro_moviedecoder &movie() { return *decoder; }
    int64_t pushed() const { return pushed_samples; }
    bool is_frame_pending() const { return frame_pending.load(); }
    bool has_video() const { return video; }

    // Decoders alive (made and not yet deleted), for the end of the program.
    static int alive();

    // The longest the sound runs on past a play position that has not moved
    // (the frame loop reports it once a frame).
    static constexpr double sound_run_on_seconds = 0.5;
    // How far the wanted picture may lie past the newest decoded one before
    // the decoder seeks instead of decoding its way there.
    static constexpr double catch_up_seek_seconds = 4.0;

protected:
    // The mixer's side; the tests listen here.
    virtual void emit_audio(int channels, int first_channel, unsigned length, const short *samples, float volume);
    virtual void sign_off_audio();
    // Seconds of a steady clock; the tests drive it.
    virtual double now_seconds();

private:
    unsigned picture_for_frame(int frame, int span, bool count_pace);
    void entry();
    void audio_step(double position_seconds);
    void video_step(double frame);

    std::unique_ptr<kro_moviedecoder> decoder;
    std::unique_ptr<t_unpacker> unpacker_thread;
    std::atomic<double> speed{1.0};
    const bool yuv420, has_alpha;
    kro_syncmaster *sync_master = nullptr;  // under lock
    kro_criticalregion lock;
    std::atomic<int64_t> pushed_samples{0};
    std::atomic<int> requested_seek_ms{-1};
    int32_t output_channel = -33;
    std::atomic<bool> stop_requested{false}, frame_pending{false}, finished{false};
    std::atomic<int32_t> newest_written{-1};  // number of the last picture the ring took
    kro_semaphore wake{0, 1};
    std::unique_ptr<kro_ringstreamtexture> ring_texture;
    std::thread thread;

    bool video = false;
    double frame_duration = 0.05;  // seconds
    int frame_period_ms = 50;
    double lead_frames = 0.15;
    uint64_t scratch_bytes = 0;  // the most a picture written may hold
    // The play position seen last and when it changed (decoder thread).
    double reported_position = -1, reported_at = 0;
    // The frame loop's mean interval between pictures asked (GUI thread).
    int64_t last_asked_ns = 0;
    std::atomic<double> loop_interval_s{0};  // the decoder thread reads it
};

// Picture bytes of a decoder's largest picture: width × height × 4, or the
// packed 4:2:0 block when that is larger (small heights), in 64 bits.
uint64_t decoder_scratch_bytes(int width, int height, bool yuv420);
// Bytes of the packed 4:2:0 block of a picture.
uint64_t packed_yuv420_bytes(int width, int height);

// Called by a decoder thread as it ends.
void add_orphaned_decoder(t_decoder *decoder);
// Joins and deletes every orphaned decoder, the newest first. With
// wait_for_running it first waits (up to 5 s) for every stopped decoder to
// finish, so that none outlives the registry.
void clear_orphaned_decoders(bool wait_for_running = false);

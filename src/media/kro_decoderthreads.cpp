/*
 * Plays a movie with two threads per decoder. The unpacker thread decodes sound blocks and
 * pictures into two short queues; the decoder thread asks the sync master for the clock, pushes
 * due sound to the audio manager and writes the due picture into the ring texture, from which the
 * frame loop fetches it by number. One lock guards the movie decoder, one the queues and one the
 * sync master pointer. After stop the decoder's thread ends its unpacker and puts the decoder on a
 * shared list, from which clear_orphaned_decoders joins and deletes it.
 */
#include "media/kro_decoderthreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/kro_audiomanager.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "media/kro_syncmaster.h"
#include "platform/kro_clock.h"

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A test setting, never in a show: KROVENTIS_TEST_DECODE_DELAY_MS makes every
// picture's decode take that much longer, as decoders do on a busy machine.
int test_decode_delay_ms()
{
    // The environment is read once, at the first call; text that is no number gives 0, and larger
    // values are held to 2000 ms.
    static const int ms = [] {
        const char *text = std::getenv("KROVENTIS_TEST_DECODE_DELAY_MS");
        return text ? std::clamp(std::atoi(text), 0, 2000) : 0;
    }();
    return ms;
}

// The finished decoders, waiting for the GUI thread.
struct orphan_list {
    // Guards the list below, which decoder threads add to while another thread empties it.
    kro_criticalregion lock;
    std::vector<t_decoder *> decoders;
};

orphan_list &orphans()
{
    static orphan_list list;
    return list;
}

std::atomic<int> &decoders_alive()
{
    static std::atomic<int> count{0};
    return count;
}

// What a sound device plays at most; a stream claiming more is clamped before
// any size is computed from it.
int bounded_rate(int rate) { return std::clamp(rate, 1000, 192000); }
// The lower bound of 1 also keeps audio_fill from dividing by zero channels.
int bounded_channels(int channels) { return std::clamp(channels, 1, kro_moviedecoder::max_audio_channels); }

}  // namespace

uint64_t packed_yuv420_bytes(int width, int height)
{
    // Rounds the height down to a multiple of 16 and adds 16, so a height that is already a
    // multiple gains 16 rows too: 1080 gives 1072 + 16 = 1088, 720 gives 736. unpack_picture
    // computes its plane offsets by the same rule, so the two must change together.
    const uint64_t rows = (uint64_t(std::max(height, 0)) & ~uint64_t(15)) + 16;
    const uint64_t plane = rows * uint64_t(std::max(width, 0));
    // One full plane and two of a quarter each: 1920 x 1080 gives 2088960 + 2 * 522240 = 3133440
    // bytes.
    return plane + 2 * (plane / 4);
}

uint64_t decoder_scratch_bytes(int width, int height, bool yuv420)
{
    // A 4:2:0 movie's pictures are always packed.
    if (yuv420)
        return packed_yuv420_bytes(width, height);
    // Four bytes a pixel, as unpack_picture copies BGRA pictures; negative sizes count as 0.
    return uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * 4;
}

// --- queue records

bool t_unpacked_frame::allocate(t_unpacked_frame &record, uint32_t size)
{
    // The length also tells free_data which allocator the block came from, so it must not change
    // while the record holds data.
    record.length = size;
    if (size > 4095) {
        singleton_ref<kro_heapmanager> heap;
        // The heap manager takes an int, so a size beyond its range counts as a failed allocation
        // instead of turning negative.
        record.data = size > 0x7fffffffu ? nullptr : static_cast<uint8_t *>(heap->allocate(int(size)));
    } else {
        // A size of 0 still gets one byte, so that null data means failure and nothing else.
        record.data = static_cast<uint8_t *>(std::malloc(std::max<uint32_t>(size, 1)));
    }
    if (!record.data)
        record.length = 0;
    return record.data != nullptr;
}

void t_unpacked_frame::free_data(t_unpacked_frame &record)
{
    if (!record.data)
        return;
    // Must mirror the limit in allocate: 4095 bytes come from malloc, 4096 from the heap manager.
    if (record.length < 4096) {
        std::free(record.data);
    } else {
        singleton_ref<kro_heapmanager> heap;
        heap->release(record.data);
    }
    // Cleared so that a second call on the same record does nothing.
    record.data = nullptr;
    record.length = 0;
}

// --- the unpacker

t_unpacker::t_unpacker(bool yuv420, bool has_alpha) : yuv420(yuv420), has_alpha(has_alpha) {}

t_unpacker::~t_unpacker()
{
    // The thread is joined before the queues are emptied, since it may add records until it has
    // ended.
    end();
    clear_queue(video_queue);
    clear_queue(audio_queue);
}

void t_unpacker::start()
{
    if (thread.joinable())
        return;
    thread = std::thread([this] { entry(); });
}

void t_unpacker::end()
{
    // Set before resume, so that a paused thread that wakes finds the request when test_destroy
    // returns. Calling end again is harmless: the thread is then no longer joinable.
    end_requested = true;
    resume();
    if (thread.joinable())
        thread.join();
}

void t_unpacker::pause() { pause_requested = true; }

void t_unpacker::resume()
{
    {
        // Changed under the mutex: otherwise a thread that has just tested the flag but does not
        // sleep yet would miss the notification and stay paused.
        std::lock_guard<std::mutex> guard(pause_mutex);
        pause_requested = false;
    }
    pause_changed.notify_all();
}

// Called by seek: a paused unpacker goes on until video_fill has queued a picture from the new
// place, then the pause holds again.
void t_unpacker::picture_wanted()
{
    {
        std::lock_guard<std::mutex> guard(pause_mutex);
        picture_queued = false;
    }
    pause_changed.notify_all();
}

// Does two jobs for the unpacker's loop: it blocks here while a pause holds, and returns true once
// the thread is to end.
bool t_unpacker::test_destroy()
{
    // A stopped movie shows the picture it was sought to: the pause holds
    // once that picture is queued.
    if (pause_requested.load() && picture_queued.load()) {
        std::unique_lock<std::mutex> guard(pause_mutex);
        pause_changed.wait(guard, [this] {
            return !pause_requested.load() || end_requested.load() || !picture_queued.load();
        });
    }
    return end_requested.load();
}

size_t t_unpacker::video_queue_size()
{
    kro_criticalregion_guard guard(queue_lock);
    return video_queue.size();
}

void t_unpacker::pop_front(std::deque<t_unpacked_frame> &queue)
{
    kro_criticalregion_guard guard(queue_lock);
    if (queue.empty())
        return;
    t_unpacked_frame::free_data(queue.front());
    queue.pop_front();
}

void t_unpacker::clear_queue(std::deque<t_unpacked_frame> &queue)
{
    // pop_front below enters the same region again, so this relies on a thread being able to
    // re-enter a region it holds.
    kro_criticalregion_guard guard(queue_lock);
    // Lets video_step notice that a seek emptied the queue while it had a picture out for writing.
    if (&queue == &video_queue)
        ++video_clearings;
    while (!queue.empty())
        pop_front(queue);
}

void t_unpacker::entry()
{
    // Decoding cannot begin before the movie decoder is set; the wait still answers a request to
    // end.
    while (!decoder.load()) {
        if (end_requested.load()) {
            finished = true;
            return;
        }
        sleep_ms(1);
    }
    try {
        for (;;) {
            if (test_destroy())
                break;
            // With three pictures waiting the thread sleeps until the decoder posts wake, looking
            // every 5 ms for a request to end. A post leads to fill even if the pictures are still
            // full, and that is how the sound queue is topped up after each pass.
            if (video_queue_size() > 2) {
                bool ending = false;
                while (!wake.wait_ms(5))
                    if ((ending = test_destroy()))
                        break;
                if (ending)
                    break;
            }
            // After the last picture nothing more is filled until a seek sets the status back to
            // 0.
            if (status.load() == kro_moviedecoder::end_of_data) {
                sleep_ms(10);
                continue;
            }
            // Held for one whole fill. seek takes the same lock, so it cannot move the movie
            // between a decode and the queueing of its result.
            kro_criticalregion_guard guard(decoder_lock);
            fill();
        }
    } catch (...) {
        // unpack_picture throws when it gets no memory, which ends this thread for good but not
        // the program.
        log_message("t_unpacker: unpack ex (...) ");
    }
    finished = true;
}

void t_unpacker::fill()
{
    kro_moviedecoder *d = decoder.load();
    if (!d)
        return;
    if (d->has_audio())
        audio_fill();
    video_fill();
}

void t_unpacker::audio_fill()
{
    kro_moviedecoder *d = decoder.load();
    const int channels = bounded_channels(d->audio_channels());
    // In bytes of 16-bit samples, thus about half a second of sound: 48000 Hz in stereo gives
    // 96000 bytes, which is 24000 sample frames.
    const uint32_t target = uint32_t(bounded_rate(d->audio_rate()) / 1000) * 1000 * uint32_t(channels);
    // Blocks hold whole sample frames, so that no channel slips into the next.
    const uint32_t block = audio_block_bytes / (2 * uint32_t(channels)) * (2 * uint32_t(channels));
    uint32_t queued = 0;
    {
        // Held for the sum only. The decoder may take blocks during the decoding that follows; the
        // next fill makes up for them.
        kro_criticalregion_guard guard(queue_lock);
        for (const t_unpacked_frame &f : audio_queue)
            queued += f.length;
    }
    int empty_decodes = 0;
    while (queued < target) {
        const int result = d->decode_audio();
        if (result == 0) {
            uint32_t n = d->audio_bytes();
            const uint8_t *source = d->audio_data();
            // The 65th empty decode of one fill gives up, as a stream that yields nothing would
            // otherwise keep this loop, and with it the decoder lock, busy without end.
            if (n == 0 && ++empty_decodes > 64)
                break;
            uint32_t offset = 0;
            do {
                const uint32_t size = std::min(block, n);
                t_unpacked_frame record;
                if (!t_unpacked_frame::allocate(record, size))
                    return;
                if (size)
                    std::memcpy(record.data, source + offset, size);
                queued += size;
                offset += size;
                n -= size;
                kro_criticalregion_guard guard(queue_lock);
                audio_queue.push_back(record);
            } while (n > 0);
        } else {
            // Silence where the sound fails or has ended.
            t_unpacked_frame record;
            // The record covers exactly what is left to the target, so this also ends the loop.
            if (!t_unpacked_frame::allocate(record, target - queued))
                return;
            std::memset(record.data, 0, record.length);
            queued += record.length;
            kro_criticalregion_guard guard(queue_lock);
            audio_queue.push_back(record);
        }
    }
}

// Copies the decoder's current picture into a new record, which the caller then owns. A picture
// that cannot be had becomes zero bytes, so the queue still gets a record under its number.
void t_unpacker::unpack_picture(t_unpacked_frame &record)
{
    kro_moviedecoder *d = decoder.load();
    const int w = d->width(), h = d->height();
    if (yuv420) {
        const uint64_t size = packed_yuv420_bytes(w, h);
        if (size > 0x7fffffffu || !t_unpacked_frame::allocate(record, uint32_t(size)))
            throw "no memory for a picture";
        // The second and third planes follow the first directly, at plane and at plane + plane /
        // 4.
        const uint64_t plane = ((uint64_t(h) & ~uint64_t(15)) + 16) * uint64_t(w);
        if (d->copy_yuv420(record.data, record.data + plane, record.data + plane + plane / 4) != 0)
            std::memset(record.data, 0, record.length);
        return;
    }
    const uint64_t size = uint64_t(w) * uint64_t(h) * 4;
    if (size > 0x7fffffffu || !t_unpacked_frame::allocate(record, uint32_t(size)))
        throw "no memory for a picture";
    const uint8_t *picture = d->picture_bgra();
    if (picture)
        std::memcpy(record.data, picture, record.length);
    else
        std::memset(record.data, 0, record.length);
}

void t_unpacker::video_fill()
{
    kro_moviedecoder *d = decoder.load();
    // A picture that video_step has taken out for writing still counts, because it may be put
    // back: queue and writer together hold three at most.
    while (video_queue_size() + size_t(writing.load()) <= 2) {
        t_unpacked_frame record;
        if (d->has_video()) {
            const bool skip = skipping.load();
            // The decoder is told only when the wish changes, and from this thread, under the
            // decoder lock that entry holds.
            if (skip != skipping_applied) {
                d->skip_nonreference_pictures(skip);
                skipping_applied = skip;
            }
            int result = d->decode_video();
            if (const int delay = test_decode_delay_ms())
                sleep_ms(delay);
            // A failing decode is tried again up to video_retries times; an end of data is
            // accepted at once.
            for (int tries = 0; result != 0 && result != kro_moviedecoder::end_of_data && tries < video_retries;
                 ++tries)
                result = d->decode_video();
            if (result != 0 && result != kro_moviedecoder::end_of_data) {
                // Logged for the first failure only; after a later seek the same failure would
                // pass silently.
                if (!failure_logged)
                    log_message("t_unpacker: %s: pictures fail to decode (%d), taken as their end",
                                d->file_name().c_str(), result);
                failure_logged = true;
                result = kro_moviedecoder::end_of_data;
            }
            status = result;
            // Pictures left out leave gaps: a picture is numbered by its time.
            if (skipping_applied && result == 0)
                next_frame_number = std::max<int32_t>(next_frame_number, int32_t(d->frame_index()));
            // If the next number is 11 and the decoder stands at 14 after left-out pictures, this
            // record becomes 14 and the following one at least 15. The numbers never run backwards
            // between seeks.
            record.frame_number = next_frame_number++;
            record.time = d->frame_time();
            if (result == kro_moviedecoder::end_of_data && !early_end_logged) {
                // A movie cut short of its stated length holds its last
                // picture; a frame short is the length's rounding.
                const double stated = std::floor(d->duration_seconds() * d->frame_rate() + 0.5);
                // With 250 frames stated, an end at number 249 or later stays silent, while one at
                // 248 is logged. A length or rate that yields no finite number is not judged.
                if (std::isfinite(stated) && double(record.frame_number) + 1 < stated) {
                    early_end_logged = true;
                    log_notice("%s ends at frame %d of the %.0f it states: its last picture is held",
                               d->file_name().c_str(), int(record.frame_number), stated);
                }
            }
            // At the end the last picture is queued again under the next number.
            unpack_picture(record);
        } else {
            // A movie without pictures still queues records, of four zero bytes, to fit the 1 x 1
            // texture the decoder sets up for it.
            status = 0;
            record.frame_number = next_frame_number++;
            record.time = double(d->current_ms()) / 1000.0;
            if (!t_unpacked_frame::allocate(record, 4))
                throw "no memory for a picture";
            std::memset(record.data, 0, 4);
        }
        // Taken only now, so that the decoder's thread can use the queues while a picture is being
        // decoded.
        kro_criticalregion_guard guard(queue_lock);
        // A due picture makes the older ones go: the decoder would drop them.
        const int32_t wanted = wanted_frame.load();
        // With 5 and 6 queued and 9 wanted, a new picture 8 removes both; with 7 wanted all three
        // stay, since 8 is not due yet. After a seek the wanted frame is -1 and nothing is
        // dropped.
        if (wanted >= 0 && record.frame_number <= wanted)
            while (!video_queue.empty() && video_queue.front().frame_number < record.frame_number)
                pop_front(video_queue);
        video_queue.push_back(record);
        picture_queued = true;
    }
}

// --- the decoder

int t_decoder::alive() { return decoders_alive().load(); }

// Opens the movie, sets up ring and sound, and leaves both threads unstarted until run. A ring
// passed in is taken over; without one a new ring is made.
t_decoder::t_decoder(std::unique_ptr<kro_moviedecoder> movie, bool yuv420, bool has_alpha,
                     std::unique_ptr<kro_ringstreamtexture> ring)
    : decoder(std::move(movie)), yuv420(yuv420), has_alpha(has_alpha),
      ring_texture(ring ? std::move(ring) : std::make_unique<kro_ringstreamtexture>())
{
    ++decoders_alive();
    decoder->open();
    unpacker_thread = std::make_unique<t_unpacker>(yuv420, has_alpha);
    video = decoder->has_video();
    if (video && decoder->frame_rate() > 0) {
        // At 25 frames a second this gives 0.04 s and 40 ms; the period is at least 1 ms, as it is
        // the decoder thread's waiting time.
        frame_duration = 1.0 / decoder->frame_rate();
        frame_period_ms = std::max(1, int(1000.0 / decoder->frame_rate()));
    }
    // Sound is pushed three pictures ahead of the clock, 0.12 s at 25 frames a second; see
    // audio_step.
    lead_frames = 3 * frame_duration;
    seek(0, true, nullptr);
    if (video)
        ring_texture->setup(decoder->width(), unsigned(decoder->height()), true, yuv420);
    else
        ring_texture->setup(1, 1, true, false);
    if (decoder->has_audio() && decoder->audio_channels() != 0) {
        if (Singleton<kro_audiomanager>::peek())
            setup(bounded_rate(decoder->audio_rate()), bounded_channels(decoder->audio_channels()));
        else {
            source_rate = bounded_rate(decoder->audio_rate());
            channels = bounded_channels(decoder->audio_channels());
        }
    }
    // The most bytes video_step hands to the ring for one picture.
    scratch_bytes = video ? decoder_scratch_bytes(decoder->width(), decoder->height(), yuv420) : 4;
    unpacker_thread->decoder = decoder.get();
}

// The order matters: without a sync master and with the stop flag set the thread leaves pass and
// is joined, then the unpacker ends, and only then may the movie decoder go that both were using.
t_decoder::~t_decoder()
{
    {
        kro_criticalregion_guard guard(lock);
        sync_master = nullptr;
    }
    stop_requested = true;
    wake.post();
    join();
    unpacker_thread.reset();
    decoder->close();
    decoder.reset();
    ring_texture.reset();
    {
        // A decoder deleted by its owner must not stay on the list.
        orphan_list &list = orphans();
        // Comes after the join, because adding itself to this list is the last thing the decoder's
        // thread does.
        kro_criticalregion_guard guard(list.lock);
        list.decoders.erase(std::remove(list.decoders.begin(), list.decoders.end(), this), list.decoders.end());
    }
    --decoders_alive();
}

void t_decoder::run()
{
    if (thread.joinable())
        return;
    thread = std::thread([this] { entry(); });
}

void t_decoder::join()
{
    // A thread cannot wait for its own end, so a call from the decoder's thread returns at once.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void t_decoder::emit_audio(int c, int first_channel, unsigned length, const short *samples, float v)
{
    if (Singleton<kro_audiomanager>::peek())
        push_samples(c, first_channel, length, samples, v);
}

double t_decoder::now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void t_decoder::sign_off_audio()
{
    if (Singleton<kro_audiomanager>::peek())
        signoff();
}

void t_decoder::set_syncmaster(kro_syncmaster *master)
{
    // pass and audio_step use the master only while holding this lock, so once this returns the
    // thread makes no more calls to the old one.
    kro_criticalregion_guard guard(lock);
    sync_master = master;
}

void t_decoder::set_speed(double value)
{
    // Four decimals make the exact comparisons with 0 and 1.0 elsewhere dependable: 0.99999
    // becomes 1.0, and 0.00004 becomes 0 and pauses the unpacker.
    const double rounded = std::floor(value * 10000 + 0.5) / 10000;
    speed = rounded;
    kro_criticalregion_guard guard(unpacker_thread->queue_lock);
    if (rounded == 0)
        unpacker_thread->pause();
    else if (unpacker_thread->is_paused())
        unpacker_thread->resume();
}

int t_decoder::seek(int ms, bool flush, double *position)
{
    if (ms < 0)
        return 14;
    // Taken before the queue lock, in the same order as in the unpacker. Calling seek with the
    // queue lock held could therefore deadlock.
    kro_criticalregion_guard guard(unpacker_thread->decoder_lock);
    if (video) {
        const double c = decoder->frame_time();
        const double t = 4 * frame_duration;
        // Within the first four pictures a seek to the start moves nothing and keeps the queues;
        // only the count of pushed samples starts again.
        if (t >= c && ms == 0) {
            pushed_samples = 0;
            return 0;
        }
        // A target less than four pictures away is left to normal decoding: at 25 frames a second,
        // being at 1900 ms and asked for 2000 differs by 100, below 160. Both early returns leave
        // position unwritten.
        if (ms != 0 && t * 1000 > std::fabs(std::trunc(c * 1000 - ms)))
            return 0;
    }
    if (flush) {
        unpacker_thread->clear_queue(unpacker_thread->video_queue);
        unpacker_thread->clear_queue(unpacker_thread->audio_queue);
    }
    int result = decoder->seek_ms(ms);
    if (position) {
        const double length = decoder->duration_seconds();
        *position = length > 0 ? decoder->frame_time() / length : 0.0;
    }
    if (decoder->has_audio()) {
        if (!video)
            decoder->reposition_audio(0);
        // The sound is first skipped to one second before the target; if that fails it is
        // repositioned at the target itself.
        result = decoder->skip_audio_to(int64_t(ms) - 1000);
        if (result != 0)
            result = decoder->reposition_audio(ms);
    }
    // Wakes up an unpacker that had reached the end of the movie.
    unpacker_thread->status = 0;
    unpacker_thread->wanted_frame = -1;
    unpacker_thread->picture_wanted();
    // Numbering restarts at the new place. Without pictures it counts 20 a second, so 1500 ms
    // gives 30.
    unpacker_thread->next_frame_number =
        video ? int32_t(decoder->frame_index()) : int32_t(std::trunc(double(decoder->current_ms()) * 20 / 1000));
    const double t = video ? decoder->audio_time() : double(decoder->current_ms()) / 1000.0;
    // Counts single samples over all channels, the unit of audio_step's target: 2 s at 48000 Hz in
    // stereo gives 192000.
    pushed_samples = decoder->has_audio()
                         ? int64_t(std::trunc(t * bounded_rate(decoder->audio_rate()) *
                                              bounded_channels(decoder->audio_channels())))
                         : 0;
    return result;
}

void t_decoder::request_seek(int ms)
{
    if (ms < 0)
        return;
    // Only noted here and carried out by the decoder's thread in its next pass. A second request
    // before that replaces the first; -1 stands for none.
    requested_seek_ms = ms;
    wake.post();
}

bool t_decoder::loop_shows_fewer(double loop_interval_s, double frame_seconds, bool skipping)
{
    // Written as negations so that a NaN, too, answers false.
    if (!(loop_interval_s > 0) || !(frame_seconds > 0))
        return false;
    // Two limits keep the answer from flickering. A movie of 50 pictures a second in a loop of 30
    // gives 0.6 and skips; equal rates give 1 and do not; between 0.8 and 0.95 the present state
    // stays.
    const double shown = frame_seconds / loop_interval_s;  // of each picture of the movie
    if (shown < 0.8)
        return true;
    if (shown >= 0.95)
        return false;
    return skipping;
}

bool t_decoder::keeps_up_with(int frame) const
{
    // Nothing has been written yet, so there is no picture to keep up with the clock.
    if (newest_written.load() < 0)
        return false;
    const long newest = newest_picture();
    // A movie whose pictures say nothing of the pace (stopped, ended, or without any) counts as
    // keeping up. Otherwise, for frame 100, picture 99 is near enough and 98 is not.
    return newest < 0 || int64_t(frame) - newest <= 1;
}

long t_decoder::newest_picture() const
{
    const int32_t newest = newest_written.load();
    if (newest < 0 || !video || speed.load() == 0 || unpacker_thread->status.load() == 5)
        return -1;
    return newest;
}

unsigned t_decoder::texture_for_frame(int frame, int span)
{
    ring_texture->set_planes(false);
    const unsigned texture = picture_for_frame(frame, span, true);
    // Planes uploaded before stand for no packed picture: black until the next.
    kro_streamtexture::t_planes planes;
    return ring_texture->planes_of(texture, planes) ? ring_texture->placeholder() : texture;
}

bool t_decoder::planes_for_frame(int frame, int span, kro_streamtexture::t_planes &planes, bool take)
{
    // take also decides whether the call counts for the loop's pace; a call without it leaves the
    // measured interval alone.
    ring_texture->set_planes(take);
    return ring_texture->planes_of(picture_for_frame(frame, span, take), planes);
}

unsigned t_decoder::picture_for_frame(int frame, int span, bool count_pace)
{
    const int64_t now = kro_clock_ns();
    if (count_pace && last_asked_ns > 0) {
        // A pause (a seek, a dialog) of a second or more says nothing of the pace.
        const double interval = double(now - last_asked_ns) / 1e9;
        const double mean = loop_interval_s.load();
        // A running mean in which the newest interval weighs a tenth: 20 ms followed by one of 30
        // gives 21. The first interval is taken whole.
        if (interval < 1.0)
            loop_interval_s = mean > 0 ? 0.9 * mean + 0.1 * interval : interval;
    }
    if (count_pace)
        last_asked_ns = now;
    // Faster than 1 the movie's pictures come faster than their duration.
    const double factor = speed.load();
    // At speed 2 a movie of 25 pictures a second needs one every 0.02 s, so the duration is
    // divided by the speed before the comparison.
    unpacker_thread->skipping = video && factor > 0 &&
                                loop_shows_fewer(loop_interval_s.load(), frame_duration / factor, unpacker_thread->skipping.load());
    const unsigned texture = ring_texture->texture_at(frame, span);
    // Tells video_step that the frame loop has been here and the next picture may be written. The
    // exchange makes only the first call after a pass wake the thread.
    if (frame_pending.exchange(false))
        wake.post();
    return texture;
}

void t_decoder::stop()
{
    {
        kro_criticalregion_guard guard(lock);
        sync_master = nullptr;
    }
    // Nothing waits here for the thread. It lists itself when it ends, and clear_orphaned_decoders
    // may delete the decoder from then on, so the caller must not rely on it after stopping.
    stop_requested = true;
    wake.post();
    sign_off_audio();
}

void t_decoder::entry()
{
    unpacker_thread->start();
    try {
        while (pass()) {
        }
    } catch (...) {
        log_message("t_decoder: decode ex (...) ");
    }
    // Also reached after an exception, so the unpacker is ended and the decoder put on the list
    // either way.
    unpacker_thread->end();
    finished = true;
    add_orphaned_decoder(this);
}

// One round of the decoder's thread: read the clock, carry out seeks, push sound, write a picture,
// then wait. It returns false when the thread is to end.
bool t_decoder::pass()
{
    double position = 0, restart = 0, frame = 0;
    bool has_master;
    {
        kro_criticalregion_guard guard(lock);
        has_master = sync_master != nullptr;
    }
    if (!has_master) {
        if (stop_requested.load())
            return false;
        sleep_ms(10);
        return true;
    }
    {
        kro_criticalregion_guard guard(lock);
        // The master may have been taken away since the first look, as the lock was released in
        // between.
        if (!sync_master)
            return true;
        sync_master->sync_position(&position, &restart, &frame);
        position *= 0.001;
        const int c = sync_master->sync_aux();
        if (c != output_channel && output_channel != -33)
            sign_off_audio();
        output_channel = c;
    }
    if (restart >= 0)
        seek(int(restart), true, nullptr);
    // The exchange takes a request exactly once. It goes before the catch-up below, which would
    // otherwise measure against pictures from before the seek.
    const int requested = requested_seek_ms.exchange(-1);
    if (requested >= 0)
        seek(requested, true, nullptr);
    else if (video && speed.load() > 0 && frame_duration > 0) {
        // A clock far ahead of the pictures (a speed above 1 the decoding
        // cannot follow, a loop far behind): a seek gets there sooner than
        // decoding every picture on the way.
        int32_t newest = -1;
        {
            // Released again before seek is called, which needs the decoder lock first.
            kro_criticalregion_guard guard(unpacker_thread->queue_lock);
            if (!unpacker_thread->video_queue.empty())
                newest = unpacker_thread->video_queue.back().frame_number;
        }
        // The limit is in pictures: at 25 a second, each second of catch_up_seek_seconds allows
        // 25. An empty queue gives no measure and no seek.
        if (newest >= 0 && frame + 1 - newest > catch_up_seek_seconds / frame_duration)
            seek(int(std::trunc((frame + 1) * frame_duration * 1000)), true, nullptr);
    }
    if (speed.load() == 1.0) {
        // The position moves once a drawn frame: between two, the sound runs
        // on with the clock, so a slow frame loop leaves no gaps in it.
        const double now = now_seconds();
        if (position != reported_position) {
            reported_position = position;
            reported_at = now;
        }
        // The run-on is capped, so a clock that stands still does not draw sound for longer than
        // sound_run_on_seconds.
        const double sounding = position + std::clamp(now - reported_at, 0.0, sound_run_on_seconds);
        if (synctype == 2)
            audio_step(sounding);
        video_step(frame);
    } else {
        if (unpacker_thread->video_queue_size() == 0) {
            unpacker_thread->wake.post();
            sleep_ms(5);
            return true;
        }
        video_step(frame);
    }
    if (stop_requested.load()) {
        sleep_ms(1);
        return false;
    }
    // Blocks further picture writes until the frame loop asks for a texture. If it does not, the
    // wait below still runs out after one picture's duration and the next pass serves the sound.
    frame_pending = true;
    unpacker_thread->wake.post();
    wake.wait_ms(frame_period_ms);
    return true;
}

void t_decoder::audio_step(double position_seconds)
{
    t_unpacker &u = *unpacker_thread;
    // The queue lock comes before the master's lock; code that needs both must keep this order.
    kro_criticalregion_guard queue_guard(u.queue_lock);
    kro_criticalregion_guard guard(lock);
    if (!sync_master)
        return;
    double latency = 0;
    if (Singleton<kro_audiomanager>::peek()) {
        singleton_ref<kro_audiomanager> manager;
        latency = manager->stream_latency(0);
    }
    const double lead = sync_master->audio_skew_seconds() + latency + lead_frames;
    const int rate = bounded_rate(decoder->audio_rate());
    const int c = bounded_channels(decoder->audio_channels());
    // With a lead of 0.5 s at position 2 s, 48000 Hz in stereo gives 240000 samples that should
    // have been pushed by now.
    const int64_t target = int64_t((lead + position_seconds) * double(rate) * double(c));
    // Far behind, the overdue blocks are counted but not played, so the sound rejoins the clock
    // instead of staying late. It is decided once, before the loop changes the count.
    const bool drop = double(target - pushed_samples) > 2 * lead * rate;
    const float volume = float(sync_master->audio_volume());
    while (!u.audio_queue.empty() && target > pushed_samples) {
        t_unpacked_frame &front = u.audio_queue.front();
        if (!drop && !app_starting_up.load())
            emit_audio(c, output_channel, front.length, reinterpret_cast<const short *>(front.data), volume);
        // Two bytes a sample. Whole blocks are pushed, so the count may pass the target by part of
        // a block.
        pushed_samples += front.length / 2;
        u.pop_front(u.audio_queue);
    }
}

void t_decoder::video_step(double frame)
{
    t_unpacker &u = *unpacker_thread;
    // The picture for the clock as the frame loop's next frame will show it:
    // a loop slower than the movie moves the clock by more than a picture a
    // frame.
    const double per_frame = frame_duration > 0 ? loop_interval_s.load() * speed.load() / frame_duration : 0;
    // At frame 100, a loop of 30 a second showing 60 pictures a second moves two a frame, so 102
    // is wanted. Before the loop has been measured one picture ahead is used, and never more than
    // 25.
    const double limit = frame + std::clamp(per_frame, 1.0, 25.0);
    const int32_t wanted = int32_t(std::floor(limit));
    u.wanted_frame = wanted;
    t_unpacked_frame taken;
    uint64_t clearings = 0;
    {
        // The newest picture due (numbered up to the wanted one) is offered
        // to the ring; older ones are dropped unseen. The offered picture
        // leaves the queue while it is written, after the queue lock, so that
        // the GUI thread never waits for this lock while the ring is asked and
        // the picture is copied once, straight into the ring's buffer. A ring
        // that is busy leaves it at the queue's front, where it (or a newer
        // one) is offered at the next pass.
        kro_criticalregion_guard guard(u.queue_lock);
        // Looks at the second picture: with 10, 11 and 14 queued and 12 wanted, 10 is dropped, 11
        // is offered and 14 stays.
        while (u.video_queue.size() > 1 && u.video_queue[1].frame_number <= wanted) {
            u.pop_front(u.video_queue);
            u.wake.post();
        }
        if (u.video_queue.empty() || u.video_queue.front().frame_number > wanted) {
            // At speed 0 a picture ahead of the clock is dropped rather than kept; pop_front does
            // nothing on an empty queue.
            if (speed.load() == 0)
                u.pop_front(u.video_queue);
            return;
        }
        // The GUI thread has not fetched the last picture yet.
        if (frame_pending.load())
            return;
        taken = u.video_queue.front();
        u.video_queue.pop_front();
        // Remembered together with the taking, under one lock, so any clearing after this moment
        // shows as a different count.
        clearings = u.video_clearings;
        ++u.writing;
    }
    const uint32_t length = uint32_t(std::min<uint64_t>(taken.length, scratch_bytes));
    const bool written = length > 0 && ring_texture->write(taken.data, length, taken.frame_number);
    if (written)
        newest_written = taken.frame_number;
    {
        kro_criticalregion_guard guard(u.queue_lock);
        --u.writing;
        // A seek meanwhile emptied the queue of what it held: so it goes too.
        if (!written && u.video_clearings == clearings) {
            // It goes to the front because pictures queued meanwhile have higher numbers. The
            // queue owns its data again, so it is not freed here.
            u.video_queue.push_front(taken);
            return;
        }
    }
    // Reached when the ring has taken the picture or a seek made it void; in both cases this
    // method is the last owner.
    t_unpacked_frame::free_data(taken);
    u.wake.post();
}

// --- orphans

void add_orphaned_decoder(t_decoder *decoder)
{
    orphan_list &list = orphans();
    kro_criticalregion_guard guard(list.lock);
    list.decoders.push_back(decoder);
}

// Without waiting it deletes just the decoders already listed. The wait makes up to 5000 rounds of
// 1 ms and then goes on with what is there; a living decoder that was never run does not list
// itself and would use up the whole wait.
void clear_orphaned_decoders(bool wait_for_running)
{
    orphan_list &list = orphans();
    if (wait_for_running) {
        // Every decoder still alive has been stopped by its medium by now:
        // wait until each has put itself on the list.
        for (int waited = 0; waited < 5000; ++waited) {
            size_t orphaned;
            {
                kro_criticalregion_guard guard(list.lock);
                orphaned = list.decoders.size();
            }
            if (int(orphaned) >= t_decoder::alive())
                break;
            sleep_ms(1);
        }
    }
    for (;;) {
        // Taken off the list under the lock but joined and deleted outside it, so other decoders
        // that finish meanwhile can still list themselves.
        t_decoder *last;
        {
            kro_criticalregion_guard guard(list.lock);
            if (list.decoders.empty())
                return;
            log_message("clear_orphaned_decoders - ");
            last = list.decoders.back();
            list.decoders.pop_back();
        }
        // The thread has done its last work; joining waits for its return.
        last->join();
        delete last;
    }
}

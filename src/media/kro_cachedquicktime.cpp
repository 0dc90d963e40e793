/*
 * Opens a movie for caching and fills frame slots with its decoded BGRA pictures. prepare_open
 * does the file work and leaves its findings in a one-use record. open consumes that record,
 * preparing first if the path differs, and settles the cache question. Decoding then goes through
 * load_frame, which picks one of two readers by request number, and decode_into_slot, which works
 * under that reader's own lock. Once the cache is complete the compressor's reader is closed, but
 * its object stays so that a later request can open it again.
 */
#include "media/kro_cachedquicktime.h"

#include <sys/stat.h>

#include <vector>

#include "core/kro_config.h"
#include "media/kro_cachecheck.h"
#include "media/kro_cachedmediaframe.h"
#include "platform/kro_moviereader.h"

// The lock guards everything else in the struct, since one decode uses the reader, the scaler and
// both buffers together. The pixel buffer and scaler are reused from frame to frame.
struct kro_cachedquicktime::movie_reader {
    explicit movie_reader(const std::string &path) : reader(path) {}
    std::mutex lock;
    kro_moviereader reader;
    std::unique_ptr<kro_picturescaler> scaler;
    std::vector<uint8_t> pixels;
    // Kept from frame to frame; emptied after each conversion so that the
    // decoder's frame pool takes its planes back.
    kro_movieframe picture;
};

namespace {

bool is_movie_file(const std::string &file)
{
    const std::string ext = kro_media_extension(file);
    return ext == "avi" || ext == "mpg" || ext == "mpeg" || ext == "mov";
}

// Only mov gets its own file kind; avi, mpg and mpeg all count as avi.
kro_file_kind movie_file_kind(const std::string &file)
{
    return kro_media_extension(file) == "mov" ? kro_file_kind::mov : kro_file_kind::avi;
}

kro_cached_media *create_movie() { return new kro_cachedquicktime(); }

// A directory or device fails too, even when its name ends in a movie extension.
bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The stated sample count, else the packets counted (not decoded).
long sample_count_of(kro_moviereader &reader)
{
    // Counting has to go through the packets, so the stated number is preferred when it is
    // positive. A failed count gives 0, which prepare_open treats as a movie that can't be opened.
    if (reader.stated_frame_count() > 0)
        return reader.stated_frame_count();
    long frames = 0;
    bool all_key = false;
    if (reader.count_frames(frames, all_key, [] { return false; }, [](long) {}) != 0)
        return 0;
    return frames;
}

}  // namespace

const kro_mediakind kro_cachedquicktime_kind{kro_kind_quicktime, kro_file_kind::mov, is_movie_file, nullptr,
                                             create_movie, nullptr, kro_media_list::movies,
                                             movie_file_kind};

kro_cachedquicktime::kro_cachedquicktime() { kind_number = kro_kind_quicktime; }

// Defined here because the unique_ptr members need the complete movie_reader, which the header
// only declares.
kro_cachedquicktime::~kro_cachedquicktime() = default;

void kro_cachedquicktime::close()
{
    prepared.reset();
    direct.reset();
    compressor.reset();
    time_scale = 0;
    duration = 0;
    time_per_frame = 0;
    kro_pooledmedia::close();
}

bool kro_cachedquicktime::movie_timing(int scale, int64_t length, long samples, float &period_ms,
                                       int64_t &per_frame)
{
    if (samples <= 0 || scale <= 0)
        return false;
    // With scale 600, length 6000 and 250 samples the movie lasts 10 seconds, so the period is 40
    // ms and per_frame is 6000 / 250 = 24 units. The period is computed in double and keeps its
    // fraction, while per_frame drops the remainder.
    period_ms = float(double(length) / double(scale) * 1000.0 / double(samples));
    per_frame = length / samples;
    return true;
}

bool kro_cachedquicktime::prepare_open(const std::string &path)
{
    // A fresh record starts with opened false, so each early return below makes open fail without
    // further bookkeeping.
    prepared = std::make_unique<prepared_open>();
    prepared->path = path;
    set_source_file(path);
    if (!file_exists(path)) {
        error_text = "File does not exist";
        return false;
    }
    {
        singleton_ref<kro_config> cfg;
        if (!cfg->get_bool("/media/quicktime/", "open", true)) {
            error_text = "Do not open QT by preferences";
            return false;
        }
    }
    kro_moviereader::initialise_library();
    auto opened = std::make_unique<movie_reader>(path);
    int result = opened->reader.open();
    if (result == kro_moviereader::no_video_stream)
        return false;  // no video stream: no text
    if (result != 0) {
        error_text = kro_moviereader::error_text(result);
        return false;
    }
    const long samples = sample_count_of(opened->reader);
    if (samples <= 0 || !opened->reader.is_open())
        return false;
    float period = 0;
    if (!movie_timing(opened->reader.time_scale(), opened->reader.duration_units(), samples, period,
                      time_per_frame))
        return false;
    time_scale = opened->reader.time_scale();
    duration = opened->reader.duration_units();
    // A duration of 0 gives a period of 0; the stream's frame rate then supplies it, for example
    // 40 ms at 25 frames a second.
    if (period <= 0 && opened->reader.frame_rate() > 0)
        period = float(1000.0 / opened->reader.frame_rate());
    if (!set_format(opened->reader.width(), opened->reader.height(), unsigned(samples), period, false, false))
        return false;
    direct = std::move(opened);

    // The second reader has its own lock and decoding position, so the compressor's work doesn't
    // hold up decoding on the player's request.
    compressor = std::make_unique<movie_reader>(path);
    result = compressor->reader.open();
    if (result != 0) {
        error_text = kro_moviereader::error_text(result);
        return false;
    }
    prepared->stale_chunks = scan_cache(this);
    prepared->opened = true;
    return true;
}

bool kro_cachedquicktime::open(const std::string &path)
{
    if (!prepared || prepared->path != path)
        prepare_open(path);
    // Moving the record out makes it good for one open only; opening the same path again runs
    // prepare_open anew.
    const std::unique_ptr<prepared_open> found = std::move(prepared);
    if (!found->opened)
        return false;
    bool proceed = true;
    finish_cache_check(proceed, this, found->stale_chunks);
    if (!proceed) {
        error_text = "User Canceled";
        return false;
    }
    // With a complete cache the compressor has nothing left to decode, so its file is closed at
    // once.
    if (cache_complete) {
        std::lock_guard<std::mutex> guard(compressor->lock);
        compressor->reader.close();
    }
    return true;
}

bool kro_cachedquicktime::has_compressor_reader()
{
    if (!compressor)
        return false;
    std::lock_guard<std::mutex> guard(compressor->lock);
    return compressor->reader.is_open();
}

void kro_cachedquicktime::set_cache_complete(bool value)
{
    kro_pooledmedia::set_cache_complete(value);
    if (value && compressor) {
        // Taking the lock waits for a decode in progress, so the reader is never closed in the
        // middle of a frame.
        std::lock_guard<std::mutex> guard(compressor->lock);
        compressor->reader.close();
    }
}

bool kro_cachedquicktime::decode_into_slot(movie_reader &movie, int index)
{
    std::lock_guard<std::mutex> guard(movie.lock);
    // The slot is tested again under the lock: a caller that waited here may find the frame
    // already filled by the one before it, and then needs no second decode.
    kro_cachedmediaframe *slot = frame(index);
    if (!slot || !slot->is_empty())
        return true;
    // Opens the compressor's reader again if it was closed when the cache became complete.
    if (!movie.reader.is_open() && movie.reader.open() != 0)
        return false;
    if (movie.reader.decode_frame(index, movie.picture) != 0)
        return false;  // the slot stays empty and is asked for again
    const int width = get_width(), height = get_height();
    if (!movie.scaler)
        movie.scaler = std::make_unique<kro_picturescaler>(width, height, false, true);
    // Four bytes a pixel: a 1920 by 1080 frame takes 8294400 bytes.
    movie.pixels.resize(size_t(width) * size_t(height) * 4);
    const int converted = movie.scaler->convert(movie.picture, movie.pixels.data());
    // Released before the result is checked, so that the planes go back after a failed conversion
    // too.
    movie.picture.release();
    if (converted != 0)
        return false;
    slot->set_data(movie.pixels.data(), int(movie.pixels.size()), kro_frame_bgra);
    return true;
}

bool kro_cachedquicktime::load_frame(int index, int request)
{
    if (frame_count == 0 || index < 0 || unsigned(index) >= frame_count)
        return false;
    kro_cachedmediaframe *slot = frame(index);
    if (!slot->is_empty())
        return true;
    // Request 4 decodes through the compressor's reader whatever "loadbehaviour" says.
    if (request == 4)
        return compressor && decode_into_slot(*compressor, index);
    singleton_ref<kro_config> cfg;
    // The cast turns a negative setting into a large number, so it counts as above 1 and nothing
    // is decoded here. The true returned then means no failure; the slot is still empty.
    const unsigned behaviour = unsigned(cfg->get_int("/media/avi/", "loadbehaviour", 2));
    if (behaviour > 1 || !direct)
        return true;
    return decode_into_slot(*direct, index);
}

int64_t kro_cachedquicktime::source_time(long)
{
    struct stat st;
    if (::stat(source_file.c_str(), &st) != 0)
        return -1;
    // Whole milliseconds: 12 s and 345678901 ns give 12345. The frame number plays no part, as all
    // frames come from one file.
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

#pragma once
// The movie medium (kind 1) for avi, mpg, mpeg and mov files. Playback does
// not decode in real time: the compressor thread asks the medium for every
// frame once, stores the frames as cache chunks, and the player reads them
// from there through the pooled upload. The movie is opened twice: a direct
// reader for decoding on the player's request ("loadbehaviour" 0 or 1 of
// "/media/avi/"), and a compressor reader, dropped once the cache is
// complete (and opened again should the compressor need it later).
//
// Frames land in their slots as BGRA bytes, bottom row first, at the movie's
// own size.
//
// Settings: "open" of "/media/quicktime/", "loadbehaviour" of "/media/avi/".
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/kro_mediakinds.h"
#include "media/kro_pooledmedia.h"

class kro_moviereader;
class kro_picturescaler;

class kro_cachedquicktime : public kro_pooledmedia {
public:
    kro_cachedquicktime();
    ~kro_cachedquicktime() override;

    int kind() override { return kro_kind_quicktime; }
    // The file work of an open, on any thread: both readers opened, the
    // frames counted, the format set and the cache's chunk files checked.
    bool prepare_open(const std::string &path) override;
    // What prepare_open left for the path (prepared first when it has not
    // run), then the compression question on the GUI thread.
    bool open(const std::string &path) override;
    bool load_frame(int frame, int request) override;
    bool supports_slow_motion() override { return true; }
    int64_t source_time(long frame) override;
    void set_cache_complete(bool value) override;

    // Frame timing of a movie of duration units at scale units per second
    // with the given samples: the frame period in milliseconds and the time
    // per frame in units (integer division). False for no samples or no scale.
    static bool movie_timing(int scale, int64_t duration, long samples, float &period_ms,
                             int64_t &time_per_frame);

    // Whether the compressor's reader is open (it goes when the cache is
    // complete).
    bool has_compressor_reader();

    int time_scale = 0;
    int64_t duration = 0;
    int64_t time_per_frame = 0;

protected:
    void close() override;

private:
    // One reader with its converter and lock: the direct one belongs to the
    // GUI thread, the compressor's to the compressor thread.
    struct movie_reader;
    bool decode_into_slot(movie_reader &reader, int frame);
    std::unique_ptr<movie_reader> direct;
    std::unique_ptr<movie_reader> compressor;
    // What prepare_open found, for open.
    struct prepared_open {
        std::string path;
        bool opened = false;
        std::vector<long> stale_chunks;
    };
    std::unique_ptr<prepared_open> prepared;
};

// The movie kind's row of the media kinds: avi, mpg, mpeg and mov files.
extern const kro_mediakind kro_cachedquicktime_kind;

#include "standalone_encoder/krose_compressjob.h"

#include <algorithm>
#include <deque>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <tinyxml.h>
#include <wx/intl.h>
#include <wx/datetime.h>
// After the toolkit's headers: FreeImage.h defines _WINDOWS_ for its own
// types, which the toolkit would take for a Windows build.
#include <FreeImage.h>

#include "core/kro_config.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cached_media.h"
#include "platform/kro_clock.h"
#include "platform/kro_moviereader.h"
#include "standalone_encoder/krose_compressorpool.h"
#include "standalone_encoder/krose_events.h"
#include "standalone_encoder/krose_framecompressor.h"
#include "standalone_encoder/krose_freeimage.h"

namespace fs = std::filesystem;

const char *const krose_no_error = "No error";

namespace {

const char *const videoinfo_name = "krovideoinfo.krovideoinfo";

bool wildcard_match(const std::string &name, const std::string &pattern)
{
    if (name.size() != pattern.size())
        return false;
    for (size_t k = 0; k < name.size(); ++k)
        if (pattern[k] != '?' && pattern[k] != name[k])
            return false;
    return true;
}

// The frames in flight, oldest first, run by the job's lasting compressor
// threads. Every frame handed over is waited for before the window goes,
// also when the job fails.
class compressor_window {
public:
    explicit compressor_window(int threads) : pool(threads) {}
    ~compressor_window() { join_all(); }

    void start(std::unique_ptr<krose_framecompressor> compressor, long frame, int slot)
    {
        started.push_back({std::move(compressor), frame, slot});
        pool.start(started.back().compressor.get());
    }
    size_t size() const { return started.size(); }
    bool empty() const { return started.empty(); }
    struct entry {
        std::unique_ptr<krose_framecompressor> compressor;
        long frame;
        int slot;
    };
    // Waits for the oldest compressor and hands it over.
    entry take_oldest()
    {
        pool.wait(started.front().compressor.get());
        entry oldest = std::move(started.front());
        started.pop_front();
        return oldest;
    }
    void join_all()
    {
        for (auto &e : started)
            pool.wait(e.compressor.get());
        started.clear();
    }

private:
    krose_compressorpool pool;
    std::deque<entry> started;
};

std::string decoding_error(int code) { return "FFMPeg decoding error: " + kro_moviereader::error_text(code); }

// Milliseconds per frame of a counted movie; the failure text, or "".
std::string movie_frame_period(const kro_moviereader &movie, long frame_count, int &millis_per_frame)
{
    if (frame_count == 0)
        return "FFMPeg decoding error: the movie holds no frame";
    // Above 100 frames per second the container's rate is not trusted.
    const double rate = movie.frame_rate();
    if (rate > 100 || rate <= 0)
        millis_per_frame = int(movie.duration_ms() / frame_count);
    else
        millis_per_frame = int(1000.0 / rate);
    if (millis_per_frame <= 9)
        return "Detected video framerate above 100 FPS / suspect damaged video";
    return "";
}

void post_prerun_progress(krose_jobhost &worker, long frame_count)
{
    if (frame_count % 5 == 0)
        worker.post_job_event(krose_evt_progress_text,
                              wxGetTranslation("Prerun, Frame ") + wxString::Format("%ld", frame_count));
}

// Counts a movie's frames from its packets, without decoding, and finds the
// milliseconds per frame; the movie starts again from its beginning.
// Returns the failure text, or "" on success.
std::string count_movie_packets(krose_jobhost &worker, kro_moviereader &movie, long &frame_count,
                                bool &all_key_frames, int &millis_per_frame)
{
    const int result = movie.count_frames(
        frame_count, all_key_frames, [&worker] { return worker.job_cancelled(); },
        [&worker](long counted) { post_prerun_progress(worker, counted); });
    if (result == kro_moviereader::cancelled_code)
        return "User canceled first decoding loop";
    if (result != 0)
        return decoding_error(result);
    return movie_frame_period(movie, frame_count, millis_per_frame);
}

// The reference first pass: counts the frames it decodes, then rewinds so
// that frame 0 is current.
std::string count_movie_frames(krose_jobhost &worker, kro_moviereader &movie, long &frame_count,
                               int &millis_per_frame)
{
    // Counting needs the frames decoded, not converted.
    int result = movie.advance(false);
    while (result == 0) {
        if (worker.job_cancelled())
            return "User canceled first decoding loop";
        ++frame_count;
        post_prerun_progress(worker, frame_count);
        result = movie.advance(false);
    }
    if (result != kro_moviereader::end_of_video)
        return decoding_error(result);
    const std::string failure = movie_frame_period(movie, frame_count, millis_per_frame);
    if (!failure.empty())
        return failure;
    result = movie.set_to_frame_0();
    if (result != 0)
        return decoding_error(result);
    return "";
}

kro_chunk_header chunk_header_for_job(const std::string &path, int quality, int width, int height,
                                      int frames_in_chunk, int millis_per_frame)
{
    kro_chunk_header header;
    header.writer_version = kro_chunk_writer_encoder;
    header.frames_in_chunk = frames_in_chunk;
    header.codec_tag = quality == krose_quality_lossless ? "kro4" : "kro2";
    header.width = width;
    header.height = height;
    header.frame_period_us = millis_per_frame * 1000;
    header.source_name = path;  // the chunk's own full path, cut at 256 bytes
    return header;
}

// Elapsed wall-clock time scaled by the share of frames still to come: the
// job's thread mostly waits for its compressors, so its processor time says
// nothing about how long the job takes.
wxString remaining_time_text(double elapsed_ms, long done, long total)
{
    const float e = float(elapsed_ms);
    const float f = float(done) / float(total);
    const long long remaining = f > 0 ? (long long)(e / f - e) : 0;
    return wxTimeSpan::Milliseconds(wxLongLong(remaining)).Format("%D:%H:%M:%S");
}

}  // namespace

bool is_image_file(const std::string &path)
{
    return FreeImage_GetFIFFromFilename(path.c_str()) != FIF_UNKNOWN;
}

std::string sequence_pattern(const std::string &file_name)
{
    const fs::path name(file_name);
    std::string stem = name.stem().string();
    size_t run = 0;
    while (run < stem.size()) {
        char c = stem[stem.size() - 1 - run];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-'))
            break;
        ++run;
    }
    std::fill(stem.end() - long(run), stem.end(), '?');
    return stem + name.extension().string();
}

std::vector<std::string> sequence_files(const std::string &path)
{
    const fs::path source(path);
    const fs::path folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
    const std::string pattern = sequence_pattern(source.filename().string());
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        const std::string name = it->path().filename().string();
        if (wildcard_match(name, pattern))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    for (const std::string &name : names)
        files.push_back((folder / name).string());
    return files;
}

std::string cache_dir_for(const std::string &file, bool is_image_sequence)
{
    const std::string source = fs::absolute(fs::path(file)).lexically_normal().string();
    {
        // The main program falls back to a folder of its own when "abspath"
        // is not set; the encoder has no such folder and asks for one.
        singleton_ref<kro_config> cfg;
        const bool common_root = !is_image_sequence && cfg->get_int("/filecache/", "usecache", 2) != 1;
        if (common_root && cfg->get_string("/filecache/", "abspath", "").empty())
            return "";
    }
    // The main program's own rule, so that it finds what the encoder writes.
    const std::string folder =
        kro_cached_media::cache_folder_for(source, is_image_sequence ? kro_kind_picturefolder : kro_kind_quicktime);
    if (folder.empty())
        return "";
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    if (!fs::is_directory(fs::path(folder), ec))
        return "";
    return folder;
}

bool write_videoinfo(const std::string &cache_dir, int width, int height, int frames, int millis_per_frame)
{
    TiXmlDocument document;
    auto *root = new TiXmlElement("KROVideoinfo");
    root->SetAttribute("kroversion", kro_chunk_writer_encoder);
    auto *info = new TiXmlElement("videoinfo");
    info->SetAttribute("width", width);
    info->SetAttribute("height", height);
    info->SetAttribute("length", frames);
    info->SetAttribute("millisperframe", millis_per_frame);
    root->LinkEndChild(info);
    document.LinkEndChild(root);

    return kro_replace_xml_file(cache_dir + videoinfo_name, document).empty();
}

std::string compress_job(krose_jobhost &worker, compressiontask &job, krose_schedule schedule)
{
    job.status = krose_status_error;
    const bool fast = schedule == krose_schedule::fast;

    const bool image_sequence = is_image_file(job.file);
    const FREE_IMAGE_FORMAT image_format =
        image_sequence ? FreeImage_GetFIFFromFilename(job.file.c_str()) : FIF_UNKNOWN;
    int width = 0, height = 0, millis_per_frame = 0;
    std::unique_ptr<kro_moviereader> movie;

    if (image_sequence) {
        freeimage_picture picture(FreeImage_Load(image_format, job.file.c_str(), 0));
        if (!picture.dib)
            return "FreeImage open error";
        width = int(FreeImage_GetWidth(picture.dib));
        height = int(FreeImage_GetHeight(picture.dib));
        if (width <= 0 || height <= 0 || width > kro_moviereader::max_edge || height > kro_moviereader::max_edge)
            return "FreeImage open error";
        millis_per_frame = krose_fps_millis_per_frame(job.fps);
    } else {
        movie.reset(new kro_moviereader(job.file));
        int result = movie->open();
        if (result != 0)
            return "FFMPeg open error: " + kro_moviereader::error_text(result);
        width = movie->width();
        height = movie->height();
    }

    if (job.quality != krose_quality_lossless && (width % 4 != 0 || height % 4 != 0))
        return "Compressed media must be multiple of four in width and height.\n"
               "Use 'Lossless' or rescale media.";

    const std::string cache_dir = cache_dir_for(job.file, image_sequence);
    if (cache_dir.empty())
        return "Cannot get cachepath.\nPlease set cache path.";

    // Frame list.
    std::vector<std::string> images;
    long frame_count = 0;
    bool all_key_frames = false;
    if (image_sequence) {
        images = sequence_files(job.file);
        frame_count = long(images.size());
        if (frame_count == 0)
            return "FreeImage opening error";
    } else {
        const std::string failure =
            fast ? count_movie_packets(worker, *movie, frame_count, all_key_frames, millis_per_frame)
                 : count_movie_frames(worker, *movie, frame_count, millis_per_frame);
        if (!failure.empty())
            return failure;
    }

    // Second pass. The fast schedule keeps one frame in flight per
    // compressor and starts the next as soon as the oldest is written; each
    // compressor makes its own picture: it loads the image, decodes the packet
    // (when every frame is a key frame, each compressor with a decoder of its
    // own) or converts the frame the job decoded. The reference schedule
    // runs one frame at a time and hands each compressor a copy of the
    // picture.
    const int compressors = fast ? std::max(1, worker.compressor_count()) : 1;
    const bool decode_in_compressors = fast && !image_sequence && all_key_frames;
    std::vector<krose_compressorslot> slots(static_cast<size_t>(compressors));
    std::vector<int> free_slots;
    for (int k = compressors - 1; k >= 0; --k)
        free_slots.push_back(k);
    if (decode_in_compressors)
        for (krose_compressorslot &slot : slots) {
            slot.decoder.reset(new kro_packetdecoder(*movie));
            if (slot.decoder->status() != 0)
                return "FFMPeg open error: " + kro_moviereader::error_text(slot.decoder->status());
        }
    compressor_window window(compressors);  // joined before the slots go
    kro_chunk_writer writer;
    std::vector<uint8_t> image_pixels;
    long next_frame = 0;
    long movie_position = 0;  // reference: the current frame; fast: frames taken from the movie
    bool last_chunk_skipped = false;
    const double t0 = kro_clock_ms();
    const long progress_step = job.quality == krose_quality_fast || job.quality == krose_quality_lossless ? 10 : 2;

    // Joins the oldest frame in flight and writes its record; "" or the failure.
    auto write_oldest = [&]() -> std::string {
        compressor_window::entry oldest = window.take_oldest();
        worker.set_active_compressors(int(window.size()));
        krose_framecompressor &compressor = *oldest.compressor;
        if (!compressor.succeeded()) {
            if (compressor.decoding_error() != 0)
                return decoding_error(compressor.decoding_error());
            if (compressor.image_failed())
                return "FreeImage opening error";
            return "Frame compression failed: " + compressor.failure_text();
        }
        const long frame = oldest.frame;
        if (frame % kro_chunk_frames == 0) {
            const std::string path = cache_dir + chunk_file_name(frame);
            const int frames_in_chunk = int(std::min<long>(kro_chunk_frames, frame_count - frame));
            if (!writer.open(path, chunk_header_for_job(path, job.quality, width, height, frames_in_chunk,
                                                        millis_per_frame)))
                return "Cannot create cache files";
        }
        if (!writer.write_packed(compressor.packed_data(), unsigned(compressor.packed_size())))
            return "Cannot create cache files";
        slots[size_t(oldest.slot)].buffers = compressor.release_buffers();
        free_slots.push_back(oldest.slot);
        const long done = frame + 1;
        if ((done % kro_chunk_frames == 0 || done == frame_count) && !writer.commit())
            return "Cannot create cache files";
        if (done % progress_step == 0)
            worker.post_job_event(krose_evt_progress_text,
                                  wxGetTranslation("Compress, Frame ") + wxString::Format("%ld", done));
        if (done % compressors == 0 || done == frame_count)
            worker.post_job_event(krose_evt_remaining_time,
                                  remaining_time_text(kro_clock_ms() - t0, done, frame_count));
        return "";
    };

    while (next_frame < frame_count) {
        if (worker.job_cancelled())
            return "User canceled second encoding loop";
        if (next_frame % kro_chunk_frames == 0) {
            std::error_code ec;
            last_chunk_skipped = fs::exists(cache_dir + chunk_file_name(next_frame), ec) && !job.overwrite;
            if (last_chunk_skipped) {
                // Frames of skipped chunks are decoded (or their packets
                // read) only when a later frame needs them.
                next_frame = std::min(frame_count, next_frame + kro_chunk_frames);
                continue;
            }
        }
        if (int(window.size()) == compressors) {
            const std::string failure = write_oldest();
            if (!failure.empty())
                return failure;
        }

        const int slot = free_slots.back();
        free_slots.pop_back();
        std::unique_ptr<krose_framecompressor> compressor;
        if (image_sequence && fast) {
            krose_frameinput &input = slots[size_t(slot)].input;
            input.image_path = images[size_t(next_frame)];
            input.image_format = int(image_format);
            compressor.reset(new krose_framecompressor(width, height, job.quality, slots[size_t(slot)]));
        } else if (image_sequence) {
            image_pixels.resize(size_t(width) * size_t(height) * 4);
            if (!krose_load_sequence_frame(images[size_t(next_frame)], int(image_format), width, height, false,
                                           image_pixels.data()))
                return "FreeImage opening error";
            compressor.reset(new krose_framecompressor(width, height, job.quality, image_pixels.data(),
                                                       std::move(slots[size_t(slot)].buffers)));
        } else if (fast) {
            krose_frameinput &input = slots[size_t(slot)].input;
            for (;;) {
                const bool wanted = movie_position == next_frame;
                const int result = decode_in_compressors
                                       ? movie->read_packet(input.packet)
                                       : (wanted ? movie->next_frame(input.picture) : movie->advance(false));
                if (result != 0)
                    return decoding_error(result);
                ++movie_position;
                if (wanted)
                    break;
            }
            compressor.reset(new krose_framecompressor(width, height, job.quality, slots[size_t(slot)]));
        } else {
            // Frame 0 is current after the rewind; each further frame is one
            // advance away from the one before.
            while (movie_position < next_frame) {
                const int result = movie->advance(movie_position + 1 == next_frame);
                if (result != 0)
                    return decoding_error(result);
                ++movie_position;
            }
            const uint8_t *pixels = movie->picture();
            if (!pixels)
                return decoding_error(kro_moviereader::end_of_video);
            compressor.reset(new krose_framecompressor(width, height, job.quality, pixels,
                                                       std::move(slots[size_t(slot)].buffers)));
        }
        window.start(std::move(compressor), next_frame, slot);
        worker.set_active_compressors(int(window.size()));
        ++next_frame;
    }
    while (!window.empty()) {
        const std::string failure = write_oldest();
        if (!failure.empty())
            return failure;
    }
    if (!last_chunk_skipped && !write_videoinfo(cache_dir, width, height, int(frame_count), millis_per_frame))
        return "Cannot create cache files";
    job.status = krose_status_ready;
    return krose_no_error;
}

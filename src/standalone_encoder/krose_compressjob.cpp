#include "standalone_encoder/krose_compressjob.h"

#include <algorithm>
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
#include "standalone_encoder/krose_events.h"
#include "standalone_encoder/krose_framecompressor.h"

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

// Frees a FreeImage picture when the scope ends.
struct freeimage_picture {
    FIBITMAP *dib = nullptr;
    explicit freeimage_picture(FIBITMAP *dib) : dib(dib) {}
    ~freeimage_picture()
    {
        if (dib)
            FreeImage_Unload(dib);
    }
    freeimage_picture(const freeimage_picture &) = delete;
    freeimage_picture &operator=(const freeimage_picture &) = delete;
    void reset(FIBITMAP *other)
    {
        if (dib)
            FreeImage_Unload(dib);
        dib = other;
    }
};

// One image of a sequence as 32-bit pixels, top row first, at the job's size.
bool load_sequence_frame(const std::string &path, FREE_IMAGE_FORMAT format, int width, int height,
                         std::vector<uint8_t> &pixels)
{
    freeimage_picture picture(FreeImage_Load(format, path.c_str(), 0));
    if (!picture.dib)
        return false;
    picture.reset(FreeImage_ConvertTo32Bits(picture.dib));
    if (!picture.dib)
        return false;
    // FreeImage keeps the bottom row first.
    if (!FreeImage_FlipVertical(picture.dib))
        return false;
    if (int(FreeImage_GetWidth(picture.dib)) != width || int(FreeImage_GetHeight(picture.dib)) != height) {
        picture.reset(FreeImage_Rescale(picture.dib, width, height, FILTER_BILINEAR));
        if (!picture.dib)
            return false;
    }
    const size_t row = size_t(width) * 4;
    const unsigned pitch = FreeImage_GetPitch(picture.dib);
    const uint8_t *bits = FreeImage_GetBits(picture.dib);
    if (!bits || pitch < row)
        return false;
    pixels.resize(row * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * row, bits + size_t(y) * pitch, row);
    return true;
}

// The compressors of one batch, in the order they were started. Every
// started thread is joined before the batch goes, also when the job fails.
class compressor_batch {
public:
    ~compressor_batch() { join_all(); }

    void start(std::unique_ptr<krose_framecompressor> compressor)
    {
        if (compressor->Create() != wxTHREAD_NO_ERROR)
            throw std::runtime_error("cannot create a frame compressor thread");
        if (compressor->Run() != wxTHREAD_NO_ERROR)
            throw std::runtime_error("cannot start a frame compressor thread");
        started.push_back(std::move(compressor));
    }
    size_t size() const { return started.size(); }
    // Joins compressor k and hands it over.
    std::unique_ptr<krose_framecompressor> take(size_t k)
    {
        started[k]->Wait();
        return std::move(started[k]);
    }
    void join_all()
    {
        for (auto &compressor : started)
            if (compressor)
                compressor->Wait();
        started.clear();
    }

private:
    std::vector<std::unique_ptr<krose_framecompressor>> started;
};

// First pass over a movie: counts the frames it decodes and finds the
// milliseconds per frame; then rewinds it so that frame 0 is current.
// Returns the failure text, or "" on success.
std::string count_movie_frames(krose_jobhost &worker, kro_moviereader &movie, long &frame_count,
                               int &millis_per_frame)
{
    // Counting needs the frames decoded, not converted.
    int result = movie.advance(false);
    while (result == 0) {
        if (worker.job_cancelled())
            return "User canceled first decoding loop";
        ++frame_count;
        if (frame_count % 5 == 0)
            worker.post_job_event(krose_evt_progress_text,
                                  wxGetTranslation("Prerun, Frame ") + wxString::Format("%ld", frame_count));
        result = movie.advance(false);
    }
    if (result != kro_moviereader::end_of_video)
        return "FFMPeg decoding error: " + kro_moviereader::error_text(result);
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
    result = movie.set_to_frame_0();
    if (result != 0)
        return "FFMPeg decoding error: " + kro_moviereader::error_text(result);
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

    const std::string target = cache_dir + videoinfo_name;
    const std::string temporary = target + ".tmp";
    if (!document.SaveFile(temporary.c_str())) {
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

std::string compress_job(krose_jobhost &worker, compressiontask &job)
{
    job.status = krose_status_error;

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
    if (image_sequence) {
        images = sequence_files(job.file);
        frame_count = long(images.size());
        if (frame_count == 0)
            return "FreeImage opening error";
    } else {
        const std::string failure = count_movie_frames(worker, *movie, frame_count, millis_per_frame);
        if (!failure.empty())
            return failure;
    }

    // Second pass. The movie reader holds frame 0 after the rewind; each
    // further frame is one advance away from the one before.
    long movie_frame = 0;
    long i = 0;
    bool end_marker = false;
    bool last_chunk_written = false;
    const int compressors = std::max(1, worker.compressor_count());
    const double t0 = kro_clock_ms();
    kro_chunk_writer writer;
    std::vector<uint8_t> image_pixels;
    std::vector<krose_framebuffers> spare_buffers;

    for (;;) {
        if (end_marker) {
            if (writer.is_open()) {
                if (!writer.commit())
                    return "Cannot create cache files";
                last_chunk_written = true;
            }
            if (last_chunk_written && !write_videoinfo(cache_dir, width, height, int(frame_count), millis_per_frame))
                return "Cannot create cache files";
            job.status = krose_status_ready;
            return krose_no_error;
        }
        if (worker.job_cancelled())
            return "User canceled second encoding loop";

        if (i % kro_chunk_frames == 0) {
            if (writer.is_open() && !writer.commit())
                return "Cannot create cache files";
            const std::string path = cache_dir + chunk_file_name(i);
            std::error_code ec;
            if (fs::exists(path, ec) && !job.overwrite) {
                i = std::min(frame_count, i + kro_chunk_frames);
                last_chunk_written = false;
                if (i >= frame_count)
                    end_marker = true;
                continue;
            }
            const int frames_in_chunk = int(std::min<long>(kro_chunk_frames, frame_count - i));
            if (!writer.open(path, chunk_header_for_job(path, job.quality, width, height, frames_in_chunk,
                                                        millis_per_frame)))
                return "Cannot create cache files";
        }

        // One batch: at most one frame per compressor, never across a chunk.
        compressor_batch batch;
        worker.set_active_compressors(0);
        for (long j = i; int(batch.size()) < compressors && chunk_first_frame(j) == chunk_first_frame(i); ++j) {
            const uint8_t *pixels = nullptr;
            if (image_sequence) {
                if (!load_sequence_frame(images[size_t(j)], image_format, width, height, image_pixels))
                    return "FreeImage opening error";
                pixels = image_pixels.data();
            } else {
                // Frames of skipped chunks are decoded, but only frame j is converted.
                while (movie_frame < j) {
                    int result = movie->advance(movie_frame + 1 == j);
                    if (result != 0)
                        return "FFMPeg decoding error: " + kro_moviereader::error_text(result);
                    ++movie_frame;
                }
                pixels = movie->picture();
                if (!pixels)
                    return "FFMPeg decoding error: " + kro_moviereader::error_text(kro_moviereader::end_of_video);
            }
            krose_framebuffers buffers;
            if (!spare_buffers.empty()) {
                buffers = std::move(spare_buffers.back());
                spare_buffers.pop_back();
            }
            batch.start(std::make_unique<krose_framecompressor>(width, height, job.quality, pixels, std::move(buffers)));
            worker.set_active_compressors(int(batch.size()));
            if (j + 1 >= frame_count) {
                end_marker = true;
                break;
            }
        }

        const size_t started = batch.size();
        for (size_t k = 0; k < started; ++k) {
            std::unique_ptr<krose_framecompressor> compressor = batch.take(k);
            if (!compressor->succeeded())
                return "Frame compression failed: " + compressor->failure_text();
            if (!writer.write_packed(compressor->packed_data(), unsigned(compressor->packed_size())))
                return "Cannot create cache files";
            ++i;
            const int step = job.quality == krose_quality_fast || job.quality == krose_quality_lossless ? 10 : 2;
            if (i % step == 0)
                worker.post_job_event(krose_evt_progress_text,
                                      wxGetTranslation("Compress, Frame ") + wxString::Format("%ld", i));
            worker.set_active_compressors(int(started - k - 1));
            spare_buffers.push_back(compressor->release_buffers());
        }
        last_chunk_written = true;
        worker.post_job_event(krose_evt_remaining_time, remaining_time_text(kro_clock_ms() - t0, i, frame_count));
    }
}

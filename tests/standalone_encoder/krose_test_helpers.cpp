/*
 * Makes test movies with the ffmpeg command line, reads back raw frames and chunk files to compare
 * with, and replaces the worker and the cache setting during a test. Linking it in also registers
 * the toolkit's start-up with GoogleTest. A failing ffmpeg command is reported as a test failure,
 * yet the helper still returns.
 */
#include "krose_test_helpers.h"

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "standalone_encoder/krose_events.h"

namespace krose_test {

namespace {

const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Threads, events and windows of the toolkit need it initialised before any
// test: with a display as a GUI application (for the window tests), else
// console only.
class toolkit_environment : public testing::Environment {
public:
    void SetUp() override { kro_test::start_toolkit_or_console(); }
};

// This initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest owns the object and deletes it.
testing::Environment *const toolkit = testing::AddGlobalTestEnvironment(new toolkit_environment);

}  // namespace

std::string make_movie(const std::string &path, int frames, int width, int height, int rate,
                       const std::string &codec_options)
{
    std::string filter = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                         ":rate=" + std::to_string(rate);
    if (kro_test::file_exists(font))
        filter += std::string(",drawtext=fontfile=") + font + ":text=%{n}:fontsize=16:fontcolor=white";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + filter +
                                "' -frames:v " + std::to_string(frames) + " " + codec_options + " '" +
                                path + "'";
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return path;
}

std::string ffmpeg_frames(const std::string &movie, bool flipped)
{
    const std::string raw = movie + ".bgra";
    // Passthrough keeps each decoded frame exactly once, where a constant rate could repeat or
    // drop some and shift the comparison.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + movie + "' -fps_mode passthrough " +
                                (flipped ? "-vf vflip " : "") + "-f rawvideo -pix_fmt bgra '" + raw + "'";
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return kro_test::read_file(raw);
}

cache_path_setting::cache_path_setting(const std::string &folder)
{
    kro_config *cfg = Singleton<kro_config>::acquire();
    // The old value must be read before it is overwritten, because the destructor puts it back.
    previous = cfg->get_string("/filecache/", "abspath", "");
    cfg->set_string("/filecache/", "abspath", folder + "/");
}

cache_path_setting::~cache_path_setting()
{
    // The reference taken in the constructor is still held here, so peek finds the store. It is
    // released only after the value is restored.
    Singleton<kro_config>::peek()->set_string("/filecache/", "abspath", previous);
    Singleton<kro_config>::release();
}

bool fake_host::job_cancelled()
{
    ++checks;
    // With a limit of 2 the first two checks pass and the third cancels; with 0 the first one
    // already does.
    return cancel_after_checks >= 0 && checks > cancel_after_checks;
}

void fake_host::post_job_event(wxEventType type, const wxString &text)
{
    if (type == krose_evt_progress_text)
        progress.push_back(std::string(text.utf8_str()));
    else if (type == krose_evt_remaining_time)
        remaining.push_back(std::string(text.utf8_str()));
}

std::vector<uint8_t> chunk_file::record(size_t k, size_t unpacked_size) const
{
    std::vector<uint8_t> out(unpacked_size);
    if (k >= contents.payload_offsets.size())
        return {};
    const unsigned length =
        unpack_frame(bytes.data() + contents.payload_offsets[k], unsigned(contents.payload_lengths[k]),
                     out.data(), unsigned(out.size()));
    if (length != unpacked_size)
        return {};
    return out;
}

chunk_file read_chunk_file(const std::string &path, long first, long frame_count)
{
    chunk_file chunk;
    chunk.bytes = kro_test::read_file(path);
    // The offsets found here count from the start of bytes, so both stay together in one struct
    // for record().
    chunk.contents = parse_chunk(reinterpret_cast<const uint8_t *>(chunk.bytes.data()), chunk.bytes.size(),
                                 first, frame_count);
    return chunk;
}

}  // namespace krose_test

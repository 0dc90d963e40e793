// The standalone encoder started as a user starts it, driven from outside:
// a movie dropped on its window and Run pressed must give chunk files that
// the main program's reader takes from the folder the program reads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "kro_e2e_support.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_memcachefile.h"
#include "media/kro_texturepool.h"

namespace {

// Runs the encoder as a separate process while a medium inside the test process plays the part of
// the main program. The two meet only in the cache folder: the fixture writes its path into
// config.xml before the encoder starts, and the test sets the same values in its own kro_config.
// The test checks that the folder holds no readable first chunk, presses Run, then polls until
// chunks 0 and 50 can be read and goes through their frames.
const char *const encoder_title = "Kroventis Standalone Video Encoder";

struct EncoderProgram : kro_e2e::program_test {
    EncoderProgram() : program_test("") {}

    void SetUp() override
    {
        program_test::SetUp();
        // A skip in the base SetUp only leaves that function, so it is asked for again here before
        // any folder or movie is made.
        if (IsSkipped())
            return;
        cache = std::make_unique<kro_test::temp_dir>("krose_e2e_cache");
        // The configuration the encoder shares with the program: the common
        // cache folder, as the program's default mode uses it.
        kro_test::write_file(config("config.xml"),
                             "<?xml version=\"1.0\" ?>\n<KroventisConfiguration20><Configuration0>"
                             "<filecache usecache=\"2\" abspath=\"" +
                                 cache->path() + "/\" relpath=\"cache\" />"
                                 "</Configuration0></KroventisConfiguration20>\n");
        // The space and the dot are both put to use: the shell command needs its quotes, and the
        // cache folder expected later keeps the space but loses the dot.
        movie = work() + "/dropped show.avi";
        ASSERT_EQ(kro_test::run_shell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 60 "
                                      "-c:v mpeg4 -q:v 3 '" + movie + "'"),
                  0);
    }

    std::unique_ptr<kro_test::temp_dir> cache;
    std::string movie;
};

}  // namespace

TEST_F(EncoderProgram, ADroppedMovieRunIntoChunksThatTheProgramPlays)
{
    kro_e2e::program_run run(work(), resources(), "krose_standaloneencoder");
    const kro_e2e::x_window window = kro_e2e::wait_for_window(run, encoder_title, 30);
    ASSERT_FALSE(window.id.empty()) << run.err();
    EXPECT_EQ(window.width, 834);
    EXPECT_EQ(window.height, 463);

    kro_e2e::xdnd_source drag;
    ASSERT_TRUE(drag.ready());
    const std::string target = drag.wait_for_drop_window(run.id(), 20);
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(drag.drop(target, {movie}), "");

    // The program's own medium for the movie, with the program's rule for
    // its cache folder under the same settings.
    singleton_ref<kro_config> cfg;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", cache->path() + "/");
    kro_test_medium program(kro_kind_quicktime);
    program.set_source_file(movie);
    // These values must match the generated movie: 64 x 48, 60 frames, and 1000 / 25 = 40 ms a
    // frame.
    ASSERT_TRUE(program.set_format(64, 48, 60, 40.0f, false, false));
    EXPECT_EQ(program.cache_folder, cache->path() + "/dropped showavi/");
    // Shows that a chunk read later comes from this run of the encoder.
    EXPECT_FALSE(read_chunk(&program, 0)) << "nothing is written before Run";

    const kro_e2e::picture shot = kro_e2e::screenshot(window);
    ASSERT_FALSE(shot.rgb.empty());
    // Stays negative if no button is found, which the assertion below relies on.
    int x = -1, y = -1;
    kro_e2e::find_encoder_run_button(shot, x, y);
    ASSERT_GE(x, 0) << "no Run button found";
    kro_e2e::click(window, x, y);

    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Ends early if the encoder exits. Chunk 50 is tried only once chunk 0 reads, and both are
    // needed before the frames are compared.
    while (!complete && run.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        complete = read_chunk(&program, 0) && read_chunk(&program, 50);
    }
    ASSERT_TRUE(complete) << "the program does not find the encoder's chunks\n" << run.err();
    EXPECT_TRUE(kro_test::file_exists(program.cache_folder + "krovideoinfo.krovideoinfo"));
    // Lossless frames take four bytes a pixel, 12288 in all; the others take half a byte a pixel,
    // 1536.
    const int frame_bytes = program.is_lossless() ? 64 * 48 * 4 : 64 * 48 / 2;
    // Twice the expected size, so a frame larger than expected has room to show up as a wrong
    // count.
    std::vector<uint8_t> out(size_t(frame_bytes) * 2);
    for (long f = 0; f < 60; ++f)
        EXPECT_EQ(program.frame(f)->copy_out(out.data(), int(out.size())), frame_bytes) << "frame " << f;
    const kro_chunk_header header = [&] {
        const std::string bytes = kro_test::read_file(chunk_file_path(program.cache_folder, 50));
        kro_chunk_header h;
        decode_chunk_header(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), h);
        return h;
    }();
    EXPECT_EQ(header.writer_version, kro_chunk_writer_encoder);
    // The second chunk starts at frame 50 of 60, which leaves 10.
    EXPECT_EQ(header.frames_in_chunk, 10);
    delete_chunks_of(&program);
    // The records are looked up by the medium's address, which ends with this test.
    texture_pool().forget_load_records(&program);

    EXPECT_EQ(run.stop(SIGTERM, 20), -1) << "ends by the signal";
}

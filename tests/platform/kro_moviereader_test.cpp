/*
 * Makes small movies with the ffmpeg command line and compares the reader's pictures, byte for
 * byte, with ffmpeg's own raw decode of the same file. The tests go from stepping through frames,
 * over refused files, packet counts and packets decoded alone, to playback with sound, seeks and
 * skipped pictures. Where pictures are compared, the movie is written first, the reference is
 * decoded next and only then is the reader opened. The shell commands call ffmpeg by name, so it
 * must be on the path with the encoders the options ask for.
 */
#include "platform/kro_moviereader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A test movie made by the ffmpeg command line: the lavfi test pattern with the
// frame number burnt in (when the font is there), so that frames differ.
std::string make_movie(const kro_test::temp_dir &dir, const std::string &name, int frames, int width,
                       const std::string &codec_options)
{
    std::string path = dir.file(name);
    std::string filter = "testsrc2=size=" + std::to_string(width) + "x48:rate=25";
    // drawtext fails without its font file, so the number is left out then and the moving pattern
    // alone tells the frames apart.
    if (kro_test::file_exists(font))
        filter += std::string(",drawtext=fontfile=") + font + ":text=%{n}:fontsize=20:fontcolor=white";
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + filter +
                          "' -frames:v " + std::to_string(frames) + " " + codec_options + " '" +
                          path + "'";
    // An ASSERT cannot be used in a function that returns a value, so a failed command is recorded
    // here and the path is returned all the same.
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return path;
}

// ffmpeg's own decode of every frame, 32-bit blue-green-red-alpha, top row first.
std::string ffmpeg_frames(const kro_test::temp_dir &dir, const std::string &movie)
{
    std::string raw = dir.file("frames.bgra");
    // passthrough keeps ffmpeg from repeating or dropping frames to hold a rate, so that frame n
    // of the movie starts at n times the frame size in the raw file.
    std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + movie +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt bgra '" + raw + "'";
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return kro_test::read_file(raw);
}

}  // namespace

TEST(MovieReader, DecodesEveryFrameAsFfmpegDoesThenReportsTheEnd)
{
    struct codec_case {
        const char *name;
        int width;
        const char *options;
    };
    // With and without reordered frames, so that the decoder's drain is
    // covered; 642 gives rows that are no multiple of the scaler's groups.
    const codec_case cases[] = {
        {"h264.mp4", 64, "-c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p"},
        {"mpeg4.avi", 64, "-c:v mpeg4 -q:v 3"},
        {"ffv1.mkv", 64, "-c:v ffv1 -pix_fmt bgra"},
        {"wide.avi", 642, "-c:v mpeg4 -q:v 3"},
        {"mjpeg.avi", 64, "-c:v mjpeg"},  // full-range YUV
    };
    for (const codec_case &c : cases) {
        SCOPED_TRACE(c.name);
        kro_test::temp_dir dir;
        std::string movie = make_movie(dir, c.name, 30, c.width, c.options);
        std::string expected = ffmpeg_frames(dir, movie);
        // Rows are packed with no padding: 64 x 48 x 4 = 12288 bytes for a narrow frame, 642 x 48
        // x 4 = 123264 for the wide one.
        const size_t frame_bytes = size_t(c.width) * 48 * 4;
        // The compares below index into expected by frame number, so a short reference has to end
        // the test here.
        ASSERT_EQ(expected.size(), 30 * frame_bytes);

        kro_moviereader reader(movie);
        ASSERT_EQ(reader.open(), 0);
        EXPECT_EQ(reader.width(), c.width);
        EXPECT_EQ(reader.height(), 48);
        EXPECT_DOUBLE_EQ(reader.frame_rate(), 25.0);
        // 30 frames at 25 a second last 1200 ms; the tolerance is just over one frame of 40 ms, as
        // containers differ in how they state the length.
        EXPECT_NEAR(double(reader.duration_ms()), 1200.0, 41.0);
        // Opening decodes no picture for the caller; the first advance does.
        EXPECT_EQ(reader.picture(), nullptr);

        int frames = 0;
        int result;
        while ((result = reader.advance()) == 0) {
            // Checked before the compare, since a 31st picture would make memcmp read past the end
            // of expected.
            ASSERT_LT(frames, 30);
            ASSERT_NE(reader.picture(), nullptr);
            EXPECT_EQ(std::memcmp(reader.picture(), expected.data() + frames * frame_bytes, frame_bytes), 0)
                << "frame " << frames;
            ++frames;
        }
        EXPECT_EQ(result, kro_moviereader::end_of_video);
        EXPECT_EQ(frames, 30);
        EXPECT_EQ(reader.advance(), kro_moviereader::end_of_video);
        // The last picture stays current after the end.
        EXPECT_EQ(std::memcmp(reader.picture(), expected.data() + 29 * frame_bytes, frame_bytes), 0);

        // This call makes frame 0 the current picture by itself, so the advance after it gives
        // frame 1, not frame 0 again.
        ASSERT_EQ(reader.set_to_frame_0(), 0);
        EXPECT_EQ(std::memcmp(reader.picture(), expected.data(), frame_bytes), 0);
        ASSERT_EQ(reader.advance(), 0);
        EXPECT_EQ(std::memcmp(reader.picture(), expected.data() + frame_bytes, frame_bytes), 0);

        // Counting the rest without pictures.
        int rest = 0;
        while ((result = reader.advance(false)) == 0)
            ++rest;
        EXPECT_EQ(result, kro_moviereader::end_of_video);
        // Frames 0 and 1 were taken after the rewind, so 30 - 2 = 28 are left.
        EXPECT_EQ(rest, 28);
        // Advancing without pictures drops the one that was current, while reaching the end after
        // normal advances keeps it.
        EXPECT_EQ(reader.picture(), nullptr);
    }
}

TEST(MovieReader, RefusesFilesItCannotDecodeWithATextPerCode)
{
    kro_test::temp_dir dir;
    // The name looks like a movie's but 4096 equal bytes hold no container header, so the refusal
    // has to come from the content.
    kro_test::write_file(dir.file("noise.mov"), std::string(4096, '\x5a'));
    // A 53-byte header that claims a 16000 x 16000 stream.
    const std::string lying = std::string(KRO_SOURCE_DIR) + "/tests/platform/fixtures/lying_header.y4m";
    const std::string cases[] = {dir.file("missing.mov"), dir.file("noise.mov"), lying};
    for (const std::string &path : cases) {
        SCOPED_TRACE(path);
        kro_moviereader reader(path);
        int result = reader.open();
        EXPECT_NE(result, 0);
        // A file that cannot be opened must not look like one that has merely run out of frames.
        EXPECT_NE(result, kro_moviereader::end_of_video);
        EXPECT_FALSE(reader.is_open());
        EXPECT_FALSE(kro_moviereader::error_text(result).empty());
        // A caller that overlooks the failed open still gets a nonzero code from the later calls.
        EXPECT_NE(reader.advance(), 0);
        EXPECT_NE(reader.set_to_frame_0(), 0);
    }
    EXPECT_EQ(kro_moviereader::error_text(0), "No error");
    EXPECT_EQ(kro_moviereader::error_text(kro_moviereader::end_of_video), "End of video");
}

TEST(MovieReader, AudioOnlyFileHasNoVideoStream)
{
    kro_test::temp_dir dir;
    std::string path = dir.file("tone.wav");
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.2 '" +
                                  path + "'"),
              0);
    kro_moviereader reader(path);
    // The default mode needs pictures, so a good sound file is refused; playback mode, tested
    // further down, accepts such a file.
    EXPECT_NE(reader.open(), 0);
    EXPECT_FALSE(reader.is_open());
}

// Counting by packets agrees with decoding; only movies made of key frames
// are said to be, and their packets decode alone, in any order, to the
// pictures of the sequential decode, in the layout asked for.
TEST(MovieReader, CountsPacketsAndDecodesKeyFramePacketsAlone)
{
    kro_test::temp_dir dir;
    const struct {
        const char *name;
        const char *options;
        bool key_frames;
    } cases[] = {
        {"intra.avi", "-c:v mjpeg", true},
        {"bframes.mkv", "-c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = make_movie(dir, c.name, 12, 64, c.options);
        kro_moviereader reader(movie);
        ASSERT_EQ(reader.open(), 0);
        long frames = 0;
        bool key_frames = false;
        long heard = 0;
        // heard is overwritten at each report, so the check below looks at the last count told,
        // which must be the full 12.
        ASSERT_EQ(reader.count_frames(frames, key_frames, [] { return false; }, [&](long n) { heard = n; }), 0);
        EXPECT_EQ(frames, 12);
        EXPECT_EQ(heard, 12);
        EXPECT_EQ(key_frames, c.key_frames);
        // Packets that hold predicted pictures cannot be decoded alone, so the movie with B
        // pictures ends here.
        if (!key_frames)
            continue;

        const std::string expected = ffmpeg_frames(dir, movie);
        const size_t frame_bytes = 64 * 48 * 4;
        ASSERT_EQ(expected.size(), 12 * frame_bytes);
        std::vector<kro_moviepacket> packets(12);
        // Counting must leave the reader at its start: these reads have to give frames 0 to 11,
        // and the thirteenh read has to meet the end.
        for (auto &p : packets)
            ASSERT_EQ(reader.read_packet(p), 0);
        kro_moviepacket past;
        EXPECT_EQ(reader.read_packet(past), kro_moviereader::end_of_video);
        kro_packetdecoder decoder(reader);
        // A constructor returns no code, so the outcome of the decoder's setup is asked for before
        // its first use.
        ASSERT_EQ(decoder.status(), 0);
        kro_picturescaler bottom_first(64, 48, false, true);
        std::vector<uint8_t> pixels(frame_bytes);
        // The order jumps back and forth and takes the last frame before the first, so a decoder
        // that leaned on an earlier picture would give a wrong one.
        for (int k : {7, 2, 11, 0}) {
            kro_movieframe picture;
            ASSERT_EQ(decoder.decode(packets[size_t(k)], picture), 0) << k;
            ASSERT_EQ(bottom_first.convert(picture, pixels.data()), 0);
            // Rows are 64 x 4 = 256 bytes and come out bottom first: output row 0 is compared with
            // picture row 47, at byte 47 x 256 = 12032 of its frame.
            for (int y = 0; y < 48; ++y)
                ASSERT_EQ(std::memcmp(pixels.data() + size_t(y) * 256,
                                      expected.data() + size_t(k) * frame_bytes + size_t(47 - y) * 256, 256),
                          0)
                    << "frame " << k << " row " << y;
        }
    }
}

// --- playback: pictures with their times, sound, seeks

namespace {

std::string make_movie_with_sound(const kro_test::temp_dir &dir, const std::string &name, const std::string &sound)
{
    const std::string path = dir.file(name);
    // 100 frames at 25 a second make 4 seconds. A sine source given no duration does not end, so
    // -shortest cuts the sound where the pictures stop.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                                "-f lavfi -i '" + sound + "' -frames:v 100 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le "
                                "-shortest '" + path + "'";
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return path;
}

}  // namespace

TEST(MoviePlayback, PicturesCarryTheirTimesAndSeeksLandOnTheFrame)
{
    kro_test::temp_dir dir;
    const std::string movie = make_movie_with_sound(dir, "clip.mkv", "sine=frequency=440:sample_rate=48000");
    const std::string expected = ffmpeg_frames(dir, movie);
    const size_t frame_bytes = 64 * 48 * 4;
    kro_moviereader reader(movie, kro_moviereader::mode::playback);
    ASSERT_EQ(reader.open(), 0);
    EXPECT_EQ(reader.open(), 0);  // open again: no effect
    ASSERT_TRUE(reader.has_video());
    ASSERT_TRUE(reader.has_audio());
    EXPECT_EQ(reader.audio_rate(), 48000);
    EXPECT_EQ(reader.audio_channels(), 1);
    EXPECT_TRUE(reader.codec_facts().planar_yuv420);
    EXPECT_EQ(reader.codec_facts().pixel_format_name, "YUV420p");

    for (long index = 0; index < 3; ++index) {
        ASSERT_EQ(reader.decode_video(), 0);
        EXPECT_EQ(reader.frame_index(), index);
        // At 25 frames a second each index is worth 0.04 seconds, so frame 2 is due at 0.08.
        EXPECT_NEAR(reader.frame_time(), index * 0.04, 1e-6);
    }
    // Forward, back and forward again, each time on a frame's exact start: 2000 / 40 = 50, 400 /
    // 40 = 10, 3000 / 40 = 75. That is why current_ms can be compared without a tolerance.
    for (int64_t ms : {2000, 400, 3000}) {
        SCOPED_TRACE(ms);
        ASSERT_EQ(reader.seek_ms(ms), 0);
        const long index = long(ms / 40);
        EXPECT_EQ(reader.frame_index(), index);  // the picture the next decode gives
        ASSERT_EQ(reader.decode_video(), 0);
        EXPECT_EQ(reader.frame_index(), index);
        EXPECT_EQ(reader.current_ms(), ms);
        ASSERT_NE(reader.picture_bgra(), nullptr);
        EXPECT_EQ(std::memcmp(reader.picture_bgra(), expected.data() + size_t(index) * frame_bytes, frame_bytes), 0);
        // The planes of the same picture, as the decoder's own 4:2:0 frame.
        std::vector<uint8_t> y(64 * 48), u(32 * 24), v(32 * 24);
        // 4:2:0 keeps one u and one v value for each block of 2 x 2 pixels, hence chroma planes of
        // 32 x 24 beside a y plane of 64 x 48.
        EXPECT_EQ(reader.copy_yuv420(y.data(), u.data(), v.data()), 0);
        // The buffer began as zeros, so any other content shows that the copy wrote to it.
        EXPECT_NE(y, std::vector<uint8_t>(64 * 48, 0));
        // Sound can be positioned apart from the picture. For 2000 it goes to 1000 ms; for 400 the
        // target is -600, and the time expected is held at 0.
        ASSERT_EQ(reader.skip_audio_to(ms - 1000), 0);
        EXPECT_NEAR(reader.audio_time(), double(std::max<int64_t>(ms - 1000, 0)) / 1000, 0.05);
        ASSERT_EQ(reader.decode_audio(), 0);
        EXPECT_GT(reader.audio_bytes(), 0u);
        // One channel of 16-bit samples takes 2 bytes a sample, so an odd size would mean a sample
        // cut in half.
        EXPECT_EQ(reader.audio_bytes() % 2, 0u);
    }
    while (reader.decode_video() == 0) {
    }
    // The loop runs from frame 76 and stops at any nonzero code, so the code is asked for once
    // more to tell the end from an error.
    EXPECT_EQ(reader.decode_video(), kro_moviereader::end_of_data);
    EXPECT_EQ(reader.frame_index(), 99);  // the last picture stays
}

TEST(MoviePlayback, SoundOnlyFilesOpenAndSixteenChannelsAreCutToEight)
{
    kro_test::temp_dir dir;
    const std::string wav = dir.file("sixteen.wav");
    // hexadecagonal is ffmpeg's layout of 16 channels; the tone is sent to the first three.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=300:duration=2' "
                                "-af 'pan=hexadecagonal|c0=c0|c1=c0|c2=c0' "
                                "-c:a pcm_s16le '" + wav + "'";
    ASSERT_EQ(kro_test::run_shell(command), 0) << command;
    kro_moviereader reader(wav, kro_moviereader::mode::playback);
    ASSERT_EQ(reader.open(), 0);
    EXPECT_FALSE(reader.has_video());
    EXPECT_TRUE(reader.has_audio());
    // codec_facts describes the sound as the file stores it, audio_channels the sound as it is
    // handed out, so the two differ here: 16 against 8.
    EXPECT_EQ(reader.codec_facts().audio_channels, 16);
    EXPECT_EQ(reader.audio_channels(), kro_moviedecoder::max_audio_channels);
    EXPECT_NEAR(reader.duration_seconds(), 2.0, 0.05);
    ASSERT_EQ(reader.decode_audio(), 0);
    // One 16-bit sample for each of eight channels takes 2 x 8 = 16 bytes, and blocks must hold
    // whole groups of them.
    EXPECT_EQ(reader.audio_bytes() % (2 * 8), 0u);
    ASSERT_EQ(reader.seek_ms(1500), 0);
    ASSERT_EQ(reader.decode_audio(), 0);
    // With no pictures the time has to come from the sound, whose blocks need not begin at the
    // exact place asked for, hence the room of 100 ms.
    EXPECT_NEAR(double(reader.current_ms()), 1500, 100);

    // The plain reader still wants pictures.
    kro_moviereader pictures_only(wav);
    EXPECT_EQ(pictures_only.open(), kro_moviereader::no_video_stream);
}

// While told to skip, the reader leaves out the pictures no other is
// predicted from (the B pictures of this movie): fewer pictures decode, each
// the picture of the place its index names; told no more, every picture
// decodes again.
TEST(MoviePlayback, SkipsThePicturesNothingIsPredictedFromWhileAsked)
{
    kro_test::temp_dir dir;
    // b-adapt=0 with -bf 3 fixes runs of three B pictures, and b-pyramid=none keeps a B picture
    // from serving as a reference. About one picture in four is therefore left when they are
    // skipped.
    const std::string movie = make_movie(dir, "b.mp4", 100, 64,
                                         "-c:v libx264 -pix_fmt yuv420p -bf 3 -x264-params b-adapt=0:b-pyramid=none");
    const std::string expected = ffmpeg_frames(dir, movie);
    const size_t frame_bytes = 64 * 48 * 4;
    kro_moviereader reader(movie, kro_moviereader::mode::playback);
    ASSERT_EQ(reader.open(), 0);
    reader.skip_nonreference_pictures(true);
    std::vector<long> indices;
    while (reader.decode_video() == 0) {
        const long index = reader.frame_index();
        // Indices jump where pictures are left out, as in 0, 4, 8, but must not repeat or go back.
        ASSERT_TRUE(indices.empty() || index > indices.back()) << index;
        ASSERT_LT(index, 100);
        ASSERT_NE(reader.picture_bgra(), nullptr);
        EXPECT_EQ(std::memcmp(reader.picture_bgra(), expected.data() + size_t(index) * frame_bytes, frame_bytes), 0)
            << index;
        indices.push_back(index);
    }
    // About 100 / 4 = 25 pictures are due; the wide limits leave room for extra key frames and for
    // the movie's ends.
    EXPECT_GT(indices.size(), 10u);
    EXPECT_LT(indices.size(), 50u);

    reader.skip_nonreference_pictures(false);
    // The reader stands at the end of the movie, so it has to go back before all 100 can be
    // counted.
    ASSERT_EQ(reader.seek_ms(0), 0);
    int decoded = 0;
    while (reader.decode_video() == 0)
        ++decoded;
    EXPECT_EQ(decoded, 100);
}

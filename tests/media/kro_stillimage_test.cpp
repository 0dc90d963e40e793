/*
 * Takes still pictures from a file on disk to a GL texture and checks each stage: the planned size
 * and compression, the refusal of impossible sizes, the reasons a loader gives when it fails, and
 * the pixels that arrive. Helpers write whole, cut or header-only files, mostly into a temporary
 * directory; a test opens one, waits for the loader and then looks at the medium. Loading runs
 * apart from the caller, so width, error text and textures mean something only after wait_loaded.
 * The tests without GL own their medium directly. Those on the fixture get it from a media
 * registry, whose housekeeping stands for the end of a frame.
 */
#include "media/kro_cached_pic.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "core/kro_config.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"

// After the toolkit headers, which its Windows type names confuse.
#include <FreeImage.h>

namespace {

using plan = kro_cached_pic::picture_plan;

// A smooth colour picture, written with the image library (24 bits, so the
// decoder adds an opaque alpha).
std::vector<uint8_t> write_picture(const std::string &path, FREE_IMAGE_FORMAT fif, int w, int h, int flags = 0)
{
    // FreeImage numbers its scan lines from the bottom, for writing here and for reading back
    // below, so the two loops agree without a flip.
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE *row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // 128 plus or minus 100 stays between 28 and 228, so the cast cannot wrap. Blue is cut
            // to eight bits by its mask and starts again at 0 after 255.
            row[x * 3 + FI_RGBA_RED] = BYTE(128 + 100 * std::sin(x * 0.11));
            row[x * 3 + FI_RGBA_GREEN] = BYTE(128 + 100 * std::cos(y * 0.07));
            row[x * 3 + FI_RGBA_BLUE] = BYTE((x * 3 + y * 2) & 0xff);
        }
    }
    EXPECT_TRUE(FreeImage_Save(fif, bitmap, path.c_str(), flags));
    FreeImage_Unload(bitmap);
    // What the file decodes to: the reference the texture must match.
    FIBITMAP *loaded = FreeImage_Load(fif, path.c_str(), 0);
    // At 32 bits a row is exactly w * 4 bytes. A 24-bit row is padded to a multiple of four (37
    // pixels take 111 bytes, stored as 112), which the plain row copy below could not handle.
    // Loading the file again also puts the JPEG loss into the reference.
    FIBITMAP *bgra = FreeImage_ConvertTo32Bits(loaded);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(&pixels[size_t(y) * w * 4], FreeImage_GetScanLine(bgra, y), size_t(w) * 4);
    FreeImage_Unload(bgra);
    FreeImage_Unload(loaded);
    return pixels;
}

// A PNG whose header claims a size, with nothing behind it.
void write_png_header(const std::string &path, uint32_t w, uint32_t h)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Four bytes of chunk type and 13 of data lie in one array because the PNG checksum covers
    // both but not the length in front. The bytes not set below stay zero.
    uint8_t ihdr[17] = {'I', 'H', 'D', 'R'};
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first, as PNG stores numbers: 100000 is 0x000186a0 and becomes 00
        // 01 86 a0.
        ihdr[4 + i] = uint8_t(w >> (24 - 8 * i));
        ihdr[8 + i] = uint8_t(h >> (24 - 8 * i));
    }
    ihdr[12] = 8;  // depth
    ihdr[13] = 6;  // RGBA
    // The checksum has to be right, or a reader could reject the header as damaged before it looks
    // at the size.
    const uint32_t crc = uint32_t(crc32(0, ihdr, 17));
    // The length argument is needed because the literal begins with zero bytes; without it the
    // string would be empty. The value is 13, the chunk's 17 bytes less its type.
    png += std::string("\0\0\0\x0d", 4);
    png.append(reinterpret_cast<char *>(ihdr), 17);
    for (int i = 0; i < 4; ++i)
        png += char(crc >> (24 - 8 * i));
    // A token data chunk, so that a header reader stops at it.
    const uint8_t idat[8] = {'I', 'D', 'A', 'T', 0x78, 0x9c, 0x03, 0x00};
    const uint32_t idat_crc = uint32_t(crc32(0, idat, 8));
    png += std::string("\0\0\0\x04", 4);
    png.append(reinterpret_cast<const char *>(idat), 8);
    for (int i = 0; i < 4; ++i)
        png += char(idat_crc >> (24 - 8 * i));
    kro_test::write_file(path, png);
}

// These files come from the source tree, through a path the build defines, and are not made by the
// tests.
std::string fixture(const std::string &name) { return std::string(KRO_SOURCE_DIR) + "/tests/media/fixtures/" + name; }

// An uncompressed 32-bit DirectDraw surface of w x h, header and all pixels.
std::string small_dds(uint32_t w, uint32_t h)
{
    std::string dds("DDS ", 4);
    // DDS stores its numbers least significant byte first, the reverse of the PNG helper above.
    auto put = [&dds](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            dds += char(v >> (8 * i));
    };
    // 31 words are 124 bytes, the size the first word states; height comes before width. With the
    // four signature bytes the pixels start at 128, so an 8 x 4 surface is a file of 128 + 128 =
    // 256 bytes.
    const uint32_t header[31] = {124, 0x100F, h, w, w * 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32,  0x41,   0, 32, 0xff0000, 0xff00, 0xff, 0xff000000u, 0x1000, 0, 0, 0, 0};
    for (uint32_t v : header)
        put(v);
    dds += std::string(size_t(w) * h * 4, '\x7f');
    return dds;
}

}  // namespace

TEST(StillImage, ReductionAndCompressionPlan)
{
    // A limit of 2^40 bytes is never reached by these sizes, so such rows test the reduction
    // alone. A limit of 0 is exceeded by every picture.
    const long long big = 1ll << 40, none = 0;
    // The longer side is brought down to the edge and the other follows in proportion: 20000 x
    // 3000 with an edge of 16384 has the factor 0.8192, and 3000 becomes 2457.6, rounded to 2458.
    // The compressed size is cut to whole blocks of four, so 2458 gives 2456 and 1003 gives 1000.
    // A side of 1 stays 1, and 3 x 3 has no whole block, so it stays plain even at limit 0.
    const struct {
        int w, h, edge;
        bool no_reduction;
        long long limit;
        plan expected;
    } cases[] = {
        {1001, 1003, 16384, false, none, {1001, 1003, true, 1000, 1000}},
        {2000, 1000, 512, false, big, {512, 256, false, 512, 256}},      // the aspect kept
        {1, 20000, 16384, false, big, {1, 16384, false, 1, 16384}},      // the longer side alone
        {20000, 3000, 16384, false, big, {16384, 2458, false, 16384, 2456}},
        {300, 200, 512, false, big, {300, 200, false, 300, 200}},
        {5000, 5000, 1024, true, none, {5000, 5000, false, 5000, 5000}},
        {100, 100, 16384, false, 100 * 100 * 4, {100, 100, false, 100, 100}},     // at the limit: plain
        {100, 100, 16384, false, 100 * 100 * 4 - 1, {100, 100, true, 100, 100}},  // above it: DXT5
        {3, 3, 16384, false, none, {3, 3, false, 0, 0}},                           // no whole block
    };
    for (const auto &c : cases) {
        const plan p = kro_cached_pic::plan_picture(c.w, c.h, c.edge, c.no_reduction, c.limit);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
        EXPECT_EQ(p.compressed, c.expected.compressed);
        // The block sizes are compared only where compression was chosen, so the last two numbers
        // of the plain rows are not checked.
        if (p.compressed) {
            EXPECT_EQ(p.dxt_width, c.expected.dxt_width);
            EXPECT_EQ(p.dxt_height, c.expected.dxt_height);
        }
    }
}

TEST(StillImage, SizesBeyondTheFrameArithmeticAreRefused)
{
    // Four bytes a pixel make this exactly 2^30 bytes, which is still accepted; the 1.6e9 bytes of
    // the last case are not, so the budget lies somewhere between.
    EXPECT_TRUE(kro_cached_pic::picture_size_acceptable(16384, 16384));
    EXPECT_TRUE(kro_cached_pic::picture_size_acceptable(1, 1));
    EXPECT_FALSE(kro_cached_pic::picture_size_acceptable(0, 10));
    EXPECT_FALSE(kro_cached_pic::picture_size_acceptable(100000, 100000));  // 4e10 bytes
    EXPECT_FALSE(kro_cached_pic::picture_size_acceptable(65536, 8192));     // exactly 2^31 bytes
    // 2^32 would turn into 0 in a 32-bit integer, so this row also shows that the width arrives
    // unshortened.
    EXPECT_FALSE(kro_cached_pic::picture_size_acceptable(4294967296ll, 1));
    EXPECT_FALSE(kro_cached_pic::picture_size_acceptable(20000, 20000));  // 1.6e9 bytes, beyond the budget
}

// The header decides before the decoder allocates: pictures declaring more
// than their file holds or than the budget allows end the loader at once
// with their reason; honest pictures of the same formats still load.
TEST(StillImage, DeclaredSizeIsCheckedAgainstFileAndBudgetBeforeDecoding)
{
    kro_test::temp_dir dir("kro_pic");
    // 3 x 2 pixels of three bytes need 18 bytes, and the file holds just that many. The comment
    // line in the header must be skipped to find the size. The next file is one byte short.
    kro_test::write_file(dir.file("small.ppm"), std::string("P6\n# made here\n3 2\n255\n") + std::string(18, '\x40'));
    kro_test::write_file(dir.file("cut.ppm"), std::string("P6\n3 2\n255\n") + std::string(17, '\x40'));
    kro_test::write_file(dir.file("small.dds"), small_dds(8, 4));
    std::string cut_dds = small_dds(8, 4);
    // 255 bytes instead of 256: a single missing pixel byte is enough for a refusal.
    cut_dds.pop_back();
    kro_test::write_file(dir.file("cut.dds"), cut_dds);
    {
        FIBITMAP *rgb = FreeImage_Allocate(6, 5, 24);
        // GIF stores palette indices, so the 24-bit picture has to be quantized before it can be
        // saved.
        FIBITMAP *indexed = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
        EXPECT_TRUE(FreeImage_Save(FIF_GIF, indexed, dir.file("small.gif").c_str(), 0));
        FreeImage_Unload(indexed);
        FreeImage_Unload(rgb);
    }
    // The explicit length keeps the zero bytes, which would otherwise end the string early. The
    // same holds for the other binary literals in this test.
    kro_test::write_file(dir.file("screen.gif"), std::string("GIF89a\xff\xff\xff\xff\0\0\0;", 14));
    {
        // One colour at one bit a pixel: deflate near its best ratio.
        FIBITMAP *rgb = FreeImage_Allocate(2048, 2048, 24);
        // 2048 x 2048 at one bit is 512 KiB before compression, while the file is a small fraction
        // of that. The check against the file size must therefore allow for what deflate can
        // achieve, or this honest picture would be refused.
        FIBITMAP *mono = FreeImage_Threshold(rgb, 128);
        EXPECT_TRUE(FreeImage_Save(FIF_PNG, mono, dir.file("solid.png").c_str(), PNG_Z_BEST_COMPRESSION));
        FreeImage_Unload(mono);
        FreeImage_Unload(rgb);
    }
    // Formats the image library cannot read the header of on its own.
    kro_test::write_file(dir.file("edge.wbmp"), std::string("\0\0\x81\x80\x00\x81\x80\x00\xff", 9));
    {
        FIBITMAP *rgb = FreeImage_Allocate(5, 3, 24);
        FIBITMAP *mono = FreeImage_Threshold(rgb, 128);
        EXPECT_TRUE(FreeImage_Save(FIF_WBMP, mono, dir.file("small.wbmp").c_str(), 0));
        FreeImage_Unload(mono);
        FreeImage_Unload(rgb);
    }
    kro_test::write_file(dir.file("huge.j2k"), std::string("\xff\x4f\xff\x51\0\x29\0\0\0\1\0\0\0\1\0\0"
                                                           "\0\0\0\0\0\0\0\0", 24));
    kro_test::write_file(dir.file("huge.iff"),
                         std::string("FORM\0\0\0\x20ILBMBMHD\0\0\0\x14\xff\xff\xff\xff", 24) + std::string(16, '\0'));
    kro_test::write_file(dir.file("huge.mng"),
                         std::string("\x8aMNG\r\n\x1a\n\0\0\0\x1cMHDR\0\1\0\0\0\1\0\0", 24) + std::string(24, '\0'));
    // 16000 x 16000 at four bytes is 1.024e9 bytes, below the 2^30 accepted above. The budget lets
    // it through, and only the comparison with the tiny file can refuse it.
    kro_test::write_file(dir.file("lying.xbm"), "#define a_width 16000\n#define a_height 16000\nstatic char a_bits[] = {0x00};\n");
    // The error separates two checks: a size beyond the budget is out of range whatever the file
    // holds, while a size within it is measured against the file. A refused picture reports a
    // width of 1, a loaded one its real width.
    const struct {
        std::string file;
        const char *error;  // "" loads
        int width;
    } cases[] = {
        {fixture("truncated_huge.dds"), "picture header cannot be read ", 1},  // cut inside its header
        {fixture("declares_20000x20000.ppm"), "picture size out of range ", 1},
        {fixture("lying_16000x16000.png"), "picture larger than its file ", 1},
        {dir.file("cut.ppm"), "picture larger than its file ", 1},
        {dir.file("cut.dds"), "picture larger than its file ", 1},
        {dir.file("screen.gif"), "picture size out of range ", 1},
        {dir.file("edge.wbmp"), "picture larger than its file ", 1},
        {dir.file("huge.j2k"), "picture size out of range ", 1},
        {dir.file("huge.iff"), "picture size out of range ", 1},
        {dir.file("huge.mng"), "picture size out of range ", 1},
        {dir.file("lying.xbm"), "picture larger than its file ", 1},
        {dir.file("small.wbmp"), "", 5},
        {dir.file("solid.png"), "", 2048},
        {dir.file("small.ppm"), "", 3},
        {dir.file("small.dds"), "", 8},
        {dir.file("small.gif"), "", 6},
    };
    for (const auto &c : cases) {
        kro_cached_pic pic;
        // Opening succeeds even for the bad files, because the header is judged by the loader. The
        // verdict is there only after the wait.
        ASSERT_TRUE(pic.open(c.file)) << c.file;
        pic.wait_loaded();
        EXPECT_EQ(pic.load_failed(), *c.error != 0) << c.file;
        // The whole text is compared, including the space at its end.
        EXPECT_EQ(pic.error_text, c.error) << c.file;
        EXPECT_EQ(pic.get_width(), c.width) << c.file;
    }
}

TEST(StillImage, OpenChecksSettingAndFile)
{
    kro_test::temp_dir dir("kro_pic");
    singleton_ref<kro_config> cfg;
    kro_cached_pic missing;
    // A missing file is the one fault of a file that open itself reports, with no loader to wait
    // for.
    EXPECT_FALSE(missing.open(dir.file("none.png")));
    EXPECT_EQ(missing.error_text, "file does not exist");

    write_picture(dir.file("p.png"), FIF_PNG, 8, 8);
    // The setting is read at open, so it must be true again before the last picture is opened. The
    // file already exists here, which leaves the setting as the only reason to refuse.
    cfg->set_bool("/media/images/", "open", false);
    kro_cached_pic refused;
    EXPECT_FALSE(refused.open(dir.file("p.png")));
    EXPECT_EQ(refused.error_text, "do not open pics by prefs");
    cfg->set_bool("/media/images/", "open", true);

    kro_cached_pic pic;
    ASSERT_TRUE(pic.open(dir.file("p.png")));
    EXPECT_EQ(pic.kind(), kro_kind_picture);
    EXPECT_TRUE(pic.is_reloadable());
    pic.wait_loaded();
    EXPECT_FALSE(pic.is_loading());
    EXPECT_FALSE(pic.load_failed());
    EXPECT_EQ(pic.get_width(), 8);
    EXPECT_EQ(pic.frame_count, 1u);
}

TEST(StillImage, BadPicturesEndTheLoaderWithTheirReason)
{
    kro_test::temp_dir dir("kro_pic");
    kro_test::write_file(dir.file("corrupt.png"), "\x89PNG\r\n\x1a\nthis is no picture at all");
    kro_test::write_file(dir.file("text.png"), "plain words");
    // The header is well formed and its checksum right, so the reason must be the size (4e10
    // bytes) and not an unreadable header.
    write_png_header(dir.file("huge.png"), 100000, 100000);
    // Shorter than the headers their readers look into: once ended the process.
    kro_test::write_file(dir.file("signature.png"), std::string("\x89PNG\r\n\x1a\n", 8));
    kro_test::write_file(dir.file("empty.mng"), "");
    kro_test::write_file(dir.file("short.mng"), "\x8aMNG");
    const struct {
        const char *file;
        const char *error;
    } cases[] = {
        {"signature.png", "picture header cannot be read "},
        {"empty.mng", "picture header cannot be read "},
        {"short.mng", "picture header cannot be read "},
        {"corrupt.png", "picture header cannot be read "},
        {"text.png", "picture header cannot be read "},
        {"huge.png", "picture size out of range "},
    };
    for (const auto &c : cases) {
        kro_cached_pic pic;
        ASSERT_TRUE(pic.open(dir.file(c.file))) << c.file;
        pic.wait_loaded();
        EXPECT_FALSE(pic.is_loading()) << c.file;
        EXPECT_TRUE(pic.load_failed()) << c.file;
        EXPECT_EQ(pic.error_text, c.error) << c.file;
        EXPECT_EQ(pic.get_width(), 1) << c.file;
    }
}

// Destroying a medium (as shutdown does) never waits for its decode: the
// loader, still decoding, finds its medium gone and drops what it made.
TEST(StillImage, AMediumGoesWithoutWaitingForItsLoader)
{
    kro_test::temp_dir dir("kro_pic");
    {
        FIBITMAP *rgb = FreeImage_Allocate(4096, 4096, 24);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgb, dir.file("large.png").c_str(), 0));
        FreeImage_Unload(rgb);
    }
    // Held by pointer so that the test can destroy the medium in the middle of its decode.
    auto pic = std::make_unique<kro_cached_pic>();
    ASSERT_TRUE(pic->open(dir.file("large.png")));
    // Without sleeping: the decode takes a tenth of a second or so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loader counts itself once it runs, which may be a little after open returns. The
    // deadline turns a loader that never starts into a failure of the next check instead of a
    // hang.
    while (kro_cached_pic::running_loaders.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Exactly one: a loader left over from an earlier test would break this, which is why the test
    // itself ends by waiting for zero.
    ASSERT_EQ(kro_cached_pic::running_loaders.load(), 1);
    pic.reset();
    // The decode of 16 million pixels is still going on.
    EXPECT_EQ(kro_cached_pic::running_loaders.load(), 1);
    // This wait must also come before the end of the test, since the temporary directory with the
    // file being read goes away there.
    EXPECT_TRUE(kro_test::wait_until([] { return kro_cached_pic::running_loaders.load() == 0; }, 60));
}

namespace {

// Gives each test a GL context, captured error messages and its own registry. The context is the
// first member and so the last destroyed, which keeps it alive while everything else is torn down.
class GlStillImage : public ::testing::Test {
protected:
    GlStillImage() : gl(64, 64)
    {
        // The sink is exchanged before the registry exists, so nothing the registry reports can
        // escape the capture.
        previous = kro_set_log_sink(&capture);
        registry = std::make_unique<kro_globalmediacache>();
    }
    ~GlStillImage() override
    {
        // The media go first, while the context, the settings and the capture they may use still
        // exist.
        registry.reset();
        cfg->set_int("/media/images/", "image_maxbytes_for_static_texture", 67108864);
        // A changed limit takes effect with this call; each place here that writes the setting
        // makes it right afterwards.
        kro_cached_pic::forget_static_texture_limit();
        // Must happen before the capture member is destroyed, or the log would keep a pointer to a
        // dead object.
        kro_set_log_sink(previous);
    }
    // Returns the medium with its loading finished, whether it succeeded or not, or null if the
    // registry gave no picture. The tests use the pointer without deleting it, and it must not be
    // used once the registry is gone.
    kro_cached_pic *open(const std::string &path)
    {
        std::string name = path;
        auto *pic = dynamic_cast<kro_cached_pic *>(registry->get_media(name));
        if (pic)
            pic->wait_loaded();
        return pic;
    }
    // Reads the whole top level as BGRA, the byte order of the reference from write_picture. The
    // sizes must be those of the texture itself, because GL writes the full level whatever the
    // buffer holds.
    static std::vector<uint8_t> read_back(unsigned texture, int w, int h)
    {
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    kro_test::gl_context gl;
    singleton_ref<kro_config> cfg;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
    kro_test::temp_dir dir{"kro_glpic"};
    std::unique_ptr<kro_globalmediacache> registry;
};

}  // namespace

TEST_F(GlStillImage, PngAndJpegReachAKeptTextureWithTheirPixels)
{
    const struct {
        const char *file;
        FREE_IMAGE_FORMAT fif;
        int flags;
    } cases[] = {{"photo.png", FIF_PNG, 0}, {"photo.jpg", FIF_JPEG, JPEG_QUALITYGOOD}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Odd sizes, with no multiple of four on either side, would show an error in row length or
        // alignment.
        const std::vector<uint8_t> expected = write_picture(dir.file(c.file), c.fif, 37, 21, c.flags);
        kro_cached_pic *pic = open(dir.file(c.file));
        ASSERT_NE(pic, nullptr);
        ASSERT_FALSE(pic->load_failed()) << pic->error_text;
        EXPECT_EQ(pic->get_width(), 37);
        EXPECT_EQ(pic->get_height(), 21);
        EXPECT_TRUE(pic->frame_ready(nullptr, 0));

        unsigned t = 0;
        pic->upload_frame(t, nullptr, 0);
        ASSERT_NE(t, 0u);
        // The placeholder is a valid texture as well, so a nonzero name alone would not prove that
        // the picture was uploaded.
        EXPECT_NE(t, texture_pool().placeholder_rgb());
        int w = 0, h = 0;
        kro_globalmediacache::texture_size(GL_TEXTURE_2D, t, w, h);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 21);
        EXPECT_EQ(read_back(t, 37, 21), expected);

        // Kept: the frame's end does not take it, later uploads hand it back.
        registry->housekeeping();
        EXPECT_FALSE(texture_pool().is_free(t));
        unsigned again = 0;
        pic->upload_frame(again, nullptr, 0);
        EXPECT_EQ(again, t);
    }
    EXPECT_TRUE(capture.errors.empty());
}

TEST_F(GlStillImage, LargePicturesAreDxt5PerFrameWithinAnErrorBound)
{
    // 61 x 63 above the limit: compressed over 60 x 60, still reporting its size.
    cfg->set_int("/media/images/", "image_maxbytes_for_static_texture", 1000);
    kro_cached_pic::forget_static_texture_limit();
    const std::vector<uint8_t> expected = write_picture(dir.file("big.png"), FIF_PNG, 61, 63);
    kro_cached_pic *pic = open(dir.file("big.png"));
    ASSERT_NE(pic, nullptr);
    ASSERT_FALSE(pic->load_failed()) << pic->error_text;
    EXPECT_EQ(pic->get_width(), 61);
    EXPECT_EQ(pic->get_height(), 63);
    EXPECT_TRUE(pic->use_compressed());
    // Both sides are cut to a multiple of four. DXT5 uses 16 bytes for a block of 4 x 4, one byte
    // a pixel, so 15 * 15 blocks make 3600 bytes.
    EXPECT_EQ(pic->compressed_size.load(), 60 * 60);

    unsigned t = 0;
    pic->upload_frame(t, nullptr, 0);
    ASSERT_NE(t, 0u);
    GLint internal = 0;
    glBindTexture(GL_TEXTURE_2D, t);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);

    // The 60 x 60 area holds the picture rescaled to 60 x 60.
    const std::vector<uint8_t> back = read_back(t, 61, 63);
    FIBITMAP *ref = FreeImage_Load(FIF_PNG, dir.file("big.png").c_str(), 0);
    FIBITMAP *ref32 = FreeImage_ConvertTo32Bits(ref);
    // The same reduction done by the image library serves as the reference, as block compression
    // never gives the exact pixels back.
    FIBITMAP *scaled = FreeImage_Rescale(ref32, 60, 60, FILTER_BILINEAR);
    double error = 0;
    for (int y = 0; y < 60; ++y) {
        const BYTE *row = FreeImage_GetScanLine(scaled, y);
        for (int x = 0; x < 60; ++x)
            for (int k = 0; k < 3; ++k)
                error += std::abs(int(row[x * 4 + k]) - int(back[(size_t(y) * 61 + x) * 4 + k]));
    }
    FreeImage_Unload(scaled);
    FreeImage_Unload(ref32);
    FreeImage_Unload(ref);
    // The mean difference over 60 * 60 * 3 = 10800 colour values, out of 255 levels; alpha is left
    // out.
    EXPECT_LT(error / (60.0 * 60 * 3), 6.0);
    (void)expected;

    // Per frame: back to the pool at the frame's end, compressed again on the next upload.
    registry->housekeeping();
    EXPECT_TRUE(texture_pool().is_free(t));
    EXPECT_TRUE(pic->frame_ready(nullptr, 0));
    unsigned next = 0;
    pic->upload_frame(next, nullptr, 0);
    // The same name again shows that the pool handed the freed texture out once more instead of
    // making another.
    EXPECT_EQ(next, t);
    EXPECT_FALSE(texture_pool().is_free(next));
}

TEST_F(GlStillImage, NoReductionKeepsLargePicturesPlain)
{
    cfg->set_int("/media/images/", "image_maxbytes_for_static_texture", 1000);
    kro_cached_pic::forget_static_texture_limit();
    const std::vector<uint8_t> expected = write_picture(dir.file("skin.png"), FIF_PNG, 40, 40);
    std::string name = dir.file("skin.png");
    // The two extra arguments are the difference from the fixture's open and make this picture
    // exempt from the limit: 40 * 40 * 4 = 6400 bytes would otherwise be compressed.
    auto *pic = dynamic_cast<kro_cached_pic *>(registry->get_media(name, true, false));
    ASSERT_NE(pic, nullptr);
    pic->wait_loaded();
    EXPECT_FALSE(pic->use_compressed());
    unsigned t = 0;
    pic->upload_frame(t, nullptr, 0);
    // Equality in each byte also rules out a compressed texture, which would only come close.
    EXPECT_EQ(read_back(t, 40, 40), expected);
}

TEST_F(GlStillImage, FailedPictureShowsThePlaceholderAndReportsOnce)
{
    // The space ends the \xe0 escape; a b directly after it would be read as another hex digit.
    // The first bytes are those of a JPEG, and nothing usable follows.
    kro_test::write_file(dir.file("broken.jpg"), std::string("\xff\xd8\xff\xe0 broken", 11));
    kro_cached_pic *pic = open(dir.file("broken.jpg"));
    ASSERT_NE(pic, nullptr);  // the open itself succeeds; the loader finds the fault
    EXPECT_TRUE(pic->load_failed());
    // Nothing to show: a preview waiting for the picture keeps waiting.
    EXPECT_FALSE(pic->frame_ready(nullptr, 0));
    // Three frames, each closed by housekeeping, show that the report is made once per picture and
    // not once per frame.
    for (int i = 0; i < 3; ++i) {
        unsigned t = 0;
        pic->upload_frame(t, nullptr, 0);
        EXPECT_EQ(t, texture_pool().placeholder_rgb());
        registry->housekeeping();
    }
    // This has to stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_EQ(capture.errors[0], "not opening " + dir.file("broken.jpg") + " -- cannot open image format ");
}

TEST_F(GlStillImage, RefusedPictureShowsThePlaceholderAndReportsOnceWithItsName)
{
    // The picture is refused from its header, before any decoding, and still has to end in the
    // same placeholder and single report as one that fails in the decoder.
    const std::string file = fixture("lying_16000x16000.png");
    kro_cached_pic *pic = open(file);
    ASSERT_NE(pic, nullptr);
    for (int i = 0; i < 3; ++i) {
        unsigned t = 0;
        pic->upload_frame(t, nullptr, 0);
        EXPECT_EQ(t, texture_pool().placeholder_rgb());
        registry->housekeeping();
    }
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_EQ(capture.errors[0], "not opening " + file + " -- picture larger than its file ");
}

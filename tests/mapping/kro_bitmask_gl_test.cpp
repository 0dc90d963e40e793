// The output mask: its storage and texture, the mask element, the history,
// the "Bitmask" record and picture import and export.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <liblzf/lzf.h>
#include <tinyxml.h>

#include "core/kro_base64.h"
#include "core/kro_framestate.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_bitmask.h"
// After wx (through the headers above): FreeImage's Windows type names.
#include <FreeImage.h>

namespace {

// Gives each test a GL context and a small render size of 320 x 240. The render size is global, so
// TearDown restores it for the tests that follow.
class GlBitmask : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        saved_width = render_width;
        saved_height = render_height;
        render_width = 320;
        render_height = 240;
        while (undo_manager_undo_depth() > 0)
            undo_manager_undo();
        while (undo_manager_redo_depth() > 0)
            undo_manager_redo();
    }
    void TearDown() override
    {
        render_width = saved_width;
        render_height = saved_height;
        with_gl_context<widget_test>::TearDown();
    }

    // The mask's texture as B, G, R, A bytes, rows from the bottom.
    static std::vector<unsigned char> texture_bytes(const kro_bitmask &mask)
    {
        // glGetTexImage writes the whole texture, so the buffer needs width * height * 4 bytes and
        // the mask's size must match its texture.
        std::vector<unsigned char> bytes(static_cast<size_t>(mask.width) * mask.height * 4);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, mask.texture);
        // Four-byte pixels make each row a multiple of 4, so this alignment adds no padding and
        // the result can be compared directly with mask.pixels.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        return bytes;
    }
    // The record of mask as the keystone file holds it: written out as text
    // and parsed again.
    static std::unique_ptr<TiXmlDocument> stored(kro_bitmask &mask)
    {
        TiXmlDocument written;
        TiXmlElement root("KroventisKeystone2File");
        written.InsertEndChild(root);
        // InsertEndChild has copied root, so the record must go to the document's own root
        // element; the local one would not be written.
        mask.save_xml(written.RootElement());
        TiXmlPrinter printer;
        written.Accept(&printer);
        // The caller has to keep the document for as long as it uses elements from it, since the
        // document owns them.
        auto read = std::make_unique<TiXmlDocument>();
        read->Parse(printer.CStr());
        EXPECT_FALSE(read->Error()) << read->ErrorDesc();
        return read;
    }
    // Sets the three colour bytes of each pixel and leaves alpha alone, then brings the texture up
    // to date. It records no history step; tests that need one call record_step themselves.
    static void fill(kro_bitmask &mask, unsigned char grey)
    {
        for (size_t i = 0; i < mask.pixels.size(); i += 4)
            mask.pixels[i] = mask.pixels[i + 1] = mask.pixels[i + 2] = grey;
        mask.upload_all();
    }

    int saved_width = 0, saved_height = 0;
};

}  // namespace

TEST_F(GlBitmask, BrightnessFollowsTheControlValue)
{
    kro_bitmask mask;
    // The control runs from 1 to 100, not from 0. The middle value fits (50 - 1) * 255 / 99 =
    // 126.2 cut to 126, whereas 50 * 2.55 would give 127.
    for (auto [control, grey] : {std::pair{1, 0}, {50, 126}, {100, 255}}) {
        mask.set_brightness(control);
        EXPECT_EQ(mask.brightness, grey) << control;
    }
}

TEST_F(GlBitmask, RenderSizeGivesAWhiteMaskAndItsElement)
{
    kro_bitmask mask;
    EXPECT_TRUE(mask.pixels.empty());
    EXPECT_FALSE(mask.element);
    mask.reset_to_render_size();
    // 320 * 240 * 4 = 307200 bytes, the count used for the white mask below.
    ASSERT_EQ(mask.byte_length, 320 * 240 * 4);
    EXPECT_EQ(mask.pixels, std::vector<unsigned char>(307200, 255));
    EXPECT_EQ(texture_bytes(mask), mask.pixels);
    ASSERT_TRUE(mask.element);
    const kro_keystone2element &e = *mask.element;
    EXPECT_EQ(e.type, kro_keystone2element::type_bitmask);
    EXPECT_EQ(e.inumpivots, 2);
    // Texture coordinates are in pixels, because a rectangle texture is not addressed from 0 to 1.
    EXPECT_FLOAT_EQ(e.tex_u1, 320);
    EXPECT_FLOAT_EQ(e.tex_v1, 240);
    EXPECT_FLOAT_EQ(e.transX, 0.5f);
    EXPECT_FLOAT_EQ(e.transY, 0.5f);
    EXPECT_TRUE(e.bshowconstruction);
    EXPECT_FALSE(e.deletable);
    EXPECT_FLOAT_EQ(e.fopacity, 1.0f);
    EXPECT_EQ(e.name_button.get_text(), "Bitmask");
}

TEST_F(GlBitmask, ClearReplacesAWarpedElement)
{
    kro_bitmask mask;
    mask.reset_to_render_size();
    fill(mask, 7);
    // Three things are changed, the pixels, a corner and the opacity, and clear has to undo them
    // all. The corner's starting value is 0.5.
    mask.element->pivot_at(1, 1)->transX = 0.9f;
    mask.element->fopacity = 0.3f;
    mask.clear();
    EXPECT_FLOAT_EQ(mask.element->fopacity, 1.0f);
    EXPECT_FLOAT_EQ(mask.element->pivot_at(1, 1)->transX, 0.5f);
    EXPECT_EQ(texture_bytes(mask), std::vector<unsigned char>(307200, 255));
}

// The output pass skips the multiply only while it would change nothing.
TEST_F(GlBitmask, OnlyAWhiteMaskOnItsOwnElementLeavesThePictureUnchanged)
{
    kro_bitmask mask;
    EXPECT_FALSE(mask.leaves_picture_unchanged());  // no mask yet
    mask.reset_to_render_size();
    EXPECT_TRUE(mask.leaves_picture_unchanged());

    // Byte 4003, the alpha of pixel 1000. One byte that is 254 instead of 255 is enough to make
    // the multiply necessary.
    mask.pixels[4 * 1000 + 3] = 254;  // one alpha byte
    EXPECT_TRUE(mask.leaves_picture_unchanged());  // not uploaded: the texture is still white
    mask.upload_all();
    EXPECT_FALSE(mask.leaves_picture_unchanged());
    mask.clear();
    EXPECT_TRUE(mask.leaves_picture_unchanged());

    for (auto move : std::vector<std::function<void(kro_keystone2element &)>>{
             [](kro_keystone2element &e) { e.pivot_at(1, 1)->transX += 0.01f; },
             [](kro_keystone2element &e) { e.transY = 0.4f; },
             [](kro_keystone2element &e) { e.frotation = 3; },
             [](kro_keystone2element &e) { e.iscale = 90; }}) {
        // A fresh element for each move, so every change is judged alone. The pixels are white
        // again, which leaves the element as the only reason for a false answer.
        mask.clear();
        move(*mask.element);
        EXPECT_FALSE(mask.leaves_picture_unchanged());
    }
}

TEST_F(GlBitmask, UploadRegionWritesOnlyThatRectangle)
{
    kro_bitmask mask;
    mask.reset_to_render_size();
    // Pixel (20, 10) is number 10 * 320 + 20 = 3220 and starts at byte 12880.
    const size_t first = (static_cast<size_t>(10) * 320 + 20) * 4;
    for (int row = 0; row < 3; ++row)
        std::memset(&mask.pixels[first + static_cast<size_t>(row) * 320 * 4], 0, 5 * 4);
    // Copied before the stray bytes below are set, so it describes what the texture should hold
    // and not what the pixels hold.
    const std::vector<unsigned char> expected = mask.pixels;
    // Bytes outside the rectangle must not reach the texture.
    mask.pixels[first - 4] = mask.pixels[first + 5 * 4] = 99;
    // The pointer leads into the full mask, so the upload must step 320 pixels from row to row,
    // not 5. A step of 5 would read the wrong bytes from the second row on.
    mask.upload_region(20, 10, 5, 3, &mask.pixels[first]);
    EXPECT_EQ(texture_bytes(mask), expected);
}

TEST_F(GlBitmask, RecordRoundTripKeepsEveryByteAndTheWarp)
{
    render_width = 1920;
    render_height = 1080;
    kro_bitmask mask;
    mask.reset_to_render_size();
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(36);
    for (unsigned char &b : mask.pixels)
        b = static_cast<unsigned char>(random());  // does not pack: LZF's worst case
    mask.element->pivot_at(1, 0)->transX = 0.7f;
    mask.element->pivot_at(0, 1)->transY = 0.2f;
    // Set to show that opacity is not kept: the loaded element has 1.0, while its moved corners
    // survive.
    mask.element->fopacity = 0.3f;
    std::unique_ptr<TiXmlDocument> document = stored(mask);

    // Starts without pixels or element, so its size must come from the record and not from the
    // render size.
    kro_bitmask loaded;
    loaded.load_xml(document->RootElement(), 0);
    ASSERT_EQ(loaded.width, 1920);
    ASSERT_EQ(loaded.height, 1080);
    EXPECT_TRUE(loaded.pixels == mask.pixels);
    EXPECT_TRUE(texture_bytes(loaded) == mask.pixels);
    ASSERT_TRUE(loaded.element);
    EXPECT_FLOAT_EQ(loaded.element->pivot_at(1, 0)->transX, 0.7f);
    EXPECT_FLOAT_EQ(loaded.element->pivot_at(0, 1)->transY, 0.2f);
    EXPECT_FLOAT_EQ(loaded.element->fopacity, 1.0f);
}

TEST_F(GlBitmask, GoldenRecordUnpacksWithTheOutsideTools)
{
    render_width = 4;
    render_height = 2;
    kro_bitmask mask;
    mask.reset_to_render_size();
    // Greys 0, 30, 60 up to 210, with alpha left at 255. Each pixel differs, so a swapped row or
    // pixel would show.
    for (int i = 0; i < 8; ++i) {
        unsigned char *p = &mask.pixels[i * 4];
        p[0] = p[1] = p[2] = static_cast<unsigned char>(i * 30);
    }
    std::unique_ptr<TiXmlDocument> document = stored(mask);
    const TiXmlElement *record = document->RootElement()->FirstChildElement("Bitmask");
    ASSERT_TRUE(record);
    EXPECT_STREQ(record->Attribute("width"), "4");
    EXPECT_STREQ(record->Attribute("height"), "2");
    EXPECT_TRUE(record->FirstChildElement("Keystone2Element"));
    const std::string data = record->Attribute("data");
    // The exact text is fixed because stored files depend on it: a change of packing, byte order
    // or encoding fails here even if the program can still read its own output.
    EXPECT_EQ(data, "HwAAAP8eHh7/PDw8/1paWv94eHj/lpaW/7S0tP/S0tL/");

    kro_test::temp_dir dir;
    kro_test::write_file(dir.file("data.txt"), data);
    ASSERT_EQ(kro_test::run_shell("base64 -d " + dir.file("data.txt") + " > " + dir.file("data.lzf")), 0);
    const std::string packed = kro_test::read_file(dir.file("data.lzf"));
    // Twice the 32 bytes needed, so output that is too long gives a wrong count instead of a
    // failed unpacking.
    std::vector<unsigned char> bytes(64);
    const unsigned n = lzf_decompress(packed.data(), packed.size(), bytes.data(), bytes.size());
    ASSERT_EQ(n, 32u);
    bytes.resize(n);
    EXPECT_EQ(bytes, mask.pixels);
}

TEST_F(GlBitmask, RefusedRecordsChangeNothing)
{
    // 4 x 2 pixels of 0x11 packed, and the same bytes cut short, lengthened
    // and damaged.
    std::vector<unsigned char> bytes(32, 0x11), packed(64);
    // lzf_compress returns the number of bytes it wrote, and the buffer is cut to that. The longer
    // data holds 9 pixels and the shorter 7, one more and one less than 4 x 2.
    packed.resize(lzf_compress(bytes.data(), 32, packed.data(), 64));
    std::vector<unsigned char> longer(36, 0x11), packed_long(64);
    packed_long.resize(lzf_compress(longer.data(), 36, packed_long.data(), 64));
    std::vector<unsigned char> shorter(28, 0x11), packed_short(64);
    packed_short.resize(lzf_compress(shorter.data(), 28, packed_short.data(), 64));
    std::vector<unsigned char> damaged = packed;
    damaged[0] = 0xff;  // a back reference before the start
    auto b64 = [](const std::vector<unsigned char> &v) { return base64_encode(v.data(), v.size()); };
    // The good case shows that a record built this way is accepted, so the other cases are refused
    // for the one thing they change. A null width or height leaves the attribute out.
    struct {
        const char *what;
        const char *width, *height;
        std::string data;
    } cases[] = {
        {"good", "4", "2", b64(packed)},
        {"width 0", "0", "2", b64(packed)},
        {"width 70000", "70000", "2", b64(packed)},
        {"width -1", "-1", "2", b64(packed)},
        {"no height", nullptr, nullptr, b64(packed)},
        {"16384 x 16384", "16384", "16384", b64(packed)},
        {"data short", "4", "2", b64(packed_short)},
        {"data long", "4", "2", b64(packed_long)},
        {"data damaged", "4", "2", b64(damaged)},
        {"no data", "4", "2", ""},
    };
    for (const auto &c : cases) {
        kro_bitmask mask;
        mask.reset_to_render_size();
        fill(mask, 200);
        const std::vector<unsigned char> before = mask.pixels;
        // A replaced element would have opacity 1.0, so 0.3 afterwards proves that the old one was
        // kept.
        mask.element->fopacity = 0.3f;  // marks the element in place
        TiXmlElement root("KroventisKeystone2File");
        TiXmlElement record("Bitmask");
        if (c.width)
            record.SetAttribute("width", c.width);
        if (c.height)
            record.SetAttribute("height", c.height);
        record.SetAttribute("data", c.data.c_str());
        root.InsertEndChild(record);
        // Starts just before the load, so the message found below comes from the refusal and not
        // from the setup.
        capture_log log;
        mask.load_xml(&root, 0);
        if (std::string(c.what) == "good") {
            // Here the mask takes the record's 4 x 2 size and gives up its own 320 x 240.
            EXPECT_EQ(mask.width, 4);
            EXPECT_EQ(mask.pixels, bytes);
            EXPECT_FLOAT_EQ(mask.element->fopacity, 1.0f);  // no element stored: a fresh one
            continue;
        }
        EXPECT_EQ(mask.width, 320) << c.what;
        EXPECT_EQ(mask.height, 240) << c.what;
        EXPECT_TRUE(mask.pixels == before) << c.what;
        EXPECT_FLOAT_EQ(mask.element->fopacity, 0.3f) << c.what;
        EXPECT_TRUE(log.contains("keystone2 bitmask")) << c.what;
    }
}

TEST_F(GlBitmask, NoRecordLeavesTheMask)
{
    kro_bitmask mask;
    mask.reset_to_render_size();
    fill(mask, 3);
    TiXmlElement root("KroventisKeystone2File");
    // A keystone file without a mask record is no error: the pixels in place stay.
    mask.load_xml(&root, 0);
    EXPECT_EQ(mask.pixels[0], 3);
}

TEST_F(GlBitmask, SaveWithoutElementThrows)
{
    kro_bitmask mask;
    TiXmlElement root("KroventisKeystone2File");
    EXPECT_THROW(mask.save_xml(&root), const char *);
    // The exception has to come before anything is added, so no half-written record is left in the
    // file.
    EXPECT_FALSE(root.FirstChild());
}

TEST_F(GlBitmask, HistoryKeepsTenAndDropsUndoneSteps)
{
    kro_bitmask mask;
    mask.reset_to_render_size();  // the first step
    // Eleven more steps make twelve with the white one from the reset. Ten are kept, so white and
    // 1 fall out.
    for (int i = 1; i < 12; ++i) {
        fill(mask, static_cast<unsigned char>(i));
        mask.record_step();
    }
    ASSERT_EQ(mask.history().size(), 10u);
    // The newest snapshot holds 11, the oldest 2.
    mask.undo_step();
    EXPECT_EQ(mask.pixels[0], 10);
    EXPECT_EQ(texture_bytes(mask)[0], 10);
    // Twenty is more than the history holds, so the steps run past its end, where the oldest
    // snapshot is simply restored again.
    for (int i = 0; i < 20; ++i)
        mask.undo_step();
    EXPECT_EQ(mask.pixels[0], 2);  // the oldest, again and again
    for (int i = 0; i < 20; ++i)
        mask.redo_step();
    EXPECT_EQ(mask.pixels[0], 11);  // the newest, again and again

    mask.undo_step();
    mask.undo_step();
    EXPECT_EQ(mask.pixels[0], 9);
    // The mask stands at 9 with 10 and 11 still ahead. Recording drops those two, and 2 to 9 plus
    // the new step make nine.
    fill(mask, 50);
    mask.record_step();
    ASSERT_EQ(mask.history().size(), 9u);  // 11 and 10 dropped
    // Positions count from the newest snapshot, which is 0.
    EXPECT_EQ(mask.position(), 0);
    // This change is not recorded. With nothing newer to go to, redo restores the newest snapshot
    // and 60 is lost.
    fill(mask, 60);
    mask.redo_step();
    EXPECT_EQ(mask.pixels[0], 50);
}

TEST_F(GlBitmask, UndoManagerStepsTheMask)
{
    kro_bitmask mask;
    mask.reset_to_render_size();
    fill(mask, 1);
    // The mask's steps must also reach the program's undo manager, so its undo and redo move the
    // mask by one step each: from 2 to 1 and back.
    mask.record_step();
    fill(mask, 2);
    mask.record_step();
    undo_manager_undo();
    EXPECT_EQ(mask.pixels[0], 1);
    undo_manager_redo();
    EXPECT_EQ(mask.pixels[0], 2);
}

TEST_F(GlBitmask, SnapshotOfAnotherSizeIsNotRestored)
{
    kro_bitmask mask;
    mask.reset_to_render_size();
    fill(mask, 1);
    mask.record_step();
    render_width = 64;
    render_height = 32;
    // Resetting records a white step of the new size. The older 320 x 240 snapshots stay behind it
    // and must be passed over.
    mask.reset_to_render_size();
    // Not recorded, so a 9 left at the end would mean that no undo had any effect.
    fill(mask, 9);
    for (int i = 0; i < 5; ++i)
        mask.undo_step();
    EXPECT_EQ(mask.byte_length, 64 * 32 * 4);
    EXPECT_EQ(mask.pixels[0], 255);  // the 64 x 32 steps only
}

TEST_F(GlBitmask, PictureExportAndImport)
{
    kro_test::temp_dir dir;
    kro_bitmask mask;
    mask.reset_to_render_size();
    fill(mask, 40);

    const std::string tif = dir.file("mask.tif");
    ASSERT_TRUE(mask.save_file(wxFileName(tif)));
    // The type is read from the file's content, so a wrong format under the right extension would
    // be noticed.
    EXPECT_EQ(FreeImage_GetFileType(tif.c_str(), 0), FIF_TIFF);

    // A 100 x 50 picture is stretched to the mask.
    FIBITMAP *picture = FreeImage_Allocate(100, 50, 32);
    for (unsigned y = 0; y < 50; ++y) {
        unsigned char *row = FreeImage_GetScanLine(picture, static_cast<int>(y));
        for (unsigned x = 0; x < 100; ++x) {
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 128;
            row[x * 4 + 3] = 255;
        }
    }
    const std::string png = dir.file("grey.png");
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, picture, png.c_str(), 0));
    FreeImage_Unload(picture);
    ASSERT_TRUE(mask.load_file(wxFileName(png)));
    EXPECT_EQ(mask.width, 320);
    // The first, a middle and the last pixel, at bytes 0, 153600 and 307196.
    for (size_t i : {size_t(0), mask.pixels.size() / 2, mask.pixels.size() - 4}) {
        EXPECT_EQ(mask.pixels[i], 128);
        EXPECT_EQ(mask.pixels[i + 3], 255);
    }
    EXPECT_EQ(texture_bytes(mask), mask.pixels);
    // The step taken before the import holds the mask as it was.
    ASSERT_FALSE(mask.history().empty());
    // The front of the history is the newest snapshot.
    mask.restore(mask.history().front());
    EXPECT_EQ(mask.pixels[0], 40);

    // The exported picture comes back as it was.
    fill(mask, 0);
    ASSERT_TRUE(mask.load_file(wxFileName(tif)));
    EXPECT_EQ(mask.pixels[0], 40);
}

TEST_F(GlBitmask, BadPictureFilesAreReportedAndChangeNothing)
{
    kro_test::temp_dir dir;
    kro_bitmask mask;
    mask.reset_to_render_size();
    fill(mask, 40);
    kro_test::write_file(dir.file("broken.png"), "not a picture");
    // A DDS header declaring 30000 x 24000 without its magic.
    kro_test::write_file(dir.file("nomagic.dds"), std::string("\x7c\0\0\0\x0f\x10\0\0\xc0\x5d\0\0\x30\x75\0\0", 16) +
                                                      std::string(72, '\0'));
    // The save flag chooses the direction. An unknown extension is refused both ways, while
    // "missing/mask.png" has a known format and fails because its folder does not exist.
    struct {
        const char *file;
        bool save;
        const char *message;
    } cases[] = {
        {"mask.unknownformat", true, "unknown image format /"},
        {"mask.unknownformat", false, "unknown image format /"},
        {"broken.png", false, "picture header cannot be read "},
        {"nomagic.dds", false, "picture header cannot be read "},
        {"missing/mask.png", true, "cannot save image"},
    };
    for (const auto &c : cases) {
        capture_log log;
        const wxFileName file(dir.file(c.file));
        EXPECT_FALSE(c.save ? mask.save_file(file) : mask.load_file(file)) << c.file;
        EXPECT_TRUE(log.contains(c.message)) << c.file << (log.lines.empty() ? "" : ": " + log.lines.back());
        // Also holds after a failed save, and for files that fail only once their header is read.
        EXPECT_EQ(mask.pixels[0], 40) << c.file;
    }
}

// Grey pictures of 16 bits and float, 16-bit RGB, float RGB and palette
// pictures are imported through the standard 8-bit form: black on the left
// half, white on the right, as drawn.
TEST_F(GlBitmask, PicturesOfEveryPixelTypeImportAsTheyLook)
{
    kro_test::temp_dir dir;
    kro_bitmask mask;
    mask.reset_to_render_size();
    // Not the mask's size, so each picture is scaled as well as converted.
    constexpr int w = 400, h = 300;
    auto make = [&](FREE_IMAGE_TYPE type, int bpp, const char *name, FREE_IMAGE_FORMAT format) {
        FIBITMAP *b = FreeImage_AllocateT(type, w, h, bpp);
        // The pixels hold the palette indexes 0 and 1, with 1 made white. An import that took
        // indexes for greys would give 1 where 255 is expected.
        if (type == FIT_BITMAP && bpp == 8) {
            RGBQUAD *palette = FreeImage_GetPalette(b);
            palette[1].rgbRed = palette[1].rgbGreen = palette[1].rgbBlue = 255;
        }
        for (int y = 0; y < h; ++y) {
            // Each row is fetched by itself, because FreeImage may pad rows to a multiple of 4
            // bytes.
            BYTE *row = FreeImage_GetScanLine(b, y);
            for (int x = 0; x < w; ++x) {
                const bool right = x >= w / 2;
                // White is the top of each type's range: 65535 for 16 bits, 1.0 for float. Both
                // have to arrive as 255.
                switch (type) {
                case FIT_UINT16: reinterpret_cast<uint16_t *>(row)[x] = right ? 65535 : 0; break;
                case FIT_FLOAT: reinterpret_cast<float *>(row)[x] = right ? 1.0f : 0.0f; break;
                case FIT_RGB16:
                    for (int c = 0; c < 3; ++c)
                        reinterpret_cast<uint16_t *>(row)[x * 3 + c] = right ? 65535 : 0;
                    break;
                case FIT_RGBF:
                    for (int c = 0; c < 3; ++c)
                        reinterpret_cast<float *>(row)[x * 3 + c] = right ? 1.0f : 0.0f;
                    break;
                default: row[x] = right ? 1 : 0; break;
                }
            }
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(FreeImage_Save(format, b, path.c_str(), 0)) << name;
        FreeImage_Unload(b);
        return path;
    };
    const struct {
        FREE_IMAGE_TYPE type;
        int bpp;
        const char *name;
        FREE_IMAGE_FORMAT format;
    } cases[] = {
        {FIT_UINT16, 16, "grey16.png", FIF_PNG}, {FIT_FLOAT, 32, "float.tif", FIF_TIFF},
        {FIT_RGB16, 48, "rgb16.png", FIF_PNG},   {FIT_RGBF, 96, "rgbf.tif", FIF_TIFF},
        {FIT_BITMAP, 8, "palette.png", FIF_PNG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Neither black nor white, so both checks below fail if the import changes nothing.
        fill(mask, 40);
        const std::string path = make(c.type, c.bpp, c.name, c.format);
        capture_log log;
        ASSERT_TRUE(mask.load_file(wxFileName(path))) << (log.lines.empty() ? "" : log.lines.back());
        const size_t middle_row = size_t(mask.height / 2) * mask.width * 4;
        // The third pixel from the left and, in the next check, the third from the right. Both lie
        // far from the black and white border at column 160, where scaling may blend the two.
        EXPECT_EQ(mask.pixels[middle_row + 4 * 2], 0);
        EXPECT_EQ(mask.pixels[middle_row + 4 * size_t(mask.width - 3)], 255);
        EXPECT_EQ(texture_bytes(mask), mask.pixels);
    }
}

// Preview pictures through a real GL context: captured from a track, stored
// as JPEG and read back into the patch's texture.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include "core/kro_base64.h"
#include "kro_set_fixture.h"
#include "media/kro_texturepool.h"

namespace {

// Runs patch previews through a real GL context: track textures are captured into a patch, written
// as JPEG text, read back, and the resulting texture is fetched with glGetTexImage for comparison.
// The fixture layers a GL context over the set fixture, so its own setup follows the base setup
// and its texture clean-up precedes the base teardown. Where a test asks for exact bytes, the
// reference is what kro_patch::decode_preview returns for the same data. The later tests use the
// same fixture under the name GlSet and read whole set files, watching the texture pool's counters
// or the place each picture lands. Several tests need ImageMagick at /usr/bin/convert.
class GlPatch : public with_gl_context<set_test<>> {
protected:
    void SetUp() override
    {
        with_gl_context::SetUp();
        // The pool outlives a single test, so placeholders are made only when none are left from
        // an earlier one.
        if (!texture_pool().placeholder_rgba())
            texture_pool().create_placeholders();
        reset_canvas_state();
    }
    void TearDown() override
    {
        // Deleting GL names needs a current context, so this has to come before the base teardown.
        for (GLuint name : textures)
            glDeleteTextures(1, &name);
        with_gl_context::TearDown();
    }
    GLuint solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
    {
        textures.push_back(kro_test::solid_texture(w, h, r, g, b));
        return textures.back();
    }
    // Red, green and blue at (x, y) of the patch's preview texture.
    static std::array<int, 3> preview_pixel(kro_patch &p, int x, int y)
    {
        // glGetTexImage writes the whole level, so the buffer must hold all 256 x 256 x 3 bytes
        // whichever pixel is wanted.
        std::vector<unsigned char> rgb(256 * 256 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, p.preview());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Rows are packed without padding at alignment 1, so pixel (64, 128) starts at byte (128 *
        // 256 + 64) * 3 = 98496.
        const size_t at = (size_t(y) * 256 + x) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
    static std::string shell_output(const std::string &command)
    {
        std::string out;
        // If the pipe cannot be opened the result stays empty, which the caller notices when its
        // sscanf finds no numbers.
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            pclose(pipe);
        }
        return out;
    }
    // Names made by solid(); the fixture owns them and frees them in TearDown, so tests never
    // delete them.
    std::vector<GLuint> textures;
};

TEST_F(GlPatch, ARedTrackIsStoredWithRedAndBlueExchangedAndReadsBackRed)
{
    // The composed textures are set by hand, so the capture has known colours without any track
    // being rendered.
    track(0).composed_texture = solid(64, 48, 255, 0, 0);
    track(1).composed_texture = solid(64, 48, 0, 255, 0);
    manager->set_active_index(0);
    kro_patch captured;
    manager->snapshot_into_patch(kro_wptr<kro_patch>(&captured), 2);
    // Track 1 on the left half, track 2 on the right.
    const auto left = preview_pixel(captured, 64, 128), right = preview_pixel(captured, 192, 128);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[1], 40);
    EXPECT_GT(right[1], 200);
    EXPECT_LT(right[0], 40);

    TiXmlDocument document;
    document.InsertEndChild(TiXmlElement("KroventisSet_V2_0"));
    ASSERT_TRUE(captured.write_element(document));
    const TiXmlElement *element = document.RootElement()->FirstChildElement("KroventisPatch_V2_0");
    const char *data = element->FirstChildElement("Track")->FirstChildElement("PreviewPic")->Attribute("data");
    ASSERT_TRUE(data);
    // The stored JPEG is judged by an outside program. The patch's own reader exchanges red and
    // blue back, so a test through it alone could not tell how the file holds them.
    kro_test::write_file(folder->file("preview.jpg"), base64_decode(data));
    const std::string seen = shell_output("/usr/bin/convert '" + folder->file("preview.jpg") +
                                          "' -format '%[fx:int(255*p{64,128}.r)] %[fx:int(255*p{64,128}.b)] %w' "
                                          "info:");
    int r = -1, b = -1, w = -1;
    // All three numbers must be read: the starting value -1 for r would otherwise pass the check
    // for r below 40.
    ASSERT_EQ(std::sscanf(seen.c_str(), "%d %d %d", &r, &b, &w), 3) << seen;
    EXPECT_EQ(w, 256);
    EXPECT_LT(r, 40) << seen;   // the red track is blue in the file
    EXPECT_GT(b, 200) << seen;

    kro_patch loaded;
    loaded.read_element(*element);
    const auto back = preview_pixel(loaded, 64, 128);
    EXPECT_GT(back[0], 200);
    EXPECT_LT(back[2], 40);
}

TEST_F(GlPatch, GreyAndAlphaPicturesLoadAsColour)
{
    struct {
        const char *label;
        const char *make;
        // For the half-transparent picture 200 means the colour is taken as it stands; multiplied
        // by its alpha it would be about 100, far outside the tolerance of 6.
        int expected_g;
    } cases[] = {
        {"grey", "-size 64x64 xc:'gray(128)' -colorspace Gray -type Grayscale", 128},
        {"alpha png", "-size 300x200 xc:'rgba(0,200,0,0.5)'", 200},
    };
    for (const auto &c : cases) {
        // convert picks the file format from the extension, so the label's first letter decides
        // it: "grey" becomes a .jpg, "alpha png" a .png.
        const std::string file = folder->file(std::string(c.label) + (c.label[0] == 'g' ? ".jpg" : ".png"));
        ASSERT_EQ(kro_test::run_shell(std::string("/usr/bin/convert ") + c.make + " '" + file + "'"), 0);
        TiXmlElement e("KroventisPatch_V2_0");
        TiXmlElement t("Track");
        TiXmlElement pic("PreviewPic");
        pic.SetAttribute("data", base64_encode(kro_test::read_file(file)).c_str());
        t.InsertEndChild(pic);
        e.InsertEndChild(t);
        kro_patch p;
        p.read_element(e);
        const auto px = preview_pixel(p, 128, 128);
        EXPECT_NEAR(px[1], c.expected_g, 6) << c.label;
    }
}

// Whatever way a stored JPEG takes into the texture, the texture holds the
// bytes the bitmap reader gives for it.
TEST_F(GlPatch, StoredJpegsFillTheTextureWithTheBitmapBytes)
{
    std::vector<unsigned char> rgb(256 * 256 * 3);
    // The row term i / 768 * 13 keeps the rows different. A row is 768 bytes and 768 * 7 is a
    // multiple of 256, so without it all rows would be equal and a picture with shifted or flipped
    // rows would still match. Row 1 starts with 13 instead of 0.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)((i * 7 + i / 768 * 13) & 0xff);
    const std::string ours = base64_decode(kro_patch::encode_preview(rgb.data()));
    ASSERT_FALSE(ours.empty());
    const std::string plasma = folder->file("plasma.png");
    ASSERT_EQ(kro_test::run_shell("/usr/bin/convert -size 256x256 -seed 3 plasma:fractal '" + plasma + "'"), 0);
    // "own" and "truncated" both start from our encoder's bytes; the latter is cut in half further
    // down. The "!" in 200x300! forces that size regardless of proportions, so this picture has to
    // be scaled to 256 x 256.
    struct {
        const char *label;
        const char *options;  // for convert; null: our own encoder's bytes
    } cases[] = {
        {"own", nullptr},
        {"444", "-sampling-factor 1x1 -quality 90"},
        {"422", "-sampling-factor 2x1"},
        {"progressive", "-interlace JPEG"},
        {"rescaled", "-resize 200x300!"},
        {"truncated", nullptr},
    };
    for (const auto &c : cases) {
        std::string jpeg = ours;
        if (c.options) {
            const std::string file = folder->file(std::string(c.label) + ".jpg");
            ASSERT_EQ(kro_test::run_shell(std::string("/usr/bin/convert '") + plasma + "' " + c.options + " '" + file + "'"), 0);
            jpeg = kro_test::read_file(file);
        }
        if (std::string(c.label) == "truncated")
            jpeg.resize(jpeg.size() / 2);
        const std::string data = base64_encode(jpeg);
        std::vector<unsigned char> expected;
        // Even the half-length JPEG must decode. The comparison below is exact, with no tolerance,
        // because both sides start from the same stored bytes.
        ASSERT_TRUE(kro_patch::decode_preview(data, expected)) << c.label;
        TiXmlElement e("KroventisPatch_V2_0");
        TiXmlElement t("Track");
        TiXmlElement pic("PreviewPic");
        pic.SetAttribute("data", data.c_str());
        t.InsertEndChild(pic);
        e.InsertEndChild(t);
        kro_patch p;
        p.read_element(e);
        std::vector<unsigned char> seen(256 * 256 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, p.preview());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, seen.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_TRUE(seen == expected) << c.label;
    }
}

}  // namespace

namespace {

using GlSet = GlPatch;

TEST_F(GlSet, ACollapsedSetHoldsASelectionBackUntilExpanded)
{
    // A fills slot 0 and B slot 1, so the occupied slots tell which patch was loaded.
    add_patch("A", {0});
    add_patch("B", {1});
    set->set_bbox(16.5f, 0, 17, 9);
    ASSERT_TRUE(set->is_collapsed());
    show_clock_ms = 5000;
    set->set_value(1.0f);  // index 1, at once
    show_clock_ms = 5100;
    // Painting while collapsed must load nothing, although the value was set 100 ms earlier on the
    // show clock.
    set->paint();
    EXPECT_TRUE(occupied(0).empty());
    set->set_width(15, 0, 17);
    set->paint();
    EXPECT_EQ(occupied(0), std::vector<int>{1});
    // The show clock is shared with other tests, so it is put back.
    show_clock_ms = 0;
}

// A set of many patches reads without making their textures: each preview
// becomes a texture when it is first drawn.
TEST_F(GlSet, ASetOf200PatchesMakesNoTextureUntilAPreviewIsDrawn)
{
    std::vector<unsigned char> rgb(256 * 256 * 3, 90);
    const std::string data = kro_patch::encode_preview(rgb.data());
    std::string text = "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>";
    for (int k = 0; k < 200; ++k)
        text += "<KroventisPatch_V2_0 title=\"" + std::to_string(k) + "\"><Track><PreviewPic data=\"" + data +
                "\" /></Track></KroventisPatch_V2_0>";
    text += "</KroventisSet_V2_0>";
    kro_test::write_file(folder->file("many.krs"), text);
    // Both counters are taken before the reading, since the pool may already hold textures from
    // the fixture.
    const long made = texture_pool().created_texture_count();
    const size_t used = texture_pool().used_texture_count();
    ASSERT_TRUE(set->read_set_file(folder->file("many.krs")));
    ASSERT_EQ(set->patches.size(), 200u);
    EXPECT_EQ(texture_pool().used_texture_count(), used);
    EXPECT_LE(texture_pool().created_texture_count() - made, 0);
    set->patches[3]->draw_preview();
    // One drawn preview takes exactly one texture; the other 199 patches still have none.
    EXPECT_EQ(texture_pool().used_texture_count(), used + 1);
    std::vector<unsigned char> expected, seen(256 * 256 * 3);
    ASSERT_TRUE(kro_patch::decode_preview(data, expected));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, set->patches[3]->preview());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, seen.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(seen == expected);
}

// Previews decoded ahead while the patches are built still land in their own
// patch, whichever way each picture takes.
TEST_F(GlSet, EachPatchOfASetFileGetsItsOwnPreview)
{
    const std::string png = folder->file("green.png");
    ASSERT_EQ(kro_test::run_shell("/usr/bin/convert -size 64x64 xc:'rgb(0,200,0)' '" + png + "'"), 0);
    std::vector<std::string> previews;
    std::string text = "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>";
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (int k = 0; k < 40; ++k) {
        // The term k * 37 gives each of the 40 patches different bytes, so a picture landing in
        // the wrong patch is seen. The first pixel of patch 1 is (37, 117, 197).
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = (unsigned char)((i / 3 % 256 + k * 37 + i % 3 * 80) & 0xff);
        std::string data = kro_patch::encode_preview(rgb.data());
        // A PNG and a text that is no picture sit among the JPEGs, so pictures taking different
        // ways, or failing, must not shift their neighbours.
        if (k == 7)
            data = base64_encode(kro_test::read_file(png));
        if (k == 11)
            data = "bm90IGEgcGljdHVyZQ==";
        // Stored after the replacements, so previews[k] is exactly what patch k was given.
        previews.push_back(data);
        text += "<KroventisPatch_V2_0 title=\"" + std::to_string(k) + "\"><Track><PreviewPic data=\"" + data +
                "\" /></Track></KroventisPatch_V2_0>";
    }
    text += "</KroventisSet_V2_0>";
    kro_test::write_file(folder->file("previews.krs"), text);
    ASSERT_TRUE(set->read_set_file(folder->file("previews.krs")));
    ASSERT_EQ(set->patches.size(), previews.size());
    std::vector<unsigned char> black(256 * 256 * 3, 0);
    for (size_t k = 0; k < previews.size(); ++k) {
        std::vector<unsigned char> expected;
        if (!kro_patch::decode_preview(previews[k], expected))
            expected = black;  // an unknown picture leaves the new texture black
        std::vector<unsigned char> seen(256 * 256 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, set->patches[k]->preview());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, seen.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_TRUE(seen == expected) << k;
    }
}

}  // namespace

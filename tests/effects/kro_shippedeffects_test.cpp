// The operator effects the program ships in its resources: each one renders a
// known picture and its pixels are checked, with its parameters at their
// defaults and moved by OSC messages to its controls; the media's own
// conversions ("sys_") are not among the effects an operator is offered.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"

namespace {

// Renders 16 x 16 pictures through the shipped effects and compares the texels read back with
// colours worked out by hand. A test makes its texture with input(), draws it with render(), which
// has the registry apply the effect for the clip-like user, and judges single texels with is() or
// near(). Between renders osc_to_control() moves a control of that same user. Controls keep their
// values, and Trails its picture, from one render to the next, so the order of steps within a test
// matters. SetUp makes a new registry for each test.
struct rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

// A widget of the clip's type code, the user of the effects.
class clip_like : public kro_widget {
public:
    int get_type_code() override { return 55; }
};

// The tests count on this size: the halves meet between columns 7 and 8, and colours such as x *
// 16 reach 240 at most, so they still fit a byte.
constexpr int side = 16;

// A side x side texture whose texel (x, y), row 0 at the bottom, is fill(x, y).
unsigned picture(const std::function<rgba(int, int)> &fill)
{
    std::vector<unsigned char> bytes;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The casts below keep only the low byte, so a fill has to stay within 0 to 255; 256
            // would turn into 0.
            const rgba c = fill(x, y);
            bytes.insert(bytes.end(), {(unsigned char)c.r, (unsigned char)c.g, (unsigned char)c.b, (unsigned char)c.a});
        }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Without mipmaps the default minifying filter would leave the texture incomplete. Nearest
    // also returns texels unmixed, so any mixing seen in a result comes from the effect.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Lookups past the border return the border texel instead of wrapping round to the opposite
    // half, which has another colour in many of these pictures.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // The caller owns the texture; input() records the name so that TearDown deletes it.
    return name;
}

rgba solid(int r, int g, int b) { return {r, g, b, 255}; }

// Red left half, blue right half.
rgba halves(int x, int) { return x < side / 2 ? solid(255, 0, 0) : solid(0, 0, 255); }

class shipped_effects : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        singleton_ref<kro_config> cfg;
        cfg->set_int("/stability/", "allerrcount", 0);
    }
    // Being a member, it exists before SetUp runs and until after TearDown, so what is logged
    // while effects load is still there for the test to search.
    capture_log log;
};

class GlShippedEffects : public with_gl_context<shipped_effects> {
protected:
    void SetUp() override
    {
        // The base comes first because the steps after it need its GL context.
        with_gl_context<shipped_effects>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        global_mediacache = new kro_globalmediacache;
        registry.reset(new kro_effectregistry(resource_path("./effects/")));
        clip.reset(new clip_like);
        // The same clip is passed to param_control() in osc_to_control(), so the control that is
        // moved belongs to the user that render() draws for.
        user.widget = clip.get();
    }
    void TearDown() override
    {
        // Everything made in SetUp or by input() goes before the base TearDown, while the GL
        // context is still there for the deletions.
        registry.reset();
        clip.reset();
        for (unsigned t : inputs)
            glDeleteTextures(1, &t);
        delete global_mediacache;
        // Cleared so that the global does not go on pointing at the deleted cache.
        global_mediacache = nullptr;
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<shipped_effects>::TearDown();
    }

    // The effect's picture of the input, read back: result[y][x], row 0 at the bottom.
    std::vector<std::vector<rgba>> render(const std::string &effect, unsigned input)
    {
        const int texture = registry->apply(nullptr, input, effect, user, side, side);
        // EXPECT and not ASSERT, because a gtest ASSERT can only return from a void function.
        EXPECT_GT(texture, 0) << effect;
        std::vector<std::vector<rgba>> result(side, std::vector<rgba>(side));
        // The early returns here and below give a full-size picture of zeros, so a test may go on
        // indexing [y][x] after a failure.
        if (texture <= 0)
            return result;
        int w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, unsigned(texture));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, side) << effect;
        EXPECT_EQ(h, side) << effect;
        if (w != side || h != side)
            return result;
        // Tightly packed: a row is 16 x 4 = 64 bytes, a multiple of the default pack alignment of
        // 4, so GL writes no padding and the size is exact.
        std::vector<unsigned char> bytes(size_t(w * h * 4));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Texel x = 3, y = 2 starts at byte (2 * 16 + 3) * 4 = 140.
                const unsigned char *p = &bytes[size_t((y * w + x) * 4)];
                result[size_t(y)][size_t(x)] = {p[0], p[1], p[2], p[3]};
            }
        return result;
    }
    unsigned input(const std::function<rgba(int, int)> &fill)
    {
        inputs.push_back(picture(fill));
        return inputs.back();
    }
    // Sends a float to the effect's control n as an OSC message does.
    void osc_to_control(const std::string &effect, int n, float value)
    {
        kro_wptr<kro_widget> control = registry->param_control(effect, clip.get(), n);
        // A failure returns from this helper only; the calling test carries on with the control
        // unmoved.
        ASSERT_TRUE(control) << effect << " has no control " << n;
        // The address takes 44 bytes with its padding, the type tags 4 and the float 4, so 52 of
        // the 256 are used. The packet and message below read from this buffer, so it must outlive
        // them.
        char buffer[256];
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        // The address is the same whatever n is: the message is handed straight to the control
        // found above, so n picks the control.
        out << osc::BeginMessage("/kro/track/1/layer/1/clip/effect/0/param/0") << value << osc::EndMessage;
        osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
        osc::ReceivedMessage message(packet);
        ASSERT_TRUE(control->receive_osc(message, wxString()));
    }

    std::unique_ptr<kro_effectregistry> registry;
    std::unique_ptr<clip_like> clip;
    kro_effectuser user;
    std::vector<unsigned> inputs;
};

// The tolerance is inclusive and applies to each channel: with 3, a wanted 215 accepts 212 to 218.
// Alpha is not compared, so a test that cares about it must check it separately.
bool near(const rgba &c, int r, int g, int b, int tolerance = 3)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

::testing::AssertionResult is(const rgba &c, int r, int g, int b, int tolerance = 3)
{
    if (near(c, r, g, b, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << c.r << "," << c.g << "," << c.b << " wanted " << r << "," << g
                                         << "," << b;
}

}  // namespace

TEST_F(GlShippedEffects, TheOperatorIsOfferedTheEffectsButNotTheMediasConversions)
{
    const std::vector<std::string> shipped = {"0-No-Effect", "Blur", "Brightness-Contrast-Saturation", "Colour-Key",
                                              "Edge", "Hue-Shift", "Invert", "Kaleidoscope", "Mirror", "Pixelate",
                                              "RGB-Split", "Trails", "Vignette"};
    // Compares whole vectors, so the order counts too, and adding or removing an effect means
    // changing this list.
    EXPECT_EQ(registry->selectable_names, shipped);
    // Proves that internal effects are present, so their absence from the selectable names comes
    // from filtering.
    EXPECT_GT(std::count_if(registry->all_names.begin(), registry->all_names.end(), kro_effectregistry::is_internal), 0);
    for (const std::string &name : shipped) {
        EXPECT_FALSE(kro_effectregistry::is_internal(name));
        // Each effect has to be loaded before the log is searched. The search word lacks its first
        // letter so that it matches both "Shader" and "shader".
        EXPECT_TRUE(registry->ensure_loaded(name)) << name;
    }
    // Every one compiles without a word.
    for (const std::string &line : log.lines)
        EXPECT_EQ(line.find("hader"), std::string::npos) << line;
}

TEST_F(GlShippedEffects, InvertTurnsThePictureIntoItsNegativeByTheAmount)
{
    const unsigned in = input([](int, int) { return solid(40, 80, 120); });
    // The default amount inverts fully: 255 - 40 = 215, 255 - 80 = 175, 255 - 120 = 135.
    EXPECT_TRUE(is(render("Invert", in)[3][3], 215, 175, 135));
    osc_to_control("Invert", 0, 0.0f);
    EXPECT_TRUE(is(render("Invert", in)[3][3], 40, 80, 120));
}

TEST_F(GlShippedEffects, BrightnessContrastSaturationPassAtTheirMiddleAndChangeTheColour)
{
    const unsigned in = input([](int, int) { return solid(200, 100, 50); });
    const std::string fx = "Brightness-Contrast-Saturation";
    EXPECT_TRUE(is(render(fx, in)[8][8], 200, 100, 50));
    // Controls 0, 1 and 2 are brightness, contrast and saturation, and 0.5 is the neutral middle
    // of each.
    osc_to_control(fx, 2, 0.0f);  // saturation 0: its grey
    const rgba grey = render(fx, in)[8][8];
    // Compares the grey with its own red, so equal channels are checked apart from how bright the
    // grey is.
    EXPECT_TRUE(is(grey, grey.r, grey.r, grey.r, 1));
    // The weighted sum is 42.52 + 71.52 + 3.61 = 117.65.
    EXPECT_NEAR(grey.r, 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50, 3);
    // Each control goes back to its middle before the next one moves; with saturation left at 0
    // the brightness result would be grey, not 100, 50, 25.
    osc_to_control(fx, 2, 0.5f);
    osc_to_control(fx, 0, 0.25f);  // brightness 0.5
    EXPECT_TRUE(is(render(fx, in)[8][8], 100, 50, 25));
    osc_to_control(fx, 0, 0.5f);
    osc_to_control(fx, 1, 0.0f);  // contrast 0: mid grey
    EXPECT_TRUE(is(render(fx, in)[8][8], 128, 128, 128));
}

TEST_F(GlShippedEffects, HueShiftTurnsRedIntoGreenAtAThirdOfTheCircle)
{
    const unsigned in = input([](int, int) { return solid(255, 0, 0); });
    EXPECT_TRUE(is(render("Hue-Shift", in)[0][0], 255, 0, 0));
    osc_to_control("Hue-Shift", 0, 1.0f / 3.0f);
    EXPECT_TRUE(is(render("Hue-Shift", in)[0][0], 0, 255, 0));
    // The control sets the angle and does not add to the last one: a further two thirds on top of
    // one third would be a full turn, back to red.
    osc_to_control("Hue-Shift", 0, 2.0f / 3.0f);
    EXPECT_TRUE(is(render("Hue-Shift", in)[0][0], 0, 0, 255));
}

TEST_F(GlShippedEffects, BlurMixesAcrossAnEdgeAndLeavesEvenAreas)
{
    const unsigned in = input(halves);
    std::vector<std::vector<rgba>> out = render("Blur", in);
    // Columns 1 and 14 lie six texels from the nearest texel of the other colour, out of reach of
    // the default radius.
    EXPECT_TRUE(is(out[8][1], 255, 0, 0));
    EXPECT_TRUE(is(out[8][14], 0, 0, 255));
    EXPECT_GT(out[8][7].b, 20);  // beside the edge: both colours
    EXPECT_GT(out[8][7].r, 120);
    osc_to_control("Blur", 0, 0.0f);  // radius 0: the picture as it is
    out = render("Blur", in);
    EXPECT_TRUE(is(out[8][7], 255, 0, 0));
    EXPECT_TRUE(is(out[8][8], 0, 0, 255));
}

TEST_F(GlShippedEffects, ColourKeyMakesTheKeyColourTransparent)
{
    const unsigned in = input([](int x, int) { return x < side / 2 ? solid(0, 255, 0) : solid(255, 0, 0); });
    const std::vector<std::vector<rgba>> out = render("Colour-Key", in);
    // Column 2 lies in the green half, which the default key removes; column 12 lies in the red
    // half and stays opaque.
    EXPECT_EQ(out[4][2].a, 0);
    EXPECT_EQ(out[4][12].a, 255);
    EXPECT_TRUE(is(out[4][12], 255, 0, 0));
    osc_to_control("Colour-Key", 1, 1.0f);  // tolerance past every distance (control 0 is the key colour)
    EXPECT_EQ(render("Colour-Key", in)[4][12].a, 0);
}

TEST_F(GlShippedEffects, MirrorFoldsTheLeftHalfOntoTheRight)
{
    const unsigned in = input(halves);
    std::vector<std::vector<rgba>> out = render("Mirror", in);
    EXPECT_TRUE(is(out[5][2], 255, 0, 0));
    // Column 13 mirrors to 15 - 13 = 2, in the red half.
    EXPECT_TRUE(is(out[5][13], 255, 0, 0));
    osc_to_control("Mirror", 0, 0.0f);
    out = render("Mirror", in);
    EXPECT_TRUE(is(out[5][13], 0, 0, 255));
    // Vertical: the bottom half (green) onto the top.
    const unsigned rows = input([](int, int y) { return y < side / 2 ? solid(0, 255, 0) : solid(0, 0, 255); });
    // Control 0 is still at 0 from above, so only the vertical fold acts here. Row 14 mirrors to
    // row 1, which is green.
    osc_to_control("Mirror", 1, 1.0f);
    out = render("Mirror", rows);
    EXPECT_TRUE(is(out[14][4], 0, 255, 0));
}

TEST_F(GlShippedEffects, KaleidoscopeIsSymmetricAboutTheMiddleRow)
{
    // Every texel its own colour: nothing of the input is symmetric.
    const unsigned in = input([](int x, int y) { return solid(x * 16, y * 16, 128); });
    const std::vector<std::vector<rgba>> out = render("Kaleidoscope", in);
    int differs_from_input = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Texel centres y and side - 1 - y lie mirrored about the middle.
            EXPECT_TRUE(is(out[size_t(y)][size_t(x)], out[size_t(side - 1 - y)][size_t(x)].r,
                           out[size_t(side - 1 - y)][size_t(x)].g, out[size_t(side - 1 - y)][size_t(x)].b, 24))
                << x << "," << y;
            // Neighbouring texels of the input are 16 apart in red or green, so with a tolerance
            // of 8 a shift by a single texel already counts.
            differs_from_input += !near(out[size_t(y)][size_t(x)], x * 16, y * 16, 128, 8);
        }
    // 16 * 16 / 4 = 64, so at least 65 of the 256 texels must differ from the input.
    EXPECT_GT(differs_from_input, side * side / 4);
}

TEST_F(GlShippedEffects, PixelateGivesBlocksOfOneColour)
{
    const unsigned in = input([](int x, int y) { return solid(x * 16, y * 16, 0); });
    std::vector<std::vector<rgba>> out = render("Pixelate", in);  // blocks of 4
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Tolerance 0: a block has exactly one colour. The next line checks the block whose
            // lower left texel is column 8, row 4.
            EXPECT_TRUE(is(out[size_t(y)][size_t(x)], out[0][0].r, out[0][0].g, out[0][0].b, 0)) << x << "," << y;
            EXPECT_TRUE(is(out[size_t(4 + y)][size_t(8 + x)], out[4][8].r, out[4][8].g, out[4][8].b, 0));
        }
    // Blocks side by side must differ, or a picture of one flat colour would pass the checks
    // above.
    EXPECT_FALSE(near(out[0][0], out[0][4].r, out[0][4].g, out[0][4].b, 8));
    osc_to_control("Pixelate", 0, 0.0f);  // blocks of one pixel
    out = render("Pixelate", in);
    // Column 3, row 2 of the input is 3 * 16 = 48 and 2 * 16 = 32.
    EXPECT_TRUE(is(out[2][3], 48, 32, 0));
}

TEST_F(GlShippedEffects, EdgeIsBrightAtTheEdgeAndBlackOnEvenAreas)
{
    const unsigned in = input([](int x, int) { return x < side / 2 ? solid(255, 255, 255) : solid(0, 0, 0); });
    std::vector<std::vector<rgba>> out = render("Edge", in);
    EXPECT_TRUE(is(out[8][2], 0, 0, 0));
    EXPECT_TRUE(is(out[8][13], 0, 0, 0));
    // The edge shows on both sides of the border, in columns 7 and 8.
    EXPECT_GT(out[8][7].r, 200);
    EXPECT_GT(out[8][8].r, 200);
    osc_to_control("Edge", 0, 0.0f);
    EXPECT_TRUE(is(render("Edge", in)[8][7], 0, 0, 0));
}

TEST_F(GlShippedEffects, TrailsKeepWhatWasShownFadingByTheDecay)
{
    const unsigned white = input([](int, int) { return solid(255, 255, 255); });
    const unsigned black = input([](int, int) { return solid(0, 0, 0); });
    // White fills the trail first. Each later render is one fading step, so an extra call here
    // would shift the values below.
    EXPECT_TRUE(is(render("Trails", white)[6][6], 255, 255, 255));
    // 255 * 0.8 = 204, and the next black picture gives 204 * 0.8 = 163.2.
    EXPECT_NEAR(render("Trails", black)[6][6].r, 204, 3);  // decay 0.8
    EXPECT_NEAR(render("Trails", black)[6][6].r, 163, 3);
    osc_to_control("Trails", 0, 0.0f);
    EXPECT_TRUE(is(render("Trails", black)[6][6], 0, 0, 0));
}

TEST_F(GlShippedEffects, RgbSplitMovesRedAndBlueApart)
{
    const unsigned in = input([](int x, int) { return x < side / 2 ? solid(255, 255, 255) : solid(0, 0, 0); });
    // Red is read 4 columns to the right and blue 4 to the left. At column 9 red comes from 13 and
    // green from 9, both black, and blue from 5, which is white.
    std::vector<std::vector<rgba>> out = render("RGB-Split", in);  // 4 pixels
    // Left of the edge red comes from the black right, blue from the white left.
    EXPECT_TRUE(is(out[3][6], 0, 255, 255));
    EXPECT_TRUE(is(out[3][9], 0, 0, 255));
    // Blue for column 1 would come from column -3, past the border, and still has to be white.
    EXPECT_TRUE(is(out[3][1], 255, 255, 255));
    osc_to_control("RGB-Split", 0, 0.0f);
    out = render("RGB-Split", in);
    EXPECT_TRUE(is(out[3][6], 255, 255, 255));
    EXPECT_TRUE(is(out[3][9], 0, 0, 0));
}

TEST_F(GlShippedEffects, VignetteDarkensTheCornersAndKeepsTheMiddle)
{
    const unsigned in = input([](int, int) { return solid(200, 200, 200); });
    std::vector<std::vector<rgba>> out = render("Vignette", in);
    EXPECT_TRUE(is(out[8][8], 200, 200, 200));
    EXPECT_LT(out[0][0].r, 20);
    EXPECT_LT(out[15][15].r, 20);
    osc_to_control("Vignette", 0, 1.0f);  // radius the whole half diagonal
    out = render("Vignette", in);
    // The centre of texel (1, 1) is 6.5 of 8 texels from the middle on both axes, about 0.81 of
    // the half diagonal, so it now lies inside the radius.
    EXPECT_GT(out[1][1].r, 150);
}

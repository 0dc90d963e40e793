// The mesh pass: the output picture projected onto a stage model from the
// projector and seen from the viewer, read back from the element's picture.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "kro_meshscene_fixture.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"
#include "media/kro_texturepool.h"

using namespace kro_mesh_test;

namespace {

// Edge of the square picture the pass renders into. SetUp stores it in the settings, and the
// read-back sizes its buffer and indexes its rows with it, so the element must really use this
// value.
constexpr int edge = 256;
constexpr int picture = 64;

// Runs the mesh pass on small stage models in a real GL context and reads the result back. SetUp
// makes an output texture whose colour tells which texel was sampled; a test writes a scene file,
// loads it into an element, binds the output texture and starts the pass, then looks at single
// pixels of the element's picture. Alpha 0 there means that no projected texel landed on that
// spot.
class GlMeshKeystone : public with_gl_context<widget_test, 64, 64> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test, 64, 64>::SetUp();
        reset_canvas_state();
        cfg->set_int("/performance/", "keystone_3ds_fbo_edgesize", edge);
        // Off unless a test asks for it. The test that needs mesh matrices turns it on before it
        // loads its scene.
        cfg->set_bool("/keystone/", "3ds_use_mesh_matrix", false);
        // The output picture: red the column, green the row, left half blue.
        std::vector<unsigned char> texels(picture * picture * 4);
        for (int y = 0; y < picture; ++y)
            for (int x = 0; x < picture; ++x) {
                unsigned char *t = &texels[(y * picture + x) * 4];
                // Four steps a column, so red names the column: column 32, just right of the
                // middle, has red 32 * 4 = 128. Green does the same for rows.
                t[0] = static_cast<unsigned char>(x * 4);
                t[1] = static_cast<unsigned char>(y * 4);
                t[2] = x < picture / 2 ? 255 : 0;
                t[3] = 255;
            }
        glGenTextures(1, &output);
        glBindTexture(GL_TEXTURE_2D, output);
        // Only level 0 is uploaded. The default minifying filter wants mipmaps and would leave the
        // texture incomplete; nearest also keeps the colours free of mixtures between texels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture, picture, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    void TearDown() override
    {
        // Destroying the element gives its picture back to the texture pool, so it happens before
        // the base class tears down the GL side.
        element.reset();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &output);
        with_gl_context<widget_test, 64, 64>::TearDown();
    }
    // Loads the scene and runs the pass with the output picture bound, as
    // the output stage leaves it; the element's picture comes back as RGBA.
    std::vector<unsigned char> render(const std::vector<mesh_spec> &meshes, double projector_fov = 60,
                                      double viewer_fov = 60)
    {
        const std::string path = dir.file("stage.3ds");
        // These are EXPECT and not ASSERT because a fatal assertion can only return from a
        // function without a result.
        EXPECT_TRUE(write_scene(path, meshes));
        // A second call within one test replaces the element of the first one.
        element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
        EXPECT_TRUE(element->load_3ds(path));
        // The angles are set after the load, since loading a scene puts both back to 60.
        element->projector_fov = projector_fov;
        element->viewer_fov = viewer_fov;
        glBindTexture(GL_TEXTURE_2D, output);
        element->before_draw_and_render();
        return mesh_picture();
    }
    // The element's picture as RGBA, rows from the bottom.
    std::vector<unsigned char> mesh_picture() const
    {
        std::vector<unsigned char> pixels(size_t(edge) * edge * 4);
        // Binding the element's picture displaces the output picture, which is bound again after
        // the read so that a further pass still finds its input.
        glBindTexture(GL_TEXTURE_2D, element->mesh_texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Writes the whole level 0, 256 * 256 * 4 = 262144 bytes, without knowing the size of the
        // vector. The buffer fits only while the picture's edge equals the constant above.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, output);
        return pixels;
    }
    // Row 0 is the bottom one. The channels come back as int, so they can be subtracted and are
    // printed as numbers when a check fails.
    static std::array<int, 4> at(const std::vector<unsigned char> &pixels, int x, int y)
    {
        const unsigned char *p = &pixels[(size_t(y) * edge + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // Held for the whole test: the settings live as long as the store does.
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir;
    GLuint output = 0;
    std::unique_ptr<kro_keystone2element> element;
};

}  // namespace

TEST_F(GlMeshKeystone, AProjectorAtTheViewerMirrorsThePictureLeftToRight)
{
    const std::vector<unsigned char> pixels = render(stage());
    // A fatal check, because the pixel positions below make sense only at this size.
    ASSERT_EQ(element->mesh_fbo_edge, edge);
    // The picture's left half is blue: it shows on the right.
    const std::array<int, 4> left = at(pixels, edge / 8, edge / 2), right = at(pixels, edge - edge / 8, edge / 2);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[2], 255);
    EXPECT_EQ(left[3], 255);
    EXPECT_EQ(right[3], 255);
    // Red grows to the left, green upwards.
    EXPECT_GT(left[0], right[0] + 100);
    EXPECT_GT(at(pixels, edge / 2, edge - edge / 8)[1], at(pixels, edge / 2, edge / 8)[1] + 100);
}

TEST_F(GlMeshKeystone, TheProjectorsAimSamplesTheWallsCentreAtTheMiddleOfThePicture)
{
    // The viewer stands further back on the same line.
    const std::vector<unsigned char> pixels = render(stage(-5, -8));
    const std::array<int, 4> centre = at(pixels, edge / 2, edge / 2);
    // The middle of the 64 texel picture lies between columns 31 and 32, whose red is 124 and 128.
    // The tolerance of 8 allows about two texels of drift.
    EXPECT_NEAR(centre[0], 128, 8);
    EXPECT_NEAR(centre[1], 128, 8);
    EXPECT_EQ(centre[3], 255);
}

TEST_F(GlMeshKeystone, WhatLiesOutsideTheWallOrTheProjectorsPictureIsTransparent)
{
    // A narrow projector on a wide wall: the wall outside its picture.
    std::vector<unsigned char> pixels = render(stage(), 20, 60);
    // The middle is checked first to show that the pass drew something, as an empty picture would
    // also satisfy the corner check.
    EXPECT_EQ(at(pixels, edge / 2, edge / 2)[3], 255);
    EXPECT_EQ(at(pixels, 4, 4), (std::array<int, 4>{0, 0, 0, 0}));
    // A small wall: around it nothing is drawn.
    pixels = render(stage(-5, -5, 0.5f));
    EXPECT_EQ(at(pixels, edge / 2, edge / 2)[3], 255);
    // The viewer looks past the edge of the small wall here, so this pixel keeps the cleared value
    // in all four channels.
    EXPECT_EQ(at(pixels, 4, edge / 2), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_F(GlMeshKeystone, ThePassLeavesTheGlStateAsItFoundIt)
{
    // A snapshot of the GL state the pass may touch, compared byte by byte. The members take 48 +
    // 160 + 6 = 214 bytes and int alignment usually rounds that up to 216, so padding takes part
    // in the comparison too.
    struct state {
        GLint env, wrap_s, wrap_t, bound, program, framebuffer, array_buffer, active, viewport[4];
        GLfloat border[4], colour[4], texture_matrix[16], projection[16];
        GLboolean cull, gen_s, gen_q, depth, blend, texture_2d;
        bool operator==(const state &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
    };
    auto capture = [] {
        state s;
        // Clears the padding along with the members; leftover bytes there could make two equal
        // states differ.
        std::memset(&s, 0, sizeof s);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.env);
        // Wrap modes and border colour belong to the bound texture, not to the context. The output
        // picture is bound at both captures, so these lines show whether the pass restored its
        // parameters.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s.wrap_s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &s.wrap_t);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, s.border);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        glGetFloatv(GL_CURRENT_COLOR, s.colour);
        glGetFloatv(GL_TEXTURE_MATRIX, s.texture_matrix);
        glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
        s.cull = glIsEnabled(GL_CULL_FACE);
        s.gen_s = glIsEnabled(GL_TEXTURE_GEN_S);
        s.gen_q = glIsEnabled(GL_TEXTURE_GEN_Q);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        s.blend = glIsEnabled(GL_BLEND);
        s.texture_2d = glIsEnabled(GL_TEXTURE_2D);
        return s;
    };
    const std::string path = dir.file("stage.3ds");
    ASSERT_TRUE(write_scene(path, stage()));
    element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    ASSERT_TRUE(element->load_3ds(path));
    glBindTexture(GL_TEXTURE_2D, output);
    // A colour that is not the default white, so that a pass which merely resets the colour is
    // noticed.
    gl_set_color(0.25f, 0.5f, 0.75f, 1);
    const state before = capture();
    // The colour is checked twice, in GL itself through the snapshot and in the copy that
    // gl_get_color reports, because the two must not drift apart.
    const t_rgba cached = gl_get_color();
    element->render_mesh();
    EXPECT_TRUE(before == capture());
    const t_rgba after = gl_get_color();
    EXPECT_EQ(std::memcmp(&cached, &after, sizeof cached), 0);
    EXPECT_EQ(gl_capability_state(GL_DEPTH_TEST), false);
    // Framebuffer 0 on top of the stack means that the pass has popped whatever it pushed.
    EXPECT_EQ(fbo_bind_stack.back(), 0u);
}

TEST_F(GlMeshKeystone, ChildrenOfADummyAreDrawnAndTheDummyIsNot)
{
    // Below "target" (a marker far off) hangs a dummy naming the whole wall,
    // and below the dummy the wall's left half: only that half shows.
    std::vector<chunk> objects = stage_objects();
    // The scene still needs an object called "target" to load. This one is a tiny triangle far to
    // the side, so it cannot cover the pixels checked below.
    objects[0] = object("target", {{40, 0, 40}, {41, 0, 40}, {41, 0, 41}}, {{0, 1, 2}});
    for (const mesh_spec &m : {wall("whole", -10, 10, -9, 11), wall("left", -10, 0, -9, 11)})
        objects.push_back(object(m.name, m.points, m.faces));
    chunk dummy = object_node(1, 0, "$$$DUMMY");
    // The instance name ties the dummy to the "whole" mesh. Were the dummy drawn, the right half
    // would be opaque as well.
    dummy.children.push_back({0xB011, name("whole"), {}});
    const std::string path = dir.file("dummy.3ds");
    // The nodes chain by number: "target" is 0 without a parent, the dummy is 1 below 0, and
    // "left" is 2 below 1.
    kro_test::write_file(path, file_of(objects, {object_node(0, 0xFFFF, "target"), dummy, object_node(2, 1, "left")}));
    element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    ASSERT_TRUE(element->load_3ds(path));
    glBindTexture(GL_TEXTURE_2D, output);
    element->render_mesh();
    const std::vector<unsigned char> pixels = mesh_picture();
    EXPECT_EQ(at(pixels, edge / 4, edge / 2)[3], 255);
    EXPECT_EQ(at(pixels, 3 * edge / 4, edge / 2)[3], 0);
}

TEST_F(GlMeshKeystone, EachMeshMatrixInverseMovesItsOwnMeshOnly)
{
    // Two halves of the wall below "target", each stored 50 units up with a
    // mesh matrix that says so: undone one by one, both stand in place.
    std::vector<chunk> objects = stage_objects();
    objects[0] = object("target", {{40, 0, 40}, {41, 0, 40}, {41, 0, 41}}, {{0, 1, 2}});
    const std::array<float, 3> up{0, 0, 50};
    // The heights 41 to 61 are the usual -9 to 11 raised by 50. If the first mesh's inverse were
    // still in force for the second, that one would land at -59 to -39, out of view, and the
    // right-hand check would fail.
    for (const mesh_spec &m : {wall("left", -10, 0, 41, 61), wall("right", 0, 10, 41, 61)})
        objects.push_back(object(m.name, m.points, m.faces, true, &up));
    const std::string path = dir.file("moved.3ds");
    kro_test::write_file(path, file_of(objects, {object_node(0, 0xFFFF, "target"), object_node(1, 0, "left"),
                                                 object_node(2, 0, "right")}));
    // Set before the load, like the other settings of this fixture.
    cfg->set_bool("/keystone/", "3ds_use_mesh_matrix", true);
    element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    ASSERT_TRUE(element->load_3ds(path));
    glBindTexture(GL_TEXTURE_2D, output);
    element->render_mesh();
    const std::vector<unsigned char> pixels = mesh_picture();
    EXPECT_EQ(at(pixels, edge / 4, edge / 2)[3], 255);
    EXPECT_EQ(at(pixels, 3 * edge / 4, edge / 2)[3], 255);
}

TEST_F(GlMeshKeystone, ThePictureGoesBackToThePoolOnReloadAndWithTheElement)
{
    render(stage());
    const unsigned first = element->mesh_texture;
    ASSERT_NE(first, 0u);
    // Counted while the element holds its picture. From here the count goes up by one on reload,
    // down again with the next pass, and up once more when the element is destroyed.
    const size_t free_before = texture_pool().free_texture_count();
    ASSERT_TRUE(element->load_3ds(dir.file("stage.3ds")));
    // Loading only lets go of the old picture; a new one is fetched when the pass next runs.
    EXPECT_EQ(element->mesh_texture, 0u);
    EXPECT_EQ(texture_pool().free_texture_count(), free_before + 1);
    glBindTexture(GL_TEXTURE_2D, output);
    element->render_mesh();
    EXPECT_EQ(element->mesh_texture, first) << "the pool's texture of that size again";
    EXPECT_EQ(texture_pool().free_texture_count(), free_before);
    element.reset();
    EXPECT_EQ(texture_pool().free_texture_count(), free_before + 1);
}

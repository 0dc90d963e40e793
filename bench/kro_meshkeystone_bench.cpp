// The mesh pass of a mesh keystone element: a stage wall of 20 000 triangles
// projected from the projector and seen from the viewer into a 1024 x 1024
// picture, against its reference on the same GL: the same triangles from one
// vertex buffer, plainly textured, into a target of the same size with depth.
// glFinish after each; each case reads back the picture's centre to show it
// drew. Goal: the pass at most 1.5 times the reference. Needs an X display.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <GL/glew.h>
#include <lib3ds/file.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>

#include "kro_bench_support.h"

#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "mapping/kro_keystone2element.h"

namespace {

constexpr int edge = 1024;
constexpr int cells = 100;  // 100 x 100 quads, two triangles each

// The wall in the plane y = 0 (x -10 .. 10, z -9 .. 11), projector and viewer
// at (0, -5, 1) aimed at its middle.
std::vector<float> wall_points()
{
    std::vector<float> p;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            p.insert(p.end(), {-10 + 20.0f * i / cells, 0, -9 + 20.0f * j / cells});
    return p;
}

std::vector<unsigned short> wall_faces()
{
    std::vector<unsigned short> f;
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const unsigned short a = static_cast<unsigned short>(j * (cells + 1) + i), b = a + 1,
                                 c = static_cast<unsigned short>(a + cells + 1), d = c + 1;
            f.insert(f.end(), {a, b, d, a, d, c});
        }
    return f;
}

void add_mesh(Lib3dsFile *file, const char *name, const std::vector<float> &points,
              const std::vector<unsigned short> &faces)
{
    Lib3dsMesh *m = lib3ds_mesh_new(name);
    lib3ds_matrix_identity(m->matrix);
    lib3ds_mesh_new_point_list(m, Lib3dsDword(points.size() / 3));
    for (size_t i = 0; i < points.size(); ++i)
        m->pointL[i / 3].pos[i % 3] = points[i];
    lib3ds_mesh_new_face_list(m, Lib3dsDword(faces.size() / 3));
    for (size_t i = 0; i < faces.size(); ++i)
        m->faceL[i / 3].points[i % 3] = faces[i];
    lib3ds_file_insert_mesh(file, m);
}

std::string write_stage(const std::string &folder)
{
    const std::string path = folder + "/stage.3ds";
    Lib3dsFile *file = lib3ds_file_new();
    add_mesh(file, "target", wall_points(), wall_faces());
    for (auto [name, y] : {std::pair{"beamer_1", -5.0f}, {"beamer_1_tgt", 0.0f}, {"viewer_1", -5.0f},
                           {"viewer_1_tgt", 0.0f}})
        add_mesh(file, name, {-0.1f, y, 0.9f, 0.1f, y, 0.9f, 0, y, 1.1f}, {0, 1, 2});
    lib3ds_file_save(file, path.c_str());
    lib3ds_file_free(file);
    return path;
}

GLuint picture_texture()
{
    std::vector<unsigned char> pixels(size_t(1920) * 1080 * 4, 120);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1920, 1080, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    return t;
}

// The centre pixel's alpha of a 2D texture (the picture's is 120).
int centre_alpha(GLuint texture)
{
    FramebufferObject fbo;
    fbo.bind();
    fbo.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
    unsigned char p[4] = {};
    glReadPixels(edge / 2, edge / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    fbo_reset_bind_stack();
    return p[3];
}

void mesh_pass(benchmark::State &state)
{
    kro_bench::context();
    kro_bench::private_folder folder("kro_meshkeystone_bench");
    singleton_ref<kro_config> cfg;
    cfg->set_int("/performance/", "keystone_3ds_fbo_edgesize", edge);
    const GLuint picture = picture_texture();
    kro_keystone2element element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    if (!element.load_3ds(write_stage(folder.path()))) {
        state.SkipWithError("the stage did not load");
        return;
    }
    for (auto _ : state) {
        glBindTexture(GL_TEXTURE_2D, picture);
        element.render_mesh();
        glFinish();
    }
    if (centre_alpha(element.mesh_texture) != 120)
        state.SkipWithError("the pass drew nothing");
    glDeleteTextures(1, &picture);
}

// The same triangles with their eye positions as texture coordinates: one
// vertex buffer, one texture, the viewer's matrices, depth on.
void plain_triangles(benchmark::State &state)
{
    kro_bench::context();
    const std::vector<float> points = wall_points();
    const std::vector<unsigned short> faces = wall_faces();
    std::vector<float> corners;  // s, t, then x, z, -y
    for (unsigned short f : faces) {
        const float *p = &points[size_t(f) * 3];
        corners.insert(corners.end(), {(p[0] + 10) / 20, (p[2] + 9) / 20, p[0], p[2], -p[1]});
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(float)), corners.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLuint picture = picture_texture();
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, edge, edge, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    Renderbuffer depth(GL_DEPTH_COMPONENT24, edge, edge);
    FramebufferObject fbo;
    for (auto _ : state) {
        fbo.bind();
        fbo.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target);
        fbo.attach_renderbuffer(GL_DEPTH_ATTACHMENT, depth.get_id());
        glViewport(0, 0, edge, edge);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.0577, 0.0577, -0.0577, 0.0577, 0.1, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, -1, -5);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, picture);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 20, nullptr);
        glVertexPointer(3, GL_FLOAT, 20, reinterpret_cast<const void *>(8));
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size() / 5));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_TEXTURE_2D);
        fbo_reset_bind_stack();
        glFinish();
    }
    if (centre_alpha(target) != 120)
        state.SkipWithError("the reference drew nothing");
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &picture);
    glDeleteTextures(1, &target);
}

}  // namespace

BENCHMARK(plain_triangles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mesh_pass)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("mesh_pass", "plain_triangles");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("mesh pass / plain textured triangles (20 000 at 1024 x 1024)",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 1.5);
    return 0;
}

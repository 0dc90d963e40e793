/*
 * Turns a square lattice of control points into one Bezier surface of the projection, gives that
 * surface a picture and draws it on the canvas and in the output. The constructor or load makes
 * the points through rebuild_grid; each drawing then needs a bound source texture,
 * build_surface_maps to hand the lattice to the GL evaluators, and eval_surface to draw what was
 * handed over. Lattices that are really flat take a shortcut as a single quad, and that verdict is
 * shared between the two calls. A soft edge uses an opacity ramp computed from a spline curve,
 * while a mesh element first renders a 3DS scene into a texture with render_mesh. The GL objects
 * of the ramp and the mesh are made at first use, so making and loading elements only prepares
 * data in memory.
 */
#include "mapping/kro_keystone2element.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <wx/defs.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_peeraccess.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "effects/kro_render.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_skin.h"

namespace {
// The folder of the keystone file being read (mesh_folder_scope).
wxString loading_folder;
}  // namespace

// Limits the precision to 2 .. 128 and the points per side to 2 .. max_pivots_per_side before
// anything is built from them. rebuild_grid finds no points yet and so spreads them evenly over
// the position rectangle. A soft edge then needs its curve before its ramp, since
// update_softedge_texture throws without a curve.
kro_keystone2element::kro_keystone2element(float pos_x0, float pos_y0, float pos_x1, float pos_y1, float tex_u0,
                                           float tex_v0, float tex_u1, float tex_v1, int inumpivots, int iprecision,
                                           int type, float edge_overlap)
    : kro_selectablepivot<kro_keystone2element>(false),
      pos_x0(pos_x0),
      pos_y0(pos_y0),
      pos_x1(pos_x1),
      pos_y1(pos_y1),
      tex_u0(tex_u0),
      tex_v0(tex_v0),
      tex_u1(tex_u1),
      tex_v1(tex_v1),
      type(type),
      iprecision(std::clamp(iprecision, 2, 128)),
      inumpivots(std::clamp(inumpivots, 2, max_pivots_per_side)),
      edge_overlap(edge_overlap),
      name_button(_("Element"))
{
    set_bbox(0, 0, 0.08f, 0.04f);
    set_tooltip(_("Doubleclick to toggle geometry"));
    // The delete button is a square of 0.8 times the element's box height: 0.8 * 0.04 = 0.032.
    const float right = 0.8f * (bbox.y2 - bbox.y1);
    delete_button.set_bbox(0, 0, right, right);
    delete_button.set_command_target(kro_wptr<kro_widget>(this), code_delete);
    mark_changed();
    rebuild_grid();
    if (is_softedge()) {
        make_curve();
        update_softedge_texture();
    }
}

// The points, the curve, the ramp texture and the mesh's GL objects belong to the element and go
// with it. Weak pointers in the lists do not delete what they point to, so the points and the
// curve are deleted by hand.
kro_keystone2element::~kro_keystone2element()
{
    ++change_epoch;
    delete_pivots();
    delete curve.get_or_null();
    curve.reset();
    if (own_texture)
        kro_globalmediacache::release_texture(own_texture);
    release_mesh_gl();
}

// Makes the default opacity curve, the straight diagonal from (0, 0) to (1, 1). Its changes arrive
// in command() as code_curve, which recomputes the ramp.
void kro_keystone2element::make_curve()
{
    auto *c = new kro_splinecontrol({wxRealPoint(0, 0), wxRealPoint(0.5, 0.5), wxRealPoint(1, 1)});
    c->set_command_target(kro_wptr<kro_widget>(this), code_curve);
    curve = kro_wptr<kro_splinecontrol>(c);
}

void kro_keystone2element::update_softedge_texture()
{
    if (!curve)
        throw "Null pointer";
    ramp_alpha.assign(ramp_size, 0);
    for (int i = 0; i < ramp_size; ++i) {
        const double t = type == type_softedge ? i / 256.0 : 1 - i / 256.0;
        // The curve is the ramp's opacity: with the straight default the two
        // ramps of a seam add up to the whole picture at every column.
        const double a = curve->value_at(t);
        // Written as !(a > 0) so that a value that is not a number becomes 0 as well, instead of
        // reaching lround.
        ramp_alpha[i] = !(a > 0) ? 0 : a >= 1 ? 255 : static_cast<unsigned char>(std::lround(a * 255));
    }
    // The pixels in the texture are now out of date; the next softedge_texture() uploads the new
    // ramp.
    ramp_uploaded = false;
}

// Gives the ramp as a texture and uploads it only after it changed. It needs a current GL context
// and leaves texture 0 bound when it uploads, so the caller has to bind the returned name itself.
unsigned kro_keystone2element::softedge_texture()
{
    if (ramp_uploaded || ramp_alpha.empty())
        return own_texture;
    // The texture is acquired once and written over at later changes, so dragging the curve does
    // not take a new texture each time.
    if (!own_texture)
        own_texture = kro_globalmediacache::acquire_texture(ramp_size, ramp_size, kro_texture_lifetime::kept,
                                                             kro_texture_kind::uncompressed, GL_RGBA);
    // Colour stays 0 and only alpha carries the ramp. Every row is the same, so the opacity varies
    // along u alone.
    std::vector<unsigned char> pixels(static_cast<size_t>(ramp_size) * ramp_size * 4, 0);
    for (int row = 0; row < ramp_size; ++row)
        for (int i = 0; i < ramp_size; ++i)
            pixels[(static_cast<size_t>(row) * ramp_size + i) * 4 + 3] = ramp_alpha[i];
    glBindTexture(GL_TEXTURE_2D, own_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ramp_size, ramp_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ramp_uploaded = true;
    return own_texture;
}

// Each entry leaves the list before its point is deleted, so nothing that runs during the deletion
// finds the dying point in the list.
void kro_keystone2element::delete_pivots()
{
    while (!pivots.empty()) {
        kro_keystone2pivot *p = pivots.back().get_or_null();
        pivots.pop_back();
        delete p;
    }
}

// Points are stored column after column, index = column * n + row: with n = 4, column 1 and row 2
// are entry 6. Gives null for a place outside the lattice or an entry that is gone, so callers
// have to test the result.
kro_keystone2pivot *kro_keystone2element::pivot_at(int column, int row) const
{
    const int n = inumpivots;
    if (column < 0 || row < 0 || column >= n || row >= n)
        return nullptr;
    const size_t index = static_cast<size_t>(column * n + row);
    return index < pivots.size() ? pivots[index].get_or_null() : nullptr;
}

// Makes the n x n points anew, either evenly spread over the position rectangle or, when points
// exist, by sampling the old lattice so that a change of the point count roughly keeps the shape.
// All target positions are worked out before the old points are deleted, because the sampling
// reads them.
void kro_keystone2element::rebuild_grid()
{
    inumpivots = std::clamp(inumpivots, 2, max_pivots_per_side);
    const int n = inumpivots;
    std::vector<wxRealPoint> target(static_cast<size_t>(n * n));
    if (pivots.empty()) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                target[i * n + j] = wxRealPoint(pos_x0 + double(i) / (n - 1) * (pos_x1 - pos_x0),
                                                pos_y0 + double(j) / (n - 1) * (pos_y1 - pos_y0));
    } else {
        // The old side length comes from the number of points, since inumpivots already holds the
        // new one.
        const int d = static_cast<int>(std::sqrt(static_cast<double>(pivots.size())));
        auto old_at = [&](int column, int row) {
            const size_t index = static_cast<size_t>(column * d + row);
            if (index >= pivots.size() || !pivots[index])
                throw "Null pointer";
            return pivots[index]->capture();
        };
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Place of the new point in units of old cells. From 2 to 3 points per side, i = 1
                // gives e = 1 * 1 / 2 = 0.5, halfway between the old columns. The last point gives
                // e = d - 1, where i1 is clamped to the same column and a is 0, so the old corners
                // stay exactly where they were.
                const double e = double(i) * (d - 1) / (n - 1);
                const double f = double(j) * (d - 1) / (n - 1);
                const int i0 = std::clamp(static_cast<int>(e), 0, d - 1);
                const int j0 = std::clamp(static_cast<int>(f), 0, d - 1);
                const int i1 = std::clamp(i0 + 1, 0, d - 1);
                const int j1 = std::clamp(j0 + 1, 0, d - 1);
                const wxRealPoint A = old_at(i0, j0), B = old_at(i1, j0), C = old_at(i0, j1), D = old_at(i1, j1);
                const double a = e - i0, b = f - j0;
                // Bilinear blend: X and Y lie between the two columns on the lower and the upper
                // old row, and the target lies between X and Y.
                const wxRealPoint X(A.x + (B.x - A.x) * a, A.y + (B.y - A.y) * a);
                const wxRealPoint Y(C.x + (D.x - C.x) * a, C.y + (D.y - C.y) * a);
                target[i * n + j] = wxRealPoint(X.x + (Y.x - X.x) * b, X.y + (Y.y - X.y) * b);
            }
        }
    }
    delete_pivots();
    // The new points take the present positions as their home, with any earlier scaling and
    // turning already in them. Scale and rotation therefore start again at 100 and 0, in the
    // wanted and in the applied values alike, or the next apply would count the old amount twice.
    frotation = applied_rotation = 0;
    iscale = applied_scale = 100;
    const double du = static_cast<double>(tex_u1) - tex_u0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double u = tex_u0 + double(i) / (n - 1) * du;
            // The overlap types show a little more of the picture at their outer columns while the
            // positions stay. With tex_u0 = 0, tex_u1 = 0.5 and an overlap of 0.1, the first
            // column's u becomes -0.05 and the last one's 0.55. Inner columns keep their u.
            if (i == 0 && (type == type_overlap_first || type == type_overlap_both))
                u -= edge_overlap * du;
            if (i == n - 1 && (type == type_overlap_last || type == type_overlap_both))
                u += edge_overlap * du;
            const double v = tex_v0 + double(j) / (n - 1) * (static_cast<double>(tex_v1) - tex_v0);
            auto *p = new kro_keystone2pivot(this);
            p->set_uv(u, v);
            p->set_grid(double(i) / (n - 1), double(j) / (n - 1));
            p->set_color(1, 1, 1, 1);
            const wxRealPoint &at = target[i * n + j];
            p->set_home(static_cast<float>(at.x), static_cast<float>(at.y));
            p->set_bbox(-0.013f, -0.02f, 0.013f, 0.02f);
            // The code does not identify a point: (0, 1) and (1, 0) both send 3.
            p->set_command_target(kro_wptr<kro_widget>(this), i + j + 2);
            pivots.emplace_back(p);
        }
    }
}

// Scales the points about the element's own origin by the change since the last call, as the
// points already contain the earlier scale. Going from 100 to 150 multiplies by 1.5, and going
// back to 100 multiplies by 100 / 150.
void kro_keystone2element::apply_scale()
{
    const float factor = static_cast<float>(iscale) / static_cast<float>(applied_scale);
    applied_scale = iscale;
    for (const kro_wptr<kro_keystone2pivot> &p : pivots) {
        p->transX *= factor;
        p->transY *= factor;
    }
    mark_changed();
}

// Turns the points about the element's own origin by the difference to the rotation already
// applied. One unit of frotation is about 0.1745 radians, so a change of 9 is a quarter turn.
void kro_keystone2element::apply_rotation()
{
    const double delta = (frotation - applied_rotation) * 0.17453293005625406;
    applied_rotation = frotation;
    // Positions are fractions of the output's width and height, so x is first brought to the
    // measure of y; otherwise a turn would shear the picture on an output that is not square. At
    // 1920 x 1080, r is 0.5625 and the point (0.5625, 0) becomes (1, 0); a quarter turn takes it
    // to (0, -1).
    const double r = static_cast<double>(render_height) / static_cast<double>(std::max(render_width, 1));
    for (const kro_wptr<kro_keystone2pivot> &p : pivots) {
        const double x = p->transX / r;
        const double y = p->transY;
        const double rho = std::sqrt(x * x + y * y);
        // The arguments are x before y, so the angle is counted from the y axis. That is why x
        // comes back with the sine and y with the cosine below.
        const double theta = std::atan2(x, y);
        p->transX = static_cast<float>(rho * std::sin(theta + delta) * r);
        p->transY = static_cast<float>(rho * std::cos(theta + delta));
    }
    mark_changed();
}

namespace {

// Whether the n x n lattice of points (index a + b * n, `size` components
// each) is P00 + a * (P10 - P00) + b * (P01 - P00), within float rounding.
bool affine_lattice(const float *points, int size, int n)
{
    // The two steps are read from the points next to the first one, index 1 and index n, so n must
    // be at least 2. Each other point is then compared with the position these steps predict.
    for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a)
            for (int c = 0; c < size; ++c) {
                const float p00 = points[c], du = points[size + c] - p00, dv = points[size * n + c] - p00;
                const float expected = p00 + float(a) * du + float(b) * dv;
                const float got = points[size * (a + b * n) + c];
                // The tolerance grows with the size of the lattice and never falls below 1e-5, so
                // that coordinates near zero are not held to an impossible precision.
                const float scale =
                    std::max({std::fabs(p00), std::fabs(du) * float(n), std::fabs(dv) * float(n), 1.0f});
                if (std::fabs(got - expected) > 1e-5f * scale)
                    return false;
            }
    return true;
}

bool uniform_values(const float *values, int size, int count)
{
    // Compares exactly, without a tolerance; even a slight colour difference keeps the surface on
    // the evaluated mesh, where it is blended.
    for (int k = 1; k < count; ++k)
        for (int c = 0; c < size; ++c)
            if (values[size * k + c] != values[c])
                return false;
    return true;
}

}  // namespace

// Gathers the points into the arrays that the evaluators and the triangle batch read, 3, 2 and 4
// floats per point in list order. Mode 0 takes the points as they are, as the output does; mode 1
// is the canvas preview. The arrays must hold n * n points, and a list of another size throws
// before anything is read.
void kro_keystone2element::lattice_arrays(int mode, float *vertices, float *texcoords, float *colors)
{
    const int n = inumpivots;
    if (static_cast<int>(pivots.size()) != n * n)
        throw "Null pointer";
    float sx = 1, sy = 1;
    texcoord_extent(sx, sy);
    // A helper picture or the rendered mesh is shown whole, so the texture coordinates come from
    // the point's place in the grid, 0 .. 1. The points' u and v keep their own use: for a mesh,
    // render_mesh reads the picture rectangle from them.
    const bool by_grid = !helper_texture.empty() || mesh_loaded;
    for (int k = 0; k < n * n; ++k) {
        const kro_keystone2pivot *p = pivots[k].get();
        vertices[3 * k] = p->transX;
        vertices[3 * k + 1] = p->transY;
        vertices[3 * k + 2] = p->transZ;
        double a = 0, b = 0;
        if (by_grid)
            p->get_grid(a, b);
        else
            p->get_uv(a, b);
        texcoords[2 * k] = static_cast<float>(sx * a);
        texcoords[2 * k + 1] = static_cast<float>(sy * b);
        const t_rgba c = p->get_color();
        colors[4 * k] = c.r;
        colors[4 * k + 1] = c.g;
        colors[4 * k + 2] = c.b;
        // In the preview, types up to type_bitmask are faded by the element's opacity; the other
        // types, and every type in the output, keep the alpha of the points.
        colors[4 * k + 3] = mode == 1 && type <= type_bitmask ? fopacity : c.a;
    }
}

// Whether the surface is exactly one evenly stretched quad of one colour, so that its four corners
// can replace the mesh. The test of n has to come first, because affine_lattice reads the points 1
// and n.
bool kro_keystone2element::flat_lattice(const float *vertices, const float *texcoords, const float *colors) const
{
    const int n = inumpivots;
    return n >= 2 && affine_lattice(vertices, 3, n) && affine_lattice(texcoords, 2, n) &&
           uniform_values(colors, 4, n * n);
}

namespace {

// The Bernstein weights of degree n - 1 at t.
void bernstein(int n, double t, double *out)
{
    // Each pass raises the degree by one: every weight leaves its (1 - t) part in place and
    // carries its t part to the next. For n = 3 and t = 0.5 the weights go from 1 to 0.5, 0.5 and
    // then to 0.25, 0.5, 0.25. They add up to 1 at every stage.
    out[0] = 1;
    for (int d = 1; d < n; ++d) {
        double carried = 0;
        for (int i = 0; i < d; ++i) {
            const double w = out[i];
            out[i] = carried + w * (1 - t);
            carried = w * t;
        }
        out[d] = carried;
    }
}

}  // namespace

// Adds the surface to out as separate triangles, nine floats a corner: position, texture
// coordinates, colour. It computes on the CPU what the evaluators would draw, with the element's
// offset and z already added, so that the surfaces of several elements can stand in one array. A
// flat surface adds 6 corners, any other 6 * p * p. Earlier contents of out are kept.
void kro_keystone2element::append_surface_triangles(const float *vertices, const float *texcoords,
                                                    const float *colors, double z, std::vector<float> &out) const
{
    const int n = inumpivots;
    const float dx = transX, dy = transY;
    auto put = [&](const double *v) {
        out.push_back(static_cast<float>(v[0] + dx));
        out.push_back(static_cast<float>(v[1] + dy));
        out.push_back(static_cast<float>(v[2] + z));
        out.insert(out.end(), v + 3, v + 9);
    };
    if (flat_lattice(vertices, texcoords, colors)) {
        // The corners in order round the edge, so that neighbours in the list are neighbours on
        // the quad: for n = 3 the points 0, 2, 8 and 6.
        const int corner[4] = {0, n - 1, n * n - 1, n * (n - 1)};
        double c[4][9];
        for (int k = 0; k < 4; ++k) {
            std::copy_n(&vertices[3 * corner[k]], 3, &c[k][0]);
            std::copy_n(&texcoords[2 * corner[k]], 2, &c[k][3]);
            // The first point's colour serves all corners, since a flat lattice has one colour
            // only.
            std::copy_n(&colors[0], 4, &c[k][5]);
        }
        // Two triangles that share the diagonal 0 - 2, the same cut that the triangle fan in
        // eval_surface makes.
        for (const int k : {0, 1, 2, 0, 2, 3})
            put(c[k]);
        return;
    }
    // The points of the evaluation grid, as glEvalMesh2 over glMapGrid2f
    // (precision, 0, 1, precision, 0, 1) computes them: u runs along the
    // lattice's rows (index a + b * n), v along its columns.
    const int p = std::max(1, iprecision);
    // The sums below are added into this array, so it has to start at zero, as the vector makes
    // it.
    std::vector<double> grid(size_t(p + 1) * size_t(p + 1) * 9);
    std::vector<double> bu(size_t(n) * size_t(p + 1)), bv(bu.size());
    for (int i = 0; i <= p; ++i)
        bernstein(n, double(i) / p, &bu[size_t(i) * size_t(n)]);
    // Both directions have the same number of points and the same precision, so one table of
    // weights serves both.
    bv = bu;
    for (int j = 0; j <= p; ++j)
        for (int i = 0; i <= p; ++i) {
            double *g = &grid[(size_t(j) * size_t(p + 1) + size_t(i)) * 9];
            // A surface point is the sum of all lattice points, each weighted by the product of
            // its two Bernstein weights. Texture coordinates and colours are blended with the same
            // weights as the positions, as the evaluators do. The work grows with (p + 1)² * n²,
            // which is why flat lattices leave earlier.
            for (int b = 0; b < n; ++b)
                for (int a = 0; a < n; ++a) {
                    const double w = bu[size_t(i) * size_t(n) + size_t(a)] * bv[size_t(j) * size_t(n) + size_t(b)];
                    const int k = a + b * n;
                    for (int c = 0; c < 3; ++c)
                        g[c] += w * vertices[3 * k + c];
                    for (int c = 0; c < 2; ++c)
                        g[3 + c] += w * texcoords[2 * k + c];
                    for (int c = 0; c < 4; ++c)
                        g[5 + c] += w * colors[4 * k + c];
                }
        }
    auto at = [&](int i, int j) { return &grid[(size_t(j) * size_t(p + 1) + size_t(i)) * 9]; };
    // Each cell as the quad strip cuts it.
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) {
            // Both triangles of a cell run round in the same direction, so culling would treat
            // them alike.
            put(at(i, j));
            put(at(i, j + 1));
            put(at(i + 1, j));
            put(at(i, j + 1));
            put(at(i + 1, j + 1));
            put(at(i + 1, j));
        }
}

// Hands the present lattice to the GL evaluators and records in flat_surface whether eval_surface
// may draw a plain quad instead. It has to run again whenever the points, the colours or the mode
// differ, directly before eval_surface. GL copies the control points, so the local arrays may go
// at the end.
void kro_keystone2element::build_surface_maps(int mode)
{
    const int n = inumpivots;
    constexpr int cap = max_pivots_per_side * max_pivots_per_side;
    float vertices[cap * 3] = {};
    float texcoords[cap * 2] = {};
    float colors[cap * 4] = {};
    lattice_arrays(mode, vertices, texcoords, colors);
    flat_surface.flat = flat_lattice(vertices, texcoords, colors);
    if (flat_surface.flat) {
        const int corner[4] = {0, n - 1, n * n - 1, n * (n - 1)};
        for (int c = 0; c < 4; ++c) {
            std::copy_n(&vertices[3 * corner[c]], 3, &flat_surface.vertices[3 * c]);
            std::copy_n(&texcoords[2 * corner[c]], 2, &flat_surface.texcoords[2 * c]);
        }
        flat_surface.colour = t_rgba{colors[0], colors[1], colors[2], colors[3]};
    }
    // The maps are set for a flat surface too, because draw() traces its grid lines from the same
    // vertex map. The first direction steps by one point, along a column, and the second by n
    // points, from column to column.
    glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, n, 0, 1, 3 * n, n, vertices);
    glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, n, 0, 1, 2 * n, n, texcoords);
    glMap2f(GL_MAP2_COLOR_4, 0, 1, 4, n, 0, 1, 4 * n, n, colors);
    glMapGrid2f(iprecision, 0, 1, iprecision, 0, 1);
}

// Whether drawing this element would give back the output picture at its own place. It must be a
// plain element of exactly this class, with no picture, mesh or track of its own, flat, white and
// opaque, and each corner must lie where its texture coordinates point. The comparison is exact,
// so an element moved by the smallest amount is drawn normally. A missing point answers false
// here, where lattice_arrays would throw.
bool kro_keystone2element::shows_output_unchanged() const
{
    const int n = inumpivots;
    // The typeid test keeps derived classes out, as they may draw something else.
    if (typeid(*this) != typeid(kro_keystone2element) || type != type_plain || !helper_texture.empty() ||
        mesh_loaded || video_track_number > 0 || n < 2 || n > max_pivots_per_side ||
        static_cast<int>(pivots.size()) != n * n)
        return false;
    constexpr int cap = max_pivots_per_side * max_pivots_per_side;
    float vertices[cap * 3] = {};
    float texcoords[cap * 2] = {};
    float colors[cap * 4] = {};
    for (int k = 0; k < n * n; ++k) {
        const kro_keystone2pivot *p = pivots[k].get_or_null();
        if (!p)
            return false;
        vertices[3 * k] = static_cast<float>(p->transX);
        vertices[3 * k + 1] = static_cast<float>(p->transY);
        vertices[3 * k + 2] = p->transZ;
        double u = 0, v = 0;
        p->get_uv(u, v);
        texcoords[2 * k] = static_cast<float>(u);
        texcoords[2 * k + 1] = static_cast<float>(v);
        const t_rgba c = p->get_color();
        colors[4 * k] = c.r;
        colors[4 * k + 1] = c.g;
        colors[4 * k + 2] = c.b;
        colors[4 * k + 3] = c.a;
    }
    // The surface is drawn as the quad of its corners only when it is flat
    // (as build_surface_maps decides); then the corners alone say what it shows.
    if (!affine_lattice(vertices, 3, n) || !affine_lattice(texcoords, 2, n) || !uniform_values(colors, 4, n * n) ||
        colors[0] != 1.0f || colors[1] != 1.0f || colors[2] != 1.0f || colors[3] != 1.0f)
        return false;
    const int corners[4] = {0, n - 1, n * n - 1, n * (n - 1)};
    bool seen[4] = {};
    for (int corner : corners) {
        const double x = double(transX) + double(vertices[3 * corner]);
        const double y = double(transY) + double(vertices[3 * corner + 1]);
        const float u = texcoords[2 * corner], v = texcoords[2 * corner + 1];
        // The offset of the element is included: a lattice from -0.5 to 0.5 in an element moved by
        // 0.5 still fits. Only 0 and 1 are allowed, since the picture must fill the whole unit
        // square.
        if (vertices[3 * corner + 2] != 0.0f || x != double(u) || y != double(v) || (u != 0.0f && u != 1.0f) ||
            (v != 0.0f && v != 1.0f))
            return false;
        // One flag per corner of the unit square, u + 2 * v. A lattice folded onto one place would
        // pass the test above at all corners; it fails here because some flags stay unset. A
        // mirrored lattice with equally mirrored texture coordinates sets all four and passes.
        seen[int(u) + 2 * int(v)] = true;
    }
    return seen[0] && seen[1] && seen[2] && seen[3];
}

// The points alone decide: the surface's alpha is a weighted mean of theirs with weights that add
// up to 1, so if none is below 1, no place between them is. The negated comparison also refuses an
// alpha that is not a number.
bool kro_keystone2element::draws_opaque() const
{
    if (typeid(*this) != typeid(kro_keystone2element) || is_softedge() || pivots.empty())
        return false;
    for (const kro_wptr<kro_keystone2pivot> &entry : pivots) {
        const kro_keystone2pivot *p = entry.get_or_null();
        if (!p || !(p->get_color().a >= 1.0f))
            return false;
    }
    return true;
}

// Draws what the last build_surface_maps prepared, as a quad or as the evaluated mesh, with the
// texture and matrix of the caller. The caller also has to enable the vertex and texture
// coordinate maps; the colour map is switched here, because a soft edge must not use it.
void kro_keystone2element::eval_surface()
{
    gl_capability_guard multisample(GL_MULTISAMPLE, true);
    const bool soft_edge = type == type_softedge || type == type_softedge_reversed;
    // A soft edge is drawn in plain white, so that its shape comes from the ramp texture alone and
    // the colours of the points do not tint it.
    if (soft_edge)
        gl_set_color(col_white);
    if (flat_surface.flat) {
        // A polynomial surface over an evenly spaced affine lattice is that
        // affine map: the mesh would only cut the same quad into pieces.
        const t_rgba before = gl_get_color();
        if (!soft_edge)
            gl_set_color(flat_surface.colour);
        // The texture coordinate pointer belongs to the active client unit, so unit 0 is chosen
        // before it is set.
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, flat_surface.texcoords);
        glVertexPointer(3, GL_FLOAT, 0, flat_surface.vertices);
        gl_draw_arrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // Evaluated colours do not change GL's current colour, but the quad has to set it. It is
        // put back so that both ways leave the same state behind.
        gl_set_color(before);
        return;
    }
    if (soft_edge) {
        gl_eval_mesh2(GL_FILL, 0, iprecision, 0, iprecision);
        return;
    }
    gl_capability_guard color_map(GL_MAP2_COLOR_4, true);
    gl_eval_mesh2(GL_FILL, 0, iprecision, 0, iprecision);
}

// The surface alone, as the output needs it: point colours instead of the preview's opacity, no
// construction lines and no lift towards the viewer.
void kro_keystone2element::draw_surface()
{
    gl_capability_guard vertex_map(GL_MAP2_VERTEX_3, true);
    gl_capability_guard auto_normal(GL_AUTO_NORMAL, true);
    gl_capability_guard texture_map(GL_MAP2_TEXTURE_COORD_2, true);
    gl_matrix_guard matrix;
    gl_translate(transX, transY, 0);
    build_surface_maps(0);
    eval_surface();
}

// --- stored form and editing

namespace {

// An integer attribute that is present, finite and whole enough; else false.
bool read_int(const TiXmlElement &node, const char *name, int &out)
{
    double v = 0;
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. A fraction is cut off, 3.7 reads as 3. On failure out keeps its value, and load
    // uses this to keep or preset defaults.
    if (!xml_read_number(node, name, v) || !std::isfinite(v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool read_decimal(const TiXmlElement &node, const char *name, double &out)
{
    double v = 0;
    if (!xml_read_number(node, name, v) || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

wxString read_text(const TiXmlElement &node, const char *name)
{
    const char *text = node.Attribute(name);
    return text ? wxString::FromUTF8(text) : wxString();
}

// Names of pictures under the keystone skin folder: a plain file name only.
bool plain_name(const wxString &name)
{
    // An empty name passes too; it means that no picture is set.
    return name != "." && name != ".." && name.find('/') == wxString::npos && name.find('\\') == wxString::npos;
}

int clamped(int v, int lo, int hi, const char *what)
{
    if (v >= lo && v <= hi)
        return v;
    const int to = std::clamp(v, lo, hi);
    report_error(std::string("keystone2 element: ") + what + " " + std::to_string(v) + " is outside " +
                 std::to_string(lo) + " .. " + std::to_string(hi) + ", using " + std::to_string(to));
    return to;
}

}  // namespace

// Appends the element as one "Keystone2Element" record. The children are written in the order load
// expects: the element's own pivot, the points in list order, then the curve if there is one.
// InsertEndChild stores a copy, so the local node may go out of scope.
void kro_keystone2element::save(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement node("Keystone2Element");
    node.SetAttribute("iprecision", iprecision);
    node.SetAttribute("inumpivots", inumpivots);
    node.SetAttribute("frotation", xml_number_text(frotation));
    node.SetAttribute("iscale", iscale);
    node.SetAttribute("fopacity", xml_number_text(fopacity));
    node.SetAttribute("bshowconstruction", bshowconstruction ? 1 : 0);
    node.SetAttribute("type", type);
    node.SetAttribute("element_name", name_button.get_text().utf8_str().data());
    node.SetAttribute("helper_texture", helper_texture.utf8_str().data());
    node.SetAttribute("helper_texture_size", helper_texture_size.utf8_str().data());
    node.SetAttribute("video_track_number", video_track_number);
    node.SetAttribute("video_layer_number", video_layer_number);
    node.SetAttribute("mesh_file", mesh_file.utf8_str().data());
    node.SetAttribute("mesh_current_viewer", mesh_current_viewer.utf8_str().data());
    node.SetAttribute("mesh_current_projector", mesh_current_projector.utf8_str().data());
    // The projector's angle is written under both names; read_mesh_record takes "mesh_fov" for
    // both cameras first and lets the two separate values override it.
    node.SetAttribute("mesh_fov", xml_number_text(projector_fov));
    node.SetAttribute("projector_fov", xml_number_text(projector_fov));
    node.SetAttribute("viewer_fov", xml_number_text(viewer_fov));
    kro_pivot::save_xml(&node);
    for (const kro_wptr<kro_keystone2pivot> &p : pivots)
        p->save_xml(&node);
    if (kro_splinecontrol *c = curve.get_or_null())
        c->save_xml(&node);
    parent_node->InsertEndChild(node);
}

// Reads a record over the present element. The order matters: the point count comes first,
// rebuild_grid makes that many points, and only then can the point records be read into them.
// Nothing is thrown to the caller; an error is reported, and what was read up to then stays.
void kro_keystone2element::load(TiXmlElement *node, intptr_t context)
{
    if (!node)
        return;
    // Whatever was read, also when the reading stops early.
    struct reported_scope {
        kro_keystone2element &element;
        ~reported_scope() { element.mark_changed(); }
    } reported{*this};
    try {
        int number = 0;
        // A missing attribute leaves the element's present value, and one out of range is clamped
        // with a report.
        if (read_int(*node, "iprecision", number))
            iprecision = clamped(number, 2, max_precision, "iprecision");
        if (read_int(*node, "inumpivots", number))
            inumpivots = clamped(number, 2, max_pivots_per_side, "inumpivots");
        double decimal = 0;
        if (read_decimal(*node, "frotation", decimal))
            frotation = decimal;
        if (read_int(*node, "iscale", number))
            iscale = number;
        applied_scale = iscale;
        applied_rotation = frotation;
        int shown = 0;
        // Without the attribute the construction is hidden, as shown stays 0.
        read_int(*node, "bshowconstruction", shown);
        bshowconstruction = shown > 0;
        // A record without a type keeps the element's own.
        read_int(*node, "type", type);
        // Unlike the type, a missing opacity is not kept but becomes 0.
        fopacity = read_decimal(*node, "fopacity", decimal) ? static_cast<float>(decimal) : 0.0f;
        if (TiXmlElement *own = node->FirstChildElement("Pivot"))
            kro_pivot::load_xml(own, context);
        // From here on the list has exactly inumpivots * inumpivots points, ready for the stored
        // ones. Scale and rotation are back at 100 and 0 after this call.
        rebuild_grid();

        const wxString label = read_text(*node, "element_name");
        if (!label.empty())
            name_button.set_text(label);
        // Both names are emptied first, so a refused name leaves the element without a picture
        // instead of with its previous one.
        helper_texture.clear();
        helper_texture_size.clear();
        for (auto [attribute, field] : {std::pair<const char *, wxString *>{"helper_texture", &helper_texture},
                                        {"helper_texture_size", &helper_texture_size}}) {
            const wxString text = read_text(*node, attribute);
            if (plain_name(text))
                *field = text;
            else
                report_error(std::string("keystone2 element: ") + attribute + " \"" + text.utf8_string() +
                             "\" is not a plain file name, ignored");
        }
        video_track_number = 0;
        video_layer_number = 0;
        read_int(*node, "video_track_number", video_track_number);
        read_int(*node, "video_layer_number", video_layer_number);
        read_mesh_record(*node);

        TiXmlElement *stored = node->FirstChildElement("Keystone2Pivot");
        // Expects one record per point, standing next to each other in list order, since the walk
        // takes the following element whatever its name. With inumpivots = 3 that is nine records.
        // One too few throws, and the rectangles and the curve below are then not brought up to
        // date.
        for (const kro_wptr<kro_keystone2pivot> &p : pivots) {
            if (!stored)
                throw "Null pointer at xml_pivot!";
            p->load_xml(stored, context);
            stored = stored->NextSiblingElement();
        }

        // Finds the box round the loaded points in texture and position coordinates. rebuild_grid
        // derives new texture coordinates from tex_u0 .. tex_v1, so these have to describe the
        // loaded lattice and not the one the element was made with.
        double u_lo = 10, u_hi = -10, v_lo = 10, v_hi = -10, x_lo = 10, x_hi = -10, y_lo = 10, y_hi = -10;
        for (const kro_wptr<kro_keystone2pivot> &p : pivots) {
            double u, v;
            p->get_uv(u, v);
            u_lo = std::min(u_lo, u);
            u_hi = std::max(u_hi, u);
            v_lo = std::min(v_lo, v);
            v_hi = std::max(v_hi, v);
            x_lo = std::min(x_lo, double(p->transX));
            x_hi = std::max(x_hi, double(p->transX));
            y_lo = std::min(y_lo, double(p->transY));
            y_hi = std::max(y_hi, double(p->transY));
        }
        tex_u0 = static_cast<float>(u_lo);
        tex_u1 = static_cast<float>(u_hi);
        tex_v0 = static_cast<float>(v_lo);
        tex_v1 = static_cast<float>(v_hi);
        pos_x0 = static_cast<float>(x_lo);
        pos_x1 = static_cast<float>(x_hi);
        pos_y0 = static_cast<float>(y_lo);
        pos_y1 = static_cast<float>(y_hi);

        // A soft edge read into an element made as another type, without a
        // curve of its own in the record, gets the default curve and ramp.
        if (is_softedge() && (!curve || ramp_alpha.empty())) {
            if (!curve)
                make_curve();
            update_softedge_texture();
        }
        if (node->FirstChildElement("SplineCurve") && is_softedge()) {
            // The curve has no target while it is read, so no command from it can reach this
            // element halfway through. The ramp is then computed once, from the complete curve.
            curve->set_command_target(kro_wptr<kro_widget>(), -33);
            curve->load_xml(node, context);
            curve->set_command_target(kro_wptr<kro_widget>(this), code_curve);
            update_softedge_texture();
        }
    } catch (const std::exception &e) {
        report_error(e.what());
    } catch (...) {
        // The string literals thrown above are not std::exception objects and end here, with this
        // general message.
        report_error("cannot load keystone2 element");
    }
}

// Reads the 3DS file's name, the cameras and their angles, then tries to load the scene. The
// stored values are kept in locals because load_3ds replaces them by the first cameras it finds
// and by 60 degrees.
void kro_keystone2element::read_mesh_record(const TiXmlElement &node)
{
    const wxString stored_file = read_text(node, "mesh_file");
    const wxString stored_viewer = read_text(node, "mesh_current_viewer");
    const wxString stored_projector = read_text(node, "mesh_current_projector");
    double stored_projector_fov = projector_fov, stored_viewer_fov = viewer_fov, decimal = 0;
    // The single angle counts for both cameras unless the separate ones follow: a record with
    // "mesh_fov" 45 and "viewer_fov" 30 gives 45 for the projector and 30 for the viewer.
    if (read_decimal(node, "mesh_fov", decimal))
        stored_projector_fov = stored_viewer_fov = decimal;
    if (read_decimal(node, "projector_fov", decimal))
        stored_projector_fov = decimal;
    if (read_decimal(node, "viewer_fov", decimal))
        stored_viewer_fov = decimal;
    // Set before the scene is looked for, so that when the file is not found the next save still
    // writes the same names and angles.
    mesh_file = stored_file;
    mesh_current_viewer = stored_viewer;
    mesh_current_projector = stored_projector;
    projector_fov = stored_projector_fov;
    viewer_fov = stored_viewer_fov;
    if (stored_file.empty())
        return;
    const wxString path = locate_mesh_file(stored_file);
    if (path.empty() || !load_3ds(path))
        return;
    // The stored cameras stay where the scene has them.
    if (mesh_projector_names.Index(stored_projector) != wxNOT_FOUND)
        mesh_current_projector = stored_projector;
    if (mesh_viewer_names.Index(stored_viewer) != wxNOT_FOUND)
        mesh_current_viewer = stored_viewer;
    projector_fov = stored_projector_fov;
    viewer_fov = stored_viewer_fov;
}

// Gives the full path of a stored 3DS file, or an empty one after a report or a cancelled dialog.
// A relative name counts from the folder of the keystone file while a mesh_folder_scope is alive.
wxString kro_keystone2element::locate_mesh_file(const wxString &stored) const
{
    wxFileName file(stored);
    if (file.IsRelative() && !loading_folder.empty())
        file.MakeAbsolute(loading_folder);
    const wxString path = file.GetFullPath();
    std::string why;
    // A peer's request is checked against the permitted paths before the disk is asked about the
    // file.
    if (kro_in_peer_request() && !kro_peer_path_allowed(path.utf8_string(), why)) {
        report_error("3DS file " + path.utf8_string() + " not loaded: " + why);
        return {};
    }
    if (wxFileName::FileExists(path))
        return path;
    // Only the operator's own load asks; a peer, a cel or a show file reports.
    if (kro_in_peer_request() || !kro_filesaveable::in_dialog_load()) {
        report_error("3DS file not found: " + path.utf8_string());
        return {};
    }
    kro_file_request request;
    request.title = wxGetTranslation("Error: File not found - Please locate 3DS File");
    request.wildcard = "*.3ds";
    request.folder = file.GetPath();
    request.file = file.GetFullName();
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    kro_file_reply reply;
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return {};
    return reply.paths[0];
}

// A press selects the element and opens its page; a double click also shows or hides the
// construction. The base class gets the event only while the construction shows, so a hidden one
// does not react.
void kro_keystone2element::on_mouse(t_widget_mouse_event &event)
{
    if (event.code == mouse_double_click) {
        bshowconstruction = !bshowconstruction;
        mark_changed();
        // The points may be about to disappear from view, so none of them stays selected.
        for (const kro_wptr<kro_keystone2pivot> &p : pivots)
            p->deselect_element();
    }
    if (event.code == mouse_press || event.code == mouse_double_click) {
        select_element();
        if (bshowconstruction)
            kro_pivot::handle_mouse(event);
        if (global_editor)
            global_editor->keystone_show_element_page();
        return;
    }
    if (bshowconstruction)
        kro_pivot::handle_mouse(event);
}

// Answers two codes, both only with origin 1: a changed curve recomputes the ramp, and the delete
// button asks the operator and then leaves the removal to the editor, which owns the list.
void kro_keystone2element::command(float code, float, float, float origin)
{
    // The control points' own codes and their publishes need nothing here.
    if (origin != 1.0f)
        return;
    if (static_cast<int>(code) == code_curve) {
        update_softedge_texture();
        return;
    }
    if (static_cast<int>(code) != code_delete || !deletable)
        return;
    const int answer = current_asker().message_box(wxGetTranslation("Delete this element?"),
                                                   wxGetTranslation("Delete element"), wxYES_NO);
    if (answer == wxID_YES && global_editor) {
        global_editor->keystone_delete_element(kro_wptr<kro_widget>(this));
        widget_show_changed();
    }
}

// Moves the selection of points one place in the arrow's direction. In the column-wise list a
// neighbour in the row direction is 1 entry away and one in the column direction n entries. The
// selection moves as a whole or not at all.
void kro_keystone2element::select_neighbour_pivots(int key_code)
{
    const int n = inumpivots;
    // The key codes are those of wxWidgets: 315 up, 317 down, 316 right, 314 left. Any other key
    // gives 0 and changes nothing.
    int step = key_code == 315 ? 1 : key_code == 317 ? -1 : key_code == 316 ? n : key_code == 314 ? -n : 0;
    if (step == 0)
        return;
    std::vector<kro_keystone2pivot *> order;
    for (const kro_wptr<kro_keystone2pivot> &p : pivots)
        order.push_back(p.get());
    // For a positive step the list is turned round, so the loop only has to handle moves towards
    // its front. A point selected there has already been visited, and the loop cannot carry it on
    // a second time.
    if (step > 0) {
        std::reverse(order.begin(), order.end());
        step = -step;
    }
    const size_t distance = static_cast<size_t>(-step);
    for (size_t k = 0; k < order.size(); ++k) {
        if (!order[k]->is_selected())
            continue;
        // The first selected point has the smallest k, so if it has room, the later ones have it
        // too, and if it has none, the loop ends before anything moved. A row step at the end of a
        // column goes on in the next column: with n = 4, down from entry 4 (column 1, row 0)
        // selects entry 3 (column 0, row 3).
        if (k < distance)
            return;
        order[k]->deselect_element();
        order[k - distance]->select_element();
    }
}

// Resolves the words "pivot col C row R", with C and R counted from 1: with n = 4, "col 2 row 3"
// is entry 1 * 4 + 2 = 6. Words after the fifth are ignored, and anything else gives an empty
// pointer.
kro_wptr<kro_keystone2pivot> kro_keystone2element::find_pivot(const std::vector<wxString> &tokens) const
{
    if (tokens.size() < 5 || tokens[0] != "pivot" || tokens[1] != "col" || tokens[3] != "row")
        return {};
    long column = 0, row = 0;
    if (!tokens[2].ToCLong(&column) || !tokens[4].ToCLong(&row))
        return {};
    const int n = inumpivots;
    if (column < 1 || row < 1 || column > n || row > n)
        return {};
    return pivots[static_cast<size_t>((column - 1) * n + (row - 1))];
}

// Adds to the list without clearing it, so that the points of several elements can be collected in
// one.
void kro_keystone2element::append_pivots(std::vector<kro_wptr<kro_keystone2pivot>> &out) const
{
    for (const kro_wptr<kro_keystone2pivot> &p : pivots)
        out.push_back(p);
}

// --- sources

bool kro_keystone2element::bind_source_texture()
{
    // The first source that applies wins: for a soft edge its helper picture or else the ramp, for
    // other types the helper picture, the mesh, the video track or layer, and last the output
    // picture. The result is false only when the chosen track does not exist, and the element then
    // has nothing to draw.
    auto bind_helper = [this] {
        const std::string size = helper_texture_size.utf8_string();
        const std::string file = helper_texture.utf8_string();
        // An empty size is passed as a null pointer, not as an empty string.
        const t_skinmedia picture =
            skin::get_picture("keystone", size.empty() ? nullptr : size.c_str(), file.c_str());
        glBindTexture(GL_TEXTURE_2D, picture.texture);
    };
    if (is_softedge()) {
        if (!helper_texture.empty())
            bind_helper();
        else
            glBindTexture(GL_TEXTURE_2D, softedge_texture());
        return true;
    }
    // For these types nothing is bound here; the texture that was bound before stays.
    if (type == type_bitmask || type < 0 || type > 10)
        return true;
    if (!helper_texture.empty()) {
        bind_helper();
        return true;
    }
    if (mesh_loaded) {
        glBindTexture(GL_TEXTURE_2D, mesh_texture);
        return true;
    }
    if (video_track_number > 0) {
        // Tracks and layers are counted from 1 in the element, and 0 means none; hence the - 1 at
        // each lookup below. Without a track manager there are 0 tracks, and each number counts as
        // missing.
        const unsigned tracks = global_trackmanager ? global_trackmanager->track_count() : 0;
        if (static_cast<unsigned>(video_track_number) > tracks) {
            // Found while a frame is drawn, whoever set the number: the log
            // window says so, no box stops the show.
            if (!missing_track_reported)
                log_error("A keystone element shows track " + std::to_string(video_track_number) + " of " +
                          std::to_string(tracks) + ": it draws nothing");
            // Stays set until the track is there again, so a lasting gap gives one log line
            // instead of one per frame.
            missing_track_reported = true;
            return false;
        }
        missing_track_reported = false;
        kro_track *track = global_trackmanager->track(video_track_number - 1).get();
        if (video_layer_number > 0) {
            kro_layer *layer = track->layer(video_layer_number - 1).get_or_null();
            // A missing layer, or one whose transform reports false, shows the placeholder, and
            // the element is still drawn.
            if (!layer || !layer->apply_texture_transform())
                glBindTexture(GL_TEXTURE_2D, texture_pool().placeholder_rgba());
            return true;
        }
        glBindTexture(GL_TEXTURE_2D, track->composed_texture);
        return true;
    }
    if (global_render)
        glBindTexture(GL_TEXTURE_2D, global_render->history_texture(0));
    return true;
}

// --- construction drawing

namespace {

constexpr t_rgba col_grey55{0.55f, 0.55f, 0.55f, 1.0f};

// The steps add up until the surrounding matrix guard ends, so each part drawn after a call lies
// in front of the earlier ones.
void step_towards_viewer() { gl_translate(0, 0, 0.01); }

}  // namespace

void kro_keystone2element::draw()
{
    const int n = inumpivots;
    gl_matrix_guard outer;
    step_towards_viewer();
    gl_set_color(col_grey55);
    {
        gl_matrix_guard inner;
        gl_translate(transX, transY, 0);
        // Stays enabled beyond the surface, because the grid lines below are evaluated from the
        // same map.
        gl_capability_guard vertex_map(GL_MAP2_VERTEX_3, true);
        {
            gl_capability_guard auto_normal(GL_AUTO_NORMAL, true);
            gl_capability_guard texture_map(GL_MAP2_TEXTURE_COORD_2, true);
            gl_capability_guard texturing(GL_TEXTURE_2D, true);
            build_surface_maps(1);
            eval_surface();
        }
        if (bshowconstruction) {
            gl_capability_guard texturing(GL_TEXTURE_2D, false);
            gl_set_color(is_mouse_over() || n == 2 ? col_grey75 : col_grey55);
            step_towards_viewer();
            // A soft edge shows its points but neither grid nor border.
            if (!is_softedge()) {
                gl_capability_guard smooth(GL_LINE_SMOOTH, true);
                if (n > 2) {
                    step_towards_viewer();
                    const t_rgba c = gl_get_color();
                    gl_set_color(c.r * 0.7f, c.g * 0.7f, c.b * 0.7f, c.a * 0.7f);
                    // Four line cells for each gap between points: n = 4 gives 12 each way. This
                    // replaces the evaluation grid set by build_surface_maps, which the next
                    // surface sets again.
                    const int lines = 4 * (n - 1);
                    glMapGrid2f(lines, 0, 1, lines, 0, 1);
                    gl_eval_mesh2(GL_LINE, 0, lines, 0, lines);
                    gl_set_color(c);
                }
                step_towards_viewer();
                gl_set_color(col_white);
                float edge[max_pivots_per_side * max_pivots_per_side * 3] = {};
                for (int k = 0; k < n * n; ++k) {
                    const kro_keystone2pivot *p = pivots[k].get();
                    edge[3 * k] = p->transX;
                    edge[3 * k + 1] = p->transY;
                    edge[3 * k + 2] = p->transZ;
                }
                gl_capability_guard curve_map(GL_MAP1_VERTEX_3, true);
                const struct {
                    // Start point and step of the first column, the last column, the first row and
                    // the last row; for n = 4 they start at the points 0, 12, 0 and 3. The border
                    // of a Bezier surface is the Bezier curve of its border points, so these lines
                    // lie exactly on the surface's edge.
                    int first, stride;
                } borders[4] = {{0, 3}, {n * (n - 1), 3}, {0, 3 * n}, {n - 1, 3 * n}};
                for (const auto &b : borders) {
                    glMap1f(GL_MAP1_VERTEX_3, 0, 1, b.stride, n, &edge[3 * b.first]);
                    glMapGrid1f(iprecision, 0, 1);
                    gl_eval_mesh1(GL_LINE, 0, iprecision);
                }
            }
            step_towards_viewer();
            for (const kro_wptr<kro_keystone2pivot> &p : pivots)
                p->paint();
        }
    }
    draw_pivots();
}

// Draws the delete button at a fixed size in pixels and the handle beside it. The handle is sized
// from the button's extents, so the button has to be painted first.
void kro_keystone2element::draw_pivots()
{
    gl_matrix_guard matrix;
    gl_translate(0, 0, 0.05);
    const float h = bbox.y2 - bbox.y1;
    gl_translate(h, h, 0);
    {
        gl_matrix_guard button;
        gl_translate(transX, transY, 0);
        delete_button.scale_to_pixels(handle_pixels / 2, handle_pixels / 2);
        gl_set_color(col_grey35);
        delete_button.paint_with_frame();
    }
    const t_widget_box painted = delete_button.get_window_extents();
    const float w = painted.x2 - painted.x1;
    draw_handle(2 * w, 2 * w, true);
    gl_translate(0, 0, -0.05);
}

// Shows the element's name next to its buttons and fades it by 0.02 with every call: an alpha of 1
// lasts about 50 draws. The offset is taken from the delete button's extents, so it fits once
// draw_pivots has painted the button.
void kro_keystone2element::draw_label()
{
    if (label_alpha <= 0)
        return;
    gl_matrix_guard matrix;
    const float h = bbox.y2 - bbox.y1;
    gl_translate(h, h, 0);
    const t_widget_box painted = delete_button.get_window_extents();
    const float w = painted.x2 - painted.x1;
    gl_matrix_guard label;
    gl_translate(transX, transY, 0);
    gl_set_color(0.3f, 0.3f, 0.3f, static_cast<float>(label_alpha));
    name_button.translate_pixels(2 * w + 5, 0);
    name_button.scale_to_pixels(100, 2 * w);
    name_button.paint_with_frame();
    label_alpha -= 0.02;
}

// --- mesh keystone

namespace {

// The "keystone_3ds_fbo_edgesize" setting as a power of two inside the
// element's limits; a value it changes is written back.
int mesh_edge_setting()
{
    singleton_ref<kro_config> cfg;
    const int wanted = cfg->get_int("/performance/", "keystone_3ds_fbo_edgesize", 1024);
    int edge = kro_keystone2element::min_mesh_edge;
    // Doubling rounds a value up: 1500 becomes 2048, if max_mesh_edge allows it. A value below the
    // minimum gives the minimum.
    while (edge < wanted && edge < kro_keystone2element::max_mesh_edge)
        edge *= 2;
    if (edge != wanted)
        cfg->set_int("/performance/", "keystone_3ds_fbo_edgesize", edge);
    return edge;
}

std::string lower_case(std::string text)
{
    // Changes only A to Z, independent of the locale, so that mesh names compare the same on every
    // system.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// A vertex buffer of more corners would only exhaust memory.
constexpr size_t max_mesh_faces = 1000000;

}  // namespace

// While the scope lives, relative 3DS names count from this keystone file's folder. The former
// folder is remembered and put back at the end, also after an exception, so scopes can be nested.
kro_keystone2element::mesh_folder_scope::mesh_folder_scope(const wxString &keystone_file)
    : previous(loading_folder)
{
    wxFileName file(keystone_file);
    // Made absolute first, so that a bare file name still gives a usable folder.
    file.MakeAbsolute();
    loading_folder = file.GetPath();
}

kro_keystone2element::mesh_folder_scope::~mesh_folder_scope() { loading_folder = previous; }

// Reads and checks a scene into a separate result and throws on the first problem, so a refused
// file leaves the element as it was. No GL is used; the vertices are only collected in memory for
// prepare_mesh_gl.
kro_keystone2element::t_mesh_import kro_keystone2element::import_3ds_scene(const wxString &path) const
{
    t_mesh_import result;
    std::string why;
    result.scene = kro_meshscene::read_file(path.utf8_string(), why);
    if (!result.scene)
        throw std::runtime_error("3DS importer: Error: Loading 3DS file failed (" + path.utf8_string() + ": " + why +
                                 ")");
    kro_meshscene &scene = *result.scene;
    const size_t meshes = scene.mesh_count();
    if (meshes <= 4)
        throw "3DS importer: not enough objects found - \nneed at least 5 objects named\n\ntarget\nbeamer_1 "
              "beamer_1_tgt\nviewer_1 viewer_1_tgt\n\nWere all objects included in the export?";
    // Asked before the loop, since the loop itself adds nodes; a later look could take these for
    // the file's own.
    const bool came_with_nodes = scene.has_nodes();
    std::map<std::string, size_t> by_name;
    int projector_balance = 0, viewer_balance = 0;
    size_t faces = 0;
    for (size_t i = 0; i < meshes; ++i) {
        // Names are compared in lower case from here on, so "Beamer_1" in the file counts as
        // beamer_1.
        const std::string name = lower_case(scene.mesh_name(i));
        scene.set_mesh_name(i, name);
        by_name[name] = i;
        if (!came_with_nodes)
            scene.add_object_node(name);
        if (has(name, "beamer")) {
            // Cameras count + 1 and their targets - 1, and the sum has to end at 0. beamer_1,
            // beamer_2 and beamer_1_tgt give 1 and are refused. This compares numbers, not names;
            // only the first pair is looked up by name below.
            projector_balance += has(name, "tgt") ? -1 : 1;
            if (!has(name, "tgt"))
                result.projectors.Add(wxString::FromUTF8(name));
        }
        if (has(name, "viewer")) {
            viewer_balance += has(name, "tgt") ? -1 : 1;
            if (!has(name, "tgt"))
                result.viewers.Add(wxString::FromUTF8(name));
        }
        faces += scene.mesh_face_count(i);
    }
    for (const char *needed : {"target", "beamer_1", "viewer_1", "beamer_1_tgt", "viewer_1_tgt"})
        if (!by_name.count(needed))
            throw std::runtime_error(std::string("3DS importer: no mesh called '") + needed + "'");
    if (projector_balance != 0)
        throw "3DS importer: every beamer must have target ( eg. beamer_1 , beamer_1_tgt )";
    if (viewer_balance != 0)
        throw "3DS importer: every viewer must have target ( eg. viewer_1 , viewer_1_tgt )";
    if (faces > max_mesh_faces)
        throw std::runtime_error("3DS importer: the scene has " + std::to_string(faces) + " faces, more than " +
                                 std::to_string(max_mesh_faces));

    // Everything the pass draws is built here, once: one interleaved array
    // of all meshes, each mesh a range of it.
    result.vertices.reserve(faces * 18);
    for (size_t i = 0; i < meshes; ++i) {
        const std::vector<float> triangles = scene.mesh_triangles(i);
        // Ranges are counted in corners, not floats, as the draw call wants them: after a first
        // mesh of 2 faces, which is 36 floats, the next one starts at corner 6.
        const int first = static_cast<int>(result.vertices.size() / 6);
        result.vertices.insert(result.vertices.end(), triangles.begin(), triangles.end());
        result.ranges.emplace_back(first, static_cast<int>(triangles.size() / 6));
        std::array<float, 16> inverse{};
        result.invertible.push_back(scene.mesh_inverse_matrix(i, inverse.data()));
        result.inverses.push_back(inverse);
        std::array<float, 3> centre{};
        scene.mesh_centre(i, centre.data());
        result.centres.emplace(scene.mesh_name(i), centre);  // the first mesh of a name
    }
    for (kro_meshnode &node : scene.node_tree())
        if (node.name == "target")
            result.targets.push_back(std::move(node));
    return result;
}

// Replaces the element's scene. The import comes first and may throw; only when it succeeded are
// the old GL objects released and the members exchanged, so after false the previous mesh still
// shows. The upload waits for the next render_mesh.
bool kro_keystone2element::load_3ds(const wxString &path)
{
    try {
        const int edge = mesh_edge_setting();
        t_mesh_import scene = import_3ds_scene(path);
        release_mesh_gl();
        mesh_fbo_edge = edge;
        mesh_file = path;
        mesh_scene = std::move(scene.scene);
        mesh_projector_names = scene.projectors;
        mesh_viewer_names = scene.viewers;
        mesh_targets = std::move(scene.targets);
        mesh_vertices = std::move(scene.vertices);
        mesh_ranges = std::move(scene.ranges);
        mesh_inverses = std::move(scene.inverses);
        mesh_invertible = std::move(scene.invertible);
        mesh_centres = std::move(scene.centres);
        // A new scene starts with its first projector and viewer; read_mesh_record puts stored
        // ones back afterwards.
        mesh_current_projector = mesh_projector_names.IsEmpty() ? wxString() : mesh_projector_names[0];
        mesh_current_viewer = mesh_viewer_names.IsEmpty() ? wxString() : mesh_viewer_names[0];
        projector_fov = viewer_fov = 60.0;
        mesh_loaded = true;
        mark_changed();
        return true;
    } catch (const char *text) {
        report_error(text);
    } catch (const std::exception &e) {
        report_error(e.what());
    }
    return false;
}

// A name the scene does not have gives the origin instead of an error.
std::array<float, 3> kro_keystone2element::mesh_centre(const wxString &name) const
{
    auto found = mesh_centres.find(name.utf8_string());
    return found == mesh_centres.end() ? std::array<float, 3>{0, 0, 0} : found->second;
}

// Gives back the texture and the vertex buffer, and can be called again without harm, as the names
// are set to 0. The framebuffer and depth buffer objects stay for the next mesh, and
// prepare_mesh_gl gives the depth buffer its new size.
void kro_keystone2element::release_mesh_gl()
{
    if (mesh_texture)
        kro_globalmediacache::release_texture(mesh_texture);
    mesh_texture = 0;
    if (mesh_vertex_buffer)
        glDeleteBuffers(1, &mesh_vertex_buffer);
    mesh_vertex_buffer = 0;
    mesh_uploaded = false;
}

// Makes the render target and uploads the vertices, at the first render_mesh after a load. The
// edge is halved until the driver accepts it, 8192 becoming 4096 on a limit of 4096, and a changed
// edge is written back to the settings.
bool kro_keystone2element::prepare_mesh_gl()
{
    int edge = mesh_fbo_edge;
    const int most = Renderbuffer::max_size();
    while (edge > most && edge > min_mesh_edge)
        edge /= 2;
    if (edge != mesh_fbo_edge) {
        mesh_fbo_edge = edge;
        singleton_ref<kro_config> cfg;
        cfg->set_int("/performance/", "keystone_3ds_fbo_edgesize", edge);
    }
    if (!mesh_framebuffer)
        mesh_framebuffer = std::make_unique<FramebufferObject>();
    if (!mesh_depth_buffer)
        mesh_depth_buffer = std::make_unique<Renderbuffer>();
    mesh_depth_buffer->set_storage(GL_DEPTH_COMPONENT24, edge, edge);
    mesh_texture = kro_globalmediacache::acquire_texture(edge, edge, kro_texture_lifetime::kept,
                                                         kro_texture_kind::uncompressed, GL_RGBA);
    // The caller's buffer binding is put back after the upload.
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    glGenBuffers(1, &mesh_vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, mesh_vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh_vertices.size() * sizeof(float)),
                 mesh_vertices.empty() ? nullptr : mesh_vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(bound));
    // Swapping with an empty vector really frees the memory, which clear() would not promise. The
    // vertices then exist only in the GL buffer, so another upload needs the file to be loaded
    // again.
    std::vector<float>().swap(mesh_vertices);
    mesh_uploaded = true;
    return true;
}

// Has to run before the surface is drawn, since bind_source_texture only binds the texture that
// render_mesh fills.
void kro_keystone2element::before_draw_and_render()
{
    if (mesh_loaded)
        render_mesh();
}

// Shows how the scene looks to the viewer when the projector throws the output picture on it. The
// picture is laid over the meshes by generated texture coordinates, which the projector's matrix
// takes into the picture, and the viewer's matrix draws the result into mesh_texture. The pass
// uses plain GL calls beside the gl_ helpers, so it saves the state first and puts it back at the
// end.
void kro_keystone2element::render_mesh()
{
    if (!mesh_scene)
        return;
    const int n = inumpivots;
    if (static_cast<int>(pivots.size()) != n * n)
        throw "Null pointer";
    for (const kro_wptr<kro_keystone2pivot> &p : pivots)
        if (!p)
            throw "Null pointer";
    // The output picture; without an output stage, what is bound (taken
    // before the first pass binds textures of its own).
    GLint active_unit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_unit);
    glActiveTexture(GL_TEXTURE0);
    GLint bound_picture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_picture);
    if (!mesh_uploaded) {
        prepare_mesh_gl();
        // Making the texture may have changed the binding, and the picture that was bound is still
        // needed as a possible input.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_picture));
    }

    // The picture rectangle: mean u of the first and last column, mean v of
    // the first and last row.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < n; ++i) {
        double u, v;
        pivots[i]->get_uv(u, v);
        x0 += u;
        pivots[i * n]->get_uv(u, v);
        y0 += v;
        pivots[n * (n - 1) + i]->get_uv(u, v);
        x1 += u;
        pivots[i * n + n - 1]->get_uv(u, v);
        y1 += v;
    }
    x0 /= n;
    y0 /= n;
    x1 /= n;
    y1 /= n;

    // Scene (x, y, z) is (x, z, -y) in GL for the surface, the projector and
    // the viewer alike.
    auto gl_point = [](const std::array<float, 3> &p) { return glm::vec3(p[0], p[2], -p[1]); };
    const glm::vec3 P = gl_point(mesh_centre(mesh_current_projector));
    const glm::vec3 Q = gl_point(mesh_centre(mesh_current_projector + "_tgt"));
    const glm::vec3 V = gl_point(mesh_centre(mesh_current_viewer));
    const glm::vec3 W = gl_point(mesh_centre(mesh_current_viewer + "_tgt"));
    const glm::vec3 up(0, 1, 0);
    // Reads from the last factor to the first: into the projector's view, through its lens, then
    // from the range -1 .. 1 into the picture rectangle. x is mirrored on the way: -1 becomes x1
    // and 1 becomes x0, while y goes from -1 to y0 and from 1 to y1.
    glm::mat4 projector(1.0f);
    projector = glm::translate(projector, glm::vec3(float(x0), float(y0), 0));
    projector = glm::scale(projector, glm::vec3(float(-(x1 - x0) / 2), float((y1 - y0) / 2), 1));
    projector = glm::translate(projector, glm::vec3(-1, 1, 0));
    projector = projector * glm::perspective(glm::radians(float(projector_fov)), 1.0f, 0.1f, 100.0f);
    projector = projector * glm::lookAt(P, Q, up);
    const glm::mat4 viewer =
        glm::perspective(glm::radians(float(viewer_fov)), 1.0f, 0.1f, 100.0f) * glm::lookAt(V, W, up);

    bool use_mesh_matrix = false;
    {
        singleton_ref<kro_config> cfg;
        use_mesh_matrix = cfg->get_bool("/keystone/", "3ds_use_mesh_matrix", false);
    }
    const unsigned input = kro_render::history_texture(0, static_cast<unsigned>(bound_picture));

    // Everything the pass changes comes back: attributes, client arrays, the
    // program, the buffer binding, the input's wrap and border, the caches.
    const gl_cache_snapshot caches = gl_save_caches();
    GLint program = 0, array_buffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_VIEWPORT_BIT | GL_SCISSOR_BIT |
                 GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT | GL_LIGHTING_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    GLint wrap_s = GL_REPEAT, wrap_t = GL_REPEAT;
    GLfloat border[4] = {};
    // Outside the projector's beam the coordinates leave the picture, and a clear border makes
    // these places transparent instead of repeating the picture. Wrap and border belong to the
    // texture, and this one was bound after glPushAttrib, so its values are read here and written
    // back by hand.
    if (input) {
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        const GLfloat clear_border[4] = {0, 0, 0, 0};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, clear_border);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    }

    gl_matrix_mode_texture();
    gl_push_matrix();
    glLoadMatrixf(glm::value_ptr(projector));
    gl_matrix_mode_projection();
    gl_push_matrix();
    glLoadMatrixf(glm::value_ptr(viewer));
    gl_matrix_mode_modelview();
    gl_push_matrix();
    glLoadIdentity();

    // Eye-linear coordinates with the identity modelview: a vertex's eye
    // position, which the texture matrix takes into the projector's picture.
    const GLfloat planes[4][4] = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 0.5f}};
    const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
    const GLenum generate[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    for (int k = 0; k < 4; ++k) {
        glTexGeni(coords[k], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(coords[k], GL_EYE_PLANE, planes[k]);
        glEnable(generate[k]);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // An enabled rectangle target would take precedence over the 2D texture.
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glColor4f(1, 1, 1, 1);

    mesh_framebuffer->bind();
    mesh_framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mesh_texture);
    mesh_framebuffer->attach_renderbuffer(GL_DEPTH_ATTACHMENT, mesh_depth_buffer->get_id());
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, mesh_fbo_edge, mesh_fbo_edge);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glBindBuffer(GL_ARRAY_BUFFER, mesh_vertex_buffer);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    // The offsets count within the bound vertex buffer, so the buffer has to be bound before. A
    // corner takes 24 bytes, the normal first and the position from byte 12.
    glNormalPointer(GL_FLOAT, 24, nullptr);
    glVertexPointer(3, GL_FLOAT, 24, reinterpret_cast<const void *>(12));
    for (const kro_meshnode &target : mesh_targets) {
        glPushMatrix();
        // Turns scene (x, y, z) into (x, z, -y), the same change that gl_point makes for the
        // cameras; both must agree or the picture lands beside the meshes.
        glRotatef(-90, 1, 0, 0);
        draw_mesh_node(target, use_mesh_matrix);
        glPopMatrix();
    }
    mesh_framebuffer->unbind();

    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
    if (input) {
        glBindTexture(GL_TEXTURE_2D, input);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_s);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_t);
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    }
    gl_matrix_mode_modelview();
    gl_pop_matrix();
    gl_matrix_mode_projection();
    gl_pop_matrix();
    gl_matrix_mode_texture();
    gl_pop_matrix();
    // Popped in reverse order of pushing. The active unit and the program are set by hand
    // afterwards, and the helpers' caches come last, when GL is again in the state they describe.
    glPopClientAttrib();
    glPopAttrib();
    glActiveTexture(static_cast<GLenum>(active_unit));
    glUseProgram(static_cast<GLuint>(program));
    gl_restore_caches(caches);
}

// Draws the children first, then the node's own mesh. A dummy node or one without a mesh draws
// nothing itself, but its children still appear.
void kro_keystone2element::draw_mesh_node(const kro_meshnode &node, bool use_mesh_matrix)
{
    for (const kro_meshnode &child : node.children)
        draw_mesh_node(child, use_mesh_matrix);
    if (!node.object || node.name == "$$$DUMMY" || node.mesh < 0)
        return;
    draw_mesh_range(node.mesh, use_mesh_matrix);
}

// Draws one mesh's part of the shared vertex buffer, which the caller has bound. Numbers outside
// the list and empty meshes are passed over.
void kro_keystone2element::draw_mesh_range(long mesh, bool use_mesh_matrix)
{
    if (mesh < 0 || static_cast<size_t>(mesh) >= mesh_ranges.size())
        return;
    const auto [first, corners] = mesh_ranges[static_cast<size_t>(mesh)];
    if (corners == 0)
        return;
    // The inverse belongs to its own mesh: the next mesh starts from the
    // node's matrix again. A singular matrix is left out.
    const bool inverse = use_mesh_matrix && mesh_invertible[static_cast<size_t>(mesh)];
    if (inverse) {
        glPushMatrix();
        glMultMatrixf(mesh_inverses[static_cast<size_t>(mesh)].data());
    }
    gl_draw_arrays(GL_TRIANGLES, first, corners);
    if (inverse)
        glPopMatrix();
}

void kro_keystone2element::convert_old_texcoords()
{
    // The media texture-coordinate extent is (1, 1).
    constexpr double su = 1.0, sv = 1.0;
    for (const kro_wptr<kro_keystone2pivot> &p : pivots) {
        double u, v;
        p->get_uv(u, v);
        p->set_uv(u / su, v / sv);
    }
}

// Turns positions in pixels into fractions of the render size: 960 at a width of 1920 becomes 0.5.
// It may run only once on the same points, as a second call would divide them again. A render size
// of 0 counts as 1.
void kro_keystone2element::convert_old_positions()
{
    const float w = static_cast<float>(std::max(1, render_width));
    const float h = static_cast<float>(std::max(1, render_height));
    for (const kro_wptr<kro_keystone2pivot> &p : pivots) {
        p->transX /= w;
        p->transY /= h;
    }
    mark_changed();
}

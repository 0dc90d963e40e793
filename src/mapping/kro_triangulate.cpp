/*
 * Cuts ears off a polygon until two corners remain. The index list V holds the corners still there
 * in counter-clockwise order, and each try asks is_ear whether the middle one of three neighbours
 * can go. The sign of polygon_area picks the direction in which V is filled, so the ear and
 * containment tests can rely on one orientation. The contour itself stays unchanged; V alone
 * shrinks.
 */
#include "mapping/kro_triangulate.h"

float polygon_area(const std::vector<Vector2d> &contour)
{
    const int n = static_cast<int>(contour.size());
    float a = 0.0f;
    // p trails q by one and starts at the last corner, so the closing edge counts too. The square
    // (0,0), (1,0), (1,1), (0,1) sums to 2 and gives area 1.
    for (int p = n - 1, q = 0; q < n; p = q++)
        a += contour[p].x * contour[q].y - contour[q].x * contour[p].y;
    return a * 0.5f;
}

bool point_in_triangle(float Ax, float Ay, float Bx, float By, float Cx, float Cy, float Px, float Py)
{
    const float ax = Cx - Bx, ay = Cy - By;
    const float bx = Ax - Cx, by = Ay - Cy;
    const float cx = Bx - Ax, cy = By - Ay;
    const float apx = Px - Ax, apy = Py - Ay;
    const float bpx = Px - Bx, bpy = Py - By;
    const float cpx = Px - Cx, cpy = Py - Cy;
    const float a_bp = ax * bpy - ay * bpx;
    const float c_ap = cx * apy - cy * apx;
    const float b_cp = bx * cpy - by * cpx;
    return a_bp >= 0.0f && b_cp >= 0.0f && c_ap >= 0.0f;
}

bool is_ear(const std::vector<Vector2d> &contour, int u, int v, int w, int nv, const std::vector<int> &V)
{
    const Vector2d &A = contour[V[u]];
    const Vector2d &B = contour[V[v]];
    const Vector2d &C = contour[V[w]];
    // Reflex, straight and nearly degenerate corners are no ears.
    if (((B.x - A.x) * (C.y - A.y)) - ((B.y - A.y) * (C.x - A.x)) < 1e-10f)
        return false;
    for (int p = 0; p < nv; ++p) {
        if (p == u || p == v || p == w)
            continue;
        const Vector2d &P = contour[V[p]];
        if (point_in_triangle(A.x, A.y, B.x, B.y, C.x, C.y, P.x, P.y))
            return false;
    }
    return true;
}

bool triangulate_polygon(const std::vector<Vector2d> &contour, std::vector<Vector2d> &result)
{
    const int n = static_cast<int>(contour.size());
    if (n < 3)
        return false;
    // Worked on counter-clockwise.
    std::vector<int> V(n);
    const bool ccw = polygon_area(contour) > 0.0f;
    for (int i = 0; i < n; ++i)
        V[i] = ccw ? i : n - 1 - i;

    int nv = n;
    int count = 2 * nv;  // tries left before the contour counts as not simple
    // Starting at the last position makes the first triple wrap: with four corners it is 3, 0, 1.
    for (int v = nv - 1; nv > 2;) {
        int u = v;
        if (u >= nv)
            u = 0;
        v = u + 1;
        if (v >= nv)
            v = 0;
        int w = v + 1;
        if (w >= nv)
            w = 0;
        if (is_ear(contour, u, v, w, nv, V)) {
            result.push_back(contour[V[u]]);
            result.push_back(contour[V[v]]);
            result.push_back(contour[V[w]]);
            // Closes the gap at v so that the first nv entries stay the remaining corners in
            // order.
            for (int s = v, t = v + 1; t < nv; ++s, ++t)
                V[s] = V[t];
            --nv;
            // The next triple starts at position v, which now holds the
            // corner after the one removed.
            count = 2 * nv;
        } else if (--count <= 0) {
            return false;
        }
    }
    return true;
}

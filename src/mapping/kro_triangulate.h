#pragma once
// Ear-clipping triangulation of a simple polygon, for filling the polygons
// painted on the output mask. The contour may run either way round; every
// triangle comes out counter-clockwise (y up). Self-intersecting contours
// are not detected: they may run out of ears.
#include <vector>

struct Vector2d {
    float x = 0;
    float y = 0;
};

// Appends three corners per triangle to result (which is not emptied first).
// False when the contour has fewer than 3 corners (nothing appended) or when
// no ear was found within 2 x the remaining corners of tries; the triangles
// found until then stay in result.
bool triangulate_polygon(const std::vector<Vector2d> &contour, std::vector<Vector2d> &result);
// Signed area, positive for counter-clockwise corners (y up).
float polygon_area(const std::vector<Vector2d> &contour);
// Whether corner V[v], between V[u] and V[w], can be cut off: it is convex by
// more than 1e-10 and no other remaining corner lies inside or on the
// triangle.
bool is_ear(const std::vector<Vector2d> &contour, int u, int v, int w, int nv, const std::vector<int> &V);
// Inside or on the counter-clockwise triangle ABC.
bool point_in_triangle(float Ax, float Ay, float Bx, float By, float Cx, float Cy, float Px, float Py);

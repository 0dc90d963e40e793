// Ear clipping of the polygons painted on the output mask.
#include <vector>

#include <gtest/gtest.h>

#include "mapping/kro_triangulate.h"

namespace {

// Feeds known polygons to triangulate_polygon and measures the flat list of corners it fills,
// three to a triangle. The helpers sum the signed areas and look up single points in the result.
// Matching area, positive cross products and an uncovered notch together rule out gaps, overlaps
// and flipped triangles. The last test checks the area and point functions by themselves.
float cross(const Vector2d &a, const Vector2d &b, const Vector2d &c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The areas are signed, so a clockwise triangle subtracts and cannot hide in the total.
float area_of_triangles(const std::vector<Vector2d> &t)
{
    float a = 0;
    for (size_t i = 0; i + 2 < t.size(); i += 3)
        a += 0.5f * cross(t[i], t[i + 1], t[i + 2]);
    return a;
}

bool covers(const std::vector<Vector2d> &t, float x, float y)
{
    for (size_t i = 0; i + 2 < t.size(); i += 3)
        if (point_in_triangle(t[i].x, t[i].y, t[i + 1].x, t[i + 1].y, t[i + 2].x, t[i + 2].y, x, y))
            return true;
    return false;
}

}  // namespace

TEST(Triangulation, SquareCounterClockwise)
{
    std::vector<Vector2d> out;
    ASSERT_TRUE(triangulate_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, out));
    // A polygon of n corners gives n - 2 triangles: two here, with six corners.
    ASSERT_EQ(out.size(), 6u);
    // The first ear is cut at (0, 0): the corner before it, itself and the one after.
    EXPECT_EQ(out[0].x, 0);
    EXPECT_EQ(out[0].y, 1);
    EXPECT_EQ(out[1].x, 0);
    EXPECT_EQ(out[1].y, 0);
    EXPECT_EQ(out[2].x, 1);
    EXPECT_EQ(out[2].y, 0);
    EXPECT_FLOAT_EQ(area_of_triangles(out), 1);
}

TEST(Triangulation, ClockwiseGivesCounterClockwiseTrianglesAppended)
{
    std::vector<Vector2d> out{{9, 9}};  // kept: the result is appended to
    ASSERT_TRUE(triangulate_polygon({{0, 1}, {1, 1}, {1, 0}, {0, 0}}, out));
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0].x, 9);
    // Dropping the kept corner makes the triples start at index 0 again.
    out.erase(out.begin());
    for (size_t i = 0; i < out.size(); i += 3)
        EXPECT_GT(cross(out[i], out[i + 1], out[i + 2]), 0) << i;
    EXPECT_FLOAT_EQ(area_of_triangles(out), 1);
}

TEST(Triangulation, LShapeKeepsClearOfTheNotch)
{
    const std::vector<Vector2d> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    std::vector<Vector2d> out;
    ASSERT_TRUE(triangulate_polygon(l, out));
    ASSERT_EQ(out.size(), 12u);
    for (size_t i = 0; i < out.size(); i += 3)
        EXPECT_GT(cross(out[i], out[i + 1], out[i + 2]), 0) << i;
    // The lower bar of 2 x 1 plus the upper square of 1 x 1.
    EXPECT_FLOAT_EQ(area_of_triangles(out), 3);
    EXPECT_FALSE(covers(out, 1.5f, 1.5f));
    EXPECT_TRUE(covers(out, 0.5f, 1.5f));
    EXPECT_TRUE(covers(out, 1.5f, 0.5f));
}

TEST(Triangulation, DegenerateContoursFail)
{
    const struct {
        const char *what;
        std::vector<Vector2d> contour;
    } cases[] = {
        {"no corner", {}},
        {"two corners", {{0, 0}, {1, 1}}},
        {"three collinear corners", {{0, 0}, {1, 1}, {2, 2}}},
    };
    for (const auto &c : cases) {
        std::vector<Vector2d> out;
        // A contour that fails also leaves nothing in the output.
        EXPECT_FALSE(triangulate_polygon(c.contour, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(Triangulation, AreaAndPointTests)
{
    EXPECT_FLOAT_EQ(polygon_area({{0, 0}, {2, 0}, {2, 1}, {0, 1}}), 2);
    // The same rectangle walked clockwise: the sign carries the direction.
    EXPECT_FLOAT_EQ(polygon_area({{0, 1}, {2, 1}, {2, 0}, {0, 0}}), -2);
    EXPECT_FLOAT_EQ(polygon_area({}), 0);
    // Edges and corners count as inside.
    EXPECT_TRUE(point_in_triangle(0, 0, 1, 0, 0, 1, 0.5f, 0));
    EXPECT_TRUE(point_in_triangle(0, 0, 1, 0, 0, 1, 0, 0));
    // 0.6 + 0.6 = 1.2 lies past the slanted edge x + y = 1.
    EXPECT_FALSE(point_in_triangle(0, 0, 1, 0, 0, 1, 0.6f, 0.6f));
}

// The lattice of a warp element: building, resampling, overlapping edges,
// scale and rotation about the element position.
#include <memory>

#include <gtest/gtest.h>

#include "core/kro_framestate.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"

namespace {

// Checks the lattice of a warp element as plain numbers, without drawing. Points are stored column
// by column, relative to the element position, so pivot_at(column, row) is index column * n + row.
// Tests set a field such as iscale, frotation or inumpivots and then call the method that carries
// it into the points, because setting the field alone moves nothing. The render size is global and
// is restored after each test.
class KeystoneLattice : public widget_test {
protected:
    void TearDown() override
    {
        render_width = saved_w;
        render_height = saved_h;
        widget_test::TearDown();
    }
    static std::unique_ptr<kro_keystone2element> make(int n, int type = 0, float overlap = 0)
    {
        return std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, n, 10, type, overlap);
    }
    // Read when the fixture is constructed, before the test body can change the globals; gtest
    // builds a new fixture for each test.
    int saved_w = render_width, saved_h = render_height;
};

}  // namespace

TEST_F(KeystoneLattice, ANewElementSpansItsRectangleColumnByColumn)
{
    auto e = make(3);
    ASSERT_EQ(e->pivots.size(), 9u);
    kro_keystone2pivot *p = e->pivot_at(2, 1);  // index 2 * 3 + 1
    ASSERT_EQ(p, e->pivots[7].get_or_null());
    EXPECT_FLOAT_EQ(p->transX, 0.5f);
    EXPECT_FLOAT_EQ(p->transY, 0.0f);
    double u, v;
    p->get_uv(u, v);
    EXPECT_DOUBLE_EQ(u, 1.0);
    EXPECT_DOUBLE_EQ(v, 0.5);
    p->get_grid(u, v);
    EXPECT_DOUBLE_EQ(u, 1.0);
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_EQ(p->get_command_code(), 2 + 1 + 2);
}

TEST_F(KeystoneLattice, GrowingTheLatticeKeepsTheBentShapeAndResetsScaleAndRotation)
{
    auto e = make(2);
    e->pivot_at(1, 1)->transX = 0.9f;  // top right pulled outwards
    e->iscale = 120;
    // Scaling moves the pulled corner from 0.9 to 1.08 and the others from 0.5 to 0.6. The
    // rotation below is set but not applied, so the expected values contain the scale alone.
    e->apply_scale();
    e->frotation = 3;
    e->inumpivots = 3;
    e->rebuild_grid();
    ASSERT_EQ(e->pivots.size(), 9u);
    EXPECT_EQ(e->iscale, 100);
    EXPECT_EQ(e->applied_scale, 100);
    EXPECT_EQ(e->frotation, 0);
    // Halfway between the old corners: right edge middle between (0.6, -0.6) and (1.08, 0.6).
    EXPECT_NEAR(e->pivot_at(2, 1)->transX, (0.6 + 1.08) / 2, 1e-5);
    EXPECT_NEAR(e->pivot_at(2, 1)->transY, 0.0, 1e-5);
    EXPECT_NEAR(e->pivot_at(1, 2)->transX, (-0.6 + 1.08) / 2, 1e-5);
    double u, v;
    e->pivot_at(1, 1)->get_uv(u, v);
    // Texture coordinates are spaced evenly again, although the shape they lie on is bent.
    EXPECT_DOUBLE_EQ(u, 0.5);
    EXPECT_DOUBLE_EQ(v, 0.5);
}

TEST_F(KeystoneLattice, OverlappingTypesExtendTheirEdgeColumns)
{
    struct row {
        int type;
        double first_u, last_u;
    };
    for (const row &r : {row{0, 0, 1}, row{1, 0, 1.1}, row{2, -0.1, 1}, row{3, -0.1, 1.1}}) {
        auto e = make(4, r.type, 0.1f);
        double u, v;
        e->pivot_at(0, 2)->get_uv(u, v);
        // The overlap is a float, and 0.1f is not exactly 0.1, hence the tolerance.
        EXPECT_NEAR(u, r.first_u, 1e-6) << r.type;
        e->pivot_at(3, 2)->get_uv(u, v);
        EXPECT_NEAR(u, r.last_u, 1e-6) << r.type;
    }
}

TEST_F(KeystoneLattice, ScaleGoesFromWhatWasAppliedLast)
{
    auto e = make(2);
    e->iscale = 150;
    e->apply_scale();
    EXPECT_FLOAT_EQ(e->pivot_at(1, 0)->transX, 0.75f);
    EXPECT_FLOAT_EQ(e->pivot_at(1, 0)->transY, -0.75f);
    e->iscale = 100;
    // The points are scaled by new over last applied: 0.75 * 100 / 150 = 0.5.
    e->apply_scale();
    EXPECT_NEAR(e->pivot_at(1, 0)->transX, 0.5f, 1e-6);
}

TEST_F(KeystoneLattice, RotationIsRoundInOutputPixels)
{
    render_width = 800;
    render_height = 600;
    auto e = make(2);
    kro_keystone2pivot *p = e->pivot_at(1, 0);
    p->transX = 0.3f;
    p->transY = 0;
    // The unit is ten degrees, so 9 is a quarter turn. In pixels the point is 0.3 * 800 = 240 from
    // the centre, and 240 / 600 gives 0.4 vertically.
    e->frotation = 9;
    e->apply_rotation();
    EXPECT_NEAR(p->transX, 0.0, 1e-6);
    EXPECT_NEAR(p->transY, -0.4, 1e-6);
    e->frotation = 0;
    e->apply_rotation();
    EXPECT_NEAR(p->transX, 0.3, 1e-6) << "turning back goes by the difference";
    EXPECT_NEAR(p->transY, 0.0, 1e-6);
}

TEST_F(KeystoneLattice, APointKnowsItsAbsolutePositionThroughItsElement)
{
    auto e = make(2);
    e->transX = 0.5f;
    e->transY = 0.25f;
    kro_keystone2pivot *p = e->pivot_at(0, 0);
    double x, y;
    p->get_absolute_position(x, y);
    EXPECT_DOUBLE_EQ(x, 0.0);
    EXPECT_DOUBLE_EQ(y, -0.25);
    // The inverse subtracts the element position: 0.75 - 0.5 = 0.25 across and 0.75 - 0.25 = 0.5
    // up.
    p->set_absolute_position(0.75, 0.75);
    EXPECT_FLOAT_EQ(p->transX, 0.25f);
    EXPECT_FLOAT_EQ(p->transY, 0.5f);
    EXPECT_FALSE(p->construction_shown());
    e->bshowconstruction = true;
    EXPECT_TRUE(p->construction_shown());
}

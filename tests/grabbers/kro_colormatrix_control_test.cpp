// Tone curves and damping of the DMX grabber's bytes.
#include "grabbers/kro_colormatrix_control.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_framestate.h"
#include "kro_widget_fixture.h"

namespace {

class ColorMatrix : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        show_clock_ms = 1000;
        matrix = std::make_unique<kro_colormatrix_control>();
        matrix->set_size(1, 1);
    }
    void TearDown() override
    {
        matrix.reset();
        widget_test::TearDown();
    }
    // One frame at the clock: the pixel in, its bytes out.
    std::vector<int> frame(int clock, std::vector<uint8_t> pixel)
    {
        show_clock_ms = clock;
        matrix->apply(pixel.data());
        matrix->write_back(pixel.data());
        return std::vector<int>(pixel.begin(), pixel.end());
    }
    std::unique_ptr<kro_colormatrix_control> matrix;
};

}  // namespace

TEST_F(ColorMatrix, RisesAndFallsAtTheDampingRates)
{
    // damp_up 1000 at 25 frames a second: 10, 20, 30, ... then 255 at frame 25.
    std::vector<int> reds;
    int clock = 1000;
    for (int f = 1; f <= 25; ++f)
        reds.push_back(frame(clock += 40, {255, 0, 0, 255})[0]);
    EXPECT_EQ(std::vector<int>(reds.begin(), reds.begin() + 4), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(reds[23], 245);
    EXPECT_EQ(reds[24], 255);

    // damp_down 10: the fall is complete in one 40 ms frame.
    matrix->damp_down.set_value(10);
    EXPECT_EQ(frame(clock += 40, {0, 0, 0, 0}), (std::vector<int>{0, 0, 0, 0}));

    // A clock that stands still or steps back moves nothing.
    const std::vector<int> rising = frame(clock += 40, {255, 255, 255, 255});
    EXPECT_EQ(frame(clock, {255, 255, 255, 255}), rising);
    EXPECT_EQ(frame(clock - 5000, {255, 255, 255, 255}), rising);
}

TEST_F(ColorMatrix, CurvesScaleColoursButNeverAlpha)
{
    matrix->damp_up.set_value(10);
    EXPECT_EQ(frame(2000, {128, 128, 128, 128}), (std::vector<int>{128, 128, 128, 128}));
    // Brightness at 1.0 doubles red, green and blue; alpha stays.
    matrix->rgb_spline.set_points({wxRealPoint(0, 1), wxRealPoint(0.5, 1), wxRealPoint(0.95, 1)}, 0);
    matrix->command(0, 0, 0, 1);
    EXPECT_EQ(frame(2040, {128, 128, 128, 128}), (std::vector<int>{255, 255, 255, 128}));
    // The red curve at 0 darkens red alone; an entry at 0 is sampled once.
    matrix->r_spline.set_points({wxRealPoint(0, 0), wxRealPoint(0.5, 0), wxRealPoint(0.95, 0)}, 0);
    matrix->command(0, 0, 0, 1);
    matrix->damp_down.set_value(10);
    EXPECT_EQ(frame(2080, {128, 128, 128, 128}), (std::vector<int>{0, 255, 255, 128}));
    EXPECT_TRUE(matrix->sampled[128]);
    EXPECT_EQ(matrix->curve_tables[1][128], 0.0);
}

TEST_F(ColorMatrix, AMovedPointClearsTheTables)
{
    frame(2000, {200, 0, 0, 0});
    ASSERT_TRUE(matrix->sampled[200]);
    // The curve editor tells its owner when a point is dragged.
    kro_pivot *point = matrix->g_spline.points[1].get();
    point->transY = 0.9f;
    matrix->g_spline.command(0, 0, 0, mouse_drag);
    EXPECT_FALSE(matrix->sampled[200]);
    EXPECT_EQ(matrix->curve_tables[0][200], 0.0);

    // So does a curve type chosen from the curve's menu.
    frame(2040, {200, 0, 0, 0});
    ASSERT_TRUE(matrix->sampled[200]);
    wxCommandEvent chosen;
    matrix->b_spline.on_set_linear(chosen);
    EXPECT_FALSE(matrix->sampled[200]);
}

TEST_F(ColorMatrix, RecordKeepsDampingAndCurvesWithinTheirRange)
{
    matrix->damp_up.set_value(2500);
    matrix->b_spline.set_points({wxRealPoint(0, 0.25), wxRealPoint(1, 0.75)}, 0);
    TiXmlElement parent("p");
    matrix->save_xml(&parent);
    TiXmlElement *saved = parent.FirstChildElement("ColorMatrixControl");
    ASSERT_NE(saved, nullptr);
    std::vector<std::string> children;
    for (TiXmlElement *c = saved->FirstChildElement(); c; c = c->NextSiblingElement())
        children.push_back(std::string(c->Value()) + "/" + c->FirstChildElement()->Value());
    EXPECT_EQ(children, (std::vector<std::string>{"rgb_spline/SplineCurve", "r_spline/SplineCurve",
                                                  "g_spline/SplineCurve", "b_spline/SplineCurve"}));

    kro_colormatrix_control back;
    back.load_xml(saved, 0);
    EXPECT_EQ(back.damp_up.get_value(), 2500);
    EXPECT_EQ(back.damp_down.get_value(), 1000);
    ASSERT_EQ(back.b_spline.points.size(), 2u);
    EXPECT_FLOAT_EQ(back.b_spline.points[1]->transY, 0.75f);

    TiXmlElement odd("ColorMatrixControl");
    odd.SetAttribute("damp_down", 70000);
    back.load_xml(&odd, 0);
    EXPECT_EQ(back.damp_up.get_value(), 10);
    EXPECT_EQ(back.damp_down.get_value(), 50000);
}

TEST_F(ColorMatrix, APictureMovesValueByValueAsOnePixelDoes)
{
    // 9 x 5 pixels of noise through curves that brighten, darken and clip,
    // frame after frame with the picture changing, the damping times
    // changing and the tables cleared, in one pass or two; each byte against
    // the rule written out value by value.
    const int w = 9, h = 5;
    const std::size_t n = std::size_t(w) * h * 4;
    matrix->set_size(w, h);
    matrix->rgb_spline.set_points({wxRealPoint(0, 0.2), wxRealPoint(0.5, 0.8), wxRealPoint(0.95, 0.6)}, 0);
    matrix->g_spline.set_points({wxRealPoint(0, 0.9), wxRealPoint(0.5, 0.1), wxRealPoint(0.95, 1)}, 0);
    matrix->command(0, 0, 0, 1);
    std::vector<double> values(n, 0.0);
    std::mt19937 noise(3);
    int clock = 1000;
    for (int f = 0; f < 40; ++f) {
        SCOPED_TRACE(f);
        std::vector<uint8_t> bytes(n);
        for (uint8_t &b : bytes)
            b = uint8_t(noise() % (f < 20 ? 256 : 8) * (f < 20 ? 1 : 32));  // later few values, sampled anew
        if (f == 10)
            matrix->damp_down.set_value(30);
        if (f == 20) {
            matrix->b_spline.set_points({wxRealPoint(0, 1), wxRealPoint(0.5, 1), wxRealPoint(0.95, 1)}, 0);
            matrix->command(0, 0, 0, 1);
        }
        const int step = f % 7 == 3 ? -40 : 40;
        const int64_t elapsed = step;
        clock += step;
        const double dt = elapsed > 0 ? double(elapsed) : 0.0;
        const double up = dt / matrix->damp_up.get_value(), down = dt / matrix->damp_down.get_value();
        std::vector<uint8_t> got = bytes;
        show_clock_ms = clock;
        if (f % 2) {
            matrix->apply_and_write_back(got.data());
        } else {
            matrix->apply(got.data());
            matrix->write_back(got.data());
        }
        kro_splinecontrol *curves[4] = {&matrix->rgb_spline, &matrix->r_spline, &matrix->g_spline,
                                        &matrix->b_spline};
        std::vector<uint8_t> want(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int e = bytes[i];
            const double x = e / 256.0;
            const int k = int(i & 3);
            const double t = k == 3 ? x : x * (2.0 * curves[0]->value_at(x)) * (2.0 * curves[k + 1]->value_at(x));
            const double m = std::clamp(t, 0.0, 1.0);
            double v = values[i];
            if (m > v)
                v = std::min(m, std::max(0.0, v + up));
            if (m < v)
                v = std::min(1.0, std::max(m, v - down));
            values[i] = v;
            want[i] = uint8_t(std::min(255.0, std::floor(v * 256.0)));
        }
        ASSERT_EQ(got, want);
    }
}

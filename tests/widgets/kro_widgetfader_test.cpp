// The curve types of the value fader, read at the show clock.
#include <cmath>

#include "core/kro_config.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_widgetfader.h"

namespace {
// Starts each test at gamma 1, where types 4 and 5 run as straight lines, and puts gamma and the
// show clock back afterwards.
class ValueFader : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        set_gamma(1.0);
    }
    void TearDown() override
    {
        set_gamma(1.0);
        show_clock_ms = 0;
        widget_test::TearDown();
    }
    void set_gamma(double g) { cfg->set_double("/performance/constants/", "system_gamma", g); }
    // Moves the show clock and then reads the fader. The read is not passive: at or after the end
    // it also sets the fader's type to 0.
    double value_at(widget_fader &f, int ms)
    {
        show_clock_ms = ms;
        return widget_fader_value(&f);
    }

    singleton_ref<kro_config> cfg;
};
}  // namespace

TEST_F(ValueFader, CurveTypesGiveTheirValuesOverTheDuration)
{
    // All fades start at 0 ms and last 1000 ms.
    struct {
        // Types 1, 2 and 10 take their end from `to`, and type 2 ends at 1 - to: 1 - 0.3 = 0.7.
        // Type 3 runs in a line to `amount`. Types 4 and 5 bend the time by gamma: 0.25 ^ (1/2) =
        // 0.5 and 0.5 ^ 2 = 0.25. Types 6 and 7 add `amount` to `from`: halfway, 0.9 + 0.15 = 1.05
        // is held at 1 by type 6 and wrapped to 0.05 by type 7.
        int type;
        double from, to, amount;
        double gamma;
        int at_ms;
        double expect;
    } cases[] = {
        {3, 0, 0, 0.8, 1, 0, 0},      {3, 0, 0, 0.8, 1, 500, 0.4},  {3, 0, 0, 0.8, 1, 1000, 0.8},
        {3, 0, 0, 0.8, 1, 1700, 0.8},                                // after the end: the target
        {1, 0.2, 0.9, 0, 1, 999, 0.2}, {1, 0.2, 0.9, 0, 1, 1000, 0.9},
        {2, 0.2, 0.3, 0, 1, 500, 0.2}, {2, 0.2, 0.3, 0, 1, 1000, 0.7},
        {4, 0, 0, 1, 2, 250, 0.5},     {4, 0, 0, 1, 1, 250, 0.25},
        {5, 0, 0, 1, 2, 500, 0.25},    {5, 0, 0, 1, 1, 500, 0.5},    {5, 0.2, 0, 1, 2, 1000, 1},
        {6, 0.9, 0, 0.3, 1, 250, 0.975}, {6, 0.9, 0, 0.3, 1, 500, 1}, {6, 0.9, 0, 0.3, 1, 1000, 1},
        {7, 0.9, 0, 0.3, 1, 250, 0.975}, {7, 0.9, 0, 0.3, 1, 500, 0.05}, {7, 0.9, 0, 0.3, 1, 1000, 0.2},
        {8, 0, 0, 0.6, 1, 500, 0.3},   {8, 0, 0, 0.6, 1, 1000, 0.6},
        {10, 0, 0.35, 0, 1, 1000, 0.35},
        {11, 0.5, 0.5, 0.5, 1, 500, 0},
        {3, 0.2, 0, 0.8, 1, -100, 0.2},  // before the start: the start value
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.at_ms << " ms");
        set_gamma(c.gamma);
        widget_fader f;
        widget_fader_init(&f);
        widget_fader_start(&f, 0, c.from, c.to, 1000, c.amount, c.type);
        EXPECT_NEAR(value_at(f, c.at_ms), c.expect, 1e-9);
        // Must follow the read above, because it is the read that ends a fade. Type 0 means that
        // no fade is running.
        EXPECT_EQ(f.type, c.at_ms >= 1000 ? 0 : c.type);
    }
}

// A gamma of 0 or less is clamped to 0.01, written back, and the curves stay
// finite inside 0..1.
TEST_F(ValueFader, AGammaOfZeroOrLessIsClampedAndWrittenBack)
{
    // NaN needs its own case, as every ordering comparison with it is false and a plain "less
    // than" test would let it through.
    for (double gamma : {0.0, -2.0, std::nan("")}) {
        SCOPED_TRACE(gamma);
        set_gamma(gamma);
        for (int type : {4, 5}) {
            widget_fader f;
            widget_fader_init(&f);
            widget_fader_start(&f, 0, 0, 0, 1000, 1, type);
            const double v = value_at(f, 500);
            EXPECT_TRUE(std::isfinite(v)) << type;
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 1);
        }
        // The fallback passed here is 1.0, so reading 0.01 proves that the entry was written.
        EXPECT_DOUBLE_EQ(cfg->get_double("/performance/constants/", "system_gamma", 1.0), 0.01);
    }
}

TEST_F(ValueFader, RandomTypesStayInTheirBands)
{
    widget_fader noisy, random;
    widget_fader_init(&noisy);
    widget_fader_init(&random);
    widget_fader_start(&noisy, 0, 0, 0, 1000, 0.8, 9);
    widget_fader_start(&random, 0, 0, 0.35, 1000, 0, 10);
    for (int ms = 0; ms < 1000; ms += 100) {
        const double line = 0.8 * ms / 1000.0;
        const double n = value_at(noisy, ms), r = value_at(random, ms);
        EXPECT_GE(n, line - 1e-9);
        EXPECT_LE(n, line + 0.1 + 1e-9);
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 1);
    }
    // The noise has to be gone at the end, where the fade meets its target.
    EXPECT_NEAR(value_at(noisy, 1000), 0.8, 1e-9);
}

// Type 8 adds the amount at each start and reflects the sum at the ends of 0..1. Three steps of
// 0.6 give 0.6, 1.2 and 1.8, which fold to 0.6, 0.8 and 0.2. The second passes 0.9 halfway, turns
// at 1 and comes back to 0.8. The same fader must be reused, since it remembers the series.
TEST_F(ValueFader, RepeatedTriangleStepsContinueAlongTheWave)
{
    widget_fader f;
    widget_fader_init(&f);
    const double targets[] = {0.6, 0.8, 0.2};
    const double halfway[] = {0.3, 0.9, 0.5};
    double from = 0;
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const int start = n * 1000;
        widget_fader_start(&f, start, from, 0, 1000, 0.6, 8);
        EXPECT_NEAR(f.target, targets[n], 1e-9);
        EXPECT_NEAR(value_at(f, start + 500), halfway[n], 1e-9);
        from = value_at(f, start + 1000);
        EXPECT_NEAR(from, targets[n], 1e-9);
    }
    // Another amount begins a new series at the current value.
    widget_fader_start(&f, 3000, 0.2, 0, 1000, 0.5, 8);
    // The count is back at 1 and the direction is upwards again: 0.2 + 0.5 = 0.7.
    EXPECT_EQ(f.restart_count, 1u);
    EXPECT_NEAR(f.target, 0.7, 1e-9);
    // So does a NaN amount, every time.
    widget_fader_start(&f, 4000, 0.1, 0, 1000, NAN, 8);
    // NaN is unequal even to itself, so the amount can't match the previous one and the count
    // stays at 1.
    widget_fader_start(&f, 4000, 0.1, 0, 1000, NAN, 8);
    EXPECT_EQ(f.restart_count, 1u);
}

TEST_F(ValueFader, ARestartReplacesTheRunningFadeAndBadDurationsEndAtOnce)
{
    widget_fader f;
    widget_fader_init(&f);
    widget_fader_start(&f, 0, 0, 0, 1000, 1, 3);
    EXPECT_NEAR(value_at(f, 500), 0.5, 1e-9);
    // The new fade begins at the 0.9 it is given, not at the 0.5 just reached. At 1000 ms it is
    // halfway from 0.9 to 0.1, which is 0.5.
    widget_fader_start(&f, 500, 0.9, 0, 1000, 0.1, 3);
    EXPECT_NEAR(value_at(f, 500), 0.9, 1e-9);
    EXPECT_NEAR(value_at(f, 1000), 0.5, 1e-9);

    // None of these can serve as a divisor for the elapsed time, so the fade counts as finished at
    // the first read, even at a clock before its start, where a normal fade gives its start value.
    for (double duration : {0.0, -50.0, double(NAN)}) {
        SCOPED_TRACE(duration);
        widget_fader_start(&f, 2000, 0, 0, duration, 0.4, 3);
        const double v = value_at(f, 1000);  // even a clock behind the start
        EXPECT_FALSE(std::isnan(v));
        EXPECT_NEAR(v, 0.4, 1e-9);
        EXPECT_EQ(f.type, 0);
    }
}

TEST_F(ValueFader, TargetOutsideTheRangeIsClampedByTheWidget)
{
    probe_widget w;
    // Asking for the fader also enters the widget in the registry's update set, and so frame_pass
    // below moves the value.
    widget_fader *f = w.get_fader();
    widget_fader_start(f, 0, 0.2, 1.5, 1000, 0, 1);
    EXPECT_DOUBLE_EQ(value_at(*f, 1000), 1.5);
    // The read above ended the fade, so it is started again for the frame passes. The fader itself
    // delivers 1.5; the limit of 1 comes from the widget when it takes the value.
    widget_fader_start(f, 0, 0.2, 1.5, 1000, 0, 1);
    show_clock_ms = 400;
    widget_registry->frame_pass();
    EXPECT_FLOAT_EQ(w.get_value(), 0.2f);
    show_clock_ms = 1000;
    widget_registry->frame_pass();
    EXPECT_FLOAT_EQ(w.get_value(), 1.0f);
    EXPECT_EQ(f->type, 0);
}

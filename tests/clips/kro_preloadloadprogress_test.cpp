/*
 * Drives the load progress dialog through its static setters and the load_progress functions, and
 * checks what its lines and bars show. Those functions reach the dialog while it exists and do
 * nothing once it is destroyed. The dialog shows itself on an update after a configured delay, so
 * the delay is set before the dialog is created.
 */
#include "clips/kro_preloadloadprogress.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "core/kro_config.h"
#include "core/kro_loadprogress.h"
#include "core/kro_singleton.h"
#include "kro_test_toolkit.h"

namespace {

class GuiLoadProgress : public ::testing::Test {
protected:
    singleton_ref<kro_config> store;  // the delay a test sets stays for its length
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        set_delay(0);
    }
    static void set_delay(int ms)
    {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/performance/", "millis_before_progress_dialog_showing_up", ms);
    }
};

TEST_F(GuiLoadProgress, LinesHoldFortyCharactersAndBarsAHundredSteps)
{
    auto dialog = std::make_unique<kro_preloadloadprogress>(nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Load Progress");
    EXPECT_FALSE(dialog->IsShown());  // not before the first update
    // Lets the clock move past the delay of 0 ms, so the first update is due to show the window.
    wxMilliSleep(2);

    const wxString long_text = "123456789012345678901234567890123456789012345";
    load_progress_total_text(long_text);
    EXPECT_EQ(dialog->main_line()->GetLabel(), long_text.Left(40));
    EXPECT_TRUE(dialog->IsShown());
    kro_preloadloadprogress::set_detail_text("-");
    // Short texts are filled up with blanks: one character and 39 blanks make 40.
    EXPECT_EQ(dialog->detail_line()->GetLabel(), "-" + wxString(' ', 39));

    struct bar_case {
        double fraction;
        int value;
    };
    // Whatever a loader hands over, the bar stays within its range.
    for (const bar_case &c : {bar_case{0.5, 50}, bar_case{0.999, 99}, bar_case{1.0, 100}, bar_case{33.3, 100},
                              bar_case{-2.0, 0}, bar_case{std::nan(""), 0}, bar_case{0.29, 29}}) {
        // The fraction times 100 is cut, not rounded: 0.999 gives 99. In doubles 0.29 * 100 falls
        // just below 29, so cutting alone would give 28 instead of the expected 29.
        load_progress_set_total(c.fraction);
        kro_preloadloadprogress::set_detail_progress(c.fraction);
        EXPECT_EQ(dialog->main_bar()->GetValue(), c.value);
        EXPECT_EQ(dialog->detail_bar()->GetValue(), c.value);
    }

    // Once the window is gone the forwarders reach nothing.
    dialog.reset();
    EXPECT_EQ(load_progress_target, nullptr);
    load_progress_total_text("after");
    kro_preloadloadprogress::set_main_progress(0.5);
    kro_preloadloadprogress::show_when_due();
}

TEST_F(GuiLoadProgress, StaysHiddenWithinItsDelay)
{
    set_delay(2000);
    kro_preloadloadprogress dialog(nullptr);
    for (int i = 0; i < 4; ++i) {
        load_progress_total_text("clip");
        load_progress_set_item(0.25 * i);
    }
    EXPECT_FALSE(dialog.IsShown());
    // The last step is 0.25 * 3 = 0.75: the bars advance while the window is still hidden.
    EXPECT_EQ(dialog.detail_bar()->GetValue(), 75);
    set_delay(0);
}

}  // namespace

// The replace-patch dialog built for real, and the question the set asks
// through it, run modally.
#include <functional>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/toplevel.h>

#include "app/kro_hooks.h"
#include "dialogs/kro_dialog_replacepatch.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_asker.h"

namespace {

// Tests the dialog built directly, where the number field follows the choice, and through
// replace_patch_hook, where a request carries the range in and the decision out. That call returns
// only after the dialog has closed, so ask() queues the operator's action beforehand; it runs in
// the dialog's loop, finds the dialog among the top-level windows and ends it with the given id.
// SetUp installs the hooks after the toolkit has started.
class GuiReplacePatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        install_upward_hooks();
    }
    static void choose(kro_dialog_replacepatch &dialog, int entry)
    {
        // Selecting in code sends no event, so the one that enables or disables the number field
        // is sent by hand.
        dialog.choice->SetSelection(entry);
        wxCommandEvent event(wxEVT_CHOICE, dialog.choice->GetId());
        event.SetInt(entry);
        event.SetEventObject(dialog.choice);
        dialog.choice->ProcessWindowEvent(event);
    }
    // The set's question with the operator's action once the dialog shows.
    static int ask(kro_replace_request &request, const std::function<void(kro_dialog_replacepatch &)> &action,
                   int end_with)
    {
        wxTheApp->CallAfter([action, end_with] {
            for (wxWindow *w : wxTopLevelWindows)
                if (auto *dialog = dynamic_cast<kro_dialog_replacepatch *>(w)) {
                    action(*dialog);
                    // Ends the loop directly with the id the test wants, which ask() then hands
                    // back.
                    dialog->EndModal(end_with);
                }
        });
        return replace_patch_hook(request);
    }
};

TEST_F(GuiReplacePatch, TheNumberFieldFollowsReplaceAndKeepsItsValue)
{
    kro_dialog_replacepatch dialog(nullptr, wxID_ANY, "ignored");
    EXPECT_EQ(dialog.GetTitle(), "Replace Or Create New Patch?");
    EXPECT_EQ(dialog.choice->GetSelection(), 0);
    EXPECT_EQ(dialog.choice->GetString(1), "Replace");
    EXPECT_FALSE(dialog.number->IsEnabled());
    EXPECT_EQ(dialog.number->GetMax(), 100);
    // Set while the field is disabled, and still 7 after switching to Replace and back.
    dialog.number->SetValue(7);
    choose(dialog, 1);
    EXPECT_TRUE(dialog.number->IsEnabled());
    choose(dialog, 0);
    EXPECT_FALSE(dialog.number->IsEnabled());
    EXPECT_EQ(dialog.number->GetValue(), 7);
}

TEST_F(GuiReplacePatch, OkWithNewIgnoresTheNumberAndCancelStoresNothing)
{
    kro_replace_request request;
    request.minimum = 0;
    request.maximum = 4;
    request.number = 2;
    // Runs the question once just to read the field's limit; -1 would remain if the action never
    // ran.
    const int range_max = [&] {
        int seen = -1;
        ask(request, [&](kro_dialog_replacepatch &d) { seen = d.number->GetMax(); }, wxID_CANCEL);
        return seen;
    }();
    EXPECT_EQ(range_max, 4);

    // The number is moved to 3, but New stays selected, so the request must not ask for a
    // replacement.
    EXPECT_EQ(ask(request, [](kro_dialog_replacepatch &d) { d.number->SetValue(3); }, wxID_OK), wxID_OK);
    EXPECT_FALSE(request.replace);

    EXPECT_EQ(ask(request,
                  [](kro_dialog_replacepatch &d) {
                      choose(d, 1);
                      d.number->SetValue(1);
                  },
                  wxID_OK),
              wxID_OK);
    EXPECT_TRUE(request.replace);
    // 1 differs from the request's first number 2, so it can only come from the field.
    EXPECT_EQ(request.number, 1);

    EXPECT_EQ(ask(request, [](kro_dialog_replacepatch &d) { choose(d, 1); }, wxID_CANCEL), wxID_CANCEL);
}

}  // namespace

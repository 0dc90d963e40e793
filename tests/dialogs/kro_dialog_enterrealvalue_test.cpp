// The two-value dialog built for real and run modally through the shell's
// hook: its title, its fields by window name, and how OK, Cancel and the
// close box end it.
#include <functional>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/kro_hooks.h"
#include "dialogs/kro_dialog_enterrealvalue.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_asker.h"

namespace {

// Once the dialog's modal run has started, acts on it as the operator would.
class operator_hook : public wxModalDialogHook {
public:
    // The hook is active from construction to the end of its scope, so it has to be declared
    // before the call that opens the dialog.
    explicit operator_hook(std::function<void(wxDialog &)> act) : act(std::move(act)) { Register(); }
    ~operator_hook() override { Unregister(); }

protected:
    int Enter(wxDialog *dialog) override
    {
        ++entered;
        title = dialog->GetTitle();
        // Enter is called before the loop runs, so the action is only queued here and is carried
        // out once the dialog handles its events. The hook must live until then.
        wxTheApp->CallAfter([this, dialog] { act(*dialog); });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

public:
    std::function<void(wxDialog &)> act;
    int entered = 0;
    wxString title;
};

// The index-th window named "text" below the dialog, in creation order.
wxTextCtrl *field(wxWindow &parent, int index)
{
    // Shared by all levels of the recursion, so the index counts through the whole tree, depth
    // first, and does not start again in each child.
    int seen = 0;
    std::function<wxTextCtrl *(wxWindow &)> walk = [&](wxWindow &w) -> wxTextCtrl * {
        for (wxWindow *child : w.GetChildren()) {
            // The count goes up only for a window of that name. With index 1 the first match
            // compares 0 and moves on, the second compares 1 and is returned.
            if (child->GetName() == "text" && seen++ == index)
                return dynamic_cast<wxTextCtrl *>(child);
            if (wxTextCtrl *found = walk(*child))
                return found;
        }
        return nullptr;
    };
    return walk(parent);
}

// Finds the button by its standard id and sends it the click. The fatal check leaves only this
// helper, not the calling test.
void press(wxDialog &dialog, wxWindowID id)
{
    auto *button = dynamic_cast<wxButton *>(dialog.FindWindow(id));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetName(), "button");
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    // A command event that the button does not handle goes up to its parent, which is how the
    // dialog's OK and Cancel handling gets it.
    button->ProcessWindowEvent(click);
}

class GuiEnterRealValue : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_FAIL() << "no display for the toolkit";
        install_upward_hooks();
    }
};

}  // namespace

TEST_F(GuiEnterRealValue, TitleAndFieldsWhateverTheCallerPasses)
{
    kro_dialog_enterrealvalue dialog(nullptr, wxID_ANY, "Something else");
    EXPECT_EQ(dialog.GetTitle(), "Enter values");
    EXPECT_EQ(dialog.GetName(), "dialog");
    // Compares the pointers themselves: the field for X has to be created before the one for Y, or
    // field() would mix them up.
    EXPECT_EQ(field(dialog, 0), dialog.text_x);
    EXPECT_EQ(field(dialog, 1), dialog.text_y);
    EXPECT_EQ(dialog.label_x->GetLabel(), "X:");
    EXPECT_EQ(dialog.label_y->GetName(), "staticText");
}

TEST_F(GuiEnterRealValue, OkHandsBackTheTextsCancelAndCloseKeepThem)
{
    // Cancel changes the first field and the close box the second, so between them a leak of
    // either text would show.
    const struct {
        const char *how;
        std::function<void(wxDialog &)> act;
        bool ok;
    } cases[] = {
        {"OK",
         [](wxDialog &d) {
             field(d, 0)->SetValue("0.5");
             field(d, 1)->SetValue("not a number");
             press(d, wxID_OK);
         },
         true},
        {"Cancel",
         [](wxDialog &d) {
             field(d, 0)->SetValue("0.7");
             press(d, wxID_CANCEL);
         },
         false},
        {"close box",
         [](wxDialog &d) {
             field(d, 1)->SetValue("0.7");
             d.Close();
         },
         false},
    };
    for (const auto &c : cases) {
        // A new hook for each case: its counter starts at 0, and it is unregistered before the
        // next case opens the dialog.
        operator_hook hook(c.act);
        // These starting texts differ from everything typed in the cases, so an unchanged value
        // cannot be mistaken for a returned one.
        wxString x = "0.200000", y = "0.300000";
        EXPECT_EQ(enter_two_values_hook(x, y), c.ok) << c.how;
        EXPECT_EQ(hook.entered, 1) << c.how;
        EXPECT_EQ(hook.title, "Enter values");
        if (c.ok) {
            EXPECT_EQ(x, "0.5");
            EXPECT_EQ(y, "not a number") << "the dialog does not check the texts";
        } else {
            EXPECT_EQ(x, "0.200000") << c.how;
            EXPECT_EQ(y, "0.300000") << c.how;
        }
    }
}

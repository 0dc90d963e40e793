// The codec question, built for real and answered from a modal-dialog hook
// the way the operator answers it, through the codec choice of a movie file.
#include "dialogs/kro_ffmpegdialog.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/modalhook.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "media/kro_codecchoice.h"

namespace {

// Once a codec dialog runs modally, does what the test's operator does.
class operator_hook : public wxModalDialogHook {
public:
    // Runs inside the dialog's modal loop and has to end the dialog by a button or Close();
    // otherwise the call that asked the question never returns.
    std::function<void(kro_ffmpegdialog &)> action;
    // Noted before the action runs, because the dialog may be gone by the time the test checks
    // them.
    bool default_external = false, focused_external = false;
    // Counts codec dialogs only, which lets a test tell a remembered answer from a repeated
    // question.
    int shown = 0;

private:
    // A member and not a local, because the function queues itself again after Enter has returned.
    std::function<void()> look_for_focus;

protected:
    // Called before the modal loop starts, so the work is only queued here and runs once the loop
    // handles events.
    int Enter(wxDialog *dialog) override
    {
        auto *codec = dynamic_cast<kro_ffmpegdialog *>(dialog);
        if (codec) {
            ++shown;
            default_external = codec->GetDefaultItem() == codec->external_button;
            // The focus arrives with the window's activation, which a busy
            // display may bring a moment after the dialog runs.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            look_for_focus = [this, codec, deadline] {
                focused_external = wxWindow::FindFocus() == codec->external_button;
                // Queuing again instead of looping lets the loop deliver the activation between
                // two looks. At the deadline the action runs anyway, so a missing focus shows as a
                // failed check and not as a hang.
                if (!focused_external && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    wxTheApp->CallAfter(look_for_focus);
                    return;
                }
                action(*codec);
            };
            wxTheApp->CallAfter(look_for_focus);
        }
        // wxID_NONE lets the dialog go on and open as usual; another value would be taken as its
        // result.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
};

void click(wxButton *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

class GuiFfmpegDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        movie = dir.file("clip.mov");
        // Makes a real five-frame H.264 movie of 64x48 pixels; without a working ffmpeg on the
        // path the fixture fails here.
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                                    "-frames:v 5 -c:v libx264 -pix_fmt yuv420p '" + movie + "'";
        ASSERT_EQ(kro_test::run_shell(command), 0) << command;
        // With both preferences off, the codec choice gets as far as asking.
        cfg->set_bool("/media/avi/", "prefer_external", false);
        cfg->set_bool("/media/quicktime/", "prefer_external", false);
        // Connects the real dialog to external_codec_for_file, which the tests call instead of
        // opening the dialog.
        ask_codec_choice = kro_ffmpegdialog::ask;
        hook.Register();
    }
    void TearDown() override
    {
        hook.Unregister();
        ask_codec_choice = nullptr;
        cfg->set_bool("/media/avi/", "prefer_external", true);
        cfg->set_bool("/media/quicktime/", "prefer_external", true);
    }
    std::string stored()
    {
        // sanitize_key works on a copy, so movie stays the path that the tests open. The fallback
        // "unknown" means that no answer was remembered.
        std::string key = movie;
        return cfg->get_string("/media/mediafilesettings/" + kro_config::sanitize_key(key), "internal_externalcodec",
                               "unknown");
    }

    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir{"kro_ffmpegdialog"};
    std::string movie;
    operator_hook hook;
};

}  // namespace

TEST_F(GuiFfmpegDialog, ExternalIsTheCancelButtonTheDefaultAndFocused)
{
    // This dialog is never run modally, so the hook does not see it and shown is still 1 below.
    kro_ffmpegdialog dialog(nullptr, -1, "clip.mp4");
    // With the cancel id on this button, Escape counts as External.
    EXPECT_EQ(dialog.external_button->GetId(), wxID_CANCEL);
    EXPECT_EQ(dialog.internal_button->GetId(), wxID_OK);
    EXPECT_EQ(dialog.external_button->GetLabel(), "External Codec");
    EXPECT_EQ(dialog.internal_button->GetLabel(), "Internal Codec");
    EXPECT_TRUE(dialog.remember_box->GetValue());
    EXPECT_EQ(dialog.GetTitle(), "Load Cached or Uncached");

    hook.action = [](kro_ffmpegdialog &d) { click(d.external_button); };
    EXPECT_TRUE(external_codec_for_file(movie));
    EXPECT_EQ(hook.shown, 1);
    EXPECT_TRUE(hook.default_external);
    EXPECT_TRUE(hook.focused_external);
    EXPECT_EQ(stored(), "external");
}

TEST_F(GuiFfmpegDialog, InternalWithRememberTickedIsStored)
{
    hook.action = [](kro_ffmpegdialog &d) {
        d.remember_box->SetValue(true);
        click(d.internal_button);
    };
    EXPECT_FALSE(external_codec_for_file(movie));
    EXPECT_EQ(stored(), "internal");
    // Answered from the stored choice, so the hook count stays at 1.
    EXPECT_FALSE(external_codec_for_file(movie));  // no second question
    EXPECT_EQ(hook.shown, 1);
}

TEST_F(GuiFfmpegDialog, ClosingTheDialogCountsAsExternal)
{
    hook.action = [](kro_ffmpegdialog &d) {
        // Unticked, so the answer holds for this call only and the next call has to ask again.
        d.remember_box->SetValue(false);
        d.Close();
    };
    EXPECT_TRUE(external_codec_for_file(movie));
    EXPECT_EQ(stored(), "unknown");
    EXPECT_TRUE(external_codec_for_file(movie));  // asked again
    EXPECT_EQ(hook.shown, 2);
}

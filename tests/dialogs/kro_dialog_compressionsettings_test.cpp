// The compression settings dialog, built for real and answered by the
// operator's clicks while a movie opens and its cache check asks.
#include "dialogs/kro_dialog_compressionsettings.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "media/kro_cachedquicktime.h"
#include "media/kro_compressthread.h"
#include "widgets/kro_asker.h"

namespace {

// Opens a small generated movie and answers the settings dialog that comes up inside
// medium.open(). A settings_operator, registered as modal hook before the opening, notes what the
// dialog shows and queues the operator's actions, which run in the dialog's own loop; open()
// returns once a button has ended it. The fixture puts its own compress_thread in the global
// pointer, so the queued work stays there to be counted. The outcome is then read from the medium,
// the config and that queue.
void click(wxButton *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// What the operator saw in the dialog, and what they do once its loop runs:
// move the quality slider (as a drag does, with its scroll event), choose a
// frame rate, press a button.
class settings_operator : public wxModalDialogHook {
public:
    settings_operator() { Register(); }
    ~settings_operator() override { Unregister(); }
    int Enter(wxDialog *dialog) override
    {
        auto *settings = dynamic_cast<kro_dialog_compressionsettings *>(dialog);
        // wxID_NONE lets the dialog run as usual; any other value would be taken as its result and
        // it would not be shown.
        if (!settings)
            return wxID_NONE;
        ++shown;
        title = settings->GetTitle().utf8_string();
        file_name = settings->file_name->GetLabel().utf8_string();
        first_estimate = settings->estimate->GetLabel().utf8_string();
        first_quality = settings->quality_name->GetLabel().utf8_string();
        // Copied at the moment of opening, because the flag may have changed by the time the test
        // looks.
        frames_stopped = frames_suspended;
        act_later(settings);
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

    // A negative number means "leave the control alone", since 0 is a real choice for both the
    // slider and the frame rate.
    int quality = -1, rate = -1;
    bool import = true;
    int shown = 0;
    bool frames_stopped = false;
    std::string title, file_name, first_estimate, first_quality, moved_estimate, moved_quality;

private:
    // Enter runs before the modal loop has started, and a button pressed then could not end it.
    // The queued call therefore queues itself again until IsModal holds. It keeps plain pointers
    // to the hook and the dialog, so both have to outlive it.
    void act_later(kro_dialog_compressionsettings *dialog)
    {
        wxTheApp->CallAfter([this, dialog] {
            if (!dialog->IsModal()) {
                act_later(dialog);
                return;
            }
            if (quality >= 0) {
                dialog->quality_slider->SetValue(quality);
                // SetValue sends no event, so without this one the dialog would not learn of the
                // move and the labels would keep their first texts.
                wxScrollEvent scroll(wxEVT_SCROLL_THUMBRELEASE, dialog->quality_slider->GetId(), quality);
                scroll.SetEventObject(dialog->quality_slider);
                dialog->quality_slider->ProcessWindowEvent(scroll);
                moved_estimate = dialog->estimate->GetLabel().utf8_string();
                moved_quality = dialog->quality_name->GetLabel().utf8_string();
            }
            // No event follows this selection, so the dialog can know the rate only by reading the
            // control when the button is pressed.
            if (rate >= 0)
                dialog->frames_per_second->SetSelection(rate);
            // Comes last because it ends the dialog.
            click(import ? dialog->import_button : dialog->skip_button);
        });
    }
};

class GuiCompressionSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        install_upward_hooks();
        set_asker(nullptr);  // the program's own asker, which shows the dialog
        cfg->set_int("/filecache/", "usecache", 2);
        // The cache lies in this test's own temporary folder, so no chunk of an earlier run can
        // count as present.
        cfg->set_string("/filecache/", "abspath", dir.path() + "/cache/");
        // Starting from 0 gives the first texts the tests expect, and makes a stored 1 or 2 stand
        // out.
        cfg->set_int("/compression/", "quality", 0);
        cfg->set_int("/compression/", "framespersecond", 0);
        // The global must not keep pointing at the fixture's member after the test; TearDown puts
        // the old pointer back before the members are destroyed.
        previous = compress_thread;
        compress_thread = &thread;
        // Full HD, so that the estimate shows the figures of 1000 such frames.
        movie = dir.path() + "/stage.mov";
        // Three frames are enough: the import test expects a total of 3 in the queue. The quotes
        // keep a path with spaces in one piece for the shell.
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                    "-frames:v 3 -c:v mpeg4 -pix_fmt yuv420p '" + movie + "'";
        ASSERT_EQ(kro_test::run_shell(command), 0) << command;
    }
    void TearDown() override { compress_thread = previous; }

    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir;
    kro_compressthread thread;  // not started: its queue is what the check leaves
    kro_compressthread *previous = nullptr;
    std::string movie;
};

}  // namespace

TEST_F(GuiCompressionSettings, ImportStoresTheChoiceAndQueuesTheMissingChunks)
{
    settings_operator person;
    person.quality = 1;
    person.rate = 2;
    kro_cachedquicktime medium;
    ASSERT_TRUE(medium.open(movie)) << medium.error_text;
    EXPECT_EQ(person.shown, 1);
    EXPECT_EQ(person.title, "Compress To Hardware");
    EXPECT_EQ(person.file_name, "stage.mov");
    // For 1000 frames: 6 min 35 s is 395 s, or 0.395 s a frame; the 18 min after the move are 1080
    // s, or 1.08 s a frame.
    EXPECT_EQ(person.first_estimate, "00:06:35");
    EXPECT_EQ(person.first_quality, "Very Fast");
    EXPECT_EQ(person.moved_estimate, "00:18:00");
    EXPECT_EQ(person.moved_quality, "Fast");
    // Asked outside a frame: the output runs on while the question waits.
    EXPECT_FALSE(person.frames_stopped);
    EXPECT_FALSE(frames_suspended);

    EXPECT_EQ(cfg->get_int("/compression/", "quality", -1), 1);
    EXPECT_EQ(cfg->get_int("/compression/", "framespersecond", -1), 2);
    EXPECT_FALSE(medium.is_lossless());
    auto tasks = thread.tasks_copy();
    // The queue is keyed by the medium's address; this check also keeps the lookup below from
    // creating an empty entry.
    ASSERT_EQ(tasks.count(&medium), 1u);
    EXPECT_EQ(tasks[&medium].total, 3);
    // The thread belongs to the fixture and outlives this local medium, so the entry is taken out
    // while the address is still valid.
    thread.remove_medium(&medium);
}

TEST_F(GuiCompressionSettings, DoNotImportLeavesTheMovieClosed)
{
    settings_operator person;
    person.import = false;
    // The slider is moved although the import is refused, to show that the move by itself stores
    // nothing.
    person.quality = 3;
    kro_cachedquicktime medium;
    EXPECT_FALSE(medium.open(movie));
    EXPECT_EQ(medium.error_text, "User Canceled");
    EXPECT_EQ(person.shown, 1);
    EXPECT_EQ(person.moved_estimate, "00:01:19");
    EXPECT_EQ(person.moved_quality, "Lossless");
    EXPECT_EQ(cfg->get_int("/compression/", "quality", -1), 0);  // nothing stored
    EXPECT_TRUE(thread.tasks_copy().empty());
    EXPECT_FALSE(frames_suspended);
}

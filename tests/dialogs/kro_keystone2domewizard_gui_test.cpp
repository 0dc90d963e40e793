// The dome calibration wizard run for real under the display: the folder
// typed, Next, the projectors clicked on the grid, Finish; and the two
// wizard pages on their own.
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/utils.h>
#include <wx/wizard.h>

#include "core/kro_config.h"
#include "core/kro_datapath.h"
#include "core/kro_singleton.h"
#include "dialogs/kro_keystone2domewizard.h"
#include "dialogs/wxFilenamePage.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "widgets/kro_asker.h"
// After every wx header.
#include <FreeImage.h>

namespace {

// Runs the dome calibration wizard through its real modal loop, and tries its folder and file
// pages alone. The fixture writes small images for four projectors to a temporary export folder,
// sends the user's data to another one, and installs an asker that records messages. A modal hook
// queues each test's steps until the wizard runs; they type the folder, press the buttons and
// click grid cells through hand-made events. The outcome is read from the written maps, the page's
// fields and the messages.
struct recording_asker : kro_asker {
    std::vector<wxString> messages;
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &message, const wxString &, long) override
    {
        messages.push_back(message);
        return wxID_OK;
    }
    wxSize display_size() override { return {1920, 1080}; }
};

// Runs the operator's steps on the wizard once it is shown modally.
struct wizard_driver : wxModalDialogHook {
    // Has to finish or cancel the wizard, or dome_wizard_run never returns.
    std::function<void(wxWizard &)> steps;
    int Enter(wxDialog *dialog) override
    {
        // Enter is called before the modal loop starts, so the steps wait in the event queue.
        // Dialogs that are no wizard are left alone.
        if (auto *wizard = dynamic_cast<wxWizard *>(dialog))
            wxTheApp->CallAfter([this, wizard] { steps(*wizard); });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
};

// The event object matters as well as the id: wxWizard tells Next from Back by the button that
// sent the event. Finish is the Next button under another label, so wxID_FORWARD serves for both.
void press(wxWizard &wizard, int id)
{
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(wizard.FindWindow(id));
    wizard.ProcessWindowEvent(event);
}

void click(wxGrid &grid, int row, int column)
{
    wxGridEvent event(grid.GetId(), wxEVT_GRID_CELL_LEFT_CLICK, &grid, row, column);
    grid.ProcessWindowEvent(event);
}

// Calls then() once condition holds, checking at idle times, for at most
// about 30 s.
void when(std::function<bool()> condition, std::function<void()> then, int tries = 3000)
{
    // When the tries run out, then() is called although the condition never held. The checks
    // inside it fail, but the wizard still gets its remaining steps.
    if (condition() || tries == 0) {
        then();
        return;
    }
    // Captures by value, because the arguments are gone when the queued call runs.
    wxTheApp->CallAfter([=] {
        wxMilliSleep(10);
        when(condition, then, tries - 1);
    });
}

class GuiDomeWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a display the tests are skipped, not failed.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        previous_asker = set_asker(&asker);
        // Twelve files, from warpmap_0.png to blackLevelAdjust_3.png, each 6 by 3 pixels.
        for (int i = 0; i < 4; ++i)
            for (const char *prefix : {"warpmap_", "blending_", "blackLevelAdjust_"}) {
                FIBITMAP *b = FreeImage_Allocate(6, 3, 32);
                ASSERT_TRUE(FreeImage_Save(FIF_PNG, b, export_dir.file(prefix + std::to_string(i) + ".png").c_str(), 0));
                FreeImage_Unload(b);
            }
        driver.Register();
    }
    void TearDown() override
    {
        driver.Unregister();
        set_asker(previous_asker);
    }
    // Null while another page is current, so it also serves as the test for having reached the
    // layout page.
    static kro_keystone2domelayoutpage *layout_page(wxWizard &wizard)
    {
        return dynamic_cast<kro_keystone2domelayoutpage *>(wizard.GetCurrentPage());
    }
    static std::string map(const char *name) { return kro_data_path(std::string("domecalibration/") + name); }

    singleton_ref<kro_config> cfg;
    // Declared before user_data, which takes its path from data. Destruction runs the other way,
    // so the variable is restored before the folder goes.
    kro_test::temp_dir data, export_dir;
    kro_test::env_scope user_data{"XDG_DATA_HOME", data.path()};
    recording_asker asker;
    kro_asker *previous_asker = nullptr;
    wizard_driver driver;
};

}  // namespace

TEST_F(GuiDomeWizard, TheFolderTheGridAndFinishWriteTheThreeMaps)
{
    // Copied out of the page during the steps, because the page does not outlive the run.
    int columns = 0, rows = 0;
    driver.steps = [&](wxWizard &wizard) {
        auto *folder_page = dynamic_cast<kro_keystone2domefolderpage *>(wizard.GetCurrentPage());
        ASSERT_NE(folder_page, nullptr);
        folder_page->text_ctrl->SetValue(export_dir.path());
        press(wizard, wxID_FORWARD);
        // Waits for the page and for its grid of four rows, one per projector.
        when([&] { return layout_page(wizard) && layout_page(wizard)->layout_grid->GetNumberRows() == 4; },
             [&] {
                 // A few idle times more: the page's own first idle lays it out too.
                 when([] { return false; },
                      [&] {
                          kro_keystone2domelayoutpage *page = layout_page(wizard);
                          ASSERT_NE(page, nullptr);
                          // Before any click the cells of the first row count up from 01, so
                          // column 3 reads 04.
                          EXPECT_EQ(page->layout_grid->GetCellValue(0, 3), "04");
                          // The order of the clicks numbers the projectors. Cell (1, 0) is clicked
                          // third and so reads 03, and the clicked block makes 2 columns and 2
                          // rows.
                          for (auto [r, c] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}})
                              click(*page->layout_grid, r, c);
                          EXPECT_EQ(page->layout_grid->GetCellValue(1, 0), "03");
                          press(wizard, wxID_FORWARD);
                          columns = page->columns;
                          rows = page->rows;
                      },
                      5);
             });
    };
    // Also 1 after a cancel, as the next test shows, so the files below are the proof that Finish
    // wrote something.
    EXPECT_EQ(dome_wizard_run(), 1);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(asker.messages.empty()) << asker.messages[0];
    for (const char *name : {"warpmap.png", "blendmap.png", "blackadjustmap.png"}) {
        FIBITMAP *b = FreeImage_Load(FIF_PNG, map(name).c_str(), 0);
        ASSERT_NE(b, nullptr) << name;
        // Two columns of 6 pixels make 12, and two rows of 3 make 6.
        EXPECT_EQ(FreeImage_GetWidth(b), 12u);
        EXPECT_EQ(FreeImage_GetHeight(b), 6u);
        FreeImage_Unload(b);
    }
    struct stat st {};
    ASSERT_EQ(stat(kro_data_path("domecalibration").c_str(), &st), 0);
    // The mask drops the file type bits. What remains lets the owner write and everyone else read
    // and enter.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(GuiDomeWizard, CancelWritesNothing)
{
    driver.steps = [&](wxWizard &wizard) {
        dynamic_cast<kro_keystone2domefolderpage *>(wizard.GetCurrentPage())->text_ctrl->SetValue(export_dir.path());
        press(wizard, wxID_FORWARD);
        // Cancelled on the second page, after the export folder was accepted, so not even the
        // output folder may exist.
        press(wizard, wxID_CANCEL);
    };
    EXPECT_EQ(dome_wizard_run(), 1);
    EXPECT_FALSE(wxFileName::DirExists(kro_data_path("domecalibration")));
}

TEST_F(GuiDomeWizard, AFolderWithoutWarpmapsKeepsTheWizardOnItsFirstPage)
{
    kro_test::temp_dir empty;
    // Noted inside the steps, because the pages cannot be asked once the run is over.
    bool stayed = false;
    driver.steps = [&](wxWizard &wizard) {
        wxWizardPage *first = wizard.GetCurrentPage();
        dynamic_cast<kro_keystone2domefolderpage *>(first)->text_ctrl->SetValue(empty.path());
        press(wizard, wxID_FORWARD);
        // press returns after the handler has run, so a page change would already show here.
        stayed = wizard.GetCurrentPage() == first;
        // The wizard stays open after the refusal, and only this ends its loop.
        press(wizard, wxID_CANCEL);
    };
    dome_wizard_run();
    EXPECT_TRUE(stayed);
    ASSERT_EQ(asker.messages.size(), 1u);
    EXPECT_EQ(asker.messages[0], "No warpmaps found");
}

TEST_F(GuiDomeWizard, TheFolderPageStartsAtHomeOnFirstUseAndRemembersIt)
{
    // Removes the remembered folder to bring back the state of a first use.
    cfg->remove_section("/filesaving/lastfile/wxfolderwizard");
    wxWizard wizard(nullptr, wxID_ANY, "test");
    auto *page = new wxFolderPage(&wizard, "label");
    EXPECT_EQ(page->text_ctrl->GetValue(), wxGetHomeDir());
    // Creating the page already stores the home folder, before anything is confirmed; the fallback
    // "none" would show if it had not.
    EXPECT_EQ(cfg->get_string("/filesaving/lastfile/wxfolderwizard", "lastdirname", "none"),
              wxGetHomeDir().utf8_string());
    // An empty folder is refused without a message, unlike the empty file page in the next test.
    page->text_ctrl->SetValue("");
    EXPECT_FALSE(page->TransferDataFromWindow());
    EXPECT_TRUE(asker.messages.empty());
    wizard.Destroy();
}

TEST_F(GuiDomeWizard, AnEmptyFilePageAsksForAnItem)
{
    wxWizard wizard(nullptr, wxID_ANY, "test");
    auto *page = new wxFilenamePage(&wizard, "label", "a.txt", "*.txt");
    // The name handed to the constructor does not count as a choice; the text field must be
    // filled.
    EXPECT_FALSE(page->TransferDataFromWindow());
    ASSERT_EQ(asker.messages.size(), 1u);
    EXPECT_EQ(asker.messages[0], "Please select an item");
    // Accepted although nothing here creates the file.
    page->text_ctrl->SetValue("/tmp/a.txt");
    EXPECT_TRUE(page->TransferDataFromWindow());
    EXPECT_EQ(page->file_name.GetFullName(), "a.txt");
    wizard.Destroy();
}

// The shader management command: the states and renames it decides, and the
// real dialogs run modally: rows toggled, system packs refused, the place
// and the renames of OK, and a download cancelled while it runs against a
// real HTTP server (Python's http.server on 127.0.0.1).
#include "dialogs/kro_dialog_shaders.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/utils.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "core/kro_ziparchive.h"
#include "dialogs/kro_dialog_downloading.h"
#include "effects/kro_packdownload.h"
#include "kro_modal_operator.h"
#include "kro_test_http.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"

namespace fs = std::filesystem;
using kro_dialog_test::click;
using kro_dialog_test::modal_operator;

namespace {

// Checks the naming rules of the packs with plain functions first, then the command with its real
// dialogs. The GUI tests call kro_dialog_shaders::run on a temporary folder of four packs: run()
// gives the dialog one step and counts the reloads, while run_download() also acts on the progress
// dialog that opens inside it. Toggling changes only the names shown in the list, and the files
// are renamed after OK. The tests then compare the folder, the captured errors and the stored
// position.
std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ShaderState, NamesDecideTheState)
{
    // The leading underscore decides first, so _sys_d is inactive and not system. 0-No-Effect
    // counts only as the full name, and sys_ only at the start, which leaves 0-No-Effect2 and
    // my_sys active.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"a.fxpack", "active"},         {"_b.fxpack", "inactive"},   {"sys_c.fxpack", "system"},
        {"0-No-Effect.fxpack", "system"}, {"_sys_d.fxpack", "inactive"}, {"0-No-Effect2.fxpack", "active"},
        {"my_sys.fxpack", "active"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(kro_shader_state_word(kro_shader_state_of(c.first)), c.second) << c.first;
}

TEST(ShaderState, ListsPlainPackFilesOnly)
{
    kro_test::temp_dir dir("kro_shaders");
    for (const char *file : {"a.fxpack", "_b.fxpack", "C.FxPack", ".hidden.fxpack", "readme.txt", "d.zip"})
        kro_test::write_file(dir.file(file), "x");
    // Folders are left out even when their name ends like a pack.
    fs::create_directories(dir.file("folder.fxpack"));
    fs::create_directories(dir.file("Invert.bundle"));
    // The ending matches in any case, and names starting with a dot are left out. The order is by
    // character code: C, then the underscore, then a.
    EXPECT_EQ(kro_shader_pack_files(dir.path()), (std::vector<std::string>{"C.FxPack", "_b.fxpack", "a.fxpack"}));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(kro_shader_pack_files(dir.file("missing")).empty());
}

TEST(ShaderRenames, OnlyRowsWhoseShownNameIsFreeAreRenamed)
{
    kro_test::temp_dir dir("kro_shaders");
    const std::string folder = dir.path() + "/";
    for (const char *file : {"Blur.fxpack", "Both.fxpack", "_Both.fxpack", "_Off.fxpack"})
        kro_test::write_file(dir.file(file), "x");
    // Blur toggled once, twice (its own name again), Both toggled either
    // way, Off switched on, and a name that is no plain file name.
    const std::vector<std::string> rows = {"_Blur.fxpack", "Both.fxpack", "_Both.fxpack", "Off.fxpack", "../x"};
    // _Blur is not in the folder, so Blur takes that name, and _Off becomes Off in the same way.
    // Both and _Both exist already, so neither is touched, and ../x is passed over because it
    // would lead out of the folder.
    const std::vector<kro_shader_rename> plan = kro_shader_rename_plan(folder, rows);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].from, folder + "Blur.fxpack");
    EXPECT_EQ(plan[0].to, folder + "_Blur.fxpack");
    EXPECT_EQ(plan[1].from, folder + "_Off.fxpack");
    EXPECT_EQ(plan[1].to, folder + "Off.fxpack");
    EXPECT_TRUE(kro_shader_rename_plan(folder, {"Blur.fxpack", "_Off.fxpack"}).empty()) << "toggled twice";
    // No folder: the plan names files that are not there, whose renames fail.
    EXPECT_EQ(kro_shader_rename_plan(dir.file("gone") + "/", {"_a.fxpack"}).size(), 1u);
    // Only one leading underscore is taken off or put on; the one inside the name stays. Toggling
    // twice gives the first name back.
    EXPECT_EQ(kro_shader_toggled_name("_a_b.fxpack"), "a_b.fxpack");
    EXPECT_EQ(kro_shader_toggled_name("a_b.fxpack"), "_a_b.fxpack");
}

class GuiShaderDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        install_upward_hooks();
        // Forgets a stored window position, so each test opens the dialog at its defaults.
        cfg->remove_section("/dialogShader/");
        previous = kro_set_log_sink(&sink);
        // Each file holds its own first name, so a test can tell which pack is behind a new name.
        for (const char *file : {"Blur.fxpack", "_Sharp.fxpack", "sys_SlowMotion.fxpack", "0-No-Effect.fxpack"})
            kro_test::write_file(effects.file(file), file);
    }
    // The sink is a member and goes away with the fixture, so the earlier one is put back first.
    void TearDown() override { kro_set_log_sink(previous); }
    static void activate(kro_dialog_shaders &dialog, long row)
    {
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, dialog.list->GetId());
        // The row travels in the event itself, so it need not be selected in the list.
        event.m_itemIndex = row;
        event.SetEventObject(dialog.list);
        dialog.list->ProcessWindowEvent(event);
    }
    static long row_of(kro_dialog_shaders &dialog, const std::string &name)
    {
        // Searches the names as shown now, from the top, and gives -1 if there is none. After a
        // toggle the old name is no longer found, so a row used twice has to be looked up
        // beforehand.
        return dialog.list->FindItem(-1, wxString::FromUTF8(name));
    }
    // Runs the command with one step for its dialog; how often it reloaded.
    int run(const std::function<int(kro_dialog_shaders &)> &step)
    {
        modal_operator person;
        person.steps = {{[&](wxDialog &d) { return step(dynamic_cast<kro_dialog_shaders &>(d)); }}};
        int reloads = 0;
        // Returns only after the dialog has closed and the renames are done, so the captured
        // references stay valid and the count is final.
        kro_dialog_shaders::run(nullptr, effects.path(), [&] { ++reloads; });
        EXPECT_EQ(person.titles.size(), 1u);
        return reloads;
    }
    // Lets the toolkit run until the condition holds (at most the seconds).
    static bool pump_until(const std::function<bool()> &condition, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Handles the waiting events, without which the progress dialog could not change and
            // the condition would never come true. The short sleep keeps the loop from using a
            // whole processor.
            wxYield();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Runs the command with a step for its dialog and an action on the
    // progress dialog once that one's modal loop runs (the action returns
    // once the dialog has ended itself); how often the progress dialog ran.
    int run_download(const std::function<int(kro_dialog_shaders &)> &step,
                     const std::function<void(kro_dialog_downloading &)> &act)
    {
        struct operator_hook : wxModalDialogHook {
            std::function<int(kro_dialog_shaders &)> step;
            std::function<void(kro_dialog_downloading &)> act;
            int progress_runs = 0;
            int Enter(wxDialog *dialog) override
            {
                // Both dialogs pass through this one hook and are told apart by class, the
                // progress dialog being opened while the other is still running.
                if (auto *progress = dynamic_cast<kro_dialog_downloading *>(dialog)) {
                    ++progress_runs;
                    // The progress dialog can end and be destroyed before the queued call gets its
                    // turn; the weak reference is then null and the action is left out.
                    wxWeakRef<kro_dialog_downloading> alive(progress);
                    wxTheApp->CallAfter([this, alive] {
                        if (alive)
                            act(*alive);
                    });
                } else if (auto *shaders = dynamic_cast<kro_dialog_shaders *>(dialog)) {
                    wxWeakRef<kro_dialog_shaders> alive(shaders);
                    wxTheApp->CallAfter([this, alive] {
                        if (alive)
                            alive->EndModal(step(*alive));
                    });
                }
                return wxID_NONE;
            }
            void Exit(wxDialog *) override {}
        } hook;
        hook.step = step;
        hook.act = act;
        hook.Register();
        kro_dialog_shaders::run(nullptr, effects.path(), [] {});
        hook.Unregister();
        return hook.progress_runs;
    }

    kro_test::temp_dir effects{"kro_shadereffects"};
    singleton_ref<kro_config> cfg;
    kro_test::error_capture sink;
    kro_log_sink *previous = nullptr;
};

}  // namespace

TEST_F(GuiShaderDialog, ListsThePacksWithTheirStatesAndTogglingTwiceRenamesNothing)
{
    const int reloads = run([&](kro_dialog_shaders &dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Shader Management");
        EXPECT_EQ(dialog.GetSize(), wxSize(900, 500));
        EXPECT_EQ(dialog.server->GetValue(), "localhost");
        EXPECT_EQ(dialog.server->GetCount(), 1u);
        EXPECT_EQ(dialog.update->GetLabel(), "Update Shaders From");
        EXPECT_EQ(dialog.list->GetId(), 20011);
        EXPECT_EQ(dialog.update->GetId(), 20012);
        EXPECT_EQ(dialog.server->GetId(), 20013);
        EXPECT_EQ(dialog.row_names(), (std::vector<std::string>{"0-No-Effect.fxpack", "Blur.fxpack", "_Sharp.fxpack",
                                                                "sys_SlowMotion.fxpack"}));
        std::vector<std::string> states;
        for (long row = 0; row < dialog.list->GetItemCount(); ++row)
            states.push_back(dialog.list->GetItemText(row, 1).utf8_string());
        EXPECT_EQ(states, (std::vector<std::string>{"system", "active", "inactive", "system"}));
        // Looked up once and kept, since the row's text changes with the first toggle while its
        // index does not.
        const long blur = row_of(dialog, "Blur.fxpack");
        activate(dialog, blur);
        EXPECT_EQ(dialog.list->GetItemText(blur), "_Blur.fxpack");
        EXPECT_EQ(dialog.list->GetItemText(blur, 1), "active") << "the state word stays";
        activate(dialog, blur);
        EXPECT_EQ(dialog.list->GetItemText(blur), "Blur.fxpack");
        dialog.Move(wxPoint(123, 77));
        return int(wxID_OK);
    });
    // OK reloads once even when no file had to be renamed.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(files_in(effects.path()), (std::vector<std::string>{"0-No-Effect.fxpack", "Blur.fxpack",
                                                                  "_Sharp.fxpack", "sys_SlowMotion.fxpack"}));
    EXPECT_EQ(cfg->get_int("/dialogShader/", "posx", -1), 123);
    EXPECT_EQ(cfg->get_int("/dialogShader/", "posy", -1), 77);
}

TEST_F(GuiShaderDialog, OkRenamesToggledPacksAndSystemPacksAreRefused)
{
    const int reloads = run([&](kro_dialog_shaders &dialog) {
        // The row is found again under the same name, so the refused toggle left the list as it
        // was.
        activate(dialog, row_of(dialog, "sys_SlowMotion.fxpack"));
        EXPECT_EQ(dialog.list->GetItemText(row_of(dialog, "sys_SlowMotion.fxpack")), "sys_SlowMotion.fxpack");
        activate(dialog, row_of(dialog, "0-No-Effect.fxpack"));
        activate(dialog, row_of(dialog, "Blur.fxpack"));
        activate(dialog, row_of(dialog, "_Sharp.fxpack"));
        return int(wxID_OK);
    });
    EXPECT_EQ(reloads, 1);
    // One message, for the sys_ pack alone. 0-No-Effect has the state system too, but it is
    // toggled like the others, as the files below show.
    EXPECT_EQ(sink.errors, std::vector<std::string>{"Please do not delete or alter this system shader"});
    EXPECT_EQ(files_in(effects.path()), (std::vector<std::string>{"Sharp.fxpack", "_0-No-Effect.fxpack",
                                                                  "_Blur.fxpack", "sys_SlowMotion.fxpack"}));
    // The content still carries the old name, so the file was moved and not written anew.
    EXPECT_EQ(kro_test::read_file(effects.file("_Blur.fxpack")), "Blur.fxpack");
}

TEST_F(GuiShaderDialog, AFailedRenameIsReportedWithBothNamesAndTheOthersGoOn)
{
    const int reloads = run([&](kro_dialog_shaders &dialog) {
        activate(dialog, row_of(dialog, "Blur.fxpack"));
        activate(dialog, row_of(dialog, "_Sharp.fxpack"));
        // Gone while the dialog is open.
        std::remove(effects.file("Blur.fxpack").c_str());
        return int(wxID_OK);
    });
    EXPECT_EQ(reloads, 1);
    const std::string folder = effects.path() + "/";
    ASSERT_EQ(sink.errors.size(), 1u);
    // Only the beginning is compared; the reason after the last colon is left open.
    EXPECT_EQ(sink.errors[0].rfind("cannot rename " + folder + "Blur.fxpack to " + folder + "_Blur.fxpack: ", 0), 0u)
        << sink.errors[0];
    EXPECT_TRUE(kro_test::file_exists(effects.file("Sharp.fxpack")));
}

TEST_F(GuiShaderDialog, CancelRenamesStoresAndReloadsNothing)
{
    const int reloads = run([&](kro_dialog_shaders &dialog) {
        // The toggle and the move are both pending when Cancel comes, so each has to be dropped.
        activate(dialog, row_of(dialog, "Blur.fxpack"));
        dialog.Move(wxPoint(123, 77));
        return int(wxID_CANCEL);
    });
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(kro_test::file_exists(effects.file("Blur.fxpack")));
    EXPECT_EQ(cfg->get_int("/dialogShader/", "posx", -1), 50) << "only the default the opening read";
}

TEST_F(GuiShaderDialog, CancelDuringTheSecondOfFivePacksLeavesAtMostTwoRows)
{
    kro_test::temp_dir served("kro_packserver");
    fs::create_directories(served.file("26"));
    std::string list;
    // The fixed seed gives the same bytes in each run.
    std::mt19937 noise(7);  // what deflate cannot shrink
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "slow-P" + std::to_string(n) + ".fxpack";
        kro_test::temp_dir dir("kro_pack");
        kro_zip_writer zip(dir.file("p.zip"));
        zip.add("effects/P.krf", "uniform sampler2D t;\n");
        // The later packs take some 10 s each at the server's slow pace.
        std::string pad(n == 1 ? 10 : 200 << 10, '\0');
        // 200 << 10 is 204800 bytes. Random content keeps about that size in the archive, while
        // the zeros it replaces would shrink to very little and arrive too fast to be cancelled.
        for (char &c : pad)
            c = char(noise());
        zip.add("textures/pad.bin", pad);
        // The archive has to be finished before it is read, as a zip's directory is written at its
        // end.
        zip.finish();
        const std::string bytes = kro_test::read_file(dir.file("p.zip"));
        kro_test::write_file(served.file("26/" + name), bytes);
        // One line for each pack: the SHA-256 of the served bytes, two spaces and the name. The
        // hash is taken from the very bytes written to the served folder.
        list += kro_sha256_hex(bytes) + "  " + name + "\n";
    }
    kro_test::write_file(served.file("26/fxpack.txt"), list);
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());

    long rows_at_end = -1;
    const int progress_runs = run_download(
        [&](kro_dialog_shaders &dialog) {
            dialog.server->SetValue("127.0.0.1:" + std::to_string(server.port));
            // Does not return until the progress dialog has ended, so the next two checks see the
            // state after the download.
            click(*dialog.update);
            EXPECT_EQ(dialog.progress.get(), nullptr);
            EXPECT_TRUE(dialog.update->IsEnabled());
            return int(wxID_CANCEL);
        },
        [&](kro_dialog_downloading &progress) {
            EXPECT_EQ(progress.GetTitle(), "Updating shaders ... ");
            EXPECT_EQ(progress.list->GetId(), 20014);
            EXPECT_EQ(progress.cancel->GetId(), 20015);
            // Two rows mean that the first pack is done and the second has begun. The wait also
            // stops if the dialog has already ended, so a failed download does not use up the full
            // minute.
            EXPECT_TRUE(pump_until([&] { return !progress.IsModal() || progress.list->GetItemCount() == 2; }, 60));
            EXPECT_EQ(progress.list->GetItemText(0, 1), "success");
            click(*progress.cancel);
            // The click only asks for the end; events must go on being handled until the dialog
            // closes itself.
            EXPECT_TRUE(pump_until([&] { return !progress.IsModal(); }, 60)) << "the progress dialog did not close";
            // The dialog still exists here, since this action runs inside its own modal loop.
            rows_at_end = progress.list->GetItemCount();
        });
    EXPECT_EQ(progress_runs, 1);
    // The row of the cancelled pack may stay or go, so one or two rows are accepted; a third would
    // mean that the download went on.
    EXPECT_GE(rows_at_end, 1);
    EXPECT_LE(rows_at_end, 2);
    EXPECT_EQ(std::count(sink.errors.begin(), sink.errors.end(), "Download aborted"), 1) << sink.errors.size();
    EXPECT_TRUE(kro_test::file_exists(effects.file("slow-P1.fxpack")));
    // The pack that was cut off must leave no file under its final name.
    EXPECT_FALSE(kro_test::file_exists(effects.file("slow-P2.fxpack")));
    // The server's own log shows that the next pack was not even requested.
    EXPECT_EQ(server.log().find("slow-P3"), std::string::npos);
}

TEST_F(GuiShaderDialog, AnUnreachableServerIsReportedWithTheConnectionMessage)
{
    // The same text goes into the server field and is expected word for word in the message.
    const std::string where = "127.0.0.1:" + std::to_string(kro_test::closed_loopback_port());
    // The dialog may end itself before an action on it could run.
    run_download(
        [&](kro_dialog_shaders &dialog) {
            dialog.server->SetValue(where);
            click(*dialog.update);
            return int(wxID_CANCEL);
        },
        [&](kro_dialog_downloading &progress) { EXPECT_EQ(progress.list->GetItemCount(), 0); });
    EXPECT_EQ(sink.errors, std::vector<std::string>{"Downloading shaders from " + where +
                                                    " failed: The client failed to connect the server"});
}


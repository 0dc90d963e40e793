// The network grabber's settings dialog and its SDP file, built for real and
// run through the dialog runner or ended by a modal hook. The SDP file that
// players open is written for a stream sent inside a network namespace of
// the test's own, and ffprobe opens it there.
#include "grabbers/kro_dialog_ipgrabber.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/modalhook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "grabbers/kro_keystone2grabber_ipsink.h"
#include "grabbers/kro_rtspserver.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"

namespace {

// Collects the windows of class T with exactly this name from the whole tree under top, top
// included. The vector works as a queue, taken from at the back and fed at the front, so outer
// levels come before inner ones and siblings keep their order. Both tests must hold: a window of
// the right class under another name is left out.
template <class T>
std::vector<T *> named(wxWindow &top, const char *name)
{
    std::vector<T *> found;
    std::vector<wxWindow *> open{&top};
    while (!open.empty()) {
        wxWindow *w = open.back();
        open.pop_back();
        if (auto *t = dynamic_cast<T *>(w); t && w->GetName() == name)
            found.push_back(t);
        for (wxWindow *child : w->GetChildren())
            open.insert(open.begin(), child);
    }
    return found;
}

// Ends the next save dialog with OK on the file name, in the dialog's
// folder (the working folder, as no default folder is given).
class save_as : public wxModalDialogHook {
public:
    // The hook takes part in modal dialogs from construction to destruction, so its scope has to
    // enclose the call that opens the dialog.
    explicit save_as(std::string name) : name(std::move(name)) { Register(); }
    ~save_as() override { Unregister(); }
    int Enter(wxDialog *dialog) override
    {
        // Only the first file dialog is taken. What it offers is noted before anything is changed,
        // so that a test can compare the suggested name and style.
        if (auto *file = dynamic_cast<wxFileDialog *>(dialog); file && !scheduled) {
            scheduled = true;
            offered = file->GetFilename().utf8_string();
            style = file->GetWindowStyle();
            end_later(file);
        }
        // With wxID_NONE wxWidgets shows the dialog as usual. It really opens, and the queued call
        // below has to end it.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    std::string name, offered;
    long style = 0;

private:
    void end_later(wxFileDialog *file)
    {
        // The call runs from the event loop, at a time when the dialog may not be modal yet.
        // EndModal needs a running modal loop, so until there is one the call queues itself again.
        // It holds this and the dialog by pointer, so both must live until it has run.
        wxTheApp->CallAfter([this, file] {
            if (!file->IsModal()) {
                end_later(file);
                return;
            }
            // The name goes in first, because EndModal lets the waiting caller go on and read the
            // choice.
            file->SetFilename(wxString::FromUTF8(name));
            file->EndModal(wxID_OK);
        });
    }
    bool scheduled = false;
};

// Answers file dialogs with a path of the test's.
struct path_asker : kro_asker {
    // Installs itself and keeps the asker it replaces, which the destructor puts back. The member
    // previous is declared last, so the path and the lists already exist when the asker becomes
    // reachable.
    path_asker() : previous(set_asker(this)) {}
    ~path_asker() override { set_asker(previous); }
    // Answers with the one path set by the test and keeps the request, so that the suggested name,
    // wildcard and style can be checked afterwards.
    bool choose_file(const kro_file_request &request, kro_file_reply &reply) override
    {
        requests.push_back(request);
        reply.paths.Clear();
        reply.paths.Add(wxString::FromUTF8(path));
        return true;
    }
    int message_box(const wxString &message, const wxString &, long) override
    {
        boxes.push_back(message.utf8_string());
        return wxID_OK;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    std::string path;
    std::vector<kro_file_request> requests;
    std::vector<std::string> boxes;
    kro_asker *previous;
};

// Clears the RTSP server before each test and the dialog runner after it. A test that needs a
// server puts its own in global_rtspserver and takes it out again.
class GuiNetworkGrabber : public widget_test {
protected:
    void SetUp() override
    {
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        widget_test::SetUp();
        // No server: these grabbers never stream.
        global_rtspserver = nullptr;
    }
    void TearDown() override
    {
        // The runners are lambdas that hold a test's locals by reference, so none may stay
        // installed once the test body has ended.
        grabber_dialog_runner = nullptr;
        widget_test::TearDown();
    }
    // Writes the fields as raw text, so that a case can also enter something that is no number.
    static void place(kro_dialog_ipgrabber &d, const char *x, const char *y, const char *w, const char *h)
    {
        d.x_text->SetValue(x);
        d.y_text->SetValue(y);
        d.width_text->SetValue(w);
        d.height_text->SetValue(h);
    }
    kro_test::temp_dir dir{"kro_ipgrabber"};
};

}  // namespace

// The same grabber opens its dialog twice. The first run sees the defaults and enters 320 by 240;
// the second must show that size in disabled spin controls.
TEST_F(GuiNetworkGrabber, SettingsShowTheirControlsByNameAndFixAGivenSize)
{
    kro_keystone2grabber_ipsink g;
    int runs = 0;
    grabber_dialog_runner = [&](wxDialog &dialog) {
        auto *d = dynamic_cast<kro_dialog_ipgrabber *>(&dialog);
        // ASSERT macros return void and cannot be used in a lambda that returns int, hence the
        // expectation followed by an early cancel.
        EXPECT_NE(d, nullptr);
        if (!d)
            return int(wxID_CANCEL);
        EXPECT_EQ(d->GetTitle(), "Network Grabber Settings");
        EXPECT_EQ(d->GetName(), "dialog");
        const std::vector<wxSpinCtrl *> spins = named<wxSpinCtrl>(*d, "wxSpinCtrl");
        EXPECT_EQ(spins.size(), 2u);
        for (wxSpinCtrl *s : spins) {
            EXPECT_EQ(s->GetMin(), 0);
            EXPECT_EQ(s->GetMax(), 4096);
            EXPECT_EQ(s->IsEnabled(), runs == 0);
        }
        const std::vector<wxTextCtrl *> texts = named<wxTextCtrl>(*d, "text");
        EXPECT_EQ(texts.size(), 4u);
        const std::vector<wxButton *> buttons = named<wxButton>(*d, "button");
        EXPECT_EQ(buttons.size(), 1u);
        if (!buttons.empty()) {
            EXPECT_EQ(buttons.front()->GetId(), wxID_OK);
        }
        if (runs == 0) {
            EXPECT_EQ(d->width_spin->GetValue(), 256);
            EXPECT_EQ(d->height_spin->GetValue(), 256);
            // A new grabber shows the short default texts. On the second run the same numbers come
            // back with six decimals, 0.1 as 0.100000, as they are then printed from the stored
            // rectangle.
            EXPECT_EQ(d->x_text->GetValue(), "0.1");
            EXPECT_EQ(d->width_text->GetValue(), "0.25");
            d->width_spin->SetValue(320);
            d->height_spin->SetValue(240);
        } else {
            // A grabber with a size shows it, and its rectangle.
            EXPECT_EQ(d->width_spin->GetValue(), 320);
            EXPECT_EQ(d->height_spin->GetValue(), 240);
            EXPECT_EQ(d->x_text->GetValue(), "0.100000");
            EXPECT_EQ(d->y_text->GetValue(), "0.100000");
            EXPECT_EQ(d->width_text->GetValue(), "0.250000");
            EXPECT_EQ(d->height_text->GetValue(), "0.250000");
        }
        // Counted after the checks, which use runs to tell the first opening from the second.
        ++runs;
        return int(wxID_OK);
    };
    g.settings_dialog();
    int w = 0, h = 0;
    g.grab_size(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    g.settings_dialog();
    // Without this count a dialog that never opened would pass, as the checks above sit inside the
    // runner.
    EXPECT_EQ(runs, 2);
}

TEST_F(GuiNetworkGrabber, OkPlacesTheRectangleAndClosingGivesTheDefaultOne)
{
    kro_keystone2grabber_ipsink g;
    // tx and ty are the expected centre, p1 and p2 two opposite corners measured from it. In the
    // second case "x" and "nan" both count as 0, so the centre is 0.25, 0.3 and the height is nil.
    // The cancelled case ignores its texts and gets a square of side 0.2 around 0.25, 0.25.
    const struct {
        int answer;
        const char *x, *y, *w, *h;
        float tx, ty, p1x, p1y, p2x, p2y;
        int gw, gh;
    } cases[] = {
        {wxID_OK, "0.1", "0.3", "0.5", "0.2", 0.35f, 0.4f, -0.25f, -0.1f, 0.25f, 0.1f, 256, 256},
        {wxID_OK, "x", "0.3", "0.5", "nan", 0.25f, 0.3f, -0.25f, 0, 0.25f, 0, 256, 256},
        {wxID_CANCEL, "0.9", "0.9", "0.1", "0.1", 0.25f, 0.25f, -0.1f, -0.1f, 0.1f, 0.1f, 256, 256},
    };
    for (const auto &c : cases) {
        // Each case needs a new grabber, since settings left by one case would change what the
        // next dialog starts from.
        kro_keystone2grabber_ipsink fresh;
        grabber_dialog_runner = [&](wxDialog &dialog) {
            place(static_cast<kro_dialog_ipgrabber &>(dialog), c.x, c.y, c.w, c.h);
            return c.answer;
        };
        fresh.settings_dialog();
        // The x text is different in each case, so it serves to name the failing one.
        EXPECT_NEAR(fresh.transX, c.tx, 1e-6) << c.x;
        EXPECT_NEAR(fresh.transY, c.ty, 1e-6) << c.x;
        EXPECT_NEAR(fresh.pivots[1]->transX, c.p1x, 1e-6) << c.x;
        EXPECT_NEAR(fresh.pivots[1]->transY, c.p1y, 1e-6) << c.x;
        EXPECT_NEAR(fresh.pivots[2]->transX, c.p2x, 1e-6) << c.x;
        EXPECT_NEAR(fresh.pivots[2]->transY, c.p2y, 1e-6) << c.x;
        int w = 0, h = 0;
        fresh.grab_size(w, h);
        EXPECT_EQ(w, c.gw);
        EXPECT_EQ(h, c.gh);
    }
}

TEST_F(GuiNetworkGrabber, SdpFileBeforeTheStreamIsEmptyAndAFailedWriteIsReported)
{
    path_asker asker;
    kro_keystone2grabber_ipsink g;
    asker.path = dir.file("early.sdp");
    // No stream has run yet, so there is no description to write and the suggested name is the
    // bare extension.
    g.write_sdp_file();
    ASSERT_EQ(asker.requests.size(), 1u);
    EXPECT_EQ(asker.requests[0].file, ".sdp");
    EXPECT_EQ(asker.requests[0].wildcard, "*.sdp");
    EXPECT_TRUE(asker.requests[0].style & wxFD_OVERWRITE_PROMPT);
    EXPECT_TRUE(kro_test::file_exists(asker.path));
    EXPECT_EQ(kro_test::read_file(asker.path), "");

    capture_log log;
    // The folder does not exist, so the file cannot be created and the log has to name the path.
    asker.path = dir.file("missing/folder/x.sdp");
    g.write_sdp_file();
    EXPECT_TRUE(log.contains("Save Session SDP File: " + asker.path)) << (log.lines.empty() ? "" : log.lines[0]);
}

TEST_F(GuiNetworkGrabber, MakeSdpFileWritesWhatPlayersOpenInsideTheNamespace)
{
    // The process id keeps test runs at the same time from using one namespace name.
    const std::string ns = "kronsdp" + std::to_string(getpid());
    // A new namespace has its loopback down and no routes. The multicast route over lo lets the
    // stream be sent and received without leaving the namespace.
    ASSERT_EQ(kro_test::run_shell("ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + ns +
                                  " route add 224.0.0.0/4 dev lo"),
              0)
        << "the test makes a network namespace and needs root";
    // Removes the namespace on every way out, a failed ASSERT included. It is declared before the
    // server and the grabber, so it is destroyed after them.
    struct drop_ns {
        std::string name;
        ~drop_ns() { kro_test::run_shell("ip netns del " + name); }
    } dropped{ns};
    singleton_ref<kro_config> cfg;
    // The address and port checked further down are the ones used when no settings are stored.
    cfg->remove_section("/io/rtp");
    kro_rtspserver server{0};
    global_rtspserver = &server;
    std::unique_ptr<kro_keystone2grabber_ipsink> g;
    {
        // The stream thread starts in the namespace and stays there.
        const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int inside = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home, 0);
        ASSERT_GE(inside, 0);
        // setns moves the calling thread alone, and threads it starts later inherit the namespace.
        // The descriptor for the way home is opened before the switch.
        ASSERT_EQ(setns(inside, CLONE_NEWNET), 0);
        g = std::make_unique<kro_keystone2grabber_ipsink>();
        g->set_grab_size(96, 64);
        // An expectation and not an ASSERT, so that a timeout still reaches the setns below and
        // the test thread returns home.
        EXPECT_TRUE(kro_test::wait_until([&] { return !g->sdp_description_now().empty(); }, 60));
        setns(home, CLONE_NEWNET);
        close(inside);
        close(home);
    }
    const std::string path = wxGetCwd().utf8_string() + "/stream.sdp";
    capture_log log;
    {
        // No asker is installed in this test, so the real save dialog opens and the hook ends it.
        save_as hook("stream.sdp");
        g->write_sdp_file();
        EXPECT_EQ(hook.offered, "krostream_1.sdp");
        EXPECT_TRUE(hook.style & wxFD_OVERWRITE_PROMPT);
    }
    const std::string sdp = kro_test::read_file(path);
    EXPECT_EQ(sdp, g->sdp_description_now()) << (log.lines.empty() ? "" : log.lines[0]);
    EXPECT_NE(sdp.find("c=IN IP4 239.255.42.42/7"), std::string::npos) << sdp;
    // Payload type 32 is MPEG video in the RTP audio and video profile, which agrees with the
    // codec ffprobe must report.
    EXPECT_NE(sdp.find("m=video 8888 RTP/AVP 32"), std::string::npos) << sdp;
    std::string probed;
    // One probe may give up before it has seen enough of the running stream, so it is repeated.
    // The timeout command keeps a single try from using up the whole wait.
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            kro_test::run_capture("ip netns exec " + ns +
                                      " timeout 20 ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries "
                                      "stream=codec_name,width,height -of compact " +
                                      path + " 2>&1",
                                  &probed);
            return probed.find("codec_name=mpeg2video") != std::string::npos;
        },
        120))
        << probed;
    EXPECT_NE(probed.find("codec_name=mpeg2video|width=96|height=64"), std::string::npos) << probed;
    // The grabber goes while its server still exists; only then is the global pointer to the local
    // server cleared.
    g.reset();
    global_rtspserver = nullptr;
    cfg->remove_section("/io/rtp");
}

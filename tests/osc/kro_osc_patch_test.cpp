// Patch transfer: the active track goes out as a compressed blob when a
// track changes, and a blob received at the track manager's path loads into
// the active track; blobs that do not unpack or unpack too long load nothing.
#include <liblzf/lzf.h>

#include <filesystem>

#include "app/kro_hooks.h"
#include "clips/kro_clip.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_editor.h"
#include "kro_media_test_support.h"
#include "kro_osc_fixture.h"
#include "kro_test_support.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widgetresolver.h"

using namespace osc_test;

namespace {

// Exercises track snapshots and peer file loads from datagram to layer. The fixture puts a track
// manager, an editor, a media cache and one clip with a test medium around a live OSC object, and
// replaces global hooks and the render size. A test takes a snapshot from the mirror or packs its
// own XML, queues it by hand and runs one service pass, then looks at the active track's layers
// and at the captured log. Since a blob loads into whichever track is active, tests switch tracks
// between saving and receiving. Everything global is put back in drop_widgets, after the OSC
// object is gone.
class OscPatch : public osc_test_base {
protected:
    void SetUp() override
    {
        osc_test_base::SetUp();
        set("/osc/", "receive", false);
        // Constructed while receiving is off; the setting is turned on only afterwards, and
        // datagrams enter through push_packet.
        start_osc();
        set("/osc/", "receive", true);
        // These copies must be taken before install_upward_hooks and the assignments below replace
        // the originals.
        saved_roots = path_roots;
        saved_snapshot_hook = trackmanager_hooks.request_snapshot;
        saved_layers_gone = clip_show_hooks.layers_gone;
        // The shell's hooks, as the loaded track needs them.
        install_upward_hooks();
        clip_show_hooks.layers_gone = nullptr;  // it asks for the Shift key, which needs a display
        global_mediacache = new kro_globalmediacache;
        editor = std::make_unique<kro_editor>();
        saved_render[0] = render_width;
        saved_render[1] = render_height;
        render_width = 1024;
        render_height = 768;
        ASSERT_TRUE(movie.set_format(320, 240, 100, 40.0f, false, false));
        manager = std::make_unique<kro_trackmanager>();
        global_trackmanager = manager.get();
        // Looks the global up at each call, so the root follows the manager that is current and
        // holds no pointer of its own.
        path_roots.trackmanager = [] { return static_cast<kro_widget *>(global_trackmanager); };
        // Stands in for the shell: a changed track only raises a flag, and a later mirror pass
        // sends the blob. The null check matters at teardown, where the OSC object is deleted
        // before the layers are released with this hook still installed.
        trackmanager_hooks.request_snapshot = [] {
            if (global_osc)
                global_osc->send_snapshot = true;
        };
        clip = std::make_unique<kro_clip>();
        clip->set_media(&movie);
    }
    void drop_widgets() override
    {
        // Layers are released and flushed while the manager, the clip and the media cache still
        // exist; resetting those first would leave layers referring to objects already gone.
        for (unsigned t = 0; t < manager->track_count(); ++t)
            if (kro_track *track = manager->track(int(t)).get_or_null()) {
                track->release_all_layers();
                track->flush_deleted_layers(true);
            }
        global_trackmanager = nullptr;
        manager.reset();
        clip.reset();
        editor.reset();
        delete global_mediacache;
        global_mediacache = nullptr;
        clip_show_hooks.layers_gone = saved_layers_gone;
        path_roots = saved_roots;
        trackmanager_hooks.request_snapshot = saved_snapshot_hook;
        render_width = saved_render[0];
        render_height = saved_render[1];
    }
    // Queues the blob at the track manager's path and services it in the same call, so layers and
    // log records can be checked as soon as this returns.
    void receive_blob(const std::string &bytes)
    {
        const std::string data = packet([&](osc::OutboundPacketStream &p) {
            p << osc::BeginBundleImmediate << osc::BeginMessage("/kro/trackmanager")
              << osc::Blob(bytes.data(), osc::osc_bundle_element_size_t(bytes.size())) << osc::EndMessage
              << osc::EndBundle;
        });
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{0x7f000009, 1});
        global_osc->service();
    }
    static std::string packed(const std::string &text)
    {
        // Short or varied text can grow when packed, hence the spare room. lzf_compress returns 0
        // when the output does not fit, which would make the result an empty string.
        std::string out(text.size() * 2 + 64, '\0');
        const unsigned n = lzf_compress(text.data(), unsigned(text.size()), &out[0], unsigned(out.size()));
        out.resize(n);
        return out;
    }

    // The clip is given this object's address, so it has to outlive the clip; drop_widgets resets
    // the clip before the members are destroyed.
    kro_test_medium movie{kro_kind_quicktime};
    std::unique_ptr<kro_trackmanager> manager;
    std::unique_ptr<kro_clip> clip;
    kro_path_roots saved_roots;
    std::function<void()> saved_snapshot_hook;
    std::function<void(kro_clip &)> saved_layers_gone;
    std::unique_ptr<kro_editor> editor;
    int saved_render[2] = {0, 0};
};

}  // namespace

TEST_F(OscPatch, AChangedTrackGoesOutAndLoadsIntoTheReceiversActiveTrack)
{
    udp_peer target(reply_port);
    manager->track(0)->place_clip(kro_wptr<kro_clip>(clip.get()), 0);
    // Layers 0 and 2 are filled and 1 is left empty, so the check at the end can tell that
    // positions survive the transfer and not just the number of clips.
    manager->track(0)->place_clip(kro_wptr<kro_clip>(clip.get()), 2);
    EXPECT_TRUE(global_osc->send_snapshot);

    // Blocked by the filter, the snapshot waits; the values go.
    global_osc->filter = "-,trackmanager";
    global_osc->mirror_state();
    // The request stays raised while the filter blocks it, so a snapshot is delayed and not lost.
    EXPECT_TRUE(global_osc->send_snapshot);
    const std::string values = target.receive();
    // Without this an empty datagram would let the loop below pass with nothing examined.
    ASSERT_FALSE(values.empty());
    for (const auto &m : messages_of(values))
        EXPECT_EQ(m[0].find("trackmanager"), std::string::npos) << m[0];

    global_osc->filter = "";
    global_osc->mirror_state();
    EXPECT_FALSE(global_osc->send_snapshot);
    const std::string snapshot = target.receive();
    ASSERT_FALSE(snapshot.empty());
    const auto messages = messages_of(snapshot);
    // The plain values went out in the pass before and have not changed, so the blob travels
    // alone.
    ASSERT_EQ(messages.size(), 1u);
    // messages_of prints only the type tag for a blob, so this shows its presence and not its
    // content.
    EXPECT_EQ(messages[0], (std::vector<std::string>{"/kro/trackmanager", "b"}));

    // The same bytes are fed back to the object that sent them. Making track 1 active first keeps
    // the load away from track 0, whose layers are filled already.
    manager->set_active_track(manager->track(1));
    global_osc->push_packet(snapshot.data(), int(snapshot.size()), kro_osc_endpoint{0x7f000009, 1});
    global_osc->service();
    kro_track &other = *manager->track(1).get();
    EXPECT_TRUE(other.layer(0) && other.layer(2));
    EXPECT_FALSE(other.layer(1));
}

// Each blob that is dropped is one record saying why, counted with the
// malformed datagrams.
TEST_F(OscPatch, BlobsThatDoNotUnpackOrUnpackTooLongLoadNothing)
{
    manager->set_active_track(manager->track(1));
    TiXmlDocument document;
    auto *patch = new TiXmlElement("KroventisPatch_V2_0");
    // LinkEndChild hands each element to its parent, so the document frees the whole tree and
    // nothing here is deleted by hand.
    auto *track = new TiXmlElement("Track");
    patch->LinkEndChild(track);
    document.LinkEndChild(patch);
    manager->track(0)->place_clip(kro_wptr<kro_clip>(clip.get()), 0);
    // save_active_track_xml writes whichever track is active, so track 0 is active just for the
    // save. Track 1 is active again before any blob arrives and starts out empty.
    manager->set_active_track(manager->track(0));
    manager->save_active_track_xml(*track);
    manager->set_active_track(manager->track(1));
    TiXmlPrinter printer;
    // Leaves out indentation and line breaks, keeping the text short.
    printer.SetStreamPrinting();
    document.Accept(&printer);
    const std::string text = printer.CStr();

    std::string garbage(64, '\xff');
    // Padding in a comment: the same patch, one byte too long once unpacked.
    const std::string too_long = text + "<!--" + std::string(32768 - text.size() - 7 + 1, 'x') + "-->";
    // The 7 is the length of the comment marks, 4 to open and 3 to close. A text of 1000 bytes
    // gets 31761 bytes of padding and ends at exactly 32768; the string above has one more. The
    // subtraction is unsigned, so the patch text may not exceed 32761 bytes.
    const std::string exactly = text + "<!--" + std::string(32768 - text.size() - 7, 'x') + "-->";
    ASSERT_EQ(exactly.size(), 32768u);
    // Each row is a blob and the whole log record expected for it, compared for equality:
    // rewording a message in the code means changing it here too.
    const struct {
        std::string blob;
        const char *record;
    } cases[] = {
        {garbage, "OSC: a track snapshot was not loaded: it does not unpack"},
        {packed(too_long), "OSC: a track snapshot was not loaded: it unpacks to more than 32768 bytes"},
        {packed("<Other/>"),
         "OSC: a track snapshot was not loaded: it holds no KroventisPatch_V2_0 element with a Track element"},
        {std::string(1, '\0'), "OSC: a track snapshot was not loaded: it does not unpack"},
    };
    for (const auto &c : cases) {
        kro_test::error_capture errors;
        kro_log_sink *previous = kro_set_log_sink(&errors);
        // The counter runs on through the loop, so each case is measured against its own starting
        // value.
        const long malformed = global_osc->malformed_count();
        receive_blob(c.blob);
        kro_set_log_sink(previous);
        EXPECT_FALSE(manager->track(1)->layer(0)) << c.record;
        EXPECT_EQ(errors.logged, std::vector<std::string>{c.record});
        EXPECT_TRUE(errors.errors.empty()) << c.record;
        EXPECT_EQ(global_osc->malformed_count(), malformed + 1) << c.record;
    }
    // Has to come last: it fills layer 0 of track 1, which the refused cases expect to find empty.
    receive_blob(packed(exactly));
    EXPECT_TRUE(manager->track(1)->layer(0)) << "a text of 32768 bytes still loads";
}

TEST_F(OscPatch, ADeeplyNestedBlobIsRefusedBeforeItIsParsed)
{
    std::string deep = "<KroventisPatch_V2_0><Track>";
    // The start is 28 bytes and each tag adds 3, so 10913 tags bring the text to 32767, within the
    // length limit. The refusal must therefore come from the nesting. There are no line breaks,
    // hence row 1 in the record.
    while (deep.size() + 3 <= 32768)
        deep += "<a>";
    capture_log log;
    receive_blob(packed(deep));
    EXPECT_FALSE(manager->track(0)->layer(0));
    EXPECT_TRUE(log.contains("OSC: a track snapshot was not loaded: nested deeper than 256 levels (row 1)"));
}

TEST_F(OscPatch, ALayerLoadsOnlyFilesInsideTheFoldersAPeerMayLoadFrom)
{
    kro_test::temp_dir top;
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {top.path()});
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    // One path lies outside the permitted folder, the other inside it but with no file there. Only
    // the first may yield a "not loaded" record; the second passes the folder check.
    for (const std::string &path : {std::string("/etc/hostname"), top.file("missing.png")}) {
        const std::string data = packet([&](osc::OutboundPacketStream &p) {
            p << osc::BeginMessage("/kro/fixture/1") << "load" << path.c_str() << osc::EndMessage;
        });
        global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{0x7f000009, 1});
    }
    // One pass handles both queued datagrams in the order they were pushed, which is why the first
    // record is expected to name /etc/hostname.
    global_osc->service();
    kro_set_log_sink(previous);
    // Records of the log window only: a peer's errors are not the operator's.
    EXPECT_TRUE(errors.errors.empty());
    size_t refused = 0;
    for (const std::string &e : errors.logged) {
        refused += e.find(" not loaded: ") != std::string::npos;
        EXPECT_EQ(e.find("missing.png not loaded: "), std::string::npos) << e;
    }
    EXPECT_EQ(refused, 1u);
    ASSERT_FALSE(errors.logged.empty());
    EXPECT_NE(errors.logged[0].find("Layer: /etc/hostname not loaded: "), std::string::npos) << errors.logged[0];
}

TEST_F(OscPatch, ASnapshotNamingAFileOutsideTheFoldersLeavesTheTrackAsItWas)
{
    kro_test::temp_dir top;
    const std::string shows = top.file("shows"), outside = top.file("outside");
    std::filesystem::create_directories(shows);
    std::filesystem::create_directories(outside);
    kro_test::write_file(shows + "/in.mov", "x");
    kro_test::write_file(outside + "/out.mov", "x");
    // By name the link lies inside the permitted folder, but it leads outside. A check that
    // compares path text without resolving links would accept it.
    std::filesystem::create_directory_symlink(outside, shows + "/link");
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {shows});

    // A track of one clip, saved as a peer would send it, with the movie
    // named in each way a peer might try.
    manager->track(0)->place_clip(kro_wptr<kro_clip>(clip.get()), 0);
    TiXmlDocument document;
    auto *patch = new TiXmlElement("KroventisPatch_V2_0");
    auto *track = new TiXmlElement("Track");
    patch->LinkEndChild(track);
    document.LinkEndChild(patch);
    manager->save_active_track_xml(*track);
    TiXmlElement *stored = track->FirstChildElement("Clip");
    // The attribute is rewritten through this pointer in each round, so a saved track without a
    // Clip element has to stop the test here.
    ASSERT_NE(stored, nullptr);
    manager->set_active_track(manager->track(1));
    // The loop variable hides the fixture's movie member inside this loop. The out.mov file
    // exists, so its three spellings are not refused merely for being missing.
    for (const std::string &movie : {outside + "/out.mov", shows + "/../outside/out.mov", shows + "/link/out.mov",
                                     std::string("/etc/passwd")}) {
        SCOPED_TRACE(movie);
        stored->SetAttribute("movie", movie.c_str());
        // A printer appends to what it already holds, so each round needs a new one.
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        document.Accept(&printer);
        kro_test::error_capture errors;
        kro_log_sink *previous = kro_set_log_sink(&errors);
        receive_blob(packed(printer.CStr()));
        // Restored before the assertions: a failing ASSERT leaves the function, and the sink would
        // otherwise point at a destroyed local.
        kro_set_log_sink(previous);
        EXPECT_FALSE(manager->track(1)->layer(0));
        ASSERT_EQ(errors.logged.size(), 1u);
        EXPECT_NE(errors.logged[0].find("snapshot from a peer was not loaded"), std::string::npos) << errors.logged[0];
        EXPECT_TRUE(errors.errors.empty());
    }
}

// Each message that names a file, with the file named in each way a peer
// might climb out of the folders it may load from. The snapshot blob is the
// table above.
TEST_F(OscPatch, EveryMessageNamingAFileRefusesAClimbALinkOutAndAPathOutside)
{
    kro_test::temp_dir top;
    const std::string shows = top.file("shows"), outside = top.file("outside");
    std::filesystem::create_directories(shows);
    std::filesystem::create_directories(outside);
    kro_test::write_file(outside + "/out.png", "x");
    std::filesystem::create_directory_symlink(outside, shows + "/link");
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {shows});
    // Gives the last row of the table a clip to address: layer index 0 here is layer 1 in the OSC
    // path.
    manager->track(0)->place_clip(kro_wptr<kro_clip>(clip.get()), 0);
    const auto saved_load_showfile = osc_shell_hooks.load_showfile;
    std::vector<std::string> shows_refused;
    // Replaces the shell's loader. It loads nothing; it runs the check it is handed and notes the
    // paths that the check turns down. It refers to a local vector, so the saved hook is put back
    // at the end.
    osc_shell_hooks.load_showfile = [&](const wxString &path, const auto &check) {
        std::string why;
        if (!check(path, why))
            shows_refused.push_back(path.utf8_string());
    };
    struct message_kind {
        const char *address;
        const char *verb;     // the first argument before the file, or none
        const char *refusal;  // the log record's start; none for the show file, which the shell checks
    } kinds[] = {
        {"/kro/master/load_showfile", nullptr, nullptr},
        {"/kro/master/load_keystonefile", nullptr, "Keystone file "},
        {"/kro/editor", "loadkeystone", "Keystone file "},
        {"/kro/fixture/1", "load", "Layer: "},
        {"/kro/track/1/layer/1/clip", nullptr, "Clip: "},
    };
    for (const message_kind &kind : kinds) {
        for (const std::string &path : {shows + "/../outside/out.png", shows + "/link/out.png", outside + "/out.png"}) {
            SCOPED_TRACE(std::string(kind.address) + " " + path);
            const std::string data = packet([&](osc::OutboundPacketStream &p) {
                p << osc::BeginMessage(kind.address);
                // Without a verb the file name is the first argument, with one it is the second.
                if (kind.verb)
                    p << kind.verb;
                p << path.c_str() << osc::EndMessage;
            });
            kro_test::error_capture errors;
            kro_log_sink *previous = kro_set_log_sink(&errors);
            shows_refused.clear();
            global_osc->push_packet(data.data(), int(data.size()), kro_osc_endpoint{0x7f000009, 1});
            global_osc->service();
            kro_set_log_sink(previous);
            EXPECT_TRUE(errors.errors.empty()) << "a peer's refusal is no error of the operator's";
            // No refusal text marks the show file row, where the verdict is read from the hook's
            // list and not from the log.
            if (!kind.refusal) {
                EXPECT_EQ(shows_refused, std::vector<std::string>{path});
                continue;
            }
            const std::string record = kind.refusal + path + " not loaded: ";
            bool refused = false;
            // Any line may match, since other records can be logged in the same pass. For the clip
            // row the text sought is "Clip: ", the path as sent, then " not loaded: ".
            for (const std::string &line : errors.logged)
                refused = refused || line.find(record) != std::string::npos;
            EXPECT_TRUE(refused) << (errors.logged.empty() ? std::string("nothing logged") : errors.logged[0]);
        }
    }
    // The log alone would not show that a refused file was kept out; the unchanged medium pointer
    // does so for the clip.
    EXPECT_EQ(clip->get_media(), &movie) << "the clip kept its medium";
    osc_shell_hooks.load_showfile = saved_load_showfile;
}

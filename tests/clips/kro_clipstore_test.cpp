// A clip's "Clip" element, its remote commands and clip-information reply,
// its state-mirroring values and its audio gain.
#include "clips/kro_clip.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "widgets/kro_oscvalue.h"

namespace {

// A clip whose medium names open test media from a table, so that loading
// and the open command run without files.
class named_media_clip : public kro_clip {
public:
    // Notes the request, then gives the clip whatever medium the table holds for the name. A name
    // the table lacks ends in set_media(nullptr), so asking for an unknown path such as
    // "/shows/b.mov" takes away the medium the clip had.
    void set_media_by_name(const std::string &name, bool) override
    {
        opened.push_back(name);
        auto found = known.find(name);
        set_media(found == known.end() ? nullptr : found->second);
    }
    // Plain pointers that own nothing: the test keeps each medium alive for as long as the clip
    // may use it.
    std::map<std::string, kro_cached_media *> known;
    // Names in the order requested, known or not, so a test can tell a request that was never made
    // from one that found no medium.
    std::vector<std::string> opened;
};

// A movie of 1000 frames, 320 by 240, at the given frame time.
std::unique_ptr<kro_test_medium> movie(const std::string &path, float period_ms = 40)
{
    // The default of 40 ms a frame is 25 frames a second. With 1000 frames, a slider value of 0.25
    // corresponds to frame 250.
    auto medium = std::make_unique<kro_test_medium>();
    medium->set_format(320, 240, 1000, period_ms, false, false);
    medium->source_file = path;
    return medium;
}

std::string xml_text(const TiXmlNode &node)
{
    // Without indent and line breaks the element prints as one unbroken line, which can be
    // compared with a literal.
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    node.Accept(&printer);
    return printer.CStr();
}

// One OSC message as a peer would send it.
class osc_request {
public:
    // The C++ type of an argument decides the OSC type written, so "CLEAR", 0.25f and true go out
    // as string, float and bool, which the clip treats differently. With no arguments the fold
    // writes nothing and a bare address remains.
    template <typename... Args>
    explicit osc_request(const char *address, Args... args)
    {
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage(address);
        ((out << args), ...);
        out << osc::EndMessage;
        size = out.Size();
    }
    // The received message points into the buffer instead of copying it, so the request must
    // outlive its use. A temporary handed to send() does, since it lives to the end of the whole
    // expression.
    osc::ReceivedMessage message() const { return osc::ReceivedMessage(osc::ReceivedPacket(buffer, size)); }

private:
    char buffer[1024];
    std::size_t size = 0;
};

class ClipStore : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        saved_hooks = clip_show_hooks;
        // The bytes are copied with their explicit size, because OSC data is padded with zeros and
        // would be cut short as a C string.
        clip_show_hooks.send_reply = [this](const void *packet, std::size_t size) {
            replies.emplace_back(static_cast<const char *>(packet), size);
        };
        clip.reset(new named_media_clip);
        clip->known["/shows/a.mov"] = medium.get();
    }
    void TearDown() override
    {
        // The clip goes first, while its medium and the replaced hooks still exist. The hooks must
        // be put back because send_reply captures this fixture, and the path check because a test
        // may have installed its own.
        clip.reset();
        clip_show_hooks = saved_hooks;
        osc_remote_path_check = nullptr;
        widget_test::TearDown();
    }
    TiXmlElement saved(kro_clip &c)
    {
        // The caller gets a copy, since the written element belongs to this local parent and is
        // destroyed with it.
        TiXmlElement parent("Track");
        c.save_xml(&parent);
        EXPECT_NE(parent.FirstChildElement("Clip"), nullptr);
        return *parent.FirstChildElement("Clip");
    }
    // The id is what the reply repeats as its first argument. Left empty, the reply starts with
    // the request's address.
    bool send(const osc_request &request, const wxString &id = wxString())
    {
        return clip->receive_osc(request.message(), id);
    }

    singleton_ref<kro_config> store;  // settings a test makes stay for its length
    kro_clip_show_hooks saved_hooks;
    // One string for each packet sent, so the size is the number of replies.
    std::vector<std::string> replies;
    std::unique_ptr<kro_test_medium> medium = movie("/shows/a.mov");
    std::unique_ptr<named_media_clip> clip;
};

TEST_F(ClipStore, ClipWithoutMediumIsWrittenInFull)
{
    // These values pin down the number format: 0.3f must appear as 0.3 without the digits of its
    // binary rounding, and -1.0f / 3 as -0.333333.
    clip->placement[0] = 0.3f;
    clip->placement[1] = 2.5f;
    clip->placement[2] = -1.0f / 3;
    clip->clip_audio_fade = 0.2;
    clip->asio_index_channel = 2;
    clip->cascading_fade.set_value(0);
    clip->effect_chain.clear();
    const TiXmlElement element = saved(*clip);
    const std::string text = xml_text(element);
    EXPECT_EQ(element.Attribute("movie"), nullptr);
    EXPECT_EQ(element.FirstChildElement("media"), nullptr);
    const std::string head = "<Clip currentFrame=\"0\" scale=\"0.3\" transX=\"2.5\" transY=\"-0.333333\" "
                             "clip_audio_fade=\"0.2\" asio_index_channel=\"2\" use_cascading_fade=\"0\">"
                             "<slider_begin><Slider value=\"0\">";
    // Only the head is compared character by character, which also fixes the order of the
    // attributes. What follows it is checked through the list of child names.
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    // The children in their order, the empty chain as an empty element,
    // the widget's own part last.
    std::vector<std::string> children;
    for (const TiXmlElement *child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        children.push_back(child->Value());
    EXPECT_EQ(children, (std::vector<std::string>{"slider_begin", "slider_end", "slider_pos", "slider_speed",
                                                  "slider_mode", "fxbatch", "InnerWidget"}));
    // The empty element has a meaning when read back: it empties the chain, whereas a clip element
    // without "fxbatch" leaves the chain as it was.
    EXPECT_EQ(element.FirstChildElement("fxbatch")->FirstChild(), nullptr);

    // Well formed for an outside reader.
    kro_test::temp_dir dir{"kro_clipstore"};
    kro_test::write_file(dir.file("clip.xml"), text);
    // xmllint exits with 0 only for a document it can parse, so the test needs that program on the
    // machine.
    EXPECT_EQ(kro_test::run_shell("xmllint --noout '" + dir.file("clip.xml") + "'"), 0);
}

TEST_F(ClipStore, RoundTripRestoresControlsChainAndAudio)
{
    clip->set_media(medium.get());
    clip->keyin_slider.set_value(0.25f);
    clip->keyout_slider.set_value(0.75f);
    clip->speed_slider.set_value(0.8f);
    clip->mode_slider.set_value(0.5f);
    // Deliberately away from the in point, which is frame 250, so that the check after loading can
    // tell the two apart.
    clip->current_frame = 500;
    clip->effect_chain = {"0-No-Effect", "Blur"};
    clip->clip_audio_fade = 1.5;
    clip->asio_index_channel = 3;
    clip->cascading_fade.set_value(1);
    TiXmlElement element = saved(*clip);
    EXPECT_STREQ(element.Attribute("movie"), "/shows/a.mov");
    EXPECT_NE(element.FirstChildElement("media"), nullptr);

    named_media_clip other;
    // The second clip looks names up in its own table, so it needs the entry before load_xml asks
    // for the stored movie.
    other.known = clip->known;
    // A value other than the stored 1.5, so the later check cannot pass on what the clip held
    // already.
    other.clip_audio_fade = 0.1;
    other.load_xml(&element, 0);
    ASSERT_EQ(other.get_media(), medium.get());
    EXPECT_FLOAT_EQ(other.keyin_slider.get_value(), 0.25f);
    EXPECT_FLOAT_EQ(other.keyout_slider.get_value(), 0.75f);
    EXPECT_FLOAT_EQ(other.speed_slider.get_value(), 0.8f);
    EXPECT_EQ(other.play_mode_name(), clip->play_mode_name());
    EXPECT_EQ(other.effect_chain, clip->effect_chain);
    EXPECT_DOUBLE_EQ(other.clip_audio_fade, 1.5);
    EXPECT_EQ(other.asio_index_channel, 3);
    EXPECT_GT(other.cascading_fade.get_value(), 0.5f);
    // The saved frame is not taken over: loading stands at the in point.
    EXPECT_FLOAT_EQ(other.position_slider.get_value(), 0.25f);
    // 0.25 of 1000 frames is 250; one frame of tolerance allows for rounding.
    EXPECT_NEAR(other.get_current_frame(), 250, 1);
    EXPECT_EQ(other.current_x(), clip->current_x());
    // Target scale and current scale agree, so the loaded clip does not start by growing or
    // shrinking.
    EXPECT_EQ(other.placement[3], other.placement[0]);

    // A peer's open elsewhere: the patch recalls the same movie.
    EXPECT_TRUE(other.matches_movie_element(&element));
    // The comparison resolves "." and ".." first: "/shows/./b/../a.mov" becomes "/shows/a.mov" and
    // matches. Case still counts, and an element without a movie does not match a clip that has
    // one.
    element.SetAttribute("movie", "/shows/./b/../a.mov");
    EXPECT_TRUE(other.matches_movie_element(&element));
    element.SetAttribute("movie", "/shows/A.mov");
    EXPECT_FALSE(other.matches_movie_element(&element));
    element.RemoveAttribute("movie");
    EXPECT_FALSE(other.matches_movie_element(&element));
}

TEST_F(ClipStore, MissingPartsKeepOrResetAsStored)
{
    // Everything set here differs from what a missing part might reset it to, so that keeping and
    // resetting can be told apart below.
    clip->set_media(medium.get());
    clip->effect_chain = {"Blur"};
    clip->clip_audio_fade = 0.7;
    clip->asio_index_channel = 4;
    clip->cascading_fade.set_value(1);
    clip->keyout_slider.set_value(0.6f);

    // No movie, no sliders, no chain, no audio values, no widget part.
    TiXmlDocument document;
    document.Parse("<Clip scale=\"0.3\"><slider_end/></Clip>");
    clip->load_xml(document.RootElement(), 0);
    // The document is emptied right after loading, so the checks that follow see only what the
    // clip has taken over for itself.
    document.Clear();
    // Absent parts fall into two groups. The medium, the audio channel and the cascading switch
    // are reset, while the effect chain and the audio fade keep their values. A "slider_end"
    // without a Slider inside also leaves its 0.6 alone.
    EXPECT_EQ(clip->get_media(), nullptr);
    EXPECT_EQ(clip->effect_chain, std::vector<std::string>{"Blur"});
    EXPECT_DOUBLE_EQ(clip->clip_audio_fade, 0.7);
    EXPECT_EQ(clip->asio_index_channel, 0);
    EXPECT_LT(clip->cascading_fade.get_value(), 0.5f);
    EXPECT_FLOAT_EQ(clip->keyout_slider.get_value(), 0.6f);
    EXPECT_FLOAT_EQ(clip->current_scale(), 0.3f);

    // An empty chain empties it; an "fx" without a name adds an empty one,
    // and whatever follows the first "fx" counts as an entry.
    document.Parse("<Clip><fxbatch/></Clip>");
    clip->load_xml(document.RootElement(), 0);
    EXPECT_TRUE(clip->effect_chain.empty());
    document.Clear();
    document.Parse("<Clip><fxbatch><other/><fx/><fx name=\"Blur\"/><x name=\"Glow\"/></fxbatch></Clip>");
    clip->load_xml(document.RootElement(), 0);
    EXPECT_EQ(clip->effect_chain, (std::vector<std::string>{"", "Blur", "Glow"}));
    // A conversion of the media's own is no effect a stored clip may name.
    document.Clear();
    document.Parse("<Clip><fxbatch><fx name=\"sys_SlowMotion\"/><fx name=\"Blur\"/></fxbatch></Clip>");
    clip->load_xml(document.RootElement(), 0);
    // The refused name is replaced and not dropped, so "Blur" keeps its place as the second entry.
    EXPECT_EQ(clip->effect_chain, (std::vector<std::string>{"0-No-Effect", "Blur"}));
}

// The reply of a clip without medium, byte for byte.
TEST_F(ClipStore, ClipInfoOfAnEmptyClip)
{
    EXPECT_TRUE(send(osc_request("/c", "clipinfo")));
    ASSERT_EQ(replies.size(), 1u);
    // The bundle holds a single message of 0x44 = 68 bytes: 12 for the address, 12 for the type
    // tags, 4 for "/c", 8 for the time tag, 16 for four integers and 16 for the two padded "empty"
    // texts.
    const char expected[] =
        "#bundle\0" "\0\0\0\0\0\0\0\1" "\0\0\0\x44"
        "/kro/reply\0\0" ",stiiiiss\0\0\0" "/c\0\0" "\0\0\0\0\0\0\0\1"
        "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "empty\0\0\0" "empty\0\0\0";
    // The length is passed because the text contains zero bytes; the minus one leaves out the
    // terminator the compiler adds to the literal.
    EXPECT_EQ(replies[0], std::string(expected, sizeof expected - 1));
}

TEST_F(ClipStore, ClipInfoOfAMovie)
{
    // 1000 / 29.97 is about 33.37 ms a frame, and the reply carries it as the whole number 33.
    auto ntsc = movie("/shows/ntsc.mov", 1000.0f / 29.97f);
    clip->set_media(ntsc.get());
    // With an id the message's first argument is that id and the command comes second. The command
    // word is recognised whatever its case: "ClipInfo" here, "clipinfo" in the other tests.
    EXPECT_TRUE(send(osc_request("/kro/track/active/layer/active/clip", "MSGID7", "ClipInfo"), "MSGID7"));
    ASSERT_EQ(replies.size(), 1u);
    osc::ReceivedPacket packet(replies[0].data(), replies[0].size());
    ASSERT_TRUE(packet.IsBundle());
    osc::ReceivedBundle bundle(packet);
    EXPECT_EQ(bundle.TimeTag(), 1u);
    osc::ReceivedMessage reply(*bundle.ElementsBegin());
    EXPECT_STREQ(reply.AddressPattern(), "/kro/reply");
    auto arg = reply.ArgumentsBegin();
    EXPECT_STREQ((arg++)->AsString(), "MSGID7");
    EXPECT_STREQ((arg++)->AsString(), "/kro/track/active/layer/active/clip");
    EXPECT_EQ((arg++)->AsTimeTag(), 1u);
    EXPECT_EQ((arg++)->AsInt32(), 1000);
    EXPECT_EQ((arg++)->AsInt32(), 320);
    EXPECT_EQ((arg++)->AsInt32(), 240);
    EXPECT_EQ((arg++)->AsInt32(), 33);
    EXPECT_STREQ((arg++)->AsString(), "notcachecomplete");
    EXPECT_STREQ((arg++)->AsString(), "/shows/ntsc.mov");
    EXPECT_TRUE(arg == reply.ArgumentsEnd());
    // The movie is local to this test and is destroyed before TearDown drops the clip, so the clip
    // has to let go of it here.
    clip->set_media(nullptr);
}

TEST_F(ClipStore, AReplyTooLongForOnePacketIsNotSent)
{
    // The path alone is over 8200 characters. The request still counts as handled, although no
    // reply goes out.
    auto deep = movie("/" + std::string(8200, 'd') + ".mov");
    clip->set_media(deep.get());
    EXPECT_TRUE(send(osc_request("/c", "clipinfo")));
    EXPECT_TRUE(replies.empty());
    clip->set_media(nullptr);
}

TEST_F(ClipStore, ClearFollowsItsSetting)
{
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        {
            // This reference may end with its block: the fixture's own reference keeps the
            // settings object, and with it the new value, for the clip to read.
            singleton_ref<kro_config> cfg;
            cfg->set_bool("/osc/", "ignore_old_TN", ignore);
        }
        clip->set_media(medium.get());
        // The first pass leaves a reply behind, which would otherwise be counted in the second.
        replies.clear();
        EXPECT_TRUE(send(osc_request("/c", "CLEAR")));
        // When the setting is on, the command is still reported as handled, but the medium stays
        // and nothing is answered.
        EXPECT_EQ(clip->get_media() == nullptr, !ignore);
        EXPECT_EQ(replies.size(), ignore ? 0u : 1u);
    }
}

TEST_F(ClipStore, TextOpensAMediumAndMediaAddressesGoToIt)
{
    // Without a medium, ".../media" with a text opens it.
    EXPECT_TRUE(send(osc_request("/l/clip/media", "/shows/a.mov")));
    EXPECT_EQ(clip->get_media(), medium.get());
    EXPECT_EQ(replies.size(), 1u);
    // With one, "media" goes to the medium (which handles nothing here);
    // "Media" is no such address and opens the text.
    EXPECT_FALSE(send(osc_request("/l/clip/media", "/shows/b.mov")));
    EXPECT_EQ(clip->get_media(), medium.get());
    EXPECT_TRUE(send(osc_request("/l/clip/Media", "/shows/b.mov")));
    // The table has no "/shows/b.mov", so the request ends without a medium; the list of opened
    // names shows that it was made all the same.
    EXPECT_EQ(clip->get_media(), nullptr);
    EXPECT_EQ(clip->opened.back(), "/shows/b.mov");
}

TEST_F(ClipStore, APeersFileOutsideTheAllowedFoldersIsNotOpened)
{
    osc_remote_path_check = [](const wxString &path, std::string &why) {
        why = "not allowed";
        return !path.StartsWith("/etc");
    };
    const std::size_t opened = clip->opened.size();
    // A refused path is still reported as handled. That nothing was opened shows in the unchanged
    // number of requested names.
    EXPECT_TRUE(send(osc_request("/c", "/etc/passwd")));
    EXPECT_EQ(clip->opened.size(), opened);
    EXPECT_TRUE(send(osc_request("/c", "/shows/a.mov")));
    EXPECT_EQ(clip->get_media(), medium.get());
}

TEST_F(ClipStore, NumbersAndBareAddressesAreTheWidgetValue)
{
    EXPECT_TRUE(send(osc_request("/c", 0.25f)));
    EXPECT_FLOAT_EQ(clip->get_value(), 0.25f);
    EXPECT_TRUE(send(osc_request("/c")));
    // An address without arguments acts as a full press and sets the value to 1, while a bool is
    // not taken as a number and stays unhandled.
    EXPECT_FLOAT_EQ(clip->get_value(), 1.0f);
    EXPECT_FALSE(send(osc_request("/c", true)));
    EXPECT_TRUE(replies.empty());
}

TEST_F(ClipStore, MirroredValuesAreTheScaledControls)
{
    clip->speed_slider.set_value(0.6f);
    clip->keyout_slider.set_value(0.5f);
    clip->keyout_slider.hival = 2;
    std::map<std::string, double> values;
    clip->parameter_values("/l/clip/", values);
    // The slider stands at 0.5, and with a high value of 2 it is mirrored as 1.0.
    EXPECT_DOUBLE_EQ(values.at("/l/clip/keyout"), 1.0);  // its own low and high value
    // Compared with a tolerance because 0.6f widened to double is not exactly 0.6.
    EXPECT_NEAR(values.at("/l/clip/speed"), 0.6, 1e-6);
    EXPECT_EQ(values.count("/l/clip/reset"), 1u);
    EXPECT_EQ(values.count("/l/clip/mode"), 1u);
}

TEST_F(ClipStore, EffectSlotsRebuildTheChain)
{
    kro_test::temp_dir effects{"kro_clipstore_fx"};
    // The registry has to stand before the panel is built, since the slots take their lists of
    // names from it.
    global_effectregistry = new kro_effectregistry(effects.file(""));
    // The media's own conversions are registered but no slot offers them.
    global_effectregistry->all_names = {"0-No-Effect", "sys_SlowMotion", "Blur", "Glow"};
    global_effectregistry->selectable_names = {"0-No-Effect", "Blur", "Glow"};
    clip->effect_chain = {"Glow", "Blur", "Unknown"};

    EXPECT_FALSE(clip->menu_choice(-1));
    EXPECT_FALSE(clip->menu_choice(4));
    ASSERT_TRUE(clip->menu_choice(0));  // builds the panel, which shows the chain
    EXPECT_EQ(clip->panel->effect_names.Index("sys_SlowMotion"), wxNOT_FOUND);
    EXPECT_EQ(clip->panel->effect_names.GetCount(), 3u);
    // Selections are positions among the selectable names, not among all names: "Glow" is 2 here,
    // though it is entry 3 of the full list.
    EXPECT_EQ(clip->panel->effect_slots[0].get_selection(), 2);
    EXPECT_EQ(clip->panel->effect_slots[1].get_selection(), 1);
    EXPECT_EQ(clip->panel->effect_slots[2].get_selection(), 0);  // unknown: unchanged

    struct step {
        int slot, selection;
        std::vector<std::string> chain;
    };
    // The steps build on one another, each starting from the chain the one before left, so their
    // order matters. The first replaces "Unknown" in slot 2 by "Glow".
    const step steps[] = {
        {2, 2, {"Glow", "Blur", "Glow"}},
        {2, 0, {"Glow", "Blur"}},          // "0-No-Effect" in a later slot drops it
        {0, 0, {"0-No-Effect", "Blur"}},   // in slot 0 it stays first
        {1, 0, {"0-No-Effect"}},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.slot);
        clip->panel->effect_slots[s.slot].set_selection(s.selection);
        clip->command(float(kro_clip::code_effect_slot + s.slot), 0, 0, 1);
        EXPECT_EQ(clip->effect_chain, s.chain);
    }
    // The clip and its panel go before the registry they drew their names from; the fixture would
    // otherwise destroy them only after it.
    clip.reset();
    delete global_effectregistry;
    global_effectregistry = nullptr;
}

TEST_F(ClipStore, PlayStopRemembersOnlyARealMode)
{
    struct press {
        float mode_before;
        bool now_playing;
        float mode_after, remembered;
    };
    // Differs from the 0.5 of the first stop, which shows that stopping really overwrites it.
    clip->remembered_mode_value = 0.4f;
    const press presses[] = {
        {0.5f, false, 0.0f, 0.5f},  // stop: "loop" is remembered
        {0.0f, true, 0.5f, 0.5f},   // play: back to it
        {1.0f, false, 0.0f, 0.5f},  // stop at the top: nothing new remembered
        {0.0f, true, 0.5f, 0.5f},
    };
    for (const press &p : presses) {
        SCOPED_TRACE(p.mode_before);
        clip->mode_slider.set_value(p.mode_before);
        // A release on the button flips its state, so it is sent only when the state is not yet
        // the wanted one. The clip's command then acts on the state the button has reached.
        if (clip->reset_button.playing() != p.now_playing) {
            t_widget_mouse_event release{};
            release.code = mouse_release;
            clip->reset_button.handle_mouse(release);
        }
        ASSERT_EQ(clip->reset_button.playing(), p.now_playing);
        clip->command(float(kro_clip::code_reset), 0, 0, 1);
        EXPECT_FLOAT_EQ(clip->mode_slider.get_value(), p.mode_after);
        EXPECT_FLOAT_EQ(clip->remembered_mode_value, p.remembered);
    }
}

TEST_F(ClipStore, ReleasedSlidersBindTheSpinControl)
{
    clip->set_media(medium.get());
    const std::pair<int, kro_widget *> bindings[] = {
        {kro_clip::code_keyout, &clip->keyout_slider},
        {kro_clip::code_seek, &clip->position_slider},
        {kro_clip::code_keyin, &clip->keyin_slider},
        {kro_clip::code_speed, &clip->speed_slider},
    };
    for (const auto &b : bindings) {
        clip->command(float(b.first), 0, 0, 1);
        EXPECT_EQ(clip->speed_spin.target.get_or_null(), b.second) << b.first;
    }
    // A released seek slider moves the play position.
    clip->seek_slider.kro_widget::set_value(0.5f);
    clip->command(float(kro_clip::code_seek), 0, 0, 1);
    EXPECT_NEAR(clip->get_current_frame(), 500, 1);
}

// The channel control counts from 1, the volume slider reaches 2.
TEST_F(ClipStore, AudioControlsEditTheLink)
{
    clip->asio_index_channel = 2;
    clip->clip_audio_fade = 1.5;
    clip->build_panel();
    EXPECT_EQ(clip->panel->channel_control.get_value(), 1);  // one output channel here: clamped
    EXPECT_FLOAT_EQ(clip->panel->volume_slider.get_value(), 1.5f);
    // Slider values run from 0 to 1 over a range of 2, so 0.25 becomes a fade of 0.5.
    clip->panel->volume_slider.kro_widget::set_value(0.25f);
    clip->command(float(kro_clip::code_audio_volume), 0, 0, 1);
    EXPECT_DOUBLE_EQ(clip->clip_audio_fade, 0.5);
    clip->command(float(kro_clip::code_audio_volume), 0, 0, 4);  // the slider's own notice
    EXPECT_DOUBLE_EQ(clip->clip_audio_fade, 0.5);
    // With the range of one channel the 3 below would be clamped to 1. Widened to 8 it stays, and
    // is stored as index 2.
    clip->panel->channel_control.set_range(1, 8, 1);
    clip->panel->channel_control.set_value(3);
    clip->command(float(kro_clip::code_audio_channel), 0, 0, 2);
    EXPECT_EQ(clip->asio_index_channel, 2);
    EXPECT_EQ(clip->sync_aux(), 2);
}

// The shell's hooks give the layers' and tracks' part of the gain.
TEST_F(ClipStore, AudioGainIsTheLeastOfLayerTrackAndOutput)
{
    install_upward_hooks();
    struct gain_case {
        const char *what;
        bool cascading, on_track;
        float opacity, track_level;
        double fade, gain;
    };
    // The gain is the lower of opacity and track level, times the clip's own fade: min(0.5, 1) * 2
    // = 1.0 in the third case. Without cascading only the fade counts, and a layer without a track
    // gives silence.
    const gain_case cases[] = {
        {"half opacity", true, true, 0.5f, 1.0f, 1.0, 0.5},
        {"without cascading", false, true, 0.5f, 1.0f, 1.0, 1.0},
        {"own fade above 1", true, true, 0.5f, 1.0f, 2.0, 1.0},
        {"track lower", true, true, 1.0f, 0.25f, 1.0, 0.25},
        {"layer without track", true, false, 1.0f, 1.0f, 1.0, 0.0},
    };
    for (const gain_case &c : cases) {
        SCOPED_TRACE(c.what);
        kro_track track;
        kro_layer layer;
        layer.opacity_slider.set_value(c.opacity);
        track.set_value(c.track_level);
        if (c.on_track)
            layer.track = kro_wptr<kro_track>(&track);
        clip->cascading_fade.set_value(c.cascading ? 1.0f : 0.0f);
        clip->clip_audio_fade = c.fade;
        clip->set_layer_user(kro_wptr<kro_layer>(&layer), true);
        EXPECT_NEAR(clip->audio_gain(), c.gain, 1e-6);
        // audio_gain() works the value out on the spot, whereas audio_volume() returns the one
        // last published, so the controls must be run before it is read.
        clip->reset_controls();  // published for the decoders
        EXPECT_NEAR(clip->audio_volume(), c.gain, 1e-6);
        // The layer ends with this pass, so the clip must forget it before the next one starts.
        clip->set_layer_user(kro_wptr<kro_layer>(&layer), false);
    }
}

TEST_F(ClipStore, AudioGainFollowsTheCascadingSwitch)
{
    // No layer: silent unless the setting says otherwise.
    clip->clip_audio_fade = 2.0;
    // Even a fade of 2 cannot make a clip without a layer audible while the setting asks for
    // silence.
    EXPECT_DOUBLE_EQ(clip->audio_gain(), 0.0);
    {
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/audiomanager/clips/", "silent_if_no_layer", false);
    }
    clip->cascading_fade.set_value(0);
    EXPECT_DOUBLE_EQ(clip->audio_gain(), 2.0);
    clip->cascading_fade.set_value(1);
    EXPECT_DOUBLE_EQ(clip->audio_gain(), 2.0);  // no output stage here: full
    clip->reset_controls();  // publishes the play state
    EXPECT_DOUBLE_EQ(clip->audio_volume(), 2.0);
    {
        singleton_ref<kro_config> cfg;
        // Returns the setting to the value that gave silence at the start of the test.
        cfg->set_bool("/audiomanager/clips/", "silent_if_no_layer", true);
    }
}

}  // namespace

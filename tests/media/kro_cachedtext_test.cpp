/*
 * Tests the text medium: how a text is entered, stored, changed by OSC messages, rendered to
 * pixels and drawn into a texture that the text media share. Text comes in through set_text, a
 * dialog, an XML element or an OSC message, and semicolons become line breaks on the way. The
 * drawing tests compare the texture with rendered_pixels at a position worked out from the
 * alignment and anchor settings. These settings live in the shared configuration and are written
 * again before each test, while the font and the colours are put back by the tests that change
 * them. A text appears only from its second upload on, so the drawing tests upload more than once.
 */
#include "media/kro_cachedtext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <regex>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_peeraccess.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_media_askers.h"
#include "kro_test_toolkit.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_asker.h"

namespace {

// Answers the text dialog with a text, or cancels it (answer null).
struct text_asker : scripted_media_asker {
    // Passes wxID_CANCEL as the button for other questions, so only the text dialog can get a
    // positive answer.
    explicit text_asker(const char *answer) : scripted_media_asker(wxID_CANCEL, answer) {}
};

// An OSC message with string arguments, parsed as the dispatcher hands it on.
class osc_message {
public:
    explicit osc_message(const std::vector<std::string> &arguments)
    {
        // The stream writes into the fixed 512 bytes and throws when a message doesn't fit, so
        // long texts need a larger buffer.
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage("/kro/track/1/layer/1/clip/media");
        for (const std::string &a : arguments)
            out << a.c_str();
        out << osc::EndMessage;
        size = out.Size();
    }
    // The parsed message points into buffer and copies nothing, so this object must live as long
    // as the result is in use.
    osc::ReceivedMessage parsed() const { return osc::ReceivedMessage(osc::ReceivedPacket(buffer, osc::osc_bundle_element_size_t(size))); }

private:
    char buffer[512];
    size_t size = 0;
};

// Starts the toolkit and sets a known position: centred across, with the lower edge 20 rows above
// the bottom. Each test gets a new object, so changes to these four settings don't reach the next
// test.
class TextMedium : public ::testing::Test {
protected:
    TextMedium()
    {
        // The result is kept because an ASSERT can't be used in a constructor. Tests that need the
        // toolkit begin with ASSERT_TRUE(ok).
        ok = kro_test::start_toolkit();
        cfg->set_int("/media/text/", "text_Halignment", 1);
        cfg->set_int("/media/text/", "text_Valignment", 1);
        cfg->set_int("/media/text/", "text_anchorH", 0);
        cfg->set_int("/media/text/", "text_anchorV", 20);
    }
    bool ok = false;
    singleton_ref<kro_config> cfg;
};

// Adds only a suite name, which sets the tests that need the toolkit apart from those that can run
// without it.
class GuiTextMedium : public TextMedium {};

// Answers the first modal dialog shown with OK and a text of its own,
// noting its title.
class text_dialog_hook : public wxModalDialogHook {
public:
    text_dialog_hook() { Register(); }
    ~text_dialog_hook() override { Unregister(); }
    // The returned id ends ShowModal before the dialog appears. The text must therefore be put
    // into the dialog here, where the caller finds it after OK.
    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle().utf8_string());
        if (auto *entry = dynamic_cast<wxTextEntryDialog *>(dialog)) {
            entry->SetValue("typed;in");
            return wxID_OK;
        }
        // A dialog of another kind is cancelled and not left waiting, and its title still counts
        // in titles, so the test notices it.
        return wxID_CANCEL;
    }
    void Exit(wxDialog *) override {}
    std::vector<std::string> titles;
};

}  // namespace

TEST_F(GuiTextMedium, TheNewTextDialogGivesTheText)
{
    ASSERT_TRUE(ok);
    text_dialog_hook hook;
    kro_cachedtext medium;
    // new_text_name is the name that makes edit_text ask. The typed semicolon comes back as a line
    // break, just as with set_text.
    EXPECT_EQ(medium.edit_text(kro_cachedtext::new_text_name()), "typed\nin");
    ASSERT_EQ(hook.titles.size(), 1u);
    EXPECT_EQ(hook.titles[0], "New text");
}

TEST_F(GuiTextMedium, SemicolonsBecomeLinesAndAnEmptyTextASpace)
{
    ASSERT_TRUE(ok);
    kro_cachedtext one, two;
    one.set_text("Hello");
    two.set_text("Hello;World");
    EXPECT_EQ(two.get_text(), "Hello\nWorld");
    EXPECT_EQ(two.display_name(), "Hello\nWorld");
    // Two lines must be clearly taller than one without being exactly double: if one line is 20
    // high, the two must exceed 30.
    EXPECT_GT(two.rendered_height(), one.rendered_height() * 3 / 2);
    ASSERT_EQ(two.rendered_pixels().size(), size_t(two.rendered_width()) * two.rendered_height() * 4);
    // White text pixels are opaque, so are the others with the default alpha.
    bool lit = false;
    // Looks at the first and the fourth byte of each pixel, red and alpha. One pixel with both at
    // 255 is enough, since smoothed edges may be darker.
    for (size_t i = 0; i < two.rendered_pixels().size(); i += 4)
        lit = lit || (two.rendered_pixels()[i] == 255 && two.rendered_pixels()[i + 3] == 255);
    EXPECT_TRUE(lit);

    TiXmlElement media("media");
    two.save_xml(&media);
    TiXmlElement *stored = media.FirstChildElement("MediaText");
    ASSERT_NE(stored, nullptr);
    // The stored attribute holds the line break itself and not the semicolon that was typed.
    EXPECT_STREQ(stored->Attribute("Text"), "Hello\nWorld");
    kro_cachedtext loaded;
    loaded.load_xml(&media);
    EXPECT_EQ(loaded.get_text(), "Hello\nWorld");

    kro_cachedtext empty;
    // An empty text is replaced by one space, so the rendered image still has a width above 0.
    empty.set_text("");
    EXPECT_EQ(empty.get_text(), " ");
    EXPECT_GT(empty.rendered_width(), 0);
}

TEST_F(TextMedium, NamesWithoutThePrefixAreNumbered)
{
    kro_cachedtext first, second, named;
    ASSERT_TRUE(first.open("greeting"));
    ASSERT_TRUE(second.open("greeting"));
    ASSERT_TRUE(named.open("(kro_text)kept"));
    std::smatch m;
    // The number depends on how many texts were named earlier in the same run, so it is read from
    // the first name and only the step of one to the second is fixed. The match refers to
    // first.source_file, which must not change while m is in use.
    ASSERT_TRUE(std::regex_match(first.source_file, m, std::regex(R"(\(kro_text\)greeting(\d+))"))) << first.source_file;
    EXPECT_EQ(second.source_file, "(kro_text)greeting" + std::to_string(std::stoul(m[1].str()) + 1));
    // A name that already has the prefix is taken as it is, with no number added, so a saved name
    // finds the same text again.
    EXPECT_EQ(named.source_file, "(kro_text)kept");
    EXPECT_EQ(first.frame_count, 1u);
    EXPECT_FLOAT_EQ(first.frame_period, 1000.0f);
    // open leaves the text truly empty, unlike set_text(""), which makes it a space.
    EXPECT_EQ(first.get_text(), "");  // nothing is read from a file of that name
}

TEST_F(GuiTextMedium, OnlySettextWithAStringSetsTheText)
{
    ASSERT_TRUE(ok);
    kro_cachedtext medium;
    medium.set_text("before");
    // rest is handed to osc_command beside the message. In the second case it repeats the first
    // argument, id7, and the command is then found one argument later. The cases share one medium,
    // so a refused message must leave "with id" from the second case in place.
    const struct {
        std::vector<std::string> arguments;
        std::string rest;
        bool handled;
        const char *text;
    } cases[] = {
        {{"settext", "after"}, "", true, "after"},
        {{"id7", "settext", "with id"}, "id7", true, "with id"},
        {{"SetText", "no"}, "", false, "with id"},
        {{"preview"}, "", false, "with id"},
        {{"settext"}, "", false, "with id"},
        {{"clipinfo", "x"}, "", false, "with id"},
    };
    for (const auto &c : cases) {
        // A named object, because the message parsed from it refers to its buffer during the call
        // below.
        osc_message message(c.arguments);
        EXPECT_EQ(medium.osc_command(message.parsed(), c.rest), c.handled) << c.arguments[0];
        EXPECT_EQ(medium.get_text(), c.text) << c.arguments[0];
    }
}

TEST_F(GuiTextMedium, NewTextAsksAndCancelKeepsNothing)
{
    ASSERT_TRUE(ok);
    cfg->set_bool("/media/live/", "open", false);  // no built-in live device to count
    // The live setting is off only while the registry is built and is switched on again right
    // after, so the count starts at 0.
    kro_globalmediacache registry;
    cfg->set_bool("/media/live/", "open", true);
    {
        text_asker cancel(nullptr);
        asker_scope scope(&cancel);
        // A variable and not a temporary, because get_media can write the medium's final name back
        // into it, as the check of the name further down shows.
        std::string name = kro_cachedtext::new_text_name();
        EXPECT_EQ(registry.get_media(name), nullptr);
        ASSERT_EQ(cancel.prompts.size(), 1u);
        EXPECT_EQ(cancel.prompts[0], "New text");
        EXPECT_EQ(registry.media_count(), 0u);
    }
    {
        // A peer's "New Text" asks nothing and makes nothing.
        text_asker never("never");
        asker_scope scope(&never);
        // Only the peer scope makes the difference here: the asker would answer with a text, but
        // must not be reached.
        kro_peer_scope peer;
        std::string name = kro_cachedtext::new_text_name();
        EXPECT_EQ(registry.get_media(name), nullptr);
        EXPECT_TRUE(never.prompts.empty());
        EXPECT_EQ(registry.media_count(), 0u);
    }
    text_asker hello("Hello;Stage");
    asker_scope scope(&hello);
    std::string name = kro_cachedtext::new_text_name();
    // get_media returns the general media type, so the cast also checks that a text medium was
    // made.
    auto *medium = dynamic_cast<kro_cachedtext *>(registry.get_media(name));
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->get_text(), "Hello\nStage");
    // rfind with position 0 matches only at the start, so this tests the beginning of the name and
    // leaves open what follows the text.
    EXPECT_EQ(name.rfind("(kro_text)Hello\nStage", 0), 0u) << name;
    // The name now holds the medium's own name and no longer the one that asks, so the same object
    // comes back.
    EXPECT_EQ(registry.get_media(name), medium);  // known by its name from now on
    // A double click edits it; other names show no dialog.
    medium->mouse_event(0.5f, 0.5f, 2);
    // One entry for each dialog so far: the first for the new text, the second for the double
    // click, which offers the current text for editing.
    ASSERT_EQ(hello.initials.size(), 2u);
    EXPECT_EQ(hello.initials[1], "Hello\nStage");
    // A name other than the one for new texts returns the current text unchanged, and the count of
    // prompts stays at two.
    EXPECT_EQ(medium->edit_text("Other"), "Hello\nStage");
    EXPECT_EQ(hello.prompts.size(), 2u);
}

TEST_F(GuiTextMedium, AnUnreadableFontFallsBackToTheGuiFont)
{
    ASSERT_TRUE(ok);
    cfg->set_string("/media/text/", "font_string", "");
    const wxFont fallback = kro_cachedtext::text_font();
    EXPECT_TRUE(fallback.IsOk());
    cfg->set_string("/media/text/", "font_string", "1;not a font;;;");
    const wxFont font = kro_cachedtext::text_font();
    EXPECT_TRUE(font.IsOk());
    // Comparing the native descriptions shows that the unreadable string led to the same font as
    // before, and not merely to some valid one.
    EXPECT_EQ(font.GetNativeFontInfoDesc(), fallback.GetNativeFontInfoDesc());
    // The fixture doesn't set the font, so a readable description is left behind for the tests
    // that follow.
    cfg->set_string("/media/text/", "font_string", fallback.GetNativeFontInfoDesc().utf8_string());
}

TEST_F(GuiTextMedium, TheFontIsAPangoDescriptionAndColoursDefaultWhiteOnBlack)
{
    ASSERT_TRUE(ok);
    cfg->set_string("/media/text/", "font_string", "Sans Bold 17");
    const wxFont font = kro_cachedtext::text_font();
    EXPECT_EQ(font.GetPointSize(), 17);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    // The description must survive the round trip unchanged, since this is the form in which the
    // font is kept in the configuration.
    EXPECT_EQ(font.GetNativeFontInfoDesc(), "Sans Bold 17");

    // Both sections are removed first, so the getters find no colour and have to use their
    // defaults.
    cfg->remove_section("/media/text/textFG/");
    cfg->remove_section("/media/text/textBG/");
    EXPECT_EQ(kro_cachedtext::text_colour(), wxColour(255, 255, 255));
    EXPECT_EQ(kro_cachedtext::background_colour(), wxColour(0, 0, 0));
    // The default of -1 is no colour value, so 255 can only come from what the getter has written
    // to the configuration.
    EXPECT_EQ(cfg->get_int("/media/text/textFG/", "col_g", -1), 255);  // the defaults are written back
    // Three different values for each colour, so a mix-up of channels or of text and background
    // would show.
    kro_cachedtext::set_text_colour(wxColour(1, 2, 3));
    kro_cachedtext::set_background_colour(wxColour(250, 128, 7));
    EXPECT_EQ(kro_cachedtext::text_colour(), wxColour(1, 2, 3));
    EXPECT_EQ(kro_cachedtext::background_colour(), wxColour(250, 128, 7));
    EXPECT_EQ(cfg->get_int("/media/text/textBG/", "col_r", -1), 250);
    // White on black is put back because the drawing tests rely on it: shows_at compares one
    // channel and takes the background as 0.
    kro_cachedtext::set_text_colour(wxColour(255, 255, 255));
    kro_cachedtext::set_background_colour(wxColour(0, 0, 0));
    cfg->set_string("/media/text/", "font_string", wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)
                                                       .GetNativeFontInfoDesc()
                                                       .utf8_string());
}

// --- drawing into the shared texture

namespace {

class GlTextMedium : public TextMedium {
protected:
    // The shared texture as RGB bytes, rows from the bottom.
    std::vector<uint8_t> read_back(unsigned texture, int w, int h)
    {
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
        glBindTexture(GL_TEXTURE_2D, texture);
        // glGetTexImage writes the complete texture, so w and h must be its real size or the
        // buffer would not fit. The rows come from the bottom up with four bytes a pixel.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return rgba;
    }
    // Whether the texture shows the image at x, y (cut at every edge) and
    // the background everywhere else.
    ::testing::AssertionResult shows_at(const std::vector<uint8_t> &texture, int W, int H,
                                        const std::vector<uint8_t> &image, int w, int h, int x, int y)
    {
        for (int ty = 0; ty < H; ++ty)
            for (int tx = 0; tx < W; ++tx) {
                // Turns a texture position into an image position. With x = -15, texture column 0
                // is image column 15, so the first 15 columns of the image never appear.
                const int ix = tx - x, iy = ty - y;
                const bool inside = ix >= 0 && iy >= 0 && ix < w && iy < h;
                const uint8_t *t = &texture[(size_t(ty) * W + tx) * 4];
                // Only the first channel is compared, which is enough for white text on black.
                // Outside the image the expected value is 0, the background.
                const uint8_t expected = inside ? image[(size_t(iy) * w + ix) * 4] : 0;
                if (t[0] != expected)
                    return ::testing::AssertionFailure() << "pixel " << tx << "," << ty << " is " << int(t[0])
                                                         << ", not " << int(expected);
            }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST_F(GlTextMedium, TextSitsAtItsAnchorsFromTheSecondFrameOn)
{
    ASSERT_TRUE(ok);
    kro_test::gl_context gl;
    // Put back at the end of the test. After the change only EXPECT checks follow, since a failed
    // ASSERT would return early and leave the changed height to later tests.
    const int saved_height = render_height;
    kro_cachedtext first;  // fixes the shared size
    int W = 0, H = 0;
    kro_cachedtext::shared_size(W, H);
    ASSERT_GT(W, 60);
    ASSERT_GT(H, 40);
    render_height = H + 100;  // a later render size moves nothing
    const struct {
        int h_align, v_align, anchor_h, anchor_v;
        const char *what;
    } cases[] = {
        {2, 1, -10, 20, "right edge 10 inside, bottom 20 up"},
        {0, 1, -15, 20, "first 15 columns cut"},
        {0, 0, 0, 20, "top 20 down, from the texture's own height"},
        {1, 1, 0, -5, "5 rows cut at the bottom"},
        {2, 0, 30, -4, "cut at the right and the top"},
    };
    for (const auto &c : cases) {
        // The settings are written before the medium is made and uploaded, because a text takes
        // its position from them when it is first uploaded.
        cfg->set_int("/media/text/", "text_Halignment", c.h_align);
        cfg->set_int("/media/text/", "text_Valignment", c.v_align);
        cfg->set_int("/media/text/", "text_anchorH", c.anchor_h);
        cfg->set_int("/media/text/", "text_anchorV", c.anchor_v);
        kro_cachedtext medium;
        medium.set_text("Kroventis");
        const std::vector<uint8_t> image = medium.rendered_pixels();
        const int w = medium.rendered_width(), h = medium.rendered_height();
        // Alignment 2 measures from the right edge, 1 from the middle and 0 from the left. With W
        // = 200 and w = 80, alignment 2 and anchor -10 give 110, so the text ends at 190, which is
        // 10 inside the edge.
        const int x = c.h_align == 2 ? W + c.anchor_h - w : c.h_align == 1 ? W / 2 + c.anchor_h - w / 2 : c.anchor_h;
        // Rows count from the bottom, so a top anchor is subtracted from the upper edge. With H =
        // 100, h = 30 and anchor 20 the text starts at row 50 and ends 20 rows below the top,
        // while anchor -4 pushes its top four rows out.
        const int y = c.v_align == 0 ? H - h - c.anchor_v : c.anchor_v;
        unsigned texture = 0;
        const unsigned shared = medium.upload_frame(texture, nullptr, 0);
        EXPECT_EQ(texture, shared);
        // An x of -100000 places the image far outside the texture, so shows_at expects nothing
        // but background after the first upload.
        EXPECT_TRUE(shows_at(read_back(shared, W, H), W, H, image, w, h, -100000, 0)) << c.what << ": first frame";
        medium.upload_frame(texture, nullptr, 0);
        EXPECT_TRUE(shows_at(read_back(shared, W, H), W, H, image, w, h, x, y)) << c.what;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
    }
    render_height = saved_height;
}

TEST_F(GlTextMedium, EachOfTwoTextsDrawsOnACleanBackground)
{
    ASSERT_TRUE(ok);
    kro_test::gl_context gl;
    int W = 0, H = 0;
    kro_cachedtext left, right;
    kro_cachedtext::shared_size(W, H);
    // Each is placed by the settings of the frame that lists it.
    unsigned t = 0;
    cfg->set_int("/media/text/", "text_Halignment", 0);
    left.set_text("Left");
    const std::vector<uint8_t> left_image = left.rendered_pixels();
    // This first upload fixes the position of the left text. The alignment changes to 2 just after
    // it, yet the loop below still expects the text at column 0.
    left.upload_frame(t, nullptr, 0);
    cfg->set_int("/media/text/", "text_Halignment", 2);
    right.set_text("Right");
    const std::vector<uint8_t> right_image = right.rendered_pixels();
    right.upload_frame(t, nullptr, 0);
    // The two texts take turns in the one shared texture, so each upload must first remove what
    // the other has drawn. Any remainder would show as a pixel that differs from the background.
    for (int frame = 0; frame < 3; ++frame) {
        left.upload_frame(t, nullptr, 0);
        EXPECT_TRUE(shows_at(read_back(t, W, H), W, H, left_image, left.rendered_width(), left.rendered_height(),
                             0, 20)) << frame;
        right.upload_frame(t, nullptr, 0);
        // Alignment 2 with anchor 0 puts the right edge of the text on the edge of the texture,
        // hence W minus its width. The 20 is the vertical anchor from the fixture.
        EXPECT_TRUE(shows_at(read_back(t, W, H), W, H, right_image, right.rendered_width(),
                             right.rendered_height(), W - right.rendered_width(), 20)) << frame;
    }
}

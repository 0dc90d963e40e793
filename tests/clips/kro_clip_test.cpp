#include "clips/kro_clip.h"

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>

#include "kro_media_test_support.h"
#include "kro_widget_fixture.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "effects/kro_effectregistry.h"
#include "kro_test_support.h"
#include "media/kro_cached_pic.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "show/kro_editor.h"

// Last: it defines names the toolkit's headers take for another platform.
#include <FreeImage.h>

namespace {

// A picture of one colour written with the image library.
void write_picture(const std::string &path, int w, int h, RGBQUAD colour, FREE_IMAGE_FORMAT format = FIF_PNG)
{
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 24);
    ASSERT_NE(bitmap, nullptr);
    FreeImage_FillBackground(bitmap, &colour);
    ASSERT_TRUE(FreeImage_Save(format, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

// A registry of widgets and one of media, as the main canvas makes them.
class Clip : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        global_mediacache = new kro_globalmediacache;
        clip.reset(new kro_clip);
    }
    void TearDown() override
    {
        // Clips go before the media they show.
        editor.reset();
        clip.reset();
        widget_test::TearDown();
        delete global_mediacache;
        global_mediacache = nullptr;
    }
    kro_cached_media *open(const std::string &name)
    {
        std::string copy = name;
        return global_mediacache->get_media(copy, false, false);
    }
    // Loaded pictures, so that no loader thread outlives the test's files.
    kro_cached_media *open_loaded(const std::string &name)
    {
        kro_cached_media *medium = open(name);
        if (auto *picture = dynamic_cast<kro_cached_pic *>(medium))
            picture->wait_loaded();
        return medium;
    }

    kro_test::temp_dir dir{"kro_clip"};
    std::unique_ptr<kro_clip> clip;
    std::unique_ptr<kro_editor> editor;
};

TEST_F(Clip, MediumChangeMovesTheClipBetweenUserLists)
{
    kro_test_medium first, second;
    clip->set_media(&first);
    EXPECT_EQ(first.user_count(), 1);
    clip->set_media(&first);  // the same medium again changes nothing
    EXPECT_EQ(first.user_count(), 1);

    clip->set_media(&second);
    EXPECT_EQ(first.user_count(), 0);
    EXPECT_EQ(second.user_count(), 1);

    clip.reset();  // a destroyed clip leaves its medium
    EXPECT_EQ(second.user_count(), 0);
}

TEST_F(Clip, DroppedFileAndListSelectionBecomeTheMedium)
{
    write_picture(dir.file("a.png"), 8, 8, {0, 0, 255, 0});
    write_picture(dir.file("b.png"), 8, 8, {255, 0, 0, 0});
    kro_cached_media *a = open_loaded(dir.file("a.png"));
    kro_cached_media *b = open_loaded(dir.file("b.png"));
    ASSERT_TRUE(a && b);

    EXPECT_TRUE(clip->receive_text(wxString::FromUTF8(dir.file("b.png"))));
    EXPECT_EQ(clip->get_media(), b);

    // The panel's picture list shows the registry's pictures, the clip's own selected.
    clip->panel_choice.set_value(1);
    clip->command(kro_clip::code_panel, 1, 0, 1);
    ASSERT_TRUE(clip->panel);
    kro_choice2 &pictures = clip->panel->lists[3].list;
    ASSERT_EQ(pictures.items, &global_mediacache->picture_list);
    EXPECT_EQ(pictures.get_selection_text(), wxString::FromUTF8(dir.file("b.png")));

    // A row's release selects the entry and reaches the clip with origin 1.
    pictures.set_selection(0);
    clip->command(kro_clip::code_picture_list, 0, 0, 0);  // a press changes nothing
    EXPECT_EQ(clip->get_media(), b);
    clip->command(kro_clip::code_picture_list, 0, 0, 1);
    EXPECT_EQ(clip->get_media(), a);

    // A file opens on a worker; until it is ready the clip keeps its medium.
    write_picture(dir.file("c.png"), 8, 8, {0, 255, 0, 0});
    clip->receive_text(wxString::FromUTF8(dir.file("c.png")));
    EXPECT_EQ(clip->get_media(), a);
    ASSERT_TRUE(kro_test::finish_background_opens(*global_mediacache));
    kro_cached_media *c = clip->get_media();
    ASSERT_NE(c, a);
    EXPECT_EQ(c, open_loaded(dir.file("c.png")));

    // A file that does not open leaves the clip as it was; the registry
    // reports it.
    const long errors = kro_log_error_count();
    clip->receive_text(wxString::FromUTF8(dir.file("gone.png")));
    ASSERT_TRUE(kro_test::finish_background_opens(*global_mediacache));
    EXPECT_EQ(clip->get_media(), c);
    EXPECT_FALSE(clip->media_opening());
    EXPECT_EQ(kro_log_error_count(), errors + 1);

    // Of two requests only the later one is taken, whichever opens first.
    write_picture(dir.file("d.png"), 8, 8, {0, 0, 0, 0});
    clip->receive_text(wxString::FromUTF8(dir.file("d.png")));
    clip->receive_text(wxString::FromUTF8(dir.file("a.png")));
    EXPECT_EQ(clip->get_media(), a);
    ASSERT_TRUE(kro_test::finish_background_opens(*global_mediacache));
    EXPECT_EQ(clip->get_media(), a);
}

TEST_F(Clip, ReloadKeepsTheRegisteredObject)
{
    write_picture(dir.file("r.png"), 8, 8, {0, 255, 0, 0});
    kro_cached_media *r = open_loaded(dir.file("r.png"));
    ASSERT_TRUE(r);
    clip->set_media(r);
    clip->panel_choice.set_value(1);
    clip->command(kro_clip::code_panel, 1, 0, 1);
    clip->command(kro_clip::code_reload, 0, 0, 1);
    EXPECT_EQ(clip->get_media(), r);
    EXPECT_EQ(r->user_count(), 1);
    if (auto *picture = dynamic_cast<kro_cached_pic *>(r))
        picture->wait_loaded();
}

TEST_F(Clip, ReopenStartsTheMediumAfreshButKeepsItsUsers)
{
    kro_test_medium medium;
    ASSERT_TRUE(medium.set_format(16, 8, 10, 40.0f, true, false));
    medium.error_text = "an old reason";
    clip->set_media(&medium);
    EXPECT_TRUE(medium.reopen(dir.file("again.mov")));
    EXPECT_EQ(medium.get_width(), 0);
    EXPECT_EQ(medium.frame_count, 0u);
    EXPECT_FALSE(medium.has_alpha());
    EXPECT_TRUE(medium.error_text.empty());
    EXPECT_FALSE(medium.opening);
    EXPECT_EQ(clip->get_media(), &medium);
    EXPECT_EQ(medium.user_count(), 1);
    const auto users = medium.user_clips();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].get_or_null(), static_cast<kro_media_user *>(clip.get()));
    clip->set_media(nullptr);
}

using GlClip = with_gl_context<Clip>;

TEST_F(GlClip, EditorDrawsEachClipsPictureFromThePool)
{
    texture_pool().create_placeholders();
    global_effectregistry = new kro_effectregistry;
    write_picture(dir.file("red.png"), 16, 12, {0, 0, 255, 0});
    write_picture(dir.file("green.jpg"), 16, 12, {0, 255, 0, 0}, FIF_JPEG);
    editor.reset(new kro_editor);
    editor->set_bbox(0, 0.3f, 8.5f, 9);
    kro_clip *red = editor->create_clip_for_media(open_loaded(dir.file("red.png"))).get();
    kro_clip *green = editor->create_clip_for_media(open_loaded(dir.file("green.jpg"))).get();
    ASSERT_TRUE(red->get_media() && green->get_media());
    EXPECT_EQ(red->current_x(), 0.2f);
    EXPECT_EQ(red->current_y(), 2.0f);
    EXPECT_NE(green->current_x(), 0.2f);  // the next free place
    green->set_target_position(0.2f, 2.0f);

    // Moved to the same place, the later one is drawn on top until the first
    // is raised.
    auto draw = [&] {
        glViewport(0, 0, 64, 64);
        reset_canvas_state();
        gl_set_capability(GL_DEPTH_TEST, true);
        clear_canvas();
        gl_matrix_mode_projection();
        gl_load_identity();
        // The clip box (0.2, 2) to (4.2, 6) fills the viewport.
        gl_ortho(0.2, 4.2, 2, 6, -10, 0);
        gl_matrix_mode_modelview();
        gl_load_identity();
        ++frame_counter;
        editor->paint();
        return pixel(32, 32);
    };
    const std::array<int, 3> top = draw();
    EXPECT_LT(top[0], 40);
    EXPECT_GT(top[1], 200);
    EXPECT_LT(top[2], 40);
    EXPECT_TRUE(texture_pool().texture_has_format(green->rendered_texture, GL_RGBA));
    EXPECT_NE(green->rendered_texture, texture_pool().placeholder_rgb());

    editor->raise_clip(kro_wptr<kro_clip>(red));
    const std::array<int, 3> raised = draw();
    EXPECT_GT(raised[0], 200);
    EXPECT_LT(raised[1], 40);
    EXPECT_LT(raised[2], 40);
    editor.reset();
    delete global_effectregistry;
    global_effectregistry = nullptr;
    texture_pool().purge_free_textures();
}

}  // namespace


// A peer names a file for the clip: the medium opens on a worker and the
// clip-information reply, which tells of the medium, comes once it is open.
TEST_F(Clip, APeersOpenIsAnsweredOnceTheMediumIsOpen)
{
    write_picture(dir.file("peer.png"), 8, 8, {0, 255, 0, 0});
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {dir.path()});
    const kro_clip_show_hooks saved = clip_show_hooks;
    std::vector<std::string> replies;
    clip_show_hooks.send_reply = [&](const void *packet, std::size_t size) {
        replies.emplace_back(static_cast<const char *>(packet), size);
    };
    auto ask = [&](const std::string &file) {
        char buffer[1024];
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginMessage("/c") << file.c_str() << osc::EndMessage;
        return clip->receive_osc(osc::ReceivedMessage(osc::ReceivedPacket(buffer, out.Size())), wxString());
    };
    EXPECT_TRUE(ask(dir.file("peer.png")));
    EXPECT_TRUE(replies.empty());
    ASSERT_TRUE(kro_test::finish_background_opens(*global_mediacache));
    ASSERT_NE(clip->get_media(), nullptr);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find(dir.file("peer.png")), std::string::npos);
    if (auto *picture = dynamic_cast<kro_cached_pic *>(clip->get_media()))
        picture->wait_loaded();

    // A file that does not open: the clip keeps its picture and says so.
    EXPECT_TRUE(ask(dir.file("missing.png")));
    ASSERT_TRUE(kro_test::finish_background_opens(*global_mediacache));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], clip->clip_info_packet("/c", wxString()));
    EXPECT_NE(replies[1].find(dir.file("peer.png")), std::string::npos);
    clip_show_hooks = saved;
}

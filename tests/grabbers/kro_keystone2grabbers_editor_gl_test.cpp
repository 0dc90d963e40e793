// Grabbers inside the keystone editor: made from the kind table by the add
// command and the file reader, shown on the "DMX" page, read every frame,
// and read by scripts.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "grabbers/kro_keystone2grabber_dmx.h"
#include "io/kro_iobase.h"
#include "io/kro_jsconsole.h"
#include "io/kro_jsengine.h"
#include "io/kro_jsproxies.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_asker.h"

namespace {

struct choice_asker : kro_asker {
    // Installed for the fixture's whole life, as the asker is one of its members; the destructor
    // gives the previous asker its place back.
    choice_asker() : previous(set_asker(this)) {}
    ~choice_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_OK; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    // Picks the first entry of whatever list is offered, so a choice never waits for a user.
    int single_choice(const wxString &, const wxString &, const wxArrayString &, const wxSize &) override
    {
        return 0;
    }
    kro_asker *previous;
};

// A device holds the script engine.
struct script_device : kro_iobase {
    // The third test needs one of these alive before it creates a script.
    script_device() : kro_iobase("grabbertest", 9) {}
    std::string device_name() override { return "GrabberTest"; }
    std::string event_to_text(int, int) override { return ""; }
    void text_to_event(const std::string &, int &keyA, int &keyB) override { keyA = keyB = 0; }
};

class GlGrabberEditor : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        kro_pivot::set_shift_source([] { return false; });
        render_width = 640;
        render_height = 360;
        keys = std::make_unique<kro_keystone2>();
        // Two RGBA pixels with a different value in each colour channel, so swapped pixels or
        // channels would show in the third test.
        const std::vector<unsigned char> texels{10, 20, 30, 255, 40, 50, 60, 255};
        picture = kro_test::rgba_texture(2, 1, texels);
        // Grabbers read this picture instead of the real output. The binder is shared by all
        // grabbers and captures the fixture, so TearDown has to clear it before the fixture is
        // gone.
        kro_keystone2grabber::output_texture_binder = [this] {
            glBindTexture(GL_TEXTURE_2D, picture);
            return true;
        };
    }
    void TearDown() override
    {
        grabber_dialog_runner = nullptr;
        kro_keystone2grabber::output_texture_binder = nullptr;
        // The editor, the cached textures and the picture are released in turn while the GL
        // context still exists; the base class's TearDown therefore comes last.
        keys.reset();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
        glDeleteTextures(1, &picture);
        with_gl_context<widget_test>::TearDown();
    }
    // Lists the names of the root's direct children in document order, leaving out anything nested
    // deeper. The path must name a file that parses and has a root element.
    std::vector<std::string> records(const std::string &path)
    {
        TiXmlDocument d;
        d.LoadFile(path.c_str());
        std::vector<std::string> names;
        for (TiXmlElement *c = d.RootElement()->FirstChildElement(); c; c = c->NextSiblingElement())
            names.push_back(c->Value());
        return names;
    }
    std::unique_ptr<kro_keystone2> keys;
    choice_asker asker;
    GLuint picture = 0;
    kro_test::temp_dir dir{"kro_grabber_editor"};
};

}  // namespace

TEST_F(GlGrabberEditor, TheAddItemAndTheFileMakeGrabbersAfterThePlainElements)
{
    keys->add_element("DMX Grabber");
    ASSERT_EQ(keys->elements.size(), 2u);
    auto *g = dynamic_cast<kro_keystone2grabber_dmx *>(keys->elements[1].get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, 9);
    EXPECT_FLOAT_EQ(g->transX, 0.4f);
    EXPECT_FLOAT_EQ(g->transY, 0.4f);
    EXPECT_EQ(g->name_button.get_text(), "DMX Grabber");
    EXPECT_FLOAT_EQ(g->fopacity, 0.8f);
    EXPECT_EQ(g->pivots.size(), 4u);
    EXPECT_EQ(keys->find_element_by_kind("grabber", 0), keys->elements[1]);

    // A duplicate is a grabber of the same kind and settings.
    g->dmx_start_value = 33;
    // The start value 33 set just before is what shows that the duplicate takes over settings and
    // not only the kind.
    keys->selected_elements = {keys->elements[1]};
    keys->duplicate_selected();
    ASSERT_EQ(keys->elements.size(), 3u);
    auto *copy = dynamic_cast<kro_keystone2grabber_dmx *>(keys->elements[2].get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->dmx_start_value, 33);
    EXPECT_EQ(copy->pivots.size(), 4u);
    // The duplicate leaves the list so that the file below holds exactly two elements. The raw
    // pointer to it must not be used after this.
    keys->remove_element(keys->elements[2]);

    // Saved in list order; read back, the grabbers follow the plain elements.
    keys->reorder_selected(0);
    // The grabber now stands before the plain element. Without the swap the list would already
    // have the order the reader produces, and the check after reading would prove nothing.
    std::swap(keys->elements[0], keys->elements[1]);
    const std::string path = dir.file("g.krokeystone2");
    ASSERT_TRUE(keys->write_file(path));
    EXPECT_EQ(records(path), (std::vector<std::string>{"Keystone2Grabber_DMX", "Keystone2Element", "Bitmask",
                                                       "AnimationController"}));
    kro_keystone2 again;
    ASSERT_TRUE(again.read_file(path));
    // A new editor starts with one element of its own. Two after reading, not three, means the
    // file's elements replace it instead of being added to it.
    ASSERT_EQ(again.elements.size(), 2u);
    EXPECT_EQ(again.elements[0]->type, 0);
    EXPECT_EQ(again.elements[1]->type, 9);
    EXPECT_FLOAT_EQ(again.elements[1]->transX, 0.4f);
}

TEST_F(GlGrabberEditor, TheDmxPageActsOnTheOneSelectedGrabber)
{
    ASSERT_TRUE(kro_test::start_toolkit()) << "the fixture dialog needs the toolkit";
    keys->add_element("DMX Grabber");
    auto *g = dynamic_cast<kro_keystone2grabber_dmx *>(keys->elements[1].get());
    ASSERT_NE(g, nullptr);
    // A release on the grabber selects it.
    kro_selectablepivot<kro_keystone2element>::clear_selection();
    // A release is enough to select here, with no press sent before it.
    t_widget_mouse_event release = event_of(mouse_release);
    g->on_mouse(release);
    ASSERT_EQ(kro_selectablepivot<kro_keystone2element>::get_selection().size(), 1u);
    EXPECT_EQ(kro_selectablepivot<kro_keystone2element>::get_selection()[0].get(), g);
    keys->show_dmx_grabber_panel();
    EXPECT_EQ(keys->dmx_control.selected_grabber(), g);
    int fixture_dialogs = 0;
    // Counts the dialogs and cancels each one, so the count is the only trace a dialog leaves in
    // this test.
    grabber_dialog_runner = [&](wxDialog &) {
        ++fixture_dialogs;
        return int(wxID_CANCEL);
    };
    keys->dmx_control.command(4, 0, 0, 0);  // a press does nothing
    // The same code with 1 as its last argument is the release, and it opens the dialog.
    keys->dmx_control.command(4, 0, 0, 1);
    EXPECT_EQ(fixture_dialogs, 1);

    const std::string patch = dir.file("one.krodmxpatch");
    // One RGBA pixel is sent as RGBW starting at output offset 4. Its four channels fill offsets 4
    // to 7, which makes the output 8 bytes long, the size expected below.
    kro_test::write_file(patch, "<Kroventis_DMXPatch><Section SizeX=\"1\" SizeY=\"1\" InFormat=\"RGBA\" "
                                "OutFormat=\"RGBW\"><Pixel X=\"0\" Y=\"0\" InputOffset=\"0\" OutputOffset=\"4\"/>"
                                "</Section></Kroventis_DMXPatch>");
    // The button's text carries the path of the patch: setting it and then sending command 5 loads
    // the file without a file dialog.
    keys->dmx_control.patch_button.set_text(patch);
    keys->dmx_control.command(5, 0, 0, 9);
    EXPECT_EQ(g->patch_output_size, 8);

    // Painted with the page, without a GL error; with two selected nothing acts.
    g->dmx_sendtype = kro_keystone2grabber_dmx::send_artnet;
    // The page is painted once for each of two send types, and the single GL check after them
    // covers both.
    keys->paint_dmx_page();
    g->dmx_sendtype = kro_keystone2grabber_dmx::send_dmx;
    keys->paint_dmx_page();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    keys->elements[0]->select_element();
    kro_pivot::set_shift_source([] { return true; });
    keys->elements[0]->select_element();
    kro_pivot::set_shift_source([] { return false; });
    // The page is given both elements directly, so what it sees does not depend on how the select
    // calls above turned out.
    std::vector<kro_wptr<kro_keystone2element>> both{keys->elements[0], keys->elements[1]};
    keys->dmx_control.set_selection(both);
    // Only one of the two is a grabber, yet the page reports none: it acts on a selection of
    // exactly one element. The release that follows must cope with the null grabber and open no
    // dialog.
    EXPECT_EQ(keys->dmx_control.selected_grabber(), nullptr);
    keys->dmx_control.command(4, 0, 0, 1);
    EXPECT_EQ(fixture_dialogs, 1);
}

TEST_F(GlGrabberEditor, EachFrameReadsTheGrabberAndScriptsGetItsPixels)
{
    keys->add_element("DMX Grabber");
    auto *g = dynamic_cast<kro_keystone2grabber_dmx *>(keys->elements[1].get());
    ASSERT_NE(g, nullptr);
    g->name_button.set_text("lamps");
    // With the grabber at the origin and pivots 1 and 2 at (0, 1) and (1, 0), it spans the whole
    // unit square and so the whole picture.
    g->transX = g->transY = 0;
    g->pivots[1]->transX = 0;
    g->pivots[1]->transY = 1;
    g->pivots[2]->transX = 1;
    g->pivots[2]->transY = 0;
    g->draw();
    g->colormatrix.damp_up.set_value(10);
    // The grab size equals the picture's size, so each grabbed pixel falls on one texel and the
    // values come back unblended.
    ASSERT_TRUE(g->set_grab_size(2, 1));
    // A fixed show time keeps the frame independent of the real clock.
    show_clock_ms = 5000;
    keys->update();
    // Two pixels by one row at four bytes each make 8 bytes; copy_pixels gets no size, so the
    // buffer must be large enough beforehand.
    std::vector<uint8_t> pixels(8);
    g->copy_pixels(pixels.data());
    // Compared as ints so that a failure prints numbers instead of characters.
    EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.end()), (std::vector<int>{10, 20, 30, 255, 40, 50, 60, 255}));

    script_device device;
    const auto saved = js_find_element_by_name;
    // Scripts find elements through this global hook. It is pointed at this fixture's editor, so
    // that 'lamps' resolves to the grabber named above, and is put back at the end.
    js_find_element_by_name = [this](const std::string &name) { return keys->find_element_by_name(name); };
    capture_log printed;
    // Starts as failed, so ok can only come from the create call.
    js_run loaded = js_run::failed;
    // Loading only defines run(); nothing is printed until it is called. It joins the size and the
    // pixel bytes into one line, which the test can find in either output.
    std::unique_ptr<kro_jsscript> script = kro_jsscript::create(
        "function run() { var g = kro.grabber('lamps');\n"
        "  print_console(g.getGrabSizeX() + 'x' + g.getGrabSizeY() + ':' + g.getData().join(',')); }",
        "(JS for test)", loaded);
    ASSERT_EQ(loaded, js_run::ok);
    EXPECT_EQ(script->call("run", nullptr, 0).status, js_run::ok);
    // Printed to the console once the toolkit runs, else to the log.
    const std::string text = global_jsconsole ? global_jsconsole->text() : std::string();
    EXPECT_TRUE(printed.contains("2x1:10,20,30,255,40,50,60,255") ||
                text.find("2x1:10,20,30,255,40,50,60,255") != std::string::npos)
        << text;
    // The console is shared by the whole process, so its text is removed before another test can
    // match it.
    if (global_jsconsole)
        global_jsconsole->clear();
    // The script goes first, while the device that holds the engine is still alive.
    script.reset();
    js_find_element_by_name = saved;
}

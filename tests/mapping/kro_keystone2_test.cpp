// The keystone editor's element list: the default and beamer layouts, kinds
// and names, reordering, duplicating, removing, the delete button, path
// look-ups and the arrow keys. The editor's mask and programs need the GL
// context, so these run with it; nothing here is drawn.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "kro_showchanged_counter.h"
#include "mapping/kro_keystone2.h"
#include "show/kro_editor.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// A fixed answer for kro_pivot's shift source, so that selecting points in these tests does not
// depend on whether someone holds the real key.
bool no_shift() { return false; }

// Answers every question with answer and records what it was asked.
class recording_asker : public kro_asker {
public:
    // set_asker hands back the asker that was installed before, and the destructor puts it back,
    // so the replacement lasts as long as the object's scope. previous is declared last, so answer
    // and the two lists are already built when this object becomes reachable through set_asker.
    recording_asker() : previous(set_asker(this)) {}
    ~recording_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    // The question is stored before the preset answer is returned, so a test can check both what
    // was asked and what followed from the reply.
    int message_box(const wxString &message, const wxString &caption, long) override
    {
        messages.push_back(message);
        captions.push_back(caption);
        return answer;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }

    // No is the default: a test that expects a deletion to go through has to set wxID_YES first.
    int answer = wxID_NO;
    std::vector<wxString> messages, captions;

private:
    kro_asker *previous;
};

class GlKeystoneEditor : public with_gl_context<widget_test> {
protected:
    // The order matters: the base brings up the GL context that the editor's mask and programs
    // need, and the render size must be set before the editor is built. That size also fixes the
    // arrow-key step the tests expect, 1/1920 across and 1/1080 down.
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        kro_pivot::set_shift_source(no_shift);
        render_width = 1920;
        render_height = 1080;
        keys = std::make_unique<kro_keystone2>();
        // The lambda reads the fixture's flags at the time of the call, so a test can press or
        // release shift and control by setting a bool after SetUp.
        keys->modifier_keys = [this](bool &s, bool &c) {
            s = shift;
            c = control;
        };
    }
    void TearDown() override
    {
        // The editor goes while the GL context still exists. The list of selected points belongs
        // to kro_pivot and not to the editor, so it is emptied here to keep one test's selection
        // out of the next.
        keys.reset();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        with_gl_context<widget_test>::TearDown();
    }
    std::vector<int> types() const
    {
        std::vector<int> out;
        for (const auto &e : keys->elements)
            out.push_back(e->type);
        return out;
    }
    // Elements a, b, c, d: the default one and three more, told apart by name.
    std::vector<kro_keystone2element *> four()
    {
        // The editor starts with one element, so three additions make four. The pointers are
        // collected after the last addition, in list order.
        for (int i = 0; i < 3; ++i)
            keys->add_element("Keystone");
        std::vector<kro_keystone2element *> out;
        const char *names[] = {"a", "b", "c", "d"};
        for (size_t i = 0; i < 4; ++i) {
            out.push_back(keys->elements[i].get());
            out.back()->name_button.set_text(names[i]);
        }
        return out;
    }
    // Joins the names in list order, so an arrangement can be compared as one word such as "adbc".
    std::string order() const
    {
        std::string out;
        for (const auto &e : keys->elements)
            out += e->name_button.get_text().utf8_string();
        return out;
    }
    std::unique_ptr<kro_keystone2> keys;
    bool shift = false, control = false;
};

}  // namespace

TEST_F(GlKeystoneEditor, StartsWithTheDefaultElementAndAddsKindsByLabel)
{
    ASSERT_EQ(keys->elements.size(), 1u);
    kro_keystone2element *e = keys->elements[0].get();
    EXPECT_EQ(e->type, 0);
    EXPECT_EQ(e->inumpivots, 2);
    EXPECT_EQ(e->iprecision, 10);
    EXPECT_FLOAT_EQ(e->transX, 0.5f);
    EXPECT_FLOAT_EQ(e->transY, 0.5f);
    EXPECT_TRUE(e->bshowconstruction);
    EXPECT_EQ(keys->samples, 0);
    EXPECT_EQ(keys->get_type_code(), 30);

    keys->add_element("Softedge");
    // An unknown label adds nothing and raises no error: the list checked next holds just the
    // default element and the soft edge.
    keys->add_element("nonsense");
    ASSERT_EQ(types(), (std::vector<int>{0, 5}));
    EXPECT_EQ(keys->elements[1]->inumpivots, 4);
    EXPECT_EQ(keys->elements[1]->iprecision, 2);
    keys->elements[1]->name_button.set_text("Edge");

    // Kinds count their own elements; the mask's and unknown ones are never found.
    EXPECT_EQ(keys->find_element_by_kind("softedge", 0), keys->elements[1]);
    // The index counts within the kind and not within the list: the soft edge is found at 0
    // although it stands second in elements, and asking for plain element 1 finds nothing.
    EXPECT_EQ(keys->find_element_by_kind("element", 0), keys->elements[0]);
    EXPECT_FALSE(keys->find_element_by_kind("element", 1));
    EXPECT_FALSE(keys->find_element_by_kind("softedge", -1));
    EXPECT_FALSE(keys->find_element_by_kind("grabber", 0));
    // Retyping the one plain element leaves no "element" to find, and the mask's kind is refused
    // even though an element of that type is now in the list.
    keys->elements[0]->type = kro_keystone2element::type_bitmask;
    EXPECT_FALSE(keys->find_element_by_kind("bitmask", 0));
    EXPECT_FALSE(keys->find_element_by_kind("element", 0));
    EXPECT_EQ(keys->find_element_by_name("Edge"), keys->elements[1]);
    EXPECT_FALSE(keys->find_element_by_name("Edg"));
    // 7 and 11 lie just outside the run of grabber codes 8 to 10, so they check both ends of the
    // named range.
    EXPECT_STREQ(kro_keystone2::kind_name(7), "unknown");
    EXPECT_STREQ(kro_keystone2::kind_name(11), "unknown");
    EXPECT_STREQ(kro_keystone2::kind_name(8), "grabber_pixelserver");
    EXPECT_STREQ(kro_keystone2::kind_name(9), "grabber_dmx");
    EXPECT_STREQ(kro_keystone2::kind_name(10), "grabber_ip");
}

TEST_F(GlKeystoneEditor, BeamerLayoutsShareThePictureAndBlendTheSeams)
{
    struct expected {
        int type;
        // x is the element's centre in the output, x0 and x1 are its edges relative to that
        // centre, and u0 to u1 is the part of the picture it shows. For two beamers the left share
        // has centre 0.25 and edges -0.25 and 0.25, so it covers 0 to 0.5 and shows the same range
        // of the picture.
        float x, x0, x1, u0, u1;
    };
    struct {
        int beamers;
        bool softedges;
        double overlap;
        std::vector<expected> elements;
    } cases[] = {
        {1, true, 0.1, {{0, 0.5f, -0.5f, 0.5f, 0, 1}}},
        {0, false, 0.1, {{0, 0.5f, -0.5f, 0.5f, 0, 1}}},
        {2, false, 0.1, {{0, 0.25f, -0.25f, 0.25f, 0, 0.5f}, {0, 0.75f, -0.25f, 0.25f, 0.5f, 1}}},
        {2,
         true,
         0.1,
         {{1, 0.25f, -0.25f, 0.25f, 0, 0.5f},
          {2, 0.75f, -0.25f, 0.25f, 0.5f, 1},
          {5, 0.45f, -0.05f, 0.05f, 0, 1},
          {6, 0.55f, -0.05f, 0.05f, 0, 1}}},
        {3,
         true,
         0.0,
         {{1, 1 / 6.0f, -1 / 6.0f, 1 / 6.0f, 0, 1 / 3.0f},
          {3, 0.5f, -1 / 6.0f, 1 / 6.0f, 1 / 3.0f, 2 / 3.0f},
          {2, 5 / 6.0f, -1 / 6.0f, 1 / 6.0f, 2 / 3.0f, 1},
          {5, 1 / 3.0f, 0, 0, 0, 1},
          {6, 1 / 3.0f, 0, 0, 0, 1},
          {5, 2 / 3.0f, 0, 0, 0, 1},
          {6, 2 / 3.0f, 0, 0, 0, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.beamers << " beamers, soft edges " << c.softedges);
        // Every call replaces the whole list, so the cases can share one editor. With soft edges,
        // n beamers give n shares followed by two ramps per seam: 2 + 2 = 4 elements, or 3 + 4 =
        // 7. At overlap 0.1 the seam at 0.5 gets ramps centred on 0.45 and 0.55, covering 0.4 to
        // 0.5 and 0.5 to 0.6. At overlap 0 the ramps are still created, with no width.
        keys->build_beamer_layout(c.beamers, c.softedges, c.overlap);
        // Fatal on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(keys->elements.size(), c.elements.size());
        for (size_t i = 0; i < c.elements.size(); ++i) {
            const kro_keystone2element &e = *keys->elements[i];
            const expected &want = c.elements[i];
            EXPECT_EQ(e.type, want.type) << i;
            EXPECT_NEAR(e.transX, want.x, 1e-6) << i;
            EXPECT_NEAR(e.pos_x0, want.x0, 1e-6) << i;
            EXPECT_NEAR(e.pos_x1, want.x1, 1e-6) << i;
            EXPECT_NEAR(e.tex_u0, want.u0, 1e-6) << i;
            EXPECT_NEAR(e.tex_u1, want.u1, 1e-6) << i;
            EXPECT_EQ(e.bshowconstruction, i == 0) << i;
            if (e.is_softedge()) {
                EXPECT_NEAR(e.transY, 0.6f, 1e-6);
                // The layout gives its soft edges a lattice of 3, unlike the 4 of one added by its
                // label.
                EXPECT_EQ(e.inumpivots, 3);
            }
        }
    }
}

TEST_F(GlKeystoneEditor, ReorderingMovesTheSelectedBlock)
{
    struct {
        std::vector<int> selected;
        // For b and c selected, kinds 0 and 1 both put the block behind d, and kinds 3 and 2 both
        // put it before a, since one place is all there is to move. A block already at the end it
        // is sent to stays put, as it does for an unknown kind such as 7 or an empty selection.
        int kind;
        const char *result;
    } cases[] = {
        {{1, 2}, 0, "adbc"}, {{1, 2}, 3, "bcad"}, {{1, 2}, 1, "adbc"}, {{1, 2}, 2, "bcad"},
        {{0, 2}, 1, "dabc"},  // the unselected b inside the block moves with it
        {{3}, 1, "abcd"},    {{0}, 2, "abcd"},    {{1}, 7, "abcd"},    {{}, 0, "abcd"},
    };
    std::vector<kro_keystone2element *> e = four();
    for (const auto &c : cases) {
        // Puts the list back to abcd before every case. The list does not own its elements, so
        // clearing it leaves the pointers in e valid.
        keys->elements.clear();
        for (kro_keystone2element *x : e)
            keys->elements.emplace_back(x);
        keys->selected_elements.clear();
        for (int i : c.selected)
            keys->selected_elements.emplace_back(e[size_t(i)]);
        keys->reorder_selected(c.kind);
        EXPECT_EQ(order(), c.result) << "kind " << c.kind;
    }
    // With a single element nothing moves.
    keys->elements.resize(1);
    keys->selected_elements = keys->elements;
    keys->reorder_selected(3);
    EXPECT_EQ(order(), "a");
    // Lists all four elements again, so that the editor is destroyed with its full list and not
    // the shortened one.
    keys->elements.clear();
    for (kro_keystone2element *x : e)
        keys->elements.emplace_back(x);
}

TEST_F(GlKeystoneEditor, DuplicatingNeedsExactlyOneElementAndCopiesItOnTop)
{
    recording_asker asker;
    // Three refusals in a row: nothing selected, then two elements selected, then a single element
    // whose type is the mask's. The asker collects their messages in that order, and the list must
    // still hold two elements afterwards.
    keys->duplicate_selected();
    keys->add_element("Softedge");
    keys->selected_elements = keys->elements;
    keys->duplicate_selected();
    keys->selected_elements = {keys->elements[0]};
    keys->elements[0]->type = kro_keystone2element::type_bitmask;
    keys->duplicate_selected();
    EXPECT_EQ(asker.messages, (std::vector<wxString>{"M001: No element selected",
                                                     "M002: More than one element selected",
                                                     "M003: cannot duplicate bitmask"}));
    EXPECT_EQ(asker.captions[0], "Message");
    EXPECT_EQ(keys->elements.size(), 2u);

    kro_keystone2element *edge = keys->elements[1].get();
    // The type, the position and one point are all changed from what add_element("Softedge")
    // gives, so a duplicate that was merely created afresh from its label would fail the checks
    // below.
    edge->type = kro_keystone2element::type_softedge_reversed;
    edge->transX = 0.3f;
    edge->pivot_at(1, 1)->transX = 0.2f;
    keys->selected_elements = {keys->elements[1]};
    keys->duplicate_selected();
    ASSERT_EQ(keys->elements.size(), 3u);
    const kro_keystone2element &copy = *keys->elements[2];
    EXPECT_EQ(copy.type, kro_keystone2element::type_softedge_reversed);
    EXPECT_EQ(copy.inumpivots, 4);
    EXPECT_FLOAT_EQ(copy.transX, 0.3f);
    EXPECT_FLOAT_EQ(copy.pivot_at(1, 1)->transX, 0.2f);
    // Still the three earlier messages: a duplication that succeeds asks and reports nothing.
    EXPECT_EQ(asker.messages.size(), 3u);
}

TEST_F(GlKeystoneEditor, ARemovedElementGoesAtTheNextFramePass)
{
    keys->add_element("Softedge");
    keys->selected_elements = keys->elements;
    // A weak pointer that turns false once the element is destroyed, which lets the test tell
    // leaving the list apart from being deleted.
    const kro_wptr<kro_keystone2element> edge = keys->elements[1];
    keys->remove_element(kro_wptr<kro_widget>(edge));
    EXPECT_EQ(types(), (std::vector<int>{0}));
    // Both elements were selected, yet removing one empties the whole selection and not just its
    // own entry.
    EXPECT_TRUE(keys->selected_elements.empty());
    EXPECT_TRUE(edge);  // still there until the registry's pass
    probe_widget stranger;
    keys->remove_element(kro_wptr<kro_widget>(&stranger));  // not listed: nothing
    EXPECT_EQ(keys->elements.size(), 1u);
    // The deferred deletion happens here. Until this pass, pointers to the removed element remain
    // usable.
    widget_registry->frame_pass();
    EXPECT_FALSE(edge);
}

TEST_F(GlKeystoneEditor, ArrowKeysMoveSelectedPointsOnRelease)
{
    kro_keystone2element *e = keys->elements[0].get();
    kro_keystone2pivot *corner = e->pivot_at(1, 1);  // top right
    corner->select_element();
    const float x0 = corner->transX, y0 = corner->transY;
    show_change_counter changes;

    // The third argument is the key's value: 1 for a press, 0 for the release that does the work.
    keys->on_io_event(0, 316, 1.0f, 0, 0);  // a press moves nothing
    EXPECT_FLOAT_EQ(corner->transX, x0);
    EXPECT_EQ(changes.marks, 0);
    keys->on_io_event(0, 316, 0.0f, 0, 0);
    // One step is one output pixel, here 1/1920 of the width. With shift it is ten pixels, so the
    // move down below is 10/1080, about 0.0093 of the height.
    EXPECT_NEAR(corner->transX, x0 + 1 / 1920.0f, 1e-6);
    EXPECT_GT(changes.marks, 0) << "the moved point marks the show changed";
    shift = true;
    keys->on_io_event(0, 317, 0.0f, 0, 0);
    EXPECT_NEAR(corner->transY, y0 - 10 / 1080.0f, 1e-6);
    shift = false;
    keys->on_io_event(0, 65, 0.0f, 0, 0);  // not an arrow
    EXPECT_NEAR(corner->transX, x0 + 1 / 1920.0f, 1e-6);

    // Control walks the point selection along the lattice.
    control = true;
    keys->on_io_event(0, 314, 0.0f, 0, 0);  // left: from column 1 to column 0
    EXPECT_FALSE(corner->is_selected());
    EXPECT_TRUE(e->pivot_at(0, 1)->is_selected());
    EXPECT_NEAR(corner->transX, x0 + 1 / 1920.0f, 1e-6);
    keys->on_io_event(0, 314, 0.0f, 0, 0);  // already at the edge
    EXPECT_TRUE(e->pivot_at(0, 1)->is_selected());
    kro_selectablepivot<kro_keystone2pivot>::clear_selection();
    changes.marks = 0;
    // The event still returns true with no point selected, but the show must not be marked as
    // changed.
    EXPECT_EQ(keys->on_io_event(0, 316, 0.0f, 0, 0), true);  // no point selected: nothing
    EXPECT_EQ(changes.marks, 0);
}

// The show editor embeds the keystone editor when the shell installs it.
class GlKeystoneInEditor : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test>::SetUp();
        kro_pivot::set_shift_source(no_shift);
        install_upward_hooks();
        editor = std::make_unique<kro_editor>();
        editor->attach_keystone(std::make_unique<kro_keystone2>());
        // The editor owns the keystone, and keys merely refers to it. The cast gives null if
        // another type is attached, which is why the tests assert keys before using it.
        keys = dynamic_cast<kro_keystone2 *>(editor->keystone.get());
    }
    void TearDown() override
    {
        // This destroys the keystone as well, so keys must not be used after it.
        editor.reset();
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        with_gl_context<widget_test>::TearDown();
    }
    std::unique_ptr<kro_editor> editor;
    kro_keystone2 *keys = nullptr;
};

TEST_F(GlKeystoneInEditor, TheDeleteButtonAsksThenHandsTheElementOver)
{
    ASSERT_TRUE(keys);
    keys->add_element("Softedge");
    kro_keystone2element *edge = keys->elements[1].get();
    recording_asker asker;
    // An element that is not deletable ignores the command before any question is put, so the
    // asker stays empty.
    edge->deletable = false;
    edge->command(kro_keystone2element::code_delete, 0, 0, 1);
    EXPECT_TRUE(asker.messages.empty());
    edge->deletable = true;
    edge->command(kro_keystone2element::code_delete, 0, 0, 1);
    ASSERT_EQ(asker.messages.size(), 1u);
    EXPECT_EQ(asker.messages[0], "Delete this element?");
    EXPECT_EQ(asker.captions[0], "Delete element");
    EXPECT_EQ(keys->elements.size(), 2u);  // No keeps it
    // Created after the declined attempt, so the marks it counts come from the confirmed deletion
    // alone.
    show_change_counter changes;
    asker.answer = wxID_YES;
    edge->command(kro_keystone2element::code_delete, 0, 0, 1);
    EXPECT_EQ(keys->elements.size(), 1u);
    EXPECT_GT(changes.marks, 0) << "the show is marked changed";
}

TEST_F(GlKeystoneInEditor, PathsReachElementsPointsAndTheirValues)
{
    ASSERT_TRUE(keys);
    keys->add_element("Softedge");
    kro_widgetresolver resolver;
    kro_keystone2element *plain = keys->elements[0].get();
    // Path numbers start at 1 while elements and pivot_at start at 0: col/2/row/2 is pivot_at(1,
    // 1). As in find_element_by_kind, the number counts within the kind, so softedge/1 is the
    // second entry of the list.
    EXPECT_EQ(resolver.resolve_path("/kro/keystone/element/1").get(), plain);
    EXPECT_EQ(resolver.resolve_path("/kro/keystone/softedge/1").get(), keys->elements[1].get());
    EXPECT_EQ(resolver.resolve_path("/kro/keystone/element/1/pivot/col/2/row/2").get(), plain->pivot_at(1, 1));
    EXPECT_EQ(resolver.resolve_path("/kro/keystone/element/1/pivot/col/2/row/1/yposition").get(),
              plain->pivot_at(1, 0)->find_child("yposition").get());
    // In order: past the last element, below the first, not a number, no number at all, and column
    // 3 of a lattice that has two.
    for (const char *none : {"/kro/keystone/element/2", "/kro/keystone/element/0", "/kro/keystone/element/x",
                             "/kro/keystone/element", "/kro/keystone/element/1/pivot/col/3/row/1"})
        EXPECT_FALSE(resolver.resolve_path(none)) << none;
}

TEST_F(GlKeystoneInEditor, TheKeystoneTabHearsTheKeyboardWhileItIsShown)
{
    ASSERT_TRUE(keys);
    std::vector<std::pair<kro_iolistener *, bool>> calls;
    editor_hooks.keyboard_present = [] { return true; };
    // Records each listener with its on or off flag in place of real keyboard registration. The
    // lambda holds a reference to the local list calls.
    editor_hooks.keyboard_listen = [&calls](kro_iolistener *listener, bool on) { calls.emplace_back(listener, on); };
    const auto &kinds = editor->tab_kinds;
    const int keystone_tab = int(std::find(kinds.begin(), kinds.end(), kro_editor::tab_keystone) - kinds.begin());
    editor->switch_tab(keystone_tab);
    // Any other tab will do to leave the keystone tab; this picks 0, or 1 if the keystone tab is
    // itself 0.
    editor->switch_tab(keystone_tab == 0 ? 1 : 0);
    // The hook receives the kro_iolistener base, so keys is converted to the same base type before
    // the recorded pointers are compared with it.
    kro_iolistener *own = static_cast<kro_iolistener *>(keys);
    EXPECT_EQ(calls, (std::vector<std::pair<kro_iolistener *, bool>>{{own, true}, {own, false}}));
    // The hooks are installed again because the recording lambda refers to calls, which ends with
    // this test, while the editor lives on until TearDown.
    install_upward_hooks();
}

// The grabber pages show the element selection as it stands and leave the
// editor's own list of selected elements as it was; "Build" drops the
// inspector page of the elements it replaces.
TEST_F(GlKeystoneEditor, GrabberPagesKeepTheSelectionAndBuildDropsTheInspector)
{
    keys->add_element("Keystone");
    // The two selections differ on purpose: the editor's own list holds the first element and the
    // widget selection the last. A page that copied one into the other would show up in the checks
    // below.
    keys->selected_elements = {keys->elements.front()};
    kro_selectablepivot<kro_keystone2element>::set_selection({keys->elements.back()});
    for (void (kro_keystone2::*show)() : {&kro_keystone2::show_dmx_grabber_panel,
                                          &kro_keystone2::show_network_grabber_panel,
                                          &kro_keystone2::show_pixelserver_grabber_panel}) {
        (keys.get()->*show)();
        ASSERT_EQ(keys->selected_elements.size(), 1u);
        EXPECT_EQ(keys->selected_elements.front(), keys->elements.front());
    }

    keys->elements.front()->pivot_at(0, 0)->select_element();
    keys->show_pivot_panel();
    // More pages than inspector_page means that a page with that index exists, so the inspector is
    // open before the build.
    ASSERT_GT(keys->notebook.pages.size(), size_t(kro_keystone2::inspector_page));
    keys->build_beamer_layout(2, true, 0.1);
    // Back to exactly inspector_page pages: the inspector showed a point of an element that the
    // build has replaced, so its page goes and the first page becomes active.
    EXPECT_EQ(keys->notebook.pages.size(), size_t(kro_keystone2::inspector_page));
    EXPECT_EQ(keys->notebook.active_page, 0);
}

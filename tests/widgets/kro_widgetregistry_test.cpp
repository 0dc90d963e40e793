/*
 * Checks the bookkeeping behind the global widget_registry: ids, names, weak pointers, the overlay
 * list, the update set and mouse codes. Widgets enter the registry when constructed and leave it
 * when deleted, so most tests just create and delete them and look at what remains. A call to
 * frame_pass runs the updates, carries out queued deletions and paints the overlay. Tests that
 * delete the registry set the global to null and then create a new one, so that it does not stay
 * dangling.
 */
#include "kro_widget_fixture.h"

using WidgetRegistry = widget_test;

// Freed ids form a stack. b frees 1 and then a frees 0, so d gets 0 and e gets 1; the stack is
// then empty and f gets the new id 3, because c still holds 2.
TEST_F(WidgetRegistry, IdsAreReusedLastFreedFirst)
{
    auto *a = new probe_widget(), *b = new probe_widget(), *c = new probe_widget();
    EXPECT_EQ(a->get_id(), 0);
    EXPECT_EQ(b->get_id(), 1);
    EXPECT_EQ(c->get_id(), 2);
    delete b;
    delete a;
    probe_widget d, e, f;
    EXPECT_EQ(d.get_id(), 0);
    EXPECT_EQ(e.get_id(), 1);
    EXPECT_EQ(f.get_id(), 3);
    delete c;
}

TEST_F(WidgetRegistry, RegisteringEndsTheCapture)
{
    probe_widget a;
    widget_registry->pressed = kro_wptr<kro_widget>(&a);
    // Constructing any widget clears the pressed pointer, even though the pressed widget is alive
    // and unrelated. Code that creates widgets during a drag loses the capture.
    probe_widget b;
    EXPECT_FALSE(widget_registry->pressed);
}

TEST_F(WidgetRegistry, DeletedWidgetIsGoneFromNamesIdsAndSavedIds)
{
    auto *w = new probe_widget();
    const int id = w->get_id();
    w->set_name("/kro/test/one");
    widget_registry->set_saved_id(kro_wptr<kro_widget>(w), 17, 5);
    EXPECT_EQ(widget_registry->find_by_name("/kro/test/one").get(), w);
    EXPECT_EQ(widget_registry->get_by_saved_id(17, 5).get(), w);
    EXPECT_FALSE(widget_registry->get_by_saved_id(17, 6));
    kro_wptr<kro_widget> held(w);
    delete w;
    EXPECT_FALSE(held);
    EXPECT_FALSE(widget_registry->find_by_name("/kro/test/one"));
    EXPECT_FALSE(widget_registry->get_by_saved_id(17, 5));
    try {
        // An unknown id throws, whereas the lookups by name and by saved id return a null pointer.
        widget_registry->get_by_id(id);
        FAIL();
    } catch (const char *text) {
        EXPECT_STREQ(text, "access non-existing widget");
    }
    // Takes over the id just freed, which is the case where a stale saved-id entry would lead to
    // the wrong widget.
    probe_widget reuse;
    EXPECT_EQ(widget_registry->get_by_id(id).get(), &reuse);
    EXPECT_FALSE(widget_registry->get_by_saved_id(17, 5));  // not handed to the newcomer
}

TEST_F(WidgetRegistry, DeferredDeletionHappensAtTheNextFramePass)
{
    auto *a = new probe_widget(), *b = new probe_widget();
    kro_wptr<kro_widget> pa(a), pb(b);
    a->add_to_overlay();
    // Queueing takes the widget off the overlay at once but leaves the object alive until the next
    // frame pass, so pointers to it stay valid for the rest of the frame.
    widget_registry->queue_deletion(pa);
    widget_registry->queue_deletion(pa);  // twice: deleted once
    widget_registry->queue_deletion(pb);
    EXPECT_TRUE(widget_registry->overlay_list().empty());
    EXPECT_TRUE(pa);
    EXPECT_TRUE(pb);
    widget_registry->frame_pass();
    EXPECT_FALSE(pa);
    EXPECT_FALSE(pb);
    EXPECT_EQ(widget_registry->widget_count(), 0u);
}

TEST_F(WidgetRegistry, FailingUpdateIsLoggedAndTheOthersStillRun)
{
    probe_widget a, b, c;
    for (probe_widget *w : {&a, &b, &c})
        widget_registry->add_to_update_set(kro_wptr<kro_widget>(w));
    // b still counts its update before it throws. The exception is caught per widget, so a and c
    // get their update in the same pass.
    b.throw_in_update = true;
    capture_log log;
    widget_registry->frame_pass();
    EXPECT_EQ(a.updates, 1);
    EXPECT_EQ(b.updates, 1);
    EXPECT_EQ(c.updates, 1);
    EXPECT_TRUE(log.contains("kro_widgetregistry(282): update failed"));
}

TEST_F(WidgetRegistry, UpdateSetDropsDestroyedWidgets)
{
    auto *a = new probe_widget();
    probe_widget b;
    // Creating a fader is what puts a widget into the update set.
    a->get_fader();
    b.get_fader();
    EXPECT_EQ(widget_registry->update_set_size(), 2u);
    delete a;
    EXPECT_EQ(widget_registry->update_set_size(), 1u);
    capture_log log;
    widget_registry->frame_pass();
    // A null entry met during the pass would be logged, so an empty log shows that the entry went
    // with the widget.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(WidgetRegistry, AddOverlayMovesAWidgetToTheEnd)
{
    probe_widget a, b;
    a.add_to_overlay();
    b.add_to_overlay();
    // Adding a widget again moves its entry instead of making a second one: a, b becomes b, a.
    a.add_to_overlay();
    ASSERT_EQ(widget_registry->overlay_list().size(), 2u);
    EXPECT_EQ(widget_registry->overlay_list()[0].get(), &b);
    EXPECT_EQ(widget_registry->overlay_list()[1].get(), &a);
    widget_registry->remove_overlay(kro_wptr<kro_widget>(&b));
    EXPECT_EQ(widget_registry->overlay_list().size(), 1u);
}

TEST_F(WidgetRegistry, LeaveCodeIsSentOncePerChange)
{
    probe_widget w, x;
    t_widget_mouse_event e;
    e.code = mouse_press;
    widget_registry->dispatch_mouse(e, kro_wptr<kro_widget>(&w));
    // The moves are repeated to show that x, which is not under the mouse, hears nothing after its
    // two codes, while w goes on receiving -2.
    for (int i = 0; i < 3; ++i) {
        e.code = mouse_move;
        widget_registry->dispatch_mouse(e, kro_wptr<kro_widget>(&w));
    }
    EXPECT_EQ(x.codes, (std::vector<int>{5, 3}));
    EXPECT_EQ(widget_registry->last_mouse_code(x.get_id()), mouse_left);
    EXPECT_EQ(w.codes, (std::vector<int>{code_on_press, 0, -2, -2, -2}));
}

TEST_F(WidgetRegistry, ClearDeletesTheOverlayWidgets)
{
    auto *a = new probe_widget(), *b = new probe_widget();
    kro_wptr<kro_widget> pa(a), pb(b);
    a->add_to_overlay();
    b->add_to_overlay();
    // The registry deletes the widgets on its overlay, so a and b must not be deleted here as
    // well.
    delete widget_registry;
    widget_registry = nullptr;
    EXPECT_FALSE(pa);
    EXPECT_FALSE(pb);
    widget_registry = new kro_widgetregistry();
}

TEST_F(WidgetRegistry, WidgetOutlivingTheRegistryStillNullsItsPointers)
{
    auto *w = new probe_widget();
    kro_wptr<kro_widget> p(w);
    // w is not on the overlay and therefore survives. The global is set to null before w is
    // deleted, so its destructor finds no registry and must still null the weak pointers by
    // itself.
    delete widget_registry;
    widget_registry = nullptr;
    delete w;
    EXPECT_FALSE(p);
    widget_registry = new kro_widgetregistry();
}

namespace {

// Throws a string literal, so a handler has to catch const char * to get the text.
struct failing_painter : probe_widget {
    void paint() override { throw "paint failed"; }
};

// Records each log entry with its level while it exists and then puts the previous sink back.
// Nested sinks must go in reverse order of creation, or an old one would be reinstated.
struct level_log : kro_log_sink {
    level_log() { previous = kro_set_log_sink(this); }
    ~level_log() override { kro_set_log_sink(previous); }
    void write(kro_log_level level, const std::string &text) override { records.emplace_back(level, text); }
    void flush() override {}
    std::vector<std::pair<kro_log_level, std::string>> records;
    kro_log_sink *previous;
};

}  // namespace

// The overlay pass guards the GL state around each painter, so the frame
// pass needs a context.
using GlWidgetRegistry = gl_widget_test<>;

// A throw at the widget pass's boundary is an error of the log window, which
// no threshold drops, shown once however many frames it repeats.
TEST_F(GlWidgetRegistry, AFailingPaintIsOneErrorRecordPerPlace)
{
    failing_painter painter;
    painter.add_to_overlay();
    probe_widget updater;
    updater.throw_in_update = true;
    widget_registry->add_to_update_set(kro_wptr<kro_widget>(&updater));
    level_log log;
    // Three frames with two failing widgets make six throws but only two records. The update error
    // comes first because a pass updates before it paints.
    for (int frame = 0; frame < 3; ++frame)
        widget_registry->frame_pass();
    EXPECT_EQ(log.records, (std::vector<std::pair<kro_log_level, std::string>>{
                               {kro_log_level::logged_error, "kro_widgetregistry(282): update failed"},
                               {kro_log_level::logged_error, "kro_widgetregistry(303): paint failed"}}));
    widget_registry->remove_overlay(kro_wptr<kro_widget>(&painter));
}

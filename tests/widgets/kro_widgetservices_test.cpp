// The least behaviour of the event dispatcher, the value fader and undo.
#include <wx/event.h>

#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_widgetfader.h"

namespace {
struct moving_receiver : kro_eventreceiver<wxMouseEvent> {
    moving_receiver() { kro_eventdispatcher::subscribe(this); }
    ~moving_receiver() override { kro_eventdispatcher::unsubscribe(this); }
    void handle(wxMouseEvent &event) override
    {
        seen_x = event.GetX();
        event.SetX(999);  // must not reach the next receiver
    }
    int seen_x = -1;
};

struct undo_widget : probe_widget {
    void undo_step() override { ++undos; }
    void redo_step() override { ++redos; }
    int undos = 0, redos = 0;
};
}  // namespace

using WidgetServices = widget_test;

TEST_F(WidgetServices, DispatcherHandsEachReceiverItsOwnCopyAndGoesWithTheLast)
{
    {
        moving_receiver a, b;
        wxMouseEvent event(wxEVT_MOTION);
        event.SetX(12);
        Singleton<kro_eventdispatcher>::peek()->dispatch(event);
        EXPECT_EQ(a.seen_x, 12);
        EXPECT_EQ(b.seen_x, 12);
        EXPECT_EQ(event.GetX(), 12);
    }
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek(), nullptr);

    kro_eventdispatcher *empty = Singleton<kro_eventdispatcher>::acquire();
    empty->dispatch(wxMouseEvent(wxEVT_MOTION));
    EXPECT_EQ(empty->receiver_count(kro_eventdispatcher::mouse_events), 0u);
    Singleton<kro_eventdispatcher>::release();
}

TEST_F(WidgetServices, FaderOfDurationZeroJumpsAtTheNextUpdate)
{
    probe_widget w;
    widget_fader *f = w.get_fader();
    EXPECT_TRUE(widget_registry->in_update_set(&w));
    widget_fader_start(f, 0, 0, 0.8, 0, 0, 1);
    widget_registry->frame_pass();
    EXPECT_FLOAT_EQ(w.get_value(), 0.8f);
    EXPECT_EQ(f->type, 0);
}

TEST_F(WidgetServices, UndoAndRedoStepTheWidgetThatChangedLast)
{
    undo_widget a;
    auto *b = new undo_widget();
    undo_manager_push(kro_wptr<kro_widget>(&a));
    undo_manager_push(kro_wptr<kro_widget>(b));
    delete b;  // a destroyed widget is skipped
    undo_manager_undo();
    EXPECT_EQ(a.undos, 1);
    undo_manager_redo();
    EXPECT_EQ(a.redos, 1);
    undo_manager_undo();
    undo_manager_undo();  // nothing left: nothing happens
    EXPECT_EQ(a.undos, 2);
    undo_manager_forget(&a);
    EXPECT_EQ(undo_manager_redo_depth(), 0u);
}

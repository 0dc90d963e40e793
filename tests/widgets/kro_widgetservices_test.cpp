// The least behaviour of the event dispatcher and the value fader.
#include <wx/event.h>

#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_widgetfader.h"

namespace {
// Subscribed for exactly its own lifetime, so the dispatcher is never left with a pointer to a
// destroyed receiver.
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

}  // namespace

using WidgetServices = widget_test;

TEST_F(WidgetServices, DispatcherHandsEachReceiverItsOwnCopyAndGoesWithTheLast)
{
    {
        // The subscriptions alone bring the dispatcher into being and keep it; leaving this block
        // ends both, after which peek must return null.
        moving_receiver a, b;
        wxMouseEvent event(wxEVT_MOTION);
        event.SetX(12);
        Singleton<kro_eventdispatcher>::peek()->dispatch(event);
        EXPECT_EQ(a.seen_x, 12);
        EXPECT_EQ(b.seen_x, 12);
        EXPECT_EQ(event.GetX(), 12);
    }
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek(), nullptr);

    // Acquiring it directly gives a dispatcher with no receivers, where dispatch must simply do
    // nothing. The release pairs with this call.
    kro_eventdispatcher *empty = Singleton<kro_eventdispatcher>::acquire();
    empty->dispatch(wxMouseEvent(wxEVT_MOTION));
    EXPECT_EQ(empty->receiver_count(kro_eventdispatcher::mouse_events), 0u);
    Singleton<kro_eventdispatcher>::release();
}

TEST_F(WidgetServices, FaderOfDurationZeroJumpsAtTheNextUpdate)
{
    probe_widget w;
    // Asking for the fader already puts the widget in the update set, before a fade starts. The
    // value then moves only in frame_pass, and a type of 0 afterwards shows that the fade has
    // ended.
    widget_fader *f = w.get_fader();
    EXPECT_TRUE(widget_registry->in_update_set(&w));
    widget_fader_start(f, 0, 0, 0.8, 0, 0, 1);
    widget_registry->frame_pass();
    EXPECT_FLOAT_EQ(w.get_value(), 0.8f);
    EXPECT_EQ(f->type, 0);
}

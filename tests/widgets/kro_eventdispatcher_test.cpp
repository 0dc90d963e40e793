// The raw mouse events of the canvas reach every receiver in address order,
// each with its own copy.
#include <vector>

#include <wx/event.h>

#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_eventdispatcher.h"

namespace {
// Addresses of the receivers in the order they were served. The tests share it, so each clears it
// first.
std::vector<const void *> calls;

struct ordered_receiver : kro_eventreceiver<wxMouseEvent> {
    ordered_receiver() { kro_eventdispatcher::subscribe(this); }
    ~ordered_receiver() override { kro_eventdispatcher::unsubscribe(this); }
    void handle(wxMouseEvent &event) override
    {
        calls.push_back(this);
        // Read before the write below: had an earlier receiver's change leaked through, this would
        // be 1 instead of -120.
        seen_rotation = event.GetWheelRotation();
        event.m_wheelRotation = 1;  // must reach no one else
        // The deleted receiver's destructor unsubscribes it while dispatch is still running. The
        // pointer is reset afterwards, so a second event would not delete it again.
        if (leave_with)
            delete leave_with;
        leave_with = nullptr;
    }
    int seen_rotation = 0;
    ordered_receiver *leave_with = nullptr;
};
}  // namespace

using EventDispatcher = widget_test;

TEST_F(EventDispatcher, ReceiversAreServedInAddressOrderWithTheirOwnCopy)
{
    calls.clear();
    {
        // Array elements lie at rising addresses, so the expected order is r[0], r[1], r[2].
        ordered_receiver r[3];
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.m_wheelRotation = -120;
        Singleton<kro_eventdispatcher>::peek()->dispatch(wheel);
        ASSERT_EQ(calls.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(calls[i], &r[i]);
            EXPECT_EQ(r[i].seen_rotation, -120);
        }
        EXPECT_EQ(wheel.GetWheelRotation(), -120);
        // One reference for each subscribed receiver; their destructors give them back at the end
        // of the block, and the dispatcher goes with the last.
        EXPECT_EQ(Singleton<kro_eventdispatcher>::reference_count(), 3);
    }
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek(), nullptr);
}

TEST_F(EventDispatcher, AReceiverDeletedDuringDispatchIsNotServed)
{
    calls.clear();
    auto *a = new ordered_receiver();
    auto *b = new ordered_receiver();
    // Two allocations may come in either address order, so the lower one is picked to be served
    // first.
    ordered_receiver *first = a < b ? a : b, *second = a < b ? b : a;
    first->leave_with = second;  // served first, it deletes the other
    Singleton<kro_eventdispatcher>::peek()->dispatch(wxMouseEvent(wxEVT_MOTION));
    EXPECT_EQ(calls, std::vector<const void *>{first});
    EXPECT_EQ(Singleton<kro_eventdispatcher>::reference_count(), 1);
    delete first;
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek(), nullptr);
}

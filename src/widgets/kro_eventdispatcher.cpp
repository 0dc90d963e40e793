/*
 * Keeps a set of receivers per event type and passes each mouse event to those in the mouse set.
 * Subscribing twice stores a receiver once but takes two references, so calls must be paired one
 * to one.
 */
#include "widgets/kro_eventdispatcher.h"

#include <vector>

#include <wx/event.h>

#include "core/kro_singleton.h"

void kro_eventdispatcher::dispatch(const wxMouseEvent &event)
{
    // Copied first: a receiver may subscribe or leave while it handles.
    std::set<kro_eventreceiver<wxMouseEvent> *> &set = receivers[mouse_events];
    std::vector<kro_eventreceiver<wxMouseEvent> *> targets(set.begin(), set.end());
    for (kro_eventreceiver<wxMouseEvent> *receiver : targets) {
        // A receiver that left during this dispatch may already be destroyed, so its copied
        // pointer is not used. One that joined meanwhile waits for the next event.
        if (!set.count(receiver))
            continue;
        wxMouseEvent copy(event);  // no receiver changes what the next one gets
        receiver->handle(copy);
    }
}

void kro_eventdispatcher::subscribe(kro_eventreceiver<wxMouseEvent> *receiver)
{
    kro_eventdispatcher *dispatcher = Singleton<kro_eventdispatcher>::acquire();
    dispatcher->receivers[mouse_events].insert(receiver);
}

void kro_eventdispatcher::unsubscribe(kro_eventreceiver<wxMouseEvent> *receiver)
{
    kro_eventdispatcher *dispatcher = Singleton<kro_eventdispatcher>::acquire();
    dispatcher->receivers[mouse_events].erase(receiver);
    // One release for the acquire above, one for the reference subscribe kept. Both follow the
    // erase, which still needs the dispatcher.
    Singleton<kro_eventdispatcher>::release();
    Singleton<kro_eventdispatcher>::release();
}

size_t kro_eventdispatcher::receiver_count(int type) const
{
    auto found = receivers.find(type);
    return found == receivers.end() ? 0 : found->second.size();
}

#pragma once
// Hands every raw mouse event of the main canvas to the objects that asked
// for it (scroll bars and drop-down lists read the wheel). Reached through
// Singleton<kro_eventdispatcher>; receivers hold a reference for their life.
#include <cstddef>
#include <map>
#include <set>

class wxMouseEvent;

template <class T>
class kro_eventreceiver {
public:
    virtual ~kro_eventreceiver() = default;
    virtual void handle(T &event) = 0;
};

class kro_eventdispatcher {
public:
    enum event_type { mouse_events = 0 };

    kro_eventdispatcher() { init_map(); }
    ~kro_eventdispatcher() { clear_map(); }

    // Every receiver of mouse events gets its own copy of the event.
    void dispatch(const wxMouseEvent &event);

    // Subscribing and unsubscribing, used by the receivers' constructors and
    // destructors: subscribe takes a reference that unsubscribe gives back.
    static void subscribe(kro_eventreceiver<wxMouseEvent> *receiver);
    static void unsubscribe(kro_eventreceiver<wxMouseEvent> *receiver);

    size_t receiver_count(int type) const;

private:
    void init_map() { receivers.clear(); }
    void clear_map() { receivers.clear(); }

    std::map<int, std::set<kro_eventreceiver<wxMouseEvent> *>> receivers;
};

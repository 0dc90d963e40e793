#pragma once
// What the keystone animation controller drives: objects that store numbered
// states, forget them, and blend between them at a position (0 the first
// state, 1 the second, ...). The controller sets `controller` when it adopts
// an object; a member leaving removes itself from the controller's set.
// GUI thread only.
#include <cstdint>
#include <vector>

class TiXmlElement;
class TiXmlNode;
class kro_animationcontroller;

class kro_animateablebase {
public:
    virtual ~kro_animateablebase();
    virtual void store_state(unsigned index) = 0;
    virtual void clear_states() = 0;
    virtual void apply_state(float position) = 0;

    kro_animationcontroller *controller = nullptr;
};

// Called by the base's destructor when the object is in a controller's set;
// the controller installs it when it exists (unset, nothing holds members).
inline void (*animateable_leave_controller)(kro_animationcontroller *, kro_animateablebase *) = nullptr;

inline kro_animateablebase::~kro_animateablebase()
{
    if (controller && animateable_leave_controller)
        animateable_leave_controller(controller, this);
}

template <typename T>
class kro_animateable : public kro_animateablebase {
public:
    ~kro_animateable() override = default;

    // Entries skipped over are filled with the current state as well.
    void store_state(unsigned index) override
    {
        const T now = get_state();
        while (states.size() <= index)
            states.push_back(now);
        states[index] = now;
    }
    void clear_states() override { states.clear(); }

    virtual T get_state() = 0;
    virtual void save_states(TiXmlNode *parent) = 0;
    virtual void load_states(TiXmlElement *node, intptr_t context) = 0;

    std::vector<T> states;
};

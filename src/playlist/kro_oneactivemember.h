#pragma once
// Gives every object of a class T exactly one "active" instance: timelines,
// sequence containers and sequences each have one, class-wide, across all
// owners. The members are kept in address order. GUI thread only.
#include <set>

template <class T>
class kro_class_with_one_single_active_member {
public:
    // self is the object being built (its own this, passed by T).
    explicit kro_class_with_one_single_active_member(T *self) : self(self) { all_members.insert(self); }
    virtual ~kro_class_with_one_single_active_member()
    {
        all_members.erase(self);
        if (active_member == self)
            active_member = nullptr;
    }
    kro_class_with_one_single_active_member(const kro_class_with_one_single_active_member &) = delete;
    kro_class_with_one_single_active_member &operator=(const kro_class_with_one_single_active_member &) = delete;

    virtual void make_active()
    {
        active_member = self;
        on_made_active();
    }
    virtual void on_made_active() {}
    bool is_active_member() const { return active_member == self; }

    static inline T *active_member = nullptr;
    static inline std::set<T *> all_members;

private:
    T *self;
};

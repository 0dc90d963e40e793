#pragma once
// Strong counts and weak pointers of the widget set.
//
// Every widget carries the count of strong references (the registry holds the
// only one, from construction to destruction) and the set of weak pointers
// that currently point at it. When the count drops to 0 every one of those
// weak pointers is nulled in place, so a stale reference reads null instead of
// being followed. Each weak pointer registers its own address, which is why a
// weak pointer that moves (a growing vector, a returned temporary) registers
// anew at its new address and leaves the old one.
//
// Locking: every operation takes only the target's region, never two at once.
#include <cstdint>
#include <cstddef>
#include <set>
#include <type_traits>

#include "platform/kro_criticalregion.h"

class kro_wptr_base;

class kro_ptrbase {
public:
    int32_t strong_count = 0;
    std::set<kro_wptr_base *> weak_set;  // addresses of the weak pointers at this object
    kro_criticalregion region;

    // Called with the region held when the last strong reference goes.
    void null_all_weak_pointers();
};

// The part of every kro_wptr<T> the target's weak set sees: the object's
// address (as the T* it was made from) and the target's kro_ptrbase.
class kro_wptr_base {
public:
    explicit operator bool() const { return raw != nullptr; }
    bool is_null() const { return raw == nullptr; }

    // Drops the registration; the pointer reads null afterwards.
    void reset()
    {
        if (!raw)
            return;
        kro_ptrbase *target = base;
        kro_criticalregion_guard guard(target->region);
        if (raw)  // nulled meanwhile by the target's last release
            target->weak_set.erase(this);
        raw = nullptr;
    }

    // The target's base while set, else null. Used as a stable key.
    kro_ptrbase *target_base() const { return raw ? base : nullptr; }

protected:
    friend class kro_ptrbase;

    kro_wptr_base() = default;
    ~kro_wptr_base() { reset(); }

    // Registers this address with the target of another weak pointer. The
    // source is read again under the target's lock, so a copy made while the
    // target is being released comes out null. With offset, the stored object
    // address is the source's adjusted for a base-class conversion.
    void attach_copy(const kro_wptr_base &other, std::ptrdiff_t offset = 0)
    {
        raw = nullptr;
        base = other.base;
        if (!other.raw)
            return;
        kro_criticalregion_guard guard(base->region);
        if (!other.raw)
            return;
        raw = static_cast<char *>(other.raw) + offset;
        base->weak_set.insert(this);
    }

    // Registers with a target named by a plain pointer: needs a strong count.
    void attach_new(void *object, kro_ptrbase *target)
    {
        raw = nullptr;
        base = target;
        if (!object)
            return;
        kro_criticalregion_guard guard(target->region);
        if (target->strong_count < 1)
            throw "No strong pointer yet";
        target->weak_set.insert(this);
        raw = object;
    }

    void *raw = nullptr;
    kro_ptrbase *base = nullptr;
};

inline void kro_ptrbase::null_all_weak_pointers()
{
    for (kro_wptr_base *w : weak_set)
        w->raw = nullptr;
    weak_set.clear();
}

// Weak pointer to a widget (or to any class with kro_widget as a base, also a
// virtual one). Member access through a null pointer throws "Null pointer".
template <class T>
class kro_wptr : public kro_wptr_base {
public:
    kro_wptr() = default;
    kro_wptr(std::nullptr_t) {}
    // Throws "No strong pointer yet" when the object is not registered.
    kro_wptr(T *object)
    {
        if (object)
            attach_new(static_cast<void *>(object), base_of(object));
    }
    kro_wptr(const kro_wptr &other) : kro_wptr_base() { attach_copy(other); }
    // From a weak pointer to a derived class.
    template <class U, class = std::enable_if_t<std::is_convertible<U *, T *>::value && !std::is_same<U, T>::value>>
    kro_wptr(const kro_wptr<U> &other) : kro_wptr_base()
    {
        U *object = other.get_or_null();
        std::ptrdiff_t offset = 0;
        if (object)
            offset = reinterpret_cast<char *>(static_cast<T *>(object)) - reinterpret_cast<char *>(object);
        attach_copy(other, offset);
    }
    kro_wptr(kro_wptr &&other) noexcept : kro_wptr_base()
    {
        attach_copy(other);
        other.reset();
    }
    kro_wptr &operator=(const kro_wptr &other)
    {
        if (&other == this)
            return *this;
        reset();
        attach_copy(other);
        return *this;
    }
    kro_wptr &operator=(kro_wptr &&other) noexcept
    {
        if (&other == this)
            return *this;
        reset();
        attach_copy(other);
        other.reset();
        return *this;
    }
    ~kro_wptr() = default;

    // Throws "Null pointer" when null.
    T *get() const
    {
        if (!raw)
            throw "Null pointer";
        return static_cast<T *>(raw);
    }
    T *get_or_null() const { return static_cast<T *>(raw); }
    T *operator->() const { return get(); }
    T &operator*() const { return *get(); }

    bool points_at(const void *object) const { return raw && raw == object; }

    friend bool operator<(const kro_wptr &a, const kro_wptr &b) { return a.raw < b.raw; }
    friend bool operator==(const kro_wptr &a, const kro_wptr &b) { return a.raw == b.raw; }
    friend bool operator!=(const kro_wptr &a, const kro_wptr &b) { return a.raw != b.raw; }

private:
    static kro_ptrbase *base_of(T *object) { return object; }
};

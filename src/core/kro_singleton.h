#pragma once
// Reference-counted process-wide instance. The first acquire creates T, the
// last release destroys it. The region guarding the count is a function-local
// static, so acquire is safe from static initialisers of any unit.
#include <cstdint>

#include "platform/kro_criticalregion.h"

template <class T>
class Singleton {
public:
    static T *acquire()
    {
        kro_criticalregion_guard guard(referencecnt_critsect());
        if (!instance_ref())
            instance_ref() = new T();  // a throwing constructor frees the memory itself
        ++count_ref();
        return instance_ref();
    }

    static void release()
    {
        kro_criticalregion_guard guard(referencecnt_critsect());
        if (count_ref() == 0)
            return;
        if (count_ref() == 1) {
            T *gone = instance_ref();
            instance_ref() = nullptr;
            count_ref() = 0;
            delete gone;
            return;
        }
        --count_ref();
    }

    // The current instance without taking a reference (null when none exists).
    static T *peek()
    {
        kro_criticalregion_guard guard(referencecnt_critsect());
        return instance_ref();
    }

    static int16_t reference_count()
    {
        kro_criticalregion_guard guard(referencecnt_critsect());
        return count_ref();
    }

private:
    static kro_criticalregion &referencecnt_critsect()
    {
        static kro_criticalregion *region = new kro_criticalregion();  // lives until exit
        return *region;
    }
    static T *&instance_ref()
    {
        static T *instance = nullptr;
        return instance;
    }
    static int16_t &count_ref()
    {
        static int16_t referenceCnt = 0;
        return referenceCnt;
    }
};

// Holds one reference for the lifetime of a scope.
template <class T>
class singleton_ref {
public:
    singleton_ref() : ptr(Singleton<T>::acquire()) {}
    ~singleton_ref() { Singleton<T>::release(); }
    singleton_ref(const singleton_ref &) = delete;
    singleton_ref &operator=(const singleton_ref &) = delete;
    T *operator->() const { return ptr; }
    T &operator*() const { return *ptr; }
    T *get() const { return ptr; }

private:
    T *ptr;
};

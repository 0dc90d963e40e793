/*
 * Checks how kro_wptr keeps its bookkeeping in the target's weak_set, which holds the addresses of
 * the pointer objects themselves. Copies, moves, conversions and vector reallocations must keep
 * those addresses current, because the target's destructor reaches its pointers through them to
 * null them. A target without a strong count must be refused before anything is registered.
 */
#include <thread>
#include <vector>

#include "kro_widget_fixture.h"

namespace {
// An object that was never registered: its strong count stays 0.
struct unregistered : kro_ptrbase {
};

// Catches just thrown string literals; an exception of another type escapes into the calling test.
// A call that throws nothing gives an empty string.
std::string thrown_text(const std::function<void()> &f)
{
    try {
        f();
    } catch (const char *text) {
        return text;
    }
    return "";
}
}  // namespace

using WeakPointer = widget_test;

TEST_F(WeakPointer, GoesNullWhenItsWidgetDies)
{
    auto *w = new probe_widget();
    kro_wptr<kro_widget> a(w);
    kro_wptr<kro_widget> b = a;
    // The set counts pointer objects, so a and b are two entries for one target.
    EXPECT_EQ(w->weak_set.size(), 2u);
    delete w;
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(thrown_text([&] { a.get(); }), "Null pointer");
    EXPECT_EQ(thrown_text([&] { (void)b->get_value(); }), "Null pointer");
    a.reset();  // nothing left to do, and no access to the freed widget
}

TEST_F(WeakPointer, ElementsOfAGrowingVectorFollowTheirAddresses)
{
    auto *w = new probe_widget();
    {
        std::vector<kro_wptr<kro_widget>> list;
        for (int i = 0; i < 100; ++i)
            list.push_back(kro_wptr<kro_widget>(w));  // reallocates many times
        EXPECT_EQ(w->weak_set.size(), 100u);
        // The size alone would also match if stale addresses from an old buffer had stayed, so
        // each element's present address is looked up.
        for (const auto &p : list)
            EXPECT_EQ(w->weak_set.count(const_cast<kro_wptr<kro_widget> *>(&p)), 1u);
    }
    EXPECT_TRUE(w->weak_set.empty());

    std::vector<kro_wptr<kro_widget>> survivors(10, kro_wptr<kro_widget>(w));
    delete w;
    for (const auto &p : survivors)
        EXPECT_FALSE(p);
    survivors.resize(40);  // moving nulled pointers touches no freed widget
}

TEST_F(WeakPointer, UnregisteredTargetThrowsAndStaysUntouched)
{
    unregistered object;
    EXPECT_EQ(thrown_text([&] { kro_wptr<unregistered> p(&object); }), "No strong pointer yet");
    EXPECT_TRUE(object.weak_set.empty());
    bool free_region = false;
    // Another thread has to try the lock, since a lock left held by this thread could let this
    // thread in again. The join makes free_region readable afterwards.
    std::thread([&] {
        free_region = object.region.try_enter();
        if (free_region)
            object.region.leave();
    }).join();
    EXPECT_TRUE(free_region);
}

TEST_F(WeakPointer, CopiesRegisterAndLeaveExactlyTheirOwnAddress)
{
    probe_widget w;
    kro_wptr<kro_widget> null_pointer;
    kro_wptr<kro_widget> null_copy = null_pointer;
    EXPECT_FALSE(null_copy);
    EXPECT_TRUE(w.weak_set.empty());

    kro_wptr<kro_widget> a(&w);
    {
        kro_wptr<kro_widget> copy(a);
        EXPECT_EQ(w.weak_set.size(), 2u);
        EXPECT_EQ(w.weak_set.count(&copy), 1u);
    }
    EXPECT_EQ(w.weak_set.size(), 1u);
    EXPECT_EQ(w.weak_set.count(&a), 1u);

    kro_wptr<kro_widget> &self = a;
    // Dropping the old target before reading the source would leave a null here.
    a = self;
    EXPECT_TRUE(a);
    EXPECT_EQ(w.weak_set.count(&a), 1u);

    kro_wptr<kro_widget> moved(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(w.weak_set.size(), 1u);
    EXPECT_EQ(w.weak_set.count(&moved), 1u);
}

TEST_F(WeakPointer, ConvertsToABaseClassPointer)
{
    probe_widget w;
    kro_wptr<probe_widget> derived(&w);
    kro_wptr<kro_widget> base = derived;
    EXPECT_EQ(base.get(), static_cast<kro_widget *>(&w));
    EXPECT_EQ(w.weak_set.size(), 2u);
}

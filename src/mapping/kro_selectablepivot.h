#pragma once
// A class of pivots with a selection of its own (the warp elements, their
// control points): one process-wide set per class T, independent of the
// other classes' sets, copied into kro_pivot::selected_pivots so that what is
// selected is highlighted and dragged together. T derives from
// kro_selectablepivot<T>. GUI thread only.
#include <set>
#include <vector>

#include "widgets/kro_pivot.h"

template <typename T>
class kro_selectablepivot : public kro_pivot {
public:
    explicit kro_selectablepivot(bool independent = false) : kro_pivot(independent) {}
    // Any member going empties the whole selection of its class; the others
    // stay in the pivot selection until it next changes.
    ~kro_selectablepivot() override { selected.clear(); }

    // Without Shift a press on an unselected object selects it alone; with
    // Shift it is added; a press inside the selection keeps the group.
    void select_element()
    {
        T *self = as_t();
        if (!selected.count(self) && !kro_pivot::shift_held())
            selected.clear();
        selected.insert(self);
        set_selection(get_selection());
    }
    void deselect_element()
    {
        selected.erase(as_t());
        set_selection(get_selection());
    }
    bool is_selected() { return selected.count(as_t()) > 0; }

    // In the set's order (object identity), not the order of selection.
    static std::vector<kro_wptr<T>> get_selection()
    {
        std::vector<kro_wptr<T>> out;
        out.reserve(selected.size());
        for (T *member : selected)
            out.emplace_back(member);
        return out;
    }
    // Replaces the selection (with Shift: adds to it), skipping entries whose
    // object is gone, and makes it the pivot selection.
    static void set_selection(const std::vector<kro_wptr<T>> &list)
    {
        if (!kro_pivot::shift_held())
            selected.clear();
        for (const kro_wptr<T> &entry : list) {
            if (T *member = entry.get_or_null())
                selected.insert(member);
        }
        sync_pivot_selection(std::set<T *>(selected));
    }
    // Does nothing while Shift is held; leaves the pivot selection alone.
    static void clear_selection()
    {
        if (!kro_pivot::shift_held())
            selected.clear();
    }
    static void sync_pivot_selection(const std::set<T *> &members)
    {
        kro_pivot::selected_pivots.clear();
        for (T *member : members)
            kro_pivot::selected_pivots.insert(static_cast<kro_pivot *>(member));
    }

    inline static std::set<T *> selected;

private:
    T *as_t() { return static_cast<T *>(this); }
};

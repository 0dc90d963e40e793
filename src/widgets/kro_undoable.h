#pragma once
// Undo and redo: every undoable widget keeps its own short history of
// snapshots; the global stacks only remember which widget made the last steps.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "widgets/kro_widget.h"

// Begins a step of the widget; called at the end of every
// kro_undoable::record. The first record of a widget only stores its starting
// snapshot and makes no global step. Empties the redo stack.
void undo_manager_record(const kro_wptr<kro_widget> &widget);
// Steps back (forward) in the widget that made the last (last undone) step.
// An entry whose widget is gone is dropped without any other effect.
void undo_manager_undo();
void undo_manager_redo();
// The widget at this address is being destroyed: it is no longer known, so a
// new widget at the same address begins with a fresh first record. Its stack
// entries stay and read empty.
void undo_manager_forget(const kro_widget *widget);
bool undo_manager_knows(const kro_widget *widget);
size_t undo_manager_undo_depth();
size_t undo_manager_redo_depth();

// Base of the objects whose changes can be undone, beside kro_widget. The
// owning widget overrides kro_widget::undo_step and redo_step to call
// step_back and step_forward.
template <typename T>
class kro_undoable {
public:
    // The history never holds more snapshots than this.
    static constexpr size_t max_snapshots = 10;

    virtual ~kro_undoable()
    {
        // Snapshots are not released here: the derived part that knows how
        // to release them is already gone.
        if (owner_address)
            undo_manager_forget(owner_address);
    }

    virtual T capture() = 0;
    virtual void restore(T snapshot) = 0;
    // A snapshot leaves the history for good.
    virtual void release(T) {}

    // The state has changed (or is about to): a new step begins.
    void record(const kro_wptr<kro_widget> &owner)
    {
        // The undone snapshots cannot be reached again once a new step begins.
        for (; index > 0 && !snapshots.empty(); --index) {
            release(snapshots.front());
            snapshots.pop_front();
        }
        index = 0;
        capture_front();
        while (snapshots.size() > max_snapshots) {
            release(snapshots.back());
            snapshots.pop_back();
        }
        if (owner)
            owner_address = owner.get();
        undo_manager_record(owner);
    }

    // At the oldest snapshot, stepping back restores it again.
    void step_back()
    {
        if (static_cast<size_t>(index) + 1 < snapshots.size())
            ++index;
        if (static_cast<size_t>(index) < snapshots.size())
            restore(snapshots[static_cast<size_t>(index)]);
    }

    void step_forward()
    {
        if (index > 0)
            --index;
        if (static_cast<size_t>(index) < snapshots.size())
            restore(snapshots[static_cast<size_t>(index)]);
    }

    const std::deque<T> &history() const { return snapshots; }
    int32_t position() const { return index; }

protected:
    // Puts a new snapshot at the front of the history; a class whose
    // snapshots are costly to copy builds it there in place instead.
    virtual void capture_front() { snapshots.push_front(capture()); }

    std::deque<T> snapshots;  // newest at the front
    int32_t index = 0;        // position of the state shown; 0 is the newest

private:
    const kro_widget *owner_address = nullptr;
};

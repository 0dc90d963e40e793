#include "widgets/kro_undoable.h"

#include <deque>
#include <set>

namespace {
std::deque<kro_wptr<kro_widget>> &undo_stack()
{
    static auto *stack = new std::deque<kro_wptr<kro_widget>>();
    return *stack;
}
std::deque<kro_wptr<kro_widget>> &redo_stack()
{
    static auto *stack = new std::deque<kro_wptr<kro_widget>>();
    return *stack;
}
// Every widget that has recorded, by the address it had when it first did;
// a weak pointer would be nulled in place and break the ordering.
std::set<const kro_widget *> &known_undoables()
{
    static auto *known = new std::set<const kro_widget *>();
    return *known;
}

// Takes the newest entry off `from` before stepping, so that a widget that
// records while it restores cannot make the wrong entry move.
template <typename Step>
void move_last(std::deque<kro_wptr<kro_widget>> &from, std::deque<kro_wptr<kro_widget>> &to, Step step)
{
    if (from.empty())
        return;
    kro_wptr<kro_widget> entry = from.back();
    from.pop_back();
    if (!entry)
        return;  // its widget is gone
    step(*entry);
    if (entry)
        to.push_back(entry);
}
}  // namespace

void undo_manager_record(const kro_wptr<kro_widget> &widget)
{
    if (!widget)
        return;
    const kro_widget *address = widget.get();
    if (known_undoables().count(address))
        undo_stack().push_back(widget);
    known_undoables().insert(address);
    redo_stack().clear();
}

void undo_manager_undo()
{
    move_last(undo_stack(), redo_stack(), [](kro_widget &w) { w.undo_step(); });
}

void undo_manager_redo()
{
    move_last(redo_stack(), undo_stack(), [](kro_widget &w) { w.redo_step(); });
}

void undo_manager_forget(const kro_widget *widget)
{
    known_undoables().erase(widget);
}

bool undo_manager_knows(const kro_widget *widget)
{
    return known_undoables().count(widget) != 0;
}

size_t undo_manager_undo_depth()
{
    return undo_stack().size();
}

size_t undo_manager_redo_depth()
{
    return redo_stack().size();
}

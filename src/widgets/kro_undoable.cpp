#include "widgets/kro_undoable.h"

#include <deque>

namespace {
// Each entry keeps the widget's address taken when it was pushed, so that a
// destroyed widget's entries can be found and dropped.
struct undo_entry {
    const kro_widget *address;
    kro_wptr<kro_widget> widget;
};
std::deque<undo_entry> &undo_stack()
{
    static auto *stack = new std::deque<undo_entry>();
    return *stack;
}
std::deque<undo_entry> &redo_stack()
{
    static auto *stack = new std::deque<undo_entry>();
    return *stack;
}

// Pops entries until one names a live widget.
bool pop_live(std::deque<undo_entry> &stack, undo_entry &out)
{
    while (!stack.empty()) {
        out = stack.back();
        stack.pop_back();
        if (out.widget)
            return true;
    }
    return false;
}
}  // namespace

void undo_manager_push(const kro_wptr<kro_widget> &widget)
{
    if (!widget)
        return;
    undo_stack().push_back(undo_entry{widget.get(), widget});
    redo_stack().clear();
}

void undo_manager_undo()
{
    undo_entry entry;
    if (!pop_live(undo_stack(), entry))
        return;
    entry.widget->undo_step();
    redo_stack().push_back(entry);
}

void undo_manager_redo()
{
    undo_entry entry;
    if (!pop_live(redo_stack(), entry))
        return;
    entry.widget->redo_step();
    undo_stack().push_back(entry);
}

void undo_manager_forget(const kro_widget *widget)
{
    for (auto *stack : {&undo_stack(), &redo_stack()})
        for (auto it = stack->begin(); it != stack->end();)
            it = it->address == widget ? stack->erase(it) : it + 1;
}

size_t undo_manager_undo_depth()
{
    return undo_stack().size();
}

size_t undo_manager_redo_depth()
{
    return redo_stack().size();
}

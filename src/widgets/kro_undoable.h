#pragma once
// Undo and redo: every undoable widget keeps its own history; the global
// stacks only remember which widget made the last steps.
#include "widgets/kro_widget.h"

// Steps back in the widget that made the last step; nothing when none did.
void undo_manager_undo();
void undo_manager_redo();
// Enters a step of the widget (the owner calls it when its state changes).
void undo_manager_push(const kro_wptr<kro_widget> &widget);
// Drops a destroyed widget from both stacks.
void undo_manager_forget(const kro_widget *widget);
size_t undo_manager_undo_depth();
size_t undo_manager_redo_depth();

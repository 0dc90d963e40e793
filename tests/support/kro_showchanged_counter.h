#pragma once
// Counts the marks of a changed show while it lives; the hook it replaced
// comes back after it.
#include <functional>

#include "widgets/kro_widget.h"

struct show_change_counter {
    show_change_counter() { widget_frame_hooks.operator_changed_show = [this] { ++marks; }; }
    ~show_change_counter() { widget_frame_hooks.operator_changed_show = saved; }
    show_change_counter(const show_change_counter &) = delete;
    show_change_counter &operator=(const show_change_counter &) = delete;
    std::function<void()> saved = widget_frame_hooks.operator_changed_show;
    int marks = 0;
};

/*
 * Hands out widget ids, keeps one counted holder per registered widget, and drives the widgets on
 * each frame and mouse record. Registering and unregistering keep the id table, its reverse map
 * and the free list in step. A frame pass deletes the queued widgets, updates the listed ones and
 * paints the overlays, while mouse delivery walks the id table. Updates, paints and mouse handlers
 * run through guarded(), so a widget that throws does not stop the others.
 */
#include "widgets/kro_widgetregistry.h"

#include <exception>
#include <string>

#include "core/kro_boundary.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_glguards.h"

kro_widgetregistry *widget_registry = nullptr;

namespace {

// The numbers name the guarded call in the log, as operators' reports quote them.
enum : int { line_update = 282, line_paint = 303, line_target = 365, line_other = 370 };

}  // namespace

// A widget that fails every frame would fill the log window: each failure
// is shown the first time it happens at its place.
template <class F>
void kro_widgetregistry::guarded(int line, F &&f)
{
    // A null text still gives a record, naming just the place. The place is part of the record, so
    // the same message from update and from paint is logged once for each.
    kro_guarded(f, [this, line](const char *text) {
        const std::string record = text ? "kro_widgetregistry(" + std::to_string(line) + "): " + text
                                        : "exception at kro_widgetreg " + std::to_string(line);
        if (failures_shown.insert(record).second)
            log_error(record);
    });
}

kro_widgetregistry::kro_widgetregistry()
{
    clear();
}

// Widgets are deleted while the tables are still filled, because their destructors come back into
// this registry to unregister. The remaining pointers and holders are dropped after that.
kro_widgetregistry::~kro_widgetregistry()
{
    try {
        clear();
    } catch (...) {
        log_string("kro_widgetregistry: clearing the overlays failed");
    }
    // Widgets handed over for deletion belong to the registry now.
    try {
        delete_deferred();
    } catch (...) {
        log_string("kro_widgetregistry: deleting the handed-over widgets failed");
    }
    // Widgets still registered keep their memory: their owners delete them.
    // Their holders go, and weak pointers held here are dropped first.
    pressed.reset();
    last_pressed.reset();
    copied.reset();
    drop_target.reset();
    update_set.clear();
    ++update_set_removals;
    overlays.clear();
    deferred.clear();
    names.clear();
    for (t_wp &entry : ids)
        delete entry.holder;
    ids.clear();
    if (widget_registry == this)
        widget_registry = nullptr;
}

// Reuses the most recently freed id before growing the table: with ids 0 to 4 in use and 1, then 3
// freed, the next widgets get 3, 1 and 5.
int kro_widgetregistry::register_widget(kro_widget *widget)
{
    int id;
    if (!free_ids.empty()) {
        id = free_ids.back();
        free_ids.pop_back();
    } else {
        id = static_cast<int>(ids.size());
    }
    auto *holder = new strong_holder{widget, &widget->strong_count};
    {
        kro_criticalregion_guard guard(widget->region);
        ++widget->strong_count;
    }
    if (static_cast<size_t>(id) >= ids.size())
        ids.resize(static_cast<size_t>(id) + 1);
    ids[static_cast<size_t>(id)] = t_wp{holder, mouse_left};
    id_of[widget] = id;
    // Each registration ends the mouse capture, whichever widget held it.
    pressed = nullptr;
    return id;
}

// A second call for the same widget leaves the count and the free list alone, since id_of no
// longer knows it.
void kro_widgetregistry::unregister_widget(kro_widget *widget)
{
    if (pressed.points_at(widget))
        pressed = nullptr;
    if (drop_target.points_at(widget))
        drop_target = nullptr;
    for (auto it = overlays.begin(); it != overlays.end(); ++it) {
        if (it->points_at(widget)) {
            overlays.erase(it);
            break;
        }
    }
    update_set_removals += update_set.erase(widget);
    // Saved ids never hand out a destroyed widget.
    auto keys = saved_keys_of.equal_range(widget);
    for (auto it = keys.first; it != keys.second; ++it)
        saved_ids.erase(it->second);
    saved_keys_of.erase(widget);

    auto found = id_of.find(widget);
    if (found != id_of.end()) {
        const int id = found->second;
        t_wp &entry = ids[static_cast<size_t>(id)];
        {
            kro_criticalregion_guard guard(widget->region);
            --widget->strong_count;
            // The weak pointers are nulled when the last strong reference goes; while another one
            // counts, they stay set although the id is given up.
            if (widget->strong_count <= 0) {
                widget->null_all_weak_pointers();
                if (entry.holder)
                    entry.holder->count = nullptr;
            }
        }
        delete entry.holder;
        entry = t_wp{};
        id_of.erase(found);
        free_ids.push_back(id);
        // The table only shrinks from its end, so the invariant on ids holds.
    }
    kro_widget::clear_extents_list();
}

kro_wptr<kro_widget> kro_widgetregistry::get_by_id(int id)
{
    if (!has_id(id))
        throw "access non-existing widget";
    return kro_wptr<kro_widget>(ids[static_cast<size_t>(id)].holder->object);
}

bool kro_widgetregistry::has_id(int id) const
{
    return id >= 0 && static_cast<size_t>(id) < ids.size() && ids[static_cast<size_t>(id)].holder;
}

int kro_widgetregistry::last_mouse_code(int id) const
{
    return has_id(id) ? ids[static_cast<size_t>(id)].mouse_state : mouse_left;
}

void kro_widgetregistry::set_saved_id(const kro_wptr<kro_widget> &widget, int saved_id, intptr_t load_context)
{
    const saved_key key{load_context, saved_id};
    auto old = saved_ids.find(key);
    if (old != saved_ids.end()) {
        // The old widget's reverse entry must go too, or its later unregister_widget would erase
        // the key after it has passed to the new widget.
        auto keys = saved_keys_of.equal_range(old->second);
        for (auto it = keys.first; it != keys.second; ++it)
            if (it->second == key) {
                saved_keys_of.erase(it);
                break;
            }
        saved_ids.erase(old);
    }
    kro_widget *object = widget.get_or_null();
    if (!object)
        return;
    saved_ids[key] = object;
    saved_keys_of.emplace(object, key);
}

kro_wptr<kro_widget> kro_widgetregistry::get_by_saved_id(int saved_id, intptr_t load_context)
{
    auto found = saved_ids.find(saved_key{load_context, saved_id});
    if (found == saved_ids.end())
        return {};
    return kro_wptr<kro_widget>(found->second);
}

void kro_widgetregistry::register_name(const wxString &name, const kro_wptr<kro_widget> &widget)
{
    // A name used again passes to the new widget. Unregistering does not touch names, so
    // find_by_name may return a pointer that has been nulled since.
    names[name] = widget;
}

kro_wptr<kro_widget> kro_widgetregistry::find_by_name(const wxString &name)
{
    auto found = names.find(name);
    if (found == names.end())
        return {};
    return found->second;
}

void kro_widgetregistry::add_to_update_set(const kro_wptr<kro_widget> &widget)
{
    kro_widget *object = widget.get();
    update_set.emplace(object, widget);
}

void kro_widgetregistry::add_overlay(const kro_wptr<kro_widget> &widget)
{
    // Removing first avoids duplicates and moves a widget added again to the end, where it is
    // painted last.
    remove_overlay(widget);
    overlays.push_back(widget);
}

void kro_widgetregistry::remove_overlay(const kro_wptr<kro_widget> &widget)
{
    for (auto it = overlays.begin(); it != overlays.end(); ++it) {
        if (*it == widget) {
            overlays.erase(it);
            return;
        }
    }
}

// The widget leaves the overlay list now but stays registered, so updates and mouse records can
// still reach it until it is deleted.
void kro_widgetregistry::queue_deletion(const kro_wptr<kro_widget> &widget)
{
    remove_overlay(widget);
    deferred.push_back(widget);
}

void kro_widgetregistry::delete_deferred()
{
    while (!deferred.empty()) {
        kro_widget *widget = deferred.back().get_or_null();
        deferred.pop_back();
        if (!widget)
            continue;
        delete widget;  // nulls any other entry of the same widget
    }
}

void kro_widgetregistry::update_widgets()
{
    // The entries first: an update may add widgets to the set or delete
    // some, and a deleted widget has left the set before its turn comes.
    // While nothing has left the set, the listed entries are all in place
    // and need not be looked up again.
    std::vector<std::pair<const kro_widget *, const kro_wptr<kro_widget> *>> batch;
    batch.reserve(update_set.size());
    for (auto &entry : update_set)
        batch.emplace_back(entry.first, &entry.second);
    const unsigned long removals = update_set_removals;
    for (const auto &[address, listed] : batch) {
        const kro_wptr<kro_widget> *widget = listed;
        // Map nodes stay put when others are inserted, so the listed pointers hold until something
        // is erased. From the first removal on, the remaining entries are looked up by address and
        // skipped if gone.
        if (update_set_removals != removals) {
            auto found = update_set.find(address);
            if (found == update_set.end())
                continue;
            widget = &found->second;
        }
        guarded(line_update, [&] { (*widget)->update(); });
    }
}

void kro_widgetregistry::paint_overlays()
{
    // The overlays' rectangles, outlines and texts go out in batches.
    draw_batch_scope batch;
    for (size_t i = 0; i < overlays.size(); ++i) {
        guarded(line_paint, [&] {
            gl_attrib_guard attributes;
            // A paint may change the list, so the pointer is copied out: the copy survives a
            // reallocation of the vector.
            kro_wptr<kro_widget> widget = i < overlays.size() ? overlays[i] : kro_wptr<kro_widget>();
            widget->paint();
        });
    }
}

void kro_widgetregistry::frame_pass()
{
    // Deletion comes first, so widgets queued since the last pass are not updated or painted
    // again.
    delete_deferred();
    update_widgets();
    kro_widget::cache_picking_projection();
    paint_overlays();
}

// Chooses a code per widget. A press on A sends A mouse_press and the others
// mouse_pressed_elsewhere. The next record over A that is not a press sends the others mouse_left
// once; then they are skipped until another press or until they are the target.
void kro_widgetregistry::dispatch_mouse(t_widget_mouse_event &event, const kro_wptr<kro_widget> &target)
{
    const int c = event.code;
    kro_widget *hit = target.get_or_null();
    // By index: a handler may register widgets, which grows the table.
    for (size_t id = 0; id < ids.size(); ++id) {
        if (!ids[id].holder)
            continue;
        kro_widget *widget = ids[id].holder->object;
        const bool counted = ids[id].holder->count != nullptr;
        const int previous = ids[id].mouse_state;
        int sent;
        if (widget == hit) {
            if (c == mouse_left && previous == mouse_left)
                continue;
            sent = c;
        } else if (c == mouse_press) {
            sent = mouse_pressed_elsewhere;
        } else if (previous != mouse_left) {
            sent = mouse_left;
        } else {
            continue;
        }
        // Stored before the handler runs, so it stands even if the handler throws, and the next
        // record is judged by it.
        ids[id].mouse_state = sent;
        guarded(widget == hit ? line_target : line_other, [&] {
            if (!counted)
                throw "Null pointer";
            event.code = sent;
            if (widget == hit && sent == mouse_press)
                widget->on_press();
            widget->handle_mouse(event);
            if (widget == hit && sent == mouse_release)
                widget->on_release();
        });
    }
    // The receivers share one record whose code was overwritten for each, so the caller's code is
    // restored.
    event.code = c;
}

void kro_widgetregistry::clear()
{
    drop_target = nullptr;
    pressed = nullptr;
    while (!overlays.empty()) {
        kro_widget *widget = overlays.back().get_or_null();
        if (!widget) {
            overlays.pop_back();
            continue;
        }
        // The size tells whether the destructor took the entry out; if not, it is popped here, or
        // the loop would not move on.
        const size_t before = overlays.size();
        delete widget;  // its destructor removes its own entry
        if (overlays.size() == before)
            overlays.pop_back();
    }
}

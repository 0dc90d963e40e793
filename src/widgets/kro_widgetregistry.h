#pragma once
// The bookkeeper of the widget set: ids, the one strong reference of every
// widget, names, ids saved in files, deferred deletion, the per-frame update
// set, the overlay list (the one paint pass) and the mouse delivery.
//
// One instance, created by the main canvas at start-up and kept in
// widget_registry; GUI thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "widgets/kro_widget.h"

// The registry's strong holder of one widget.
struct strong_holder {
    kro_widget *object;
    int32_t *count;  // cleared when the count drops to 0
};

struct t_wp {
    strong_holder *holder = nullptr;
    int32_t mouse_state = mouse_left;  // last mouse code sent
};

class kro_widgetregistry {
public:
    kro_widgetregistry();
    ~kro_widgetregistry();
    kro_widgetregistry(const kro_widgetregistry &) = delete;
    kro_widgetregistry &operator=(const kro_widgetregistry &) = delete;

    int register_widget(kro_widget *widget);
    void unregister_widget(kro_widget *widget);
    // Throws "access non-existing widget" for an id that is not registered.
    kro_wptr<kro_widget> get_by_id(int id);
    bool has_id(int id) const;

    void set_saved_id(const kro_wptr<kro_widget> &widget, int saved_id, intptr_t load_context);
    kro_wptr<kro_widget> get_by_saved_id(int saved_id, intptr_t load_context);

    void register_name(const wxString &name, const kro_wptr<kro_widget> &widget);
    kro_wptr<kro_widget> find_by_name(const wxString &name);

    void add_to_update_set(const kro_wptr<kro_widget> &widget);
    bool in_update_set(const kro_widget *widget) const { return update_set.count(widget) != 0; }
    size_t update_set_size() const { return update_set.size(); }

    void add_overlay(const kro_wptr<kro_widget> &widget);
    void remove_overlay(const kro_wptr<kro_widget> &widget);
    const std::vector<kro_wptr<kro_widget>> &overlay_list() const { return overlays; }

    // Deletes the widget at the start of the next frame pass.
    void queue_deletion(const kro_wptr<kro_widget> &widget);

    void frame_pass();
    // Delivers one mouse record to every registered widget (ascending ids).
    void dispatch_mouse(t_widget_mouse_event &event, const kro_wptr<kro_widget> &target);

    // Ends the capture and the drop target, then deletes the overlay widgets
    // from the last to the first.
    void clear();

    size_t widget_count() const { return id_of.size(); }
    int last_mouse_code(int id) const;

    kro_wptr<kro_widget> pressed;       // has the mouse captured until a release
    kro_wptr<kro_widget> last_pressed;  // last pressed or dragged; Paste works on it
    kro_wptr<kro_widget> copied;        // source of value copy and paste
    kro_wptr<kro_widget> drop_target;   // topmost picked widget other than pressed

private:
    void delete_deferred();
    void update_widgets();
    void paint_overlays();
    // Runs f at a boundary of the widget pass (update, paint, mouse); what it
    // throws becomes an error record of the log window, once per place and
    // failure.
    template <class F>
    void guarded(int line, F &&f);

    std::vector<t_wp> ids;  // by id; a free slot has no holder
    std::unordered_map<const kro_widget *, int> id_of;
    std::vector<int32_t> free_ids;
    // Keyed by the widget's address taken at insertion, so that an entry
    // stays findable after its weak pointer has been nulled.
    std::map<const kro_widget *, kro_wptr<kro_widget>> update_set;
    // Entries removed from update_set so far: while it stands still, the
    // entries an update pass listed are all still there.
    unsigned long update_set_removals = 0;
    std::vector<kro_wptr<kro_widget>> overlays;
    // Keyed by (load context, saved id): the contexts of two loads never mix,
    // whatever ids their files hold.
    using saved_key = std::pair<intptr_t, int32_t>;
    std::map<saved_key, kro_widget *> saved_ids;
    std::unordered_multimap<const kro_widget *, saved_key> saved_keys_of;
    std::vector<kro_wptr<kro_widget>> deferred;
    std::map<wxString, kro_wptr<kro_widget>> names;
    std::set<std::string> failures_shown;  // the records guarded() wrote
};

// The process-wide registry; null before start-up and after teardown.
extern kro_widgetregistry *widget_registry;

#include "app/kro_sharedobjects.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "audio/kro_audiomanager.h"
#include "audio/kro_linksunten.h"
#include "core/kro_boundary.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "grabbers/kro_rtspserver.h"
#include "io/kro_iokinds.h"
#include "mapping/kro_keystone2.h"
#include "media/kro_globalmediacache.h"
#include "osc/kro_osc.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_sequencer.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// The pointer is cleared before the destructor runs, so that nothing the
// destructor calls finds a half-destroyed object.
template <class T>
void delete_global(T *&object)
{
    T *gone = object;
    object = nullptr;
    delete gone;
}

// A process-wide pointer to an object made with new. The rows keep the
// pointer's address, so they outlive the call that made them.
template <class T>
kro_shared_object owned(const char *name, int rank, T *&global)
{
    T **slot = &global;
    return {name, rank, [slot] { *slot = new T; }, [slot] { delete_global(*slot); }};
}

// One reference on a singleton, held from creation to teardown.
template <class T>
kro_shared_object reference(const char *name, int rank)
{
    return {name, rank, [] { Singleton<T>::acquire(); }, [] { Singleton<T>::release(); }};
}

// A top-level widget: made here and put on the overlay list, deleted with
// the widget registry's overlay list. Its pointer is cleared just before.
template <class T>
kro_shared_object top_widget(const char *name, int rank, T *&global, std::function<void()> after_create = {})
{
    T **slot = &global;
    return {name, rank,
            [slot, after_create] {
                *slot = new T;
                if (after_create)
                    after_create();
            },
            [slot] { *slot = nullptr; }};
}

// Places in the shutdown order.
enum : int {
    down_osc = 1,
    // The control devices, each at this plus its shutdown place.
    down_devices,
    down_widget_resolver = down_devices + 64,
    down_top_widgets,
    down_widget_registry,
    // After the editor's elements, the network grabbers among them.
    down_rtsp_server,
    down_effect_registry,
    down_media_cache,
    down_skin,
    down_text_renderer,
    down_audio_manager,
    down_event_dispatcher,
    down_configuration,
    down_memory_pool,
};

}  // namespace

void teardown_step(const char *step, const std::function<void()> &work)
{
    kro_guarded(work, [step](const char *text) {
        std::string line = std::string("shutdown: ") + step + " failed";
        if (text)
            line += std::string(": ") + text;
        report_error(line);
    });
}

std::vector<kro_shared_object> shared_object_table()
{
    std::vector<kro_shared_object> table{
        reference<kro_heapmanager>("memory pool", down_memory_pool),
        // Saved to its file before the reference goes: the file holds
        // everything written up to here, the audio settings included.
        {"configuration", down_configuration, [] { Singleton<kro_config>::acquire(); },
         [] {
             teardown_step("configuration save", [] {
                 singleton_ref<kro_config> cfg;
                 cfg->save();
             });
             Singleton<kro_config>::release();
         }},
        owned("text renderer", down_text_renderer, text_renderer_instance),
        owned("media cache", down_media_cache, global_mediacache),
        // As the last reference, its release closes the audio stream and
        // writes the audio settings into the configuration store.
        reference<kro_audiomanager>("audio manager", down_audio_manager),
        owned("effect registry", down_effect_registry, global_effectregistry),
        reference<kro_eventdispatcher>("event dispatcher", down_event_dispatcher),
        reference<kro_widgetresolver>("widget resolver", down_widget_resolver),
        owned("osc", down_osc, global_osc),
    };
    // The control devices, in the device table's order.
    for (const kro_iokind *kind : kro_io_kinds())
        if (kind->create)
            table.push_back({kind->object_name, down_devices + kind->shutdown_place, kind->create, kind->destroy});
    table.insert(table.end(), {
        // Deletes the top-level widgets on its overlay list.
        owned("widget registry", down_widget_registry, widget_registry),
        top_widget("track manager", down_top_widgets, global_trackmanager),
        top_widget("layer manager", down_top_widgets, global_layermanager,
                   [] {
                       global_layermanager->add_to_overlay();
                       global_trackmanager->add_to_overlay();
                   }),
        top_widget("output stage", down_top_widgets, global_render, [] { global_render->add_to_overlay(); }),
        // Made empty, then it loads the set chosen for start-up.
        top_widget("set", down_top_widgets, global_set,
                   [] {
                       global_set->add_to_overlay();
                       global_set->load_startup_set();
                   }),
        // The network grabbers' RTSP responder: made before the editor that
        // holds them, gone after them.
        owned("rtsp server", down_rtsp_server, global_rtspserver),
        // With its keystone editor, which takes over the output pass.
        top_widget("editor", down_top_widgets, global_editor,
                   [] { global_editor->attach_keystone(std::make_unique<kro_keystone2>()); }),
        // The editor owns it; published once built, cleared before the
        // editor goes (the MIDI input, which reads it, is down already).
        {"playlist", down_top_widgets,
         [] {
             auto playlist = std::make_unique<kro_playlist>();
             kro_playlist *built = playlist.get();
             built->set_undo_recording(kro_playlist::undo_setting.get(*singleton_ref<kro_config>()));
             global_editor->attach_playlist(std::move(playlist));
             global_playlist = built;
         },
         [] { global_playlist = nullptr; }},
        // The editor owns it; "/kro/sequencer/..." reaches it until teardown.
        {"sequencer", down_top_widgets,
         [] {
             auto sequencer = std::make_unique<kro_sequencer>();
             kro_sequencer *built = sequencer.get();
             global_editor->attach_sequencer(std::move(sequencer));
             path_roots.sequencer = [built](const std::vector<wxString> &segments) {
                 return built->resolve_segments(segments);
             };
         },
         [] { path_roots.sequencer = nullptr; }},
        // The audio callback reads this pointer, so it changes under its lock.
        {"bottom-left panel", down_top_widgets,
         [] {
             set_analyser_panel(new kro_linksunten);
             analyser_panel->add_to_overlay();
             global_editor->add_to_overlay();
         },
         [] { set_analyser_panel(nullptr); }},
        owned("skin", down_skin, global_skin),
    });
    return table;
}

kro_shared_objects::kro_shared_objects(std::vector<kro_shared_object> rows) : table(std::move(rows)) {}

void kro_shared_objects::create()
{
    while (made < table.size()) {
        table[made].create();
        ++made;
    }
}

void kro_shared_objects::teardown()
{
    std::vector<size_t> order(made);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return table[a].shutdown_rank < table[b].shutdown_rank; });
    made = 0;
    for (size_t row : order)
        teardown_step(table[row].name, table[row].teardown);
}

// One of the program's file loaders over its own model, on a file of the
// input's bytes (KRO_FUZZ_LOADER names which): a file it loads is saved
// through the program's own writer, that save is loaded again and saved
// again, and the two saves hold the same (widget numbers aside, see
// renumbered). The model is the one the
// shell makes: the hooks, a track manager, the media registry, the editor
// with its preload bank, the set and the playlist, an asker that declines
// every question; the keyboard device for its mapping file, the keystone
// editor in a GL context of the display for the keystone file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <wx/filename.h>

#include "app/kro_hooks.h"
#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "core/kro_ziparchive.h"
#include "io/kro_iokeyboard.h"
#include "kro_fuzz_model.h"
#include "mapping/kro_keystone2.h"
#include "media/kro_globalmediacache.h"
#include "platform/kro_headless_gl.h"
#include "playlist/kro_playlist.h"
#include "show/kro_editor.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

namespace {

// Declines every dialog and question, as an operator who cancels.
class declining_asker : public kro_asker {
public:
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_NO; }
    wxSize display_size() override { return wxSize(1920, 1080); }
};

struct model {
    model()
    {
        widget_registry = new kro_widgetregistry();
        // A small output keeps what the model makes at its size small (the
        // keystone editor's mask, the set's pictures): a run takes
        // milliseconds.
        render_width = 160;
        render_height = 90;
        install_upward_hooks();
        set_hooks = kro_set_hooks();
        clip_show_hooks.layers_gone = nullptr;
        set_asker(&asker);
        manager = new kro_trackmanager;
        global_mediacache = new kro_globalmediacache;
        editor = new kro_editor;
        global_editor = editor;
        set = new kro_set;
        global_set = set;
        playlist = new kro_playlist;
        global_playlist = playlist;
#if defined(KRO_FUZZ_LOADER_mapping)
        keyboard = new kro_iokeyboard;
#elif defined(KRO_FUZZ_LOADER_keystone)
        // The keystone editor's mask lives in a GL context.
        gl = new kro_headless_gl(256, 256);
        gl->make_current();
        keystone = new kro_keystone2;
#endif
    }
    declining_asker asker;
    kro_trackmanager *manager;
    kro_editor *editor;
    kro_set *set;
    kro_playlist *playlist;
    kro_iokeyboard *keyboard = nullptr;
    kro_headless_gl *gl = nullptr;
    kro_keystone2 *keystone = nullptr;
};

std::string bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text with every widget number (the value of an attribute whose name
// ends in "id": the widget's own, or a reference to one) renumbered in the
// order of first appearance: a reload makes new widgets, and their numbers
// are the registry's, not the file's.
std::string renumbered(const std::string &text)
{
    static const std::string mark = "id=\"";
    std::map<std::string, size_t> order;
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t first = at + mark.size();
        size_t end = first;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == first || end == text.size() || text[end] != '"')
            continue;
        const size_t index = order.emplace(text.substr(first, end - first), order.size()).first->second;
        out.append(text, from, first - from);
        out += "#" + std::to_string(index);
        from = end;
        at = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// What a save holds: its text; of a packed show, the names and texts of its
// members (the archive's own entry times follow the clock).
std::string saved_content(const std::string &path)
{
    const std::string bytes = renumbered(bytes_of(path));
#if defined(KRO_FUZZ_LOADER_show)
    std::vector<std::string> names;
    if (!zip_entry_names_in_memory(bytes, names))
        return bytes;
    kro_zip_reader zip(path);
    std::string content;
    for (const std::string &name : names) {
        std::string member;
        bool too_large = false;
        if (!zip.is_open() || !zip.locate(name) || !zip.read_current(kro_editor::member_limit, member, too_large))
            return bytes;
        content += name + '\0' + renumbered(member) + '\0';
    }
    return content;
#else
    return bytes;
#endif
}

// What the frames after a load do: the preload bank's queued places are
// taken up.
void settle(model &m)
{
    while (m.editor->preload_bank.apply_one_pending()) {
    }
}

// The loader's object in the model, as a file of its kind.
kro_filesaveable &loader(model &m)
{
#if defined(KRO_FUZZ_LOADER_playlist)
    return *m.playlist;
#elif defined(KRO_FUZZ_LOADER_preload)
    return m.editor->preload_bank;
#elif defined(KRO_FUZZ_LOADER_set)
    return *m.set;
#elif defined(KRO_FUZZ_LOADER_show)
    return *m.editor;
#elif defined(KRO_FUZZ_LOADER_mapping)
    return *m.keyboard;
#elif defined(KRO_FUZZ_LOADER_keystone)
    return *m.keystone;
#else
#error "KRO_FUZZ_LOADER_<kind> names the loader"
#endif
}

// Loads the file as the operator's open does (a set is cleared first: its
// plain load appends the file's patches, as the import does), then lets the
// frames take it up.
bool load(model &m, const std::string &path)
{
#if defined(KRO_FUZZ_LOADER_set)
    const bool loaded = m.set->load_file(path);
#else
    const bool loaded = loader(m).load_file(wxFileName(wxString::FromUTF8(path.c_str())));
#endif
    settle(m);
    return loaded;
}

bool save(model &m, const std::string &path)
{
    return loader(m).save_file(wxFileName(wxString::FromUTF8(path.c_str())));
}

// A broken property: what the input did, on standard error, then the end.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "kro_fuzz_loader: %s\n", what);
    std::abort();
}

}  // namespace

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_loader")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static model m;
    static const std::string input = kro_fuzz_scratch("kro_fuzz_loader", ".in"),
                             first = kro_fuzz_scratch("kro_fuzz_loader", "_1.out"),
                             second = kro_fuzz_scratch("kro_fuzz_loader", "_2.out");
    if (!kro_fuzz_write(input, data, size))
        return 0;
    if (!load(m, input))
        return 0;
    if (!save(m, first))
        fail("what it loaded cannot be saved");
    if (!load(m, first))
        fail("its own save does not load");
    if (!save(m, second))
        fail("its own save, loaded, cannot be saved");
    if (saved_content(first) != saved_content(second))
        fail("the second save differs from the first: a value lost or changed on the way");
    return 0;
}

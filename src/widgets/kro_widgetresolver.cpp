/*
 * Turns slash-separated paths into widgets, and widgets back into paths. decode_path only parses:
 * it fills a t_widget_path with a branch, zero-based numbers and names, without touching a widget.
 * resolve_path then follows the branch through the lookup functions in path_roots, or through the
 * registry for plain names. A lookup that is not installed gives an empty pointer, so path_roots
 * has to be filled before such paths can resolve.
 */
#include "widgets/kro_widgetresolver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "widgets/kro_colorpicker.h"
#include "widgets/kro_widgetregistry.h"

kro_path_roots path_roots;

namespace {

// Reads segments in order; past the end it yields empty segments.
class segment_reader {
public:
    // Empty parts are dropped, so "/kro//track/2/" reads the same as "/kro/track/2".
    explicit segment_reader(const wxString &path)
    {
        wxString part;
        for (wxUniChar c : path) {
            if (c == '/') {
                if (!part.empty())
                    parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        if (!part.empty())
            parts.push_back(part);
    }
    size_t count() const { return parts.size(); }
    bool more() const { return next < parts.size(); }
    wxString read() { return more() ? parts[next++] : wxString(); }
    std::vector<wxString> remaining()
    {
        std::vector<wxString> out(parts.begin() + static_cast<std::ptrdiff_t>(next), parts.end());
        next = parts.size();
        return out;
    }
    const wxString &at(size_t i) const { return parts[i]; }

private:
    std::vector<wxString> parts;
    size_t next = 0;
};

bool word_is(const wxString &segment, const char *word)
{
    return segment.CmpNoCase(word) == 0;
}

// Decodes what follows a layer or fixture number; both branches share it. "clip/effect/2/param/5"
// gives clip_effect_param with effect 1 and param 4. Segments after "aspectratio" or "media" are
// ignored.
void decode_layer_part(segment_reader &in, t_widget_path &out)
{
    if (!in.more()) {
        out.layer_part = t_widget_path::layer_itself;
        return;
    }
    const wxString s = in.read();
    if (word_is(s, "aspectratio")) {
        out.layer_part = t_widget_path::layer_itself;
        return;
    }
    if (!word_is(s, "clip")) {
        out.layer_part = t_widget_path::layer_child;
        out.child = s;
        return;
    }
    if (!in.more()) {
        out.layer_part = t_widget_path::clip_itself;
        return;
    }
    const wxString c = in.read();
    if (word_is(c, "media")) {
        out.layer_part = t_widget_path::clip_itself;
        return;
    }
    if (!word_is(c, "effect")) {
        out.layer_part = t_widget_path::clip_child;
        out.child = c;
        return;
    }
    // The initializers run left to right, so the three take the segments in path order. Missing
    // ones read as empty and count as -1: a bare "clip/effect" ends as clip_menu_choice with
    // effect and param -1.
    const wxString e = in.read(), w = in.read(), p = in.read();
    out.effect = kro_widgetresolver::number_segment(e);
    out.param = kro_widgetresolver::number_segment(p);
    if (word_is(w, "param")) {
        out.layer_part = t_widget_path::clip_effect_param;
    } else if (word_is(w, "color")) {
        out.layer_part = t_widget_path::clip_effect_color;
        out.channel = in.read();
    } else {
        out.layer_part = t_widget_path::clip_menu_choice;
    }
}

}  // namespace

// Turns a one-based path number into a zero-based index: "1" gives 0, "+3" gives 2. Empty text, 0,
// anything but digits after one optional sign, and numbers too large for an int give -1. Negative
// numbers pass, so "-1" gives -2 and results below -1 are possible.
int kro_widgetresolver::number_segment(const wxString &segment)
{
    const std::string text = segment.ToStdString();
    if (text.empty())
        return -1;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i >= text.size())
        return -1;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return -1;
    // strtol does not reset errno, so an ERANGE left from an earlier call would reject a good
    // number.
    errno = 0;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    // INT_MIN itself is refused because subtracting 1 from it would not fit an int.
    if (errno == ERANGE || n > INT_MAX || n < INT_MIN + 1 || n == 0)
        return -1;
    return static_cast<int>(n - 1);
}

// The fixed paths are compared exactly, including case, while the words of the longer paths ignore
// case. "/KRO/editor" therefore misses the first test and ends as by_name.
t_widget_path kro_widgetresolver::decode_path(const wxString &path)
{
    t_widget_path out;
    if (path == "/kro/editor") {
        out.branch = t_widget_path::editor;
        return out;
    }
    if (path == "/kro/trackmanager") {
        out.branch = t_widget_path::trackmanager;
        return out;
    }
    if (path == "/kro/layermanager") {
        out.branch = t_widget_path::layermanager;
        return out;
    }
    if (path == "/kro/render") {
        out.branch = t_widget_path::render;
        return out;
    }
    if (path == "/kro/set") {
        out.branch = t_widget_path::set;
        return out;
    }
    segment_reader in(path);
    // The read inside the test consumes "kro", so the next read gives the branch word. On failure
    // the branch keeps its initial value.
    if (in.count() < 2 || !word_is(in.read(), "kro"))
        return out;
    const wxString branch = in.read();
    if (word_is(branch, "sequencer")) {
        out.branch = t_widget_path::sequencer;
        out.rest = in.remaining();
        return out;
    }
    if (word_is(branch, "keystone")) {
        out.branch = t_widget_path::keystone;
        out.rest = in.remaining();
        return out;
    }
    if (word_is(branch, "render")) {
        // n counts the whole path, including the two segments already read. "/kro/render/fade" has
        // 3 and names a child; "/kro/render/effect/1/param/4" has 6, the least for an effect path,
        // and gives index 3.
        const size_t n = in.count();
        const wxString third = in.read();
        if (n == 3) {
            out.branch = t_widget_path::render_child;
            out.child = third;
            return out;
        }
        if (n < 6 || !word_is(third, "effect"))
            return out;
        in.read();  // the effect number is not used
        const wxString kind = in.read();
        out.index = number_segment(in.read());
        if (word_is(kind, "param")) {
            out.branch = t_widget_path::render_effect_param;
        } else if (word_is(kind, "color")) {
            out.branch = t_widget_path::render_effect_color;
            out.channel = in.read();
        }
        return out;
    }
    if (word_is(branch, "playlist")) {
        out.branch = t_widget_path::playlist_child;
        out.child = in.read();
        return out;
    }
    if (word_is(branch, "preload")) {
        const wxString a = in.read(), b = in.read();
        // Number and name may come in either order: "3/fade" and "fade/3" both give index 2 and
        // child "fade". Of two numbers the first is the index and the second stays as the child's
        // name; without a number the path names a child of the editor.
        const int ia = number_segment(a), ib = number_segment(b);
        if (ia == -1 && ib == -1) {
            out.branch = t_widget_path::editor_child;
            out.child = a;
            return out;
        }
        out.branch = t_widget_path::preload;
        out.index = ia != -1 ? ia : ib;
        out.child = ia != -1 ? b : a;
        return out;
    }
    if (word_is(branch, "fixture")) {
        const int k = number_segment(in.read());
        // Fixtures are numbered across the tracks, four to each: "fixture/6" has k = 5, so track 1
        // and slot 1.
        out.branch = t_widget_path::fixture;
        out.track = k / 4;  // both toward zero: k = -1 gives track 0, slot -1
        out.slot = k % 4;
        decode_layer_part(in, out);
        return out;
    }
    if (word_is(branch, "track")) {
        // "track/2/layer/3/clip" gives track 1, layer 2 and clip_itself. A word other than "layer"
        // is kept as a child's name.
        out.branch = t_widget_path::track_branch;
        out.track = number_segment(in.read());
        if (!in.more())
            return out;
        const wxString s = in.read();
        if (word_is(s, "layer")) {
            out.layer = number_segment(in.read());
            decode_layer_part(in, out);
        } else {
            out.child = s;
        }
        return out;
    }
    out.branch = t_widget_path::by_name;
    return out;
}

namespace {
kro_widget *root(const std::function<kro_widget *()> &lookup)
{
    // Calling an empty std::function would throw, so an unset lookup counts as no widget.
    return lookup ? lookup() : nullptr;
}

kro_wptr<kro_widget> pointer_to(kro_widget *object)
{
    return object ? kro_wptr<kro_widget>(object) : kro_wptr<kro_widget>();
}

kro_wptr<kro_widget> child_of(kro_widget *parent, const wxString &name)
{
    // A null parent passes through as an empty result, so resolve_path can nest lookups without
    // checks in between.
    return parent ? parent->find_child(name) : kro_wptr<kro_widget>();
}
}  // namespace

kro_wptr<kro_widget> kro_widgetresolver::resolve_path(const wxString &path)
{
    const t_widget_path decoded = decode_path(path);
    switch (decoded.branch) {
    case t_widget_path::editor:
        return pointer_to(root(path_roots.editor));
    case t_widget_path::trackmanager:
        return pointer_to(root(path_roots.trackmanager));
    case t_widget_path::layermanager:
        return pointer_to(root(path_roots.layermanager));
    case t_widget_path::render:
        return pointer_to(root(path_roots.render));
    case t_widget_path::set:
        return pointer_to(root(path_roots.set));
    case t_widget_path::render_child:
        return child_of(root(path_roots.render), decoded.child);
    case t_widget_path::editor_child:
        return child_of(root(path_roots.editor), decoded.child);
    case t_widget_path::render_effect_param:
        // The flag selects the kind of control: false here for a parameter, true below for a color
        // picker.
        return path_roots.render_effect_control ? path_roots.render_effect_control(decoded.index, false)
                                                : kro_wptr<kro_widget>();
    case t_widget_path::render_effect_color: {
        if (!path_roots.render_effect_control)
            return {};
        const kro_wptr<kro_widget> picker = path_roots.render_effect_control(decoded.index, true);
        return decoded.channel.empty() ? picker : resolve_color_channel(picker, decoded.channel);
    }
    case t_widget_path::preload: {
        kro_wptr<kro_widget> preload = path_roots.preload_place ? path_roots.preload_place(decoded.index)
                                                                : kro_wptr<kro_widget>();
        return decoded.child.empty() ? preload : child_of(preload.get_or_null(), decoded.child);
    }
    case t_widget_path::by_name:
        // The key is the whole path as given, not its decoded parts, and here its case matters.
        return widget_registry ? widget_registry->find_by_name(path) : kro_wptr<kro_widget>();
    case t_widget_path::track_branch:
    case t_widget_path::fixture:
        return path_roots.tracks ? path_roots.tracks(decoded) : kro_wptr<kro_widget>();
    case t_widget_path::keystone:
        return path_roots.keystone ? path_roots.keystone(decoded.rest) : kro_wptr<kro_widget>();
    case t_widget_path::playlist_child:
        return child_of(root(path_roots.playlist), decoded.child);
    case t_widget_path::sequencer:
        return path_roots.sequencer ? path_roots.sequencer(decoded.rest) : kro_wptr<kro_widget>();
    default:
        return {};
    }
}

// Asks the track lookup first, then joins the parent's name and the widget's tooltip: parent
// "main" and tooltip "Fade" give "main/Fade". Without a parent, or with an unnamed one the track
// lookup gives nothing for, the result is empty.
wxString kro_widgetresolver::get_path(const kro_wptr<kro_widget> &widget)
{
    kro_wptr<kro_widget> parent = widget->get_parent();  // throws "Null pointer" when empty
    if (!parent)
        return wxString();
    if (path_roots.track_widget_path) {
        const wxString inside = path_roots.track_widget_path(parent, widget);
        if (!inside.empty())
            return inside;
    }
    if (parent->has_name())
        return parent->get_name() + "/" + widget->get_tooltip();
    return wxString();
}

kro_wptr<kro_widget> kro_widgetresolver::resolve_color_channel(const kro_wptr<kro_widget> &widget,
                                                               const wxString &segment)
{
    kro_widget *w = widget.get_or_null();
    // The type code and the cast must both agree before a channel is looked up; an empty pointer
    // or another kind of widget gives an empty result.
    if (!w || w->get_type_code() != 35)
        return {};
    auto *picker = dynamic_cast<kro_colorpicker *>(w);
    return picker ? picker->find_channel(segment) : kro_wptr<kro_widget>();
}

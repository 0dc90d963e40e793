/*
 * Checks how a textual widget path becomes a widget, in two stages. The first three tests feed
 * strings to the static functions that turn a path into a record of branch, indexes and child
 * name, with no widget involved. The later tests build probe widgets, name or nest them, and
 * compare the pointer that a resolver returns, or the path it gives back for a widget. Those that
 * use the resolver singleton or the global show objects must release or delete them before they
 * end, since that state outlives a single test.
 */
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "app/kro_hooks.h"
#include "effects/kro_render.h"
#include "show/kro_editor.h"
#include "widgets/kro_widgetresolver.h"

using WidgetResolver = widget_test;
using P = t_widget_path;

TEST_F(WidgetResolver, NumberSegments)
{
    // Segments count from one and indexes from zero, so "8" gives 7. The result -1 stands both for
    // "0" and for text that is no whole number, including trailing letters, a leading space and a
    // value too large for an int. A sign is accepted, which is why "-1" gives -2: callers must
    // treat every negative index as no match, not just -1.
    struct {
        const char *text;
        int index;
    } cases[] = {{"1", 0}, {"8", 7}, {"0", -1}, {"", -1}, {"active", -1}, {"-1", -2}, {"+3", 2}, {"3x", -1},
                 {" 3", -1}, {"-", -1}, {"99999999999", -1}};
    for (auto c : cases)
        EXPECT_EQ(kro_widgetresolver::number_segment(c.text), c.index) << c.text;
}

TEST_F(WidgetResolver, PathTable)
{
    // The fixed roots match only as exact text: another case or a trailing slash turns
    // "/kro/editor" into a lookup by name. Inside the track branch the keywords ignore case and
    // doubled slashes collapse. Unreadable numbers such as "x" do not reject the path; they leave
    // -1, just as "active" does.
    struct {
        const char *path;
        P::t_branch branch;
        // Zero-based, and -1 where the path has no such number. A fixture number is not a track
        // number: fixture 6 lands on track 1.
        int track, layer;
        P::t_layer_part part;
        // The segment left over for a lookup among children. It stays empty when the path ends at
        // the object itself, and also for "aspectratio" and "clip/media", which decode to the
        // layer and the clip.
        const char *child;
    } cases[] = {
        {"/kro/editor", P::editor, -1, -1, P::no_layer, ""},
        {"/kro/trackmanager", P::trackmanager, -1, -1, P::no_layer, ""},
        {"/kro/set", P::set, -1, -1, P::no_layer, ""},
        {"/KRO/editor", P::by_name, -1, -1, P::no_layer, ""},
        {"/kro/editor/", P::by_name, -1, -1, P::no_layer, ""},
        {"/kro/track/active/layer/active/clip/speed", P::track_branch, -1, -1, P::clip_child, "speed"},
        {"/kro/track/0/layer/0/clip/speed", P::track_branch, -1, -1, P::clip_child, "speed"},
        {"/kro/TRACK/x/Layer/y/CLIP/speed", P::track_branch, -1, -1, P::clip_child, "speed"},
        {"//kro//track/2", P::track_branch, 1, -1, P::no_layer, ""},
        {"/kro/track/3/layer/2", P::track_branch, 2, 1, P::layer_itself, ""},
        {"/kro/track/3/layer/2/aspectratio", P::track_branch, 2, 1, P::layer_itself, ""},
        {"/kro/track/3/layer/2/clip/media", P::track_branch, 2, 1, P::clip_itself, ""},
        {"/kro/track/3/layer/2/opacity", P::track_branch, 2, 1, P::layer_child, "opacity"},
        {"/kro/track/3/mute", P::track_branch, 2, -1, P::no_layer, "mute"},
        {"/kro/track/-1", P::track_branch, -2, -1, P::no_layer, ""},
        {"/kro/track", P::track_branch, -1, -1, P::no_layer, ""},
        {"/kro/fixture/6/clip", P::fixture, 1, -1, P::clip_itself, ""},
        {"/kro/render/opacity", P::render_child, -1, -1, P::no_layer, "opacity"},
        {"/kro/render/a/b", P::nothing, -1, -1, P::no_layer, ""},
        {"/kro/playlist/next/ignored", P::playlist_child, -1, -1, P::no_layer, "next"},
        {"/kro/preload/0", P::editor_child, -1, -1, P::no_layer, "0"},
        {"/kro/sequencer/1/2", P::sequencer, -1, -1, P::no_layer, ""},
        {"/kro/set/first", P::by_name, -1, -1, P::no_layer, ""},
        {"/kro", P::nothing, -1, -1, P::no_layer, ""},
        {"/", P::nothing, -1, -1, P::no_layer, ""},
        {"/other/track/1", P::nothing, -1, -1, P::no_layer, ""},
    };
    for (const auto &c : cases) {
        const P p = kro_widgetresolver::decode_path(c.path);
        EXPECT_EQ(p.branch, c.branch) << c.path;
        EXPECT_EQ(p.track, c.track) << c.path;
        EXPECT_EQ(p.layer, c.layer) << c.path;
        EXPECT_EQ(p.layer_part, c.part) << c.path;
        EXPECT_EQ(p.child, c.child) << c.path;
    }
}

TEST_F(WidgetResolver, NumberedFormsOfFixturesPreloadsAndEffects)
{
    // The unreadable number shows only in the slot: the track comes out as 0, which looks valid,
    // so a caller has to test the slot as well.
    P fixture = kro_widgetresolver::decode_path("/kro/fixture/x");
    EXPECT_EQ(fixture.track, 0);
    EXPECT_EQ(fixture.slot, -1);

    // Number and name may come in either order. The number must be at least 1, though: the table
    // above has "/kro/preload/0" decode as an editor child named "0".
    for (const char *path : {"/kro/preload/3/speed", "/kro/preload/speed/3"}) {
        P p = kro_widgetresolver::decode_path(path);
        EXPECT_EQ(p.branch, P::preload) << path;
        EXPECT_EQ(p.index, 2) << path;
        EXPECT_EQ(p.child, "speed") << path;
    }

    // The index belongs to the last number, not to the effect: "param/3" gives 2, where "effect/1"
    // would give 0.
    P param = kro_widgetresolver::decode_path("/kro/render/effect/1/param/3");
    EXPECT_EQ(param.branch, P::render_effect_param);
    EXPECT_EQ(param.index, 2);
    P color = kro_widgetresolver::decode_path("/kro/render/effect/1/color/2/hue");
    EXPECT_EQ(color.branch, P::render_effect_color);
    EXPECT_EQ(color.index, 1);
    EXPECT_EQ(color.channel, "hue");

    // Here both numbers are kept, each lowered by one: effect 3 becomes 2 and param 4 becomes 3. A
    // word other than "param" in that place, such as "mode", selects a menu choice.
    P clip_param = kro_widgetresolver::decode_path("/kro/track/1/layer/2/clip/effect/3/param/4");
    EXPECT_EQ(clip_param.layer_part, P::clip_effect_param);
    EXPECT_EQ(clip_param.effect, 2);
    EXPECT_EQ(clip_param.param, 3);
    P choice = kro_widgetresolver::decode_path("/kro/track/1/layer/2/clip/effect/3/mode/4");
    EXPECT_EQ(choice.layer_part, P::clip_menu_choice);
    EXPECT_EQ(choice.effect, 2);
}

TEST_F(WidgetResolver, ResolvesNamesAndNothingForUnbuiltRoots)
{
    kro_widgetresolver *resolver = Singleton<kro_widgetresolver>::acquire();
    probe_widget first;
    first.set_name("/kro/set/first");
    EXPECT_EQ(resolver->resolve_path("/kro/set/first").get(), &first);
    EXPECT_FALSE(resolver->resolve_path("/KRO/set/first"));  // names are exact
    // No editor or track exists here, so well-formed paths must give an empty pointer.
    // "/other/kro/set/first" ends in a registered name and must still not match.
    for (const char *path : {"/kro/editor", "/kro/track/1", "/other/kro/set/first", "/kro", ""})
        EXPECT_FALSE(resolver->resolve_path(path)) << path;
    Singleton<kro_widgetresolver>::release();
}

TEST_F(WidgetResolver, PathOfAWidgetUnderANamedParent)
{
    kro_widgetresolver resolver;
    probe_widget panel, slider(3), orphan;
    panel.set_name("/kro/render");
    // The path back is the parent's name, a slash and the whole label, description included.
    // Without a named parent there is nothing to start from and the result is empty.
    panel.add_child("opacity: how much shows", &slider);
    EXPECT_EQ(resolver.get_path(kro_wptr<kro_widget>(&slider)), "/kro/render/opacity: how much shows");
    EXPECT_EQ(resolver.get_path(kro_wptr<kro_widget>(&orphan)), "");
    // The exception is a plain C string, so a handler for std::exception would not catch it.
    try {
        resolver.get_path(kro_wptr<kro_widget>());
        FAIL();
    } catch (const char *text) {
        EXPECT_STREQ(text, "Null pointer");
    }
}

TEST_F(WidgetResolver, RootsAndTheirChildrenResolveToTheShowObjects)
{
    kro_widgetresolver resolver;
    EXPECT_FALSE(resolver.resolve_path("/kro/render"));  // none made yet
    install_upward_hooks();
    global_render = new kro_render();
    global_editor = new kro_editor();
    probe_widget extra(3), zero;
    global_render->add_child("extra: of the output", &extra);
    global_editor->add_child("0", &zero);
    EXPECT_EQ(resolver.resolve_path("/kro/render").get(), global_render);
    EXPECT_EQ(resolver.resolve_path("/kro/editor").get(), global_editor);
    EXPECT_FALSE(resolver.resolve_path("/kro/editor/"));
    // A child is found by the part of its label before the colon, in any case: "Extra" matches
    // "extra: of the output".
    EXPECT_EQ(resolver.resolve_path("/kro/render/Extra").get(), &extra);
    EXPECT_EQ(resolver.resolve_path("/kro/render/Opacity").get(), &global_render->opacity_slider);
    // Decoded as an editor child, so the search runs over the children of global_editor.
    EXPECT_EQ(resolver.resolve_path("/kro/preload/0").get(), &zero);
    EXPECT_FALSE(resolver.resolve_path("/kro/render/speed"));
    // The roots go while the stack widgets added to them are still alive, and the globals are
    // cleared so that no later test sees a dangling pointer.
    delete global_render;
    delete global_editor;
    global_render = nullptr;
    global_editor = nullptr;
}

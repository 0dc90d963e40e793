#pragma once
// A sequencer on a fresh widget registry, with its addresses reachable
// through the path resolver as the shell makes them, and the layer widgets
// a sequence drives replaced by probes that keep the last value.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "playlist/kro_sequencer.h"
#include "show/kro_patch.h"
#include "widgets/kro_widgetresolver.h"

class sequencer_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        saved_roots = path_roots;
        cfg->set_bool("/io/midi/", "send_to_motorfader", false);
        cfg->set_bool("/generators/", "beatdetection_connect_to_sequencer", true);
        sequencer = std::make_unique<kro_sequencer>();
        path_roots.sequencer = [this](const std::vector<wxString> &segments) {
            return sequencer->resolve_segments(segments);
        };
        // "/kro/track/active/layer/active/<name>" and ".../clip/<name>".
        path_roots.tracks = [this](const t_widget_path &p) -> kro_wptr<kro_widget> {
            if (p.track != -1 || p.layer != -1)
                return {};
            const bool clip = p.layer_part == t_widget_path::clip_child;
            if (!clip && p.layer_part != t_widget_path::layer_child)
                return {};
            auto &probe = receivers[(clip ? "clip/" : "") + p.child.Lower().utf8_string()];
            if (!probe)
                probe = std::make_unique<probe_widget>();
            return kro_wptr<kro_widget>(probe.get());
        };
    }
    void TearDown() override
    {
        sequencer.reset();
        patches.clear();
        receivers.clear();
        path_roots = saved_roots;
        widget_test::TearDown();
    }
    kro_timeline &timeline(size_t i = 0) { return *sequencer->timelines.at(i); }
    // A container made from a new patch titled title, on the timeline.
    kro_sequence_container &add_container(kro_timeline &t, const wxString &title = "Patch")
    {
        patches.push_back(std::make_unique<kro_patch>());
        patches.back()->set_title(title);
        t.add_sequence_container(kro_wptr<kro_patch>(patches.back().get()));
        return *t.containers.back();
    }
    // The value the named receiver holds; -1 when nothing reached it.
    float received(const std::string &name)
    {
        auto it = receivers.find(name);
        return it == receivers.end() || !it->second ? -1 : it->second->get_value();
    }
    bool reached(const std::string &name) const { return receivers.count(name) != 0; }
    kro_wptr<kro_widget> resolve(const wxString &path)
    {
        singleton_ref<kro_widgetresolver> resolver;
        return resolver->resolve_path(path);
    }

    singleton_ref<kro_config> cfg;
    std::unique_ptr<kro_sequencer> sequencer;
    std::vector<std::unique_ptr<kro_patch>> patches;
    std::map<std::string, std::unique_ptr<probe_widget>> receivers;
    kro_path_roots saved_roots;
};

// The full address of a point child of the active sequence.
inline wxString pivot_path(int n, const char *child)
{
    return wxString::Format("/kro/sequencer/timeline/active/sequence_container/active/sequence/active/pivot/%d/%s", n,
                            child);
}

#pragma once
// The show model as the shell makes it: the hooks, a track manager with its
// tracks, and a media registry for clips; the render size is 1024 x 768.
#include <memory>

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "clips/kro_clip.h"
#include "core/kro_framestate.h"
#include "kro_media_test_support.h"
#include "kro_widget_fixture.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"

template <class Base = widget_test>
class show_test : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        install_upward_hooks();
        saved_render[0] = render_width;
        saved_render[1] = render_height;
        render_width = 1024;
        render_height = 768;
        ASSERT_TRUE(movie.set_format(320, 240, 100, 40.0f, false, false));
        manager.reset(new kro_trackmanager);
        clip.reset(new kro_clip);
        clip->set_media(&movie);
    }
    void TearDown() override
    {
        manager.reset();
        clip.reset();
        render_width = saved_render[0];
        render_height = saved_render[1];
        Base::TearDown();
    }
    kro_track &first_track() { return *manager->track(0).get(); }
    kro_wptr<kro_clip> clip_pointer() { return kro_wptr<kro_clip>(clip.get()); }

    kro_test_medium movie{kro_kind_quicktime};
    std::unique_ptr<kro_trackmanager> manager;
    std::unique_ptr<kro_clip> clip;
    int saved_render[2] = {0, 0};
};

// Builds an OSC message to "/kro/track/1" and hands it to the widget.
template <class... A>
inline bool send_osc(kro_widget &w, A... args)
{
    char buffer[256];
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    out << osc::BeginMessage("/kro/track/1");
    ((out << args), ...);
    out << osc::EndMessage;
    osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
    osc::ReceivedMessage message(packet);
    return w.receive_osc(message, wxString());
}

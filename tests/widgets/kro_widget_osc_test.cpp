// A value that reaches a widget by OSC tells the widget's command target
// once, whatever the widget's own set_value does with it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <wx/arrstr.h>

#include "kro_widget_fixture.h"
#include "widgets/kro_button.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_colorpicker.h"
#include "widgets/kro_editabletextbutton.h"
#include "widgets/kro_filenamebutton.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_panelresizerpivot.h"
#include "widgets/kro_pivot.h"
#include "widgets/kro_scrollbar.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

namespace {

using WidgetOsc = widget_test;

// Packs one float into an OSC message and hands it to receive_osc as if it had come from the
// network. The message takes 20 bytes: the address padded to 12, the type tag to 4, and 4 for the
// float, so 128 is ample.
bool send_float(kro_widget &w, float v)
{
    char buffer[128];
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    out << osc::BeginMessage("/kro/test") << v << osc::EndMessage;
    // The packet and the message only point into buffer, so all three have to live until
    // receive_osc has returned.
    osc::ReceivedPacket packet(out.Data(), static_cast<osc::osc_bundle_element_size_t>(out.Size()));
    osc::ReceivedMessage message(packet);
    return w.receive_osc(message, wxString());
}

// Returns a factory instead of a widget, so the table can name a type once and still get a new
// object for each value sent. T needs a default constructor and must derive from kro_widget.
template <class T>
std::function<std::unique_ptr<kro_widget>()> make()
{
    return [] { return std::unique_ptr<kro_widget>(new T); };
}

// Each row is built once per value, wired to a recording target under code 7, and sent one OSC
// float. The target must then hold exactly one command.
TEST_F(WidgetOsc, EveryWidgetTellsItsTargetOnce)
{
    wxArrayString entries;
    for (const char *e : {"one", "two", "three"})
        entries.Add(e);
    const struct {
        const char *name;
        std::function<std::unique_ptr<kro_widget>()> build;
    } widgets[] = {
        {"kro_widget", make<probe_widget>()},
        {"kro_button", make<kro_button>()},
        {"kro_textbutton", make<kro_textbutton>()},
        {"kro_internalvalueforwarding_textbutton", make<kro_internalvalueforwarding_textbutton>()},
        {"kro_deletebutton", make<kro_deletebutton>()},
        {"kro_minimizebutton", make<kro_minimizebutton>()},
        {"kro_choice", make<kro_choice>()},
        {"kro_toggleabletextbutton", make<kro_toggleabletextbutton>()},
        {"kro_pausebutton", make<kro_pausebutton>()},
        {"kro_playbutton", make<kro_playbutton>()},
        {"kro_stepfirstbutton", make<kro_stepfirstbutton>()},
        {"kro_stepprevbutton", make<kro_stepprevbutton>()},
        {"kro_stepnextbutton", make<kro_stepnextbutton>()},
        {"kro_skiptonextbutton", make<kro_skiptonextbutton>()},
        {"kro_maximizebutton", make<kro_maximizebutton>()},
        {"kro_addbutton", make<kro_addbutton>()},
        {"kro_subtractbutton", make<kro_subtractbutton>()},
        {"kro_editabletextbutton", make<kro_editabletextbutton>()},
        {"kro_filenamebutton", make<kro_filenamebutton>()},
        {"kro_intcontrol", make<kro_intcontrol>()},
        {"kro_slider", make<kro_slider>()},
        {"kro_layerslider", make<kro_layerslider>()},
        {"kro_slider_ext", make<kro_slider_ext>()},
        {"kro_scrollbar", make<kro_scrollbar>()},
        {"kro_choice2",
         [&entries] {
             // This widget gets its entries before any value arrives. The list is passed by
             // address, and entries is declared outside the loops, so it outlives every widget
             // built here.
             auto choice = std::make_unique<kro_choice2>();
             choice->set_items(&entries);
             return std::unique_ptr<kro_widget>(std::move(choice));
         }},
        {"kro_pivot", make<kro_pivot>()},
        {"kro_panelresizerpivot", make<kro_panelresizerpivot>()},
        {"kro_colorpicker", make<kro_colorpicker>()},
        {"kro_spinctrl", make<kro_spinctrl>()},
        {"kro_panel", make<kro_panel>()},
    };
    for (const auto &w : widgets) {
        // 2.0 lies above the 0..1 that the base set_value clamps to, 0.25 lies inside it; both
        // must notify once.
        for (float v : {2.0f, 0.25f}) {
            // A new widget for each value, so the second value does not meet state left by the
            // first.
            std::unique_ptr<kro_widget> widget = w.build();
            probe_widget target;
            widget->set_command_target(kro_wptr<kro_widget>(&target), 7);
            // Drops whatever the wiring itself may have recorded, so the count below covers the
            // OSC message alone.
            target.commands.clear();
            EXPECT_TRUE(send_float(*widget, v)) << w.name;
            EXPECT_EQ(target.commands.size(), 1u) << w.name << " at " << v;
            // Slot 0 of a command is the code given to set_command_target. The loop also runs
            // after a wrong count, so a surplus command shows its code too.
            for (const auto &c : target.commands)
                EXPECT_EQ(c[0], 7) << w.name;
        }
    }
}

// The playlist's "GoToCue" is such a button: the cue number it is sent
// reaches the playlist unchanged, once.
TEST_F(WidgetOsc, AForwardingButtonForwardsTheValueItWasSent)
{
    // Both values lie far outside 0..1, so a button that forwarded its clamped value would send 1
    // instead.
    kro_internalvalueforwarding_textbutton button;
    probe_widget target;
    button.set_command_target(kro_wptr<kro_widget>(&target), 1014);
    ASSERT_TRUE(send_float(button, 2.0f));
    ASSERT_EQ(target.commands.size(), 1u);
    EXPECT_EQ(target.commands[0], (std::array<float, 4>{1014, 2, 0, 4}));
    // The commands are not cleared in between, so this one lands at index 1. A float holds 1e9
    // exactly, which makes the exact comparison valid.
    ASSERT_TRUE(send_float(button, 1e9f));
    ASSERT_EQ(target.commands.size(), 2u);
    EXPECT_EQ(target.commands[1], (std::array<float, 4>{1014, 1e9f, 0, 4}));
}

}  // namespace

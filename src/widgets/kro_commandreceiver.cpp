/*
 * Holds a value back until input pauses: set_value and receive_osc only store it with a clock
 * stamp, and the per-frame update delivers it. Each new value replaces the stored one and restarts
 * the wait.
 */
#include "widgets/kro_commandreceiver.h"

#include <osc/OscReceivedElements.h>

#include "core/kro_framestate.h"
#include "core/kro_mustexist.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_widgetregistry.h"

kro_commandreceiver_delayed::kro_commandreceiver_delayed(int32_t delay_ms) : delay(delay_ms)
{
    kro_must(widget_registry, "widget registry").add_to_update_set(kro_wptr<kro_widget>(this));
}

void kro_commandreceiver_delayed::set_value(float v)
{
    stamp = show_clock_ms.load();
    pending_value = v;
    pending = true;
}

void kro_commandreceiver_delayed::update()
{
    // Wrapping difference: a clock that jumps back keeps the receiver waiting.
    const int32_t quiet = int32_t(uint32_t(show_clock_ms.load()) - uint32_t(stamp));
    // Strictly greater: with delay 200 and a stamp of 1000, a clock of 1200 still waits and 1201
    // delivers.
    if (pending && quiet > delay) {
        // Cleared before the command goes out, so a value the target sets in response starts a new
        // wait instead of being wiped.
        pending = false;
        // Qualified on purpose: the override would only mark the value pending again.
        kro_widget::set_value(pending_value);
        if (kro_widget *target = get_command_target().get_or_null())
            target->command(float(get_command_code()), pending_value, 0.0f, 4.0f);
    }
    kro_widget::update();
}

bool kro_commandreceiver_delayed::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    if (message.ArgumentCount() == 0) {
        set_value(1.0f);
        return true;
    }
    auto arg = message.ArgumentsBegin();
    if (!osc_value_argument(message, address_rest, arg))
        return false;
    float number = 0;
    if (!osc_number_argument(*arg, number))
        return false;
    // Reached only with a usable number; a refused message leaves a waiting value and its stamp
    // untouched.
    set_value(number);
    return true;
}

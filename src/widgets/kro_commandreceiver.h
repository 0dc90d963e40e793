#pragma once
// An invisible widget that only holds a value and passes commands on: other
// widgets, remote messages, mappings and scripts address it by its path.
#include <cstdint>

#include "widgets/kro_widget.h"

class kro_commandreceiver : public kro_widget {
public:
    kro_commandreceiver() {}
    ~kro_commandreceiver() override {}
    int get_type_code() override { return 38; }
    void paint() override {}
};

// A receiver that acts once its input has been quiet for delay milliseconds
// of the show clock: values that come closer together than that lead to one
// command, carrying the last value unclamped (origin 4). The widget's own
// value takes the last value clamped at the same moment.
class kro_commandreceiver_delayed : public kro_commandreceiver {
public:
    // Joins the registry's update set: its update runs every frame.
    explicit kro_commandreceiver_delayed(int32_t delay_ms);
    ~kro_commandreceiver_delayed() override {}

    void update() override;
    // No argument acts as 1.0; a float or integer is remembered, anything
    // else is refused.
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest) override;
    // Only remembers, stamped with the show clock.
    void set_value(float v) override;

    bool is_pending() const { return pending; }

private:
    int32_t stamp = 0;
    int32_t delay;
    float pending_value = 0;
    bool pending = false;
};

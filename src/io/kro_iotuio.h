#pragma once
// The TUIO control device: cursor messages of a touch tracker, handed over by
// the OSC dispatcher, become events. Every live point gets a tap index from
// its place in the latest "alive" list; each of its values is the event of
// its tap and parameter ("2Dcur_Tap00_x": keyA the tap, keyB the parameter).
// GUI thread only.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <osc/OscReceivedElements.h>

#include "io/kro_iobase.h"
#include "io/kro_iokinds.h"

class kro_iotuio : public kro_iobase {
public:
    // "max_tap_count" of "/io/tuio" is clamped to 0 to this.
    static constexpr int max_tap_count = 100;
    struct t_tuio_event_ab {
        int keyA = io_no_key, keyB = io_no_key;
    };

    kro_iotuio();
    ~kro_iotuio() override;

    std::vector<std::string> event_suggestions() override { return suggestions; }
    std::string device_name() override { return "TUIO"; }
    // The event's name; empty for a pair that is no event of the device.
    std::string event_to_text(int keyA, int keyB) override;
    // -33/-33 for a text that names no event.
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
    // One TUIO message; malformed ones are ignored and reported, summed up
    // to one record a second at most.
    void on_osc_message(const osc::ReceivedMessage &message, long address, long port);
    // Also reports malformed messages still unreported once their second is over.
    void dispatch() override;

    // Milliseconds of a steady clock, for the once-a-second report.
    std::function<double()> clock_ms;

private:
    void build_event_table();
    void malformed(const char *why);
    void report_malformed();

    std::map<std::string, t_tuio_event_ab> event_names;
    std::map<int, std::map<int, std::string>> event_pairs;
    std::map<std::string, std::vector<std::string>> profiles;
    std::vector<std::string> suggestions;
    std::map<int, int> tap_table;  // session id to tap index
    long unreported = 0;
    std::string last_why;
    double last_report_ms = -1e9;
};

extern kro_iotuio *global_iotuio;
// The kind's row in the device table.
extern const kro_iokind kro_iotuio_kind;

/*
 * Turns TUIO messages, received as OSC, into control events, one for each parameter of a touch. An
 * "alive" message numbers the current sessions by their place in its list; a "set" message looks
 * its session up there, so it must come after the "alive" that names it. The constructor fills the
 * name and key tables once, and the message handler finds its keys through the same names.
 * Malformed messages are counted and reported at a limited rate, from the handler and from
 * dispatch.
 */
#include "io/kro_iotuio.h"

#include <algorithm>
#include <cstdio>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_peeraccess.h"
#include "platform/kro_clock.h"

kro_iotuio *global_iotuio = nullptr;

// The device's row: code and names; how it is made, removed and found;
// its places in the shutdown order, the show file and the device choice.
const kro_iokind kro_iotuio_kind{io_device_tuio, "tuio", "tuio", "Tuio",
                                 io_kind_create<kro_iotuio, global_iotuio>,
                                 io_kind_destroy<kro_iotuio, global_iotuio>,
                                 io_kind_instance<kro_iotuio, global_iotuio>,
                                 3, 4, 5};

namespace {

// Builds the key shared by the event table and the message handler, such as "2Dcur_Tap03_x"; both
// must use this one format or incoming values find no event.
std::string tap_event_name(const std::string &profile, int tap, const std::string &parameter)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s_Tap%02i_%s", profile.c_str(), tap, parameter.c_str());
    return text;
}

}  // namespace

kro_iotuio::kro_iotuio() : kro_iobase(kro_iotuio_kind.name, kro_iotuio_kind.code), clock_ms(kro_clock_ms)
{
    build_event_table();
}

kro_iotuio::~kro_iotuio() = default;

void kro_iotuio::malformed(const char *why)
{
    ++unreported;
    // Only the latest reason is kept; earlier ones that were held back survive as a count.
    last_why = why;
    report_malformed();
}

void kro_iotuio::report_malformed()
{
    // One record a second at most: a tracker sending bad messages every
    // frame must not flood the log.
    const double now = clock_ms();
    if (unreported == 0 || now - last_report_ms < 1000)
        return;
    // A tracker is a peer: its faults are records of the log window, also
    // when the frame reports them.
    kro_peer_scope peer;
    // Five held-back faults give the last reason followed by "(and 4 more malformed messages)".
    if (unreported == 1)
        report_error(last_why);
    else
        report_error(last_why + " (and " + std::to_string(unreported - 1) + " more malformed messages)");
    unreported = 0;
    last_report_ms = now;
}

void kro_iotuio::dispatch()
{
    // Reports faults held back by the one-second limit even when no further bad message arrives to
    // trigger it.
    report_malformed();
    kro_iobase::dispatch();
}

void kro_iotuio::build_event_table()
{
    singleton_ref<kro_config> store;
    // Taps are numbered into the event codes (100 per profile) and names
    // ("_Tap07_"): at most 100.
    int max_taps = store->get_int("/io/tuio", "max_tap_count", 5);
    // The corrected count is written back, so the setting shows what is in use: -3 becomes 0,
    // which leaves the device without events.
    if (max_taps < 0 || max_taps > max_tap_count) {
        max_taps = std::clamp(max_taps, 0, max_tap_count);
        store->set_int("/io/tuio", "max_tap_count", max_taps);
    }
    // The first entry stands for the session number, which the handler reads separately, so loops
    // over the parameters start at 1. The rest must keep the order of the values in a "set"
    // message.
    profiles["2Dcur"] = {"s", "x", "y", "X", "Y", "m"};
    int profile_number = 0;
    for (const auto &[profile, parameters] : profiles) {
        for (size_t p = 1; p < parameters.size(); ++p)
            for (int tap = 0; tap < max_taps; ++tap) {
                const std::string name = tap_event_name(profile, tap, parameters[p]);
                // For the first profile keyA is simply the tap: tap 3 with "y", the parameter at
                // index 2, gives the pair 3 and 1.
                const t_tuio_event_ab pair{100 * profile_number + tap, int(p) - 1};
                event_names[name] = pair;
                event_pairs[pair.keyA][pair.keyB] = name;
                suggestions.push_back(name);
            }
        ++profile_number;
    }
}

std::string kro_iotuio::event_to_text(int keyA, int keyB)
{
    auto row = event_pairs.find(keyA);
    if (row == event_pairs.end())
        return "";
    auto name = row->second.find(keyB);
    return name == row->second.end() ? "" : name->second;
}

void kro_iotuio::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    auto name = event_names.find(text);
    // An unknown name gives io_no_key twice, which the message handler relies on to skip taps
    // without an event.
    keyA = name == event_names.end() ? io_no_key : name->second.keyA;
    keyB = name == event_names.end() ? io_no_key : name->second.keyB;
}

void kro_iotuio::on_osc_message(const osc::ReceivedMessage &message, long, long)
{
    auto arg = message.ArgumentsBegin();
    const auto end = message.ArgumentsEnd();
    if (arg == end) {
        malformed("TUIO IO: no command found");
        return;
    }
    if (!arg->IsString())
        return;
    const std::string command = arg->AsStringUnchecked();
    ++arg;
    if (command == "alive") {
        // The list replaces the old one, so ended sessions vanish and the others may be
        // renumbered: after 12, 15 session 15 is tap 1, after 15 alone it is tap 0. Reading stops
        // at the first argument that is not an int32.
        tap_table.clear();
        for (int index = 0; arg != end && arg->IsInt32(); ++arg, ++index)
            tap_table[int(arg->AsInt32Unchecked())] = index;
        return;
    }
    // Other commands are passed over without counting as malformed.
    if (command != "set")
        return;
    if (arg == end) {
        malformed("TUIO IO: set command has no index");
        return;
    }
    // The type is tested first because the unchecked read below does not test it.
    if (!arg->IsInt32()) {
        malformed("TUIO IO: set index is not a number");
        return;
    }
    auto session = tap_table.find(int(arg->AsInt32Unchecked()));
    if (session == tap_table.end()) {
        malformed("TUIO IO: Session ID (temporary object ID) unknown");
        return;
    }
    ++arg;
    const std::string address = message.AddressPattern();
    // Drops six characters, the length of "/tuio/", so "/tuio/2Dcur" gives "2Dcur"; a shorter
    // address gives an empty name, and a profile not in the table is ignored silently.
    const std::string profile_name = address.size() > 6 ? address.substr(6) : "";
    auto profile = profiles.find(profile_name);
    if (profile == profiles.end())
        return;
    // Parameters and arguments advance together, and each value is posted as it is read: if the
    // third is missing, the first two have already gone out. Arguments after the last parameter
    // are ignored.
    for (size_t p = 1; p < profile->second.size(); ++p, ++arg) {
        if (arg == end) {
            malformed("TUIO IO: set command missing values");
            return;
        }
        if (!arg->IsFloat()) {
            malformed("TUIO IO: set command value is not a float");
            return;
        }
        int keyA, keyB;
        text_to_event(tap_event_name(profile_name, session->second, profile->second[p]), keyA, keyB);
        // A tap beyond the event table has no event of its own.
        if (keyA != io_no_key)
            post_event(keyA, keyB, arg->AsFloatUnchecked(), io_event_value, io_device_tuio);
    }
}

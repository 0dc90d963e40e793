/*
 * Keeps the show clocks of several machines together. on_broadcast takes a time signal if
 * peer_role makes the sender the master and in_pool accepts its address, then moves the clock
 * through a shell hook, by a limited step. send_time_signal is the sending side, and on_sync sets
 * the clock outright on request and replies with the difference. sent_by_itself compares a sender
 * with the endpoints sendCore recorded.
 */
#include "osc/kro_osc.h"

#include <osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "osc/kro_oscsettings.h"
#include "platform/kro_udp.h"

bool kro_osc::sent_by_itself(const kro_osc_endpoint &sender)
{
    std::lock_guard<std::mutex> guard(sockets_lock);
    return own_endpoints.count({sender.address, sender.port}) > 0;
}

// Returns 1 if the sender is the master, -1 if it is the slave and 0 if neither. Our address as
// seen from each sender is kept in peers; once that is full, the role is still worked out, but the
// sender is neither stored nor logged.
int kro_osc::peer_role(const kro_osc_endpoint &sender)
{
    if (sender.address == -1)
        return -1;
    long local = -1;
    bool first = false;
    auto known = peers.find(sender.address);
    if (known != peers.end()) {
        local = known->second;
    } else {
        // With a bound receive address that is the address peers see.
        if (bound_address != -1)
            local = bound_address;
        else if (!kro_udp_local_address_towards(sender.address, local))
            local = sender.address;
        if (peers.size() < max_peers) {
            peers[sender.address] = local;
            first = true;
        }
    }
    const int32_t d = int32_t(uint32_t(local) - uint32_t(sender.address));
    const int role = d > 0 ? 1 : d < 0 ? -1 : 0;
    if (first && role != 0)
        log_notice("OSC broadcast: found %s: %s:%ld", role < 0 ? "slave" : "master",
                    kro_udp_dotted(sender.address).c_str(), sender.port);
    return role;
}

// Returns false if timesync is off, and true otherwise, also for signals that are malformed or
// refused.
bool kro_osc::on_broadcast(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                           const kro_osc_endpoint &sender)
{
    bool force = false;
    {
        singleton_ref<kro_config> cfg;
        if (!osc_settings::timesync.get(*cfg))
            return false;
        force = osc_settings::force_listen.get(*cfg);
    }
    if (cursor == message.ArgumentsEnd() || !cursor->IsString() ||
        std::strcmp(cursor->AsStringUnchecked(), "time_signal") != 0)
        return true;
    ++cursor;
    if (cursor == message.ArgumentsEnd() || !cursor->IsInt64())
        return true;
    const int64_t value = cursor->AsInt64Unchecked();
    const int role = peer_role(sender);
    if (!((force && role != 0) || (!force && role == 1)))
        return true;
    if (!in_pool(sender.address)) {
        // The set limits the log to one line per address; once it is full, further addresses are
        // refused silently.
        if (foreign_time_sources.size() < max_peers && foreign_time_sources.insert(sender.address).second)
            log_notice("OSC broadcast: time signals of %s refused: not a peer of the pool (pool_peers of "
                       "/osc/broadcast/)",
                       kro_udp_dotted(sender.address).c_str());
        return true;
    }
    int limit = 0;
    {
        singleton_ref<kro_config> cfg;
        limit = std::max(0, osc_settings::max_clock_step.get(*cfg));
    }
    // The clock is a 32-bit count of milliseconds: the step is taken across
    // its wrap.
    const int32_t now = show_clock_ms.load();
    const int32_t wanted = int32_t(uint32_t(uint64_t(value)));
    // Unsigned subtraction wraps without overflow: from 2147483647 to -2147483648 is a step of 1.
    const int32_t step = int32_t(uint32_t(wanted) - uint32_t(now));
    int32_t taken = wanted;
    // With a limit of 1000 and the clock at 50000, a signal of 48000 is refused, 49500 holds the
    // clock at 50000, 50800 is taken as it is, and 53000 moves the clock to 51000.
    if (step < -limit) {
        // clock_step_reported holds the last state logged (-1 refused, 1 too far ahead, 0 in
        // step), so a run of similar signals gives one line.
        if (clock_step_reported != -1)
            log_notice("OSC broadcast: time signal %d of %s refused: %d ms behind the show clock, which is never "
                       "set back",
                       int(wanted), kro_udp_dotted(sender.address).c_str(), int(-int64_t(step)));
        clock_step_reported = -1;
        return true;
    }
    if (step < 0) {
        taken = now;  // a little behind: held until the signal catches up
    } else if (step > limit) {
        if (clock_step_reported != 1)
            log_notice("OSC broadcast: time signal %d of %s is %d ms ahead of the show clock: the clock moves "
                       "towards it by %d ms a signal (max_clock_step_ms of /osc/broadcast/)",
                       int(wanted), kro_udp_dotted(sender.address).c_str(), int(step), limit);
        clock_step_reported = 1;
        taken = int32_t(uint32_t(now) + uint32_t(limit));
    } else {
        clock_step_reported = 0;
    }
    if (osc_shell_hooks.set_show_clock)
        osc_shell_hooks.set_show_clock(taken);
    return true;
}

bool kro_osc::in_pool(long address)
{
    std::string named, broadcast;
    {
        singleton_ref<kro_config> cfg;
        named = osc_settings::pool_peers.get(*cfg);
        broadcast = osc_settings::broadcast_address.get(*cfg);
    }
    const uint32_t a = uint32_t(address);
    const std::vector<std::string> entries = kro_osc_peer_list(named);
    // Once pool_peers names anything, it decides alone and the broadcast address is not consulted.
    if (!entries.empty()) {
        for (const std::string &entry : entries) {
            uint32_t net = 0, mask = 0;
            if (kro_osc_peer_entry(entry, net, mask) && (a & mask) == net)
                return true;
        }
        return false;
    }
    uint32_t net = 0, mask = 0;
    if (!kro_osc_peer_entry(broadcast, net, mask))
        return false;
    if ((net & 0xFFu) == 0xFFu && mask == ~uint32_t(0)) {
        mask = 0xFFFFFF00u;
        net &= mask;
    }
    return (a & mask) == net;
}

void kro_osc::send_time_signal()
{
    const int framerate = read_clamped_framerate();
    // The signal is one frame ahead of the clock, 16 ms at 60 frames a second. It is sent as int64
    // because on_broadcast ignores other types.
    const int32_t sum = int32_t(uint32_t(show_clock_ms.load()) + uint32_t(1000 / framerate));
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/broadcast") << "time_signal" << osc::int64(sum)
      << osc::EndMessage << osc::EndBundle;
    broadcast(p.Data(), p.Size());
}

void kro_osc::on_sync(const osc::ReceivedMessage &message, osc::ReceivedMessageArgumentIterator cursor,
                      const wxString &id)
{
    int value = 0;
    if (cursor != message.ArgumentsEnd()) {
        if (cursor->IsFloat()) {
            const float f = cursor->AsFloatUnchecked();
            // Converting a float outside the int range is undefined, so such values, NaN and the
            // infinities become 0.
            value = std::isfinite(f) && std::fabs(f) < 2147483520.0f ? int(f) : 0;
        } else if (cursor->IsInt32()) {
            value = cursor->AsInt32Unchecked();
        }
    }
    if (value < 0)
        value = 0;
    // Read before the clock is moved, as the reply reports how far off it was: a stopwatch at 5120
    // synced to 5000 answers 120.
    const long before = osc_shell_hooks.stopwatch_ms ? osc_shell_hooks.stopwatch_ms() : 0;
    // The next livesign is counted from the new time, so the jump itself does not set one off.
    last_livesign = value;
    if (osc_shell_hooks.move_show_clock)
        osc_shell_hooks.move_show_clock(value);
    char buffer[packet_buffer];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply");
    if (!id.empty())
        p << id.utf8_string().c_str();
    p << "/kro/sync" << osc::TimeTag(1) << osc::int32(int32_t(before - value)) << osc::EndMessage << osc::EndBundle;
    send_reply(p.Data(), p.Size());
}

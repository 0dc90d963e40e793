// An OSC datagram as it arrives from the network: the check the receive path
// runs first, and for a datagram it lets through, the walk the dispatcher
// makes with the OSC library (every bundle element, every argument read as
// its type). The library must never read past a checked datagram, and no
// float or double of a checked datagram is NaN or infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <osc/OscReceivedElements.h>

#include "osc/kro_oscvalidator.h"

namespace {

void walk_message(const osc::ReceivedMessage &message)
{
    volatile size_t seen = std::string(message.AddressPattern()).size();
    for (auto a = message.ArgumentsBegin(); a != message.ArgumentsEnd(); ++a) {
        if (a->IsString() || a->IsSymbol()) {
            seen = seen + std::string(a->IsString() ? a->AsStringUnchecked() : a->AsSymbolUnchecked()).size();
        } else if (a->IsBlob()) {
            const void *data = nullptr;
            osc::osc_bundle_element_size_t size = 0;
            a->AsBlobUnchecked(data, size);
            if (size > 0)
                seen = seen + static_cast<const unsigned char *>(data)[size - 1];
        } else if (a->IsInt32()) {
            seen = seen + size_t(a->AsInt32Unchecked());
        } else if (a->IsFloat()) {
            // The check lets no float through that is no finite number.
            if (!std::isfinite(a->AsFloatUnchecked()))
                __builtin_trap();
            seen = seen + size_t(a->AsFloatUnchecked() > 0);
        } else if (a->IsInt64()) {
            seen = seen + size_t(a->AsInt64Unchecked());
        } else if (a->IsDouble()) {
            if (!std::isfinite(a->AsDoubleUnchecked()))
                __builtin_trap();
            seen = seen + size_t(a->AsDoubleUnchecked() > 0);
        } else if (a->IsTimeTag()) {
            seen = seen + size_t(a->AsTimeTagUnchecked());
        }
    }
}

void walk_bundle(const osc::ReceivedBundle &bundle)
{
    for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e) {
        if (e->IsBundle())
            walk_bundle(osc::ReceivedBundle(*e));
        else
            walk_message(osc::ReceivedMessage(*e));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receive path hands over a copy of exactly the datagram's bytes.
    const std::vector<char> datagram(data, data + size);
    std::string why;
    if (!kro_osc_datagram_valid(datagram.data(), datagram.size(), why))
        return 0;
    try {
        osc::ReceivedPacket packet(datagram.data(), osc::osc_bundle_element_size_t(datagram.size()));
        if (packet.IsBundle())
            walk_bundle(osc::ReceivedBundle(packet));
        else
            walk_message(osc::ReceivedMessage(packet));
    } catch (const osc::Exception &) {
        // A well-formed datagram the library still refuses ends here, as in
        // the dispatcher.
    }
    return 0;
}

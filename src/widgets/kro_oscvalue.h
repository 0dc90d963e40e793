#pragma once

#include <algorithm>
#include <cfloat>

#include <osc/OscReceivedElements.h>
#include <wx/string.h>

// Where a widget's OSC value stands: an address that named more than the
// widget carries that rest as its first argument, so the value follows it.
// Moves arg there; false when no value follows.
inline bool osc_value_argument(const osc::ReceivedMessage &message, const wxString &address_rest,
                               osc::ReceivedMessageArgumentIterator &arg)
{
    if (address_rest.empty())
        return true;
    if (message.ArgumentCount() < 2)
        return false;
    ++arg;
    return true;
}

// The number an argument carries, as a widget value: a float, an int32 or a
// double (held within the float range). The datagram check has refused NaN
// and the infinities already. False for any other kind.
inline bool osc_number_argument(const osc::ReceivedMessageArgument &arg, float &out)
{
    if (arg.IsFloat())
        out = arg.AsFloatUnchecked();
    else if (arg.IsInt32())
        out = static_cast<float>(arg.AsInt32Unchecked());
    else if (arg.IsDouble())
        out = static_cast<float>(std::clamp(arg.AsDoubleUnchecked(), double(-FLT_MAX), double(FLT_MAX)));
    else
        return false;
    return true;
}

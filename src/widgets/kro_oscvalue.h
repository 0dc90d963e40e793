#pragma once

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

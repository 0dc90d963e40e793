#pragma once
#include <functional>
#include <string>

#include <osc/OscReceivedElements.h>
#include <wx/string.h>

// Whether a file a peer names over OSC may be loaded; else why says why.
// The OSC object installs it; unset, every file may be loaded.
inline std::function<bool(const wxString &path, std::string &why)> osc_remote_path_check;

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

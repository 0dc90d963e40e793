#include "io/kro_iobase.h"

#include <algorithm>
#include <sstream>

#include "core/kro_error.h"

namespace {
std::vector<kro_iobase *> &devices()
{
    static std::vector<kro_iobase *> list;
    return list;
}

std::string trim(const std::string &text)
{
    const char *blank = " \t\r\n";
    size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}
}  // namespace

kro_iobase::kro_iobase(const std::string &name) : name(name)
{
    devices().push_back(this);
}

kro_iobase::~kro_iobase()
{
    auto &list = devices();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<kro_iobase *> &io_device_list()
{
    return devices();
}

void io_tick_all_devices()
{
    // A copy: a device may go away while another one dispatches.
    std::vector<kro_iobase *> list = devices();
    for (kro_iobase *device : list)
        device->dispatch();
}

void io_simulate_commands(const std::string &text)
{
    std::stringstream pieces(text);
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
        std::istringstream words(trim(piece));
        std::vector<std::string> parts;
        for (std::string word; words >> word;)
            parts.push_back(word);
        if (parts.size() < 2) {
            report_error("simulate event: not enough arguments");
            continue;
        }
        const kro_iobase *receiver = nullptr;
        for (const kro_iobase *device : devices())
            if (device->device_name() == parts[0])
                receiver = device;
        if (!receiver) {
            report_error("simulate event: cannot read receiver " + parts[0]);
            continue;
        }
        // No device turns its panel's event texts into key pairs yet.
        report_error("simulate event: cannot read event, copy/paste from I/O panel");
    }
}

#pragma once
// The control device kinds, one row each. A row says how the kind is known
// (its code and names), how its one process-wide device is made and found,
// and where it stands in each list that names the devices: the creation
// order is the table's, the other orders are columns. The shared-object
// table, the packed show file's members and the settings dialog's device
// choice walk this table; nothing else lists the kinds.
//
// Adding a kind: its file pair (the device's class and its row beside it)
// and one line in the table of kro_iokinds.cpp.
#include <vector>

class kro_iobase;

struct kro_iokind {
    // The id the device is made with and posts its events under
    // (io_device_dmx, ...); 0 for a kind without a device.
    int code;
    // The internal name ("dmx"): the configuration section, the
    // mapping-file pattern and the device word of event commands.
    const char *name;
    // The device's step in start-up and shutdown reports ("timer device").
    const char *object_name;
    // The device choice's entry ("Tuio"), translated where it is shown.
    const char *choice_label;
    // Makes the device and publishes its process-wide pointer; null for a
    // kind the program offers but never makes.
    void (*create)();
    // Clears the pointer, then deletes the device.
    void (*destroy)();
    // The process-wide device, or null while there is none.
    kro_iobase *(*instance)();
    // Places in the lists, lowest first; -1 leaves the kind out.
    int shutdown_place;    // among the devices in the shutdown order
    int show_file_place;   // among the device members of a packed show file
    int choice_place;      // in the settings dialog's device choice (stored as the index)
};

// Every kind, in creation order.
const std::vector<const kro_iokind *> &kro_io_kinds();
// The kinds with a place in the column, in its order.
std::vector<const kro_iokind *> kro_io_kinds_by(int kro_iokind::*place);

// A row's maker, remover and finder for a device of class T published
// in global.
template <class T, T *&global>
void io_kind_create()
{
    global = new T;
}

template <class T, T *&global>
void io_kind_destroy()
{
    T *gone = global;
    global = nullptr;
    delete gone;
}

template <class T, T *&global>
kro_iobase *io_kind_instance()
{
    return global;
}

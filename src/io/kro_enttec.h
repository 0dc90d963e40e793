#pragma once
// The serial protocol of the Enttec DMX USB Pro over the D2XX driver. A
// message is 0x7E, a label, a 16-bit little-endian length, the data and
// 0xE7. Each framed write and read holds io_lock from its first byte to
// its last, so output and input never interleave on the stream.
#include <cstdint>

#include "platform/kro_criticalregion.h"
#include "platform/kro_ftdi.h"

struct kro_enttec_link {
    const kro_ftdi_library &ftdi;
    kro_criticalregion &io_lock;
};

enum : int {
    enttec_label_params = 3,
    enttec_label_receive_dmx = 5,
    enttec_label_send_dmx = 6,
    enttec_label_receive_on_change = 8,
    enttec_label_serial = 10,
};

// Header, data and end byte; true only when every byte went out.
bool enttec_send_packet(kro_enttec_link link, FT_HANDLE handle, int label, const uint8_t *data, int length);
// One received DMX message of the label: its channel bytes (at most 512)
// go to destination, count becomes the data length plus the end byte.
// Bytes before the start byte are skipped; a message of another label, too
// long, short or without its end byte fails.
bool enttec_receive_dmx(kro_enttec_link link, FT_HANDLE handle, int label, uint8_t *destination, int &count);
// The next reply of the label (others are skipped): its first count bytes
// go to destination.
bool enttec_receive_packet(kro_enttec_link link, FT_HANDLE handle, int label, uint8_t *destination, int count);
// Opens the device of that index and logs its parameters; false (closed)
// when it does not open or answer.
bool enttec_open_device(kro_enttec_link link, int index, FT_HANDLE &handle);

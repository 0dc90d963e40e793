/*
 * Talks to a USB DMX widget through the D2XX library in framed packets: start byte, label, two
 * length bytes with the low one first, data, end byte. Opening a device asks for its parameters
 * and serial number by sending a request and then reading the reply with the same label. Sending
 * and receiving each hold the link's lock for one whole packet, so threads sharing the link cannot
 * mix their bytes. The lock is not held between a request and its reply.
 */
#include "io/kro_enttec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/kro_error.h"

namespace {

constexpr uint8_t start_byte = 0x7E, end_byte = 0xE7;
constexpr int max_data = 512;

// Reads exactly n bytes; a failed call or a read of nothing ends it.
bool read_exact(const kro_ftdi_library &ftdi, FT_HANDLE handle, uint8_t *to, int n)
{
    // FT_Read may return fewer bytes than asked for when its timeout runs out, so the loop goes on
    // from where it stopped. Bytes already taken are lost to later reads if it then fails.
    int got = 0;
    while (got < n) {
        FT_DWORD r = 0;
        if (ftdi.FT_Read(handle, to + got, FT_DWORD(n - got), &r) != FT_OK || r == 0)
            return false;
        got += int(r);
    }
    return true;
}

// A device that streams bytes without a start byte gives the lock up after
// this many (twice the longest packet), so that senders are not locked out.
constexpr int max_bytes_before_start = 2 * (max_data + 5);

// Drops bytes until a start byte has been consumed. A data byte can have the same value, so a
// match does not prove that a packet begins here; the callers check label, length and end byte.
bool find_start(const kro_ftdi_library &ftdi, FT_HANDLE handle)
{
    for (int skipped = 0; skipped < max_bytes_before_start; ++skipped) {
        // Only the status counts, to notice a failing device before reading; the number of queued
        // bytes is not used.
        FT_DWORD queued = 0;
        if (ftdi.FT_GetQueueStatus(handle, &queued) != FT_OK)
            return false;
        uint8_t byte = 0;
        if (!read_exact(ftdi, handle, &byte, 1))
            return false;
        if (byte == start_byte)
            return true;
    }
    return false;
}

}  // namespace

bool enttec_send_packet(kro_enttec_link link, FT_HANDLE handle, int label, const uint8_t *data, int length)
{
    // Held over all three writes, so that no other packet gets between header, data and end byte.
    kro_criticalregion_guard guard(link.io_lock);
    // A length of 513 goes out as 1, 2.
    uint8_t header[4] = {start_byte, uint8_t(label), uint8_t(length & 255), uint8_t(length >> 8)};
    uint8_t end = end_byte;
    FT_DWORD written = 0;
    if (link.ftdi.FT_Write(handle, header, 4, &written) != FT_OK || written != 4)
        return false;
    // The cast is needed because FT_Write takes a non-const pointer. A length of 0 skips this
    // write and sends header and end byte alone.
    if (length > 0 &&
        (link.ftdi.FT_Write(handle, const_cast<uint8_t *>(data), FT_DWORD(length), &written) != FT_OK ||
         written != FT_DWORD(length)))
        return false;
    return link.ftdi.FT_Write(handle, &end, 1, &written) == FT_OK && written == 1;
}

// Reads one packet and gives up if it has another label, leaving the rest of it for the next
// call's search. The destination needs room for 512 bytes, and count is set only on success.
bool enttec_receive_dmx(kro_enttec_link link, FT_HANDLE handle, int label, uint8_t *destination, int &count)
{
    kro_criticalregion_guard guard(link.io_lock);
    if (!find_start(link.ftdi, handle))
        return false;
    uint8_t header[3];
    if (!read_exact(link.ftdi, handle, header, 3) || header[0] != label)
        return false;
    const int length = header[1] | (header[2] << 8);
    const int total = length + 1;  // with the end byte
    // The largest packet accepted has length 514: status, start code and 512 data bytes. With the
    // end byte that makes 515, the size of the buffer below.
    if (total > max_data + 3)
        return false;
    uint8_t data[max_data + 3];
    if (!read_exact(link.ftdi, handle, data, total) || data[total - 1] != end_byte)
        return false;
    // The data begins with the receive status and the start code.
    if (length > 2)
        std::memcpy(destination, data + 2, std::size_t(std::min(length - 2, max_data)));
    // This counts status, start code and end byte too: a packet of length 26 copies 24 bytes and
    // sets count to 27.
    count = total;
    return true;
}

// Unlike enttec_receive_dmx, this passes over packets with other labels until the wanted one comes
// or a read fails. Here count is the room in destination: a longer reply is cut, a shorter one
// leaves the remaining bytes untouched and still returns true.
bool enttec_receive_packet(kro_enttec_link link, FT_HANDLE handle, int label, uint8_t *destination, int count)
{
    kro_criticalregion_guard guard(link.io_lock);
    uint8_t byte = 0;
    do {
        if (!find_start(link.ftdi, handle) || !read_exact(link.ftdi, handle, &byte, 1))
            return false;
    } while (byte != label);
    uint8_t size[2];
    if (!read_exact(link.ftdi, handle, size, 1) || !read_exact(link.ftdi, handle, size + 1, 1))
        return false;
    const int length = size[0] | (size[1] << 8);
    if (length > max_data)
        return false;
    // One byte more than the longest data, for the end byte.
    uint8_t data[max_data + 1];
    if (!read_exact(link.ftdi, handle, data, length + 1) || data[length] != end_byte)
        return false;
    std::memcpy(destination, data, std::size_t(std::min(count, length)));
    return true;
}

bool enttec_open_device(kro_enttec_link link, int index, FT_HANDLE &handle)
{
    const kro_ftdi_library &ftdi = link.ftdi;
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        log_message("------ D2XX ------- Opening [Device %d] ------ Try %d", index, attempt);
        opened = ftdi.FT_Open(index, &handle) == FT_OK;
        // The pause follows each try, a successful one included, so opening takes at least 750 ms
        // and three failures 2250 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(750));
    }
    if (!opened)
        return false;
    FT_DWORD version = 0;
    // One byte for each part, printed in hex: 0x00021228 shows as 02.12.28.
    if (ftdi.FT_GetDriverVersion(handle, &version) == FT_OK)
        log_message("D2XX Driver Version:: %02X.%02X.%02X ", (version >> 16) & 255, (version >> 8) & 255,
                    version & 255);
    else
        log_string("Unable to Get D2XX Driver Version");
    unsigned char latency = 0;
    if (ftdi.FT_GetLatencyTimer(handle, &latency) == FT_OK)
        log_message("Latency Timer:: %d ", latency);
    else
        log_string("Unable to Get Latency Timer");
    // Long timeouts, in milliseconds, for the exchange below. Input left from before is then
    // discarded so that it is not searched for the reply.
    ftdi.FT_SetTimeouts(handle, 5000, 5000);
    ftdi.FT_Purge(handle, FT_PURGE_RX);

    const uint8_t two_zeros[2] = {0, 0};
    if (enttec_send_packet(link, handle, enttec_label_params, two_zeros, 2)) {
        log_string("PRO Connected Succesfully");
    } else {
        // Clears what the failed write may have left queued before the one retry.
        ftdi.FT_Purge(handle, FT_PURGE_TX);
        if (!enttec_send_packet(link, handle, enttec_label_params, two_zeros, 2)) {
            log_string("GET_WIDGET_PARAMS: got no response ... ");
            ftdi.FT_Close(handle);
            handle = nullptr;
            return false;
        }
    }
    uint8_t params[5] = {};
    // The second call runs only if the first fails; it listens again without repeating the
    // request. After two failures the handle is closed and nulled, so the caller must not close
    // it.
    if (!enttec_receive_packet(link, handle, enttec_label_params, params, 5) &&
        !enttec_receive_packet(link, handle, enttec_label_params, params, 5)) {
        log_string("GET_WIDGET_PARAMS_REPLY: got no response ... ");
        ftdi.FT_Close(handle);
        handle = nullptr;
        return false;
    }
    // A missing serial number does not fail the opening; the zeros are then printed instead.
    uint8_t serial[4] = {};
    if (enttec_send_packet(link, handle, enttec_label_serial, two_zeros, 2))
        enttec_receive_packet(link, handle, enttec_label_serial, serial, 4);
    char serial_text[16];
    // The serial arrives lowest byte first, so it is printed from the end: 78 56 34 12 in hex
    // becomes "12345678".
    std::snprintf(serial_text, sizeof serial_text, "%02X%02X%02X%02X", serial[3], serial[2], serial[1], serial[0]);

    log_string("-----------::PRO Connected [Information Follows]::------------");
    log_message("\t\t  FIRMWARE VERSION: %d.%d", params[1], params[0]);
    log_message("\t\t  BREAK TIME: %d micro sec ", int(params[2] * 10.67) + 100);
    log_message("\t\t  MAB TIME: %d micro sec", int(params[3] * 10.67));
    log_message("\t\t  SEND REFRESH RATE: %d packets/sec", params[4]);
    log_message("\t\t  SERIAL: %s \n", serial_text);
    // From here on a read waits at most 10 ms for data, which keeps a silent device from holding
    // the lock for long.
    ftdi.FT_SetTimeouts(handle, 10, 10);
    return true;
}

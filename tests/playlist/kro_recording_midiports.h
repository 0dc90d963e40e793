/*
 * Acts as a MIDI driver without hardware: its single output port opens successfully, opening an
 * input is refused with -1, and each short message is appended to a vector in the order written.
 */
#pragma once
// MIDI output ports that record every message written to them.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kro_midiports.h"

class recording_ports : public kro_midiports {
public:
    int initialize() override { return 0; }
    int count() override { return 1; }
    bool info(int, kro_midi_port_info &port) override
    {
        port = {"Faders", false, true};
        return true;
    }
    int open_input(int, int, stream &) override { return -1; }
    int open_output(int, int, int, stream &opened) override
    {
        opened = this;
        return 0;
    }
    int set_filter(stream, int32_t) override { return 0; }
    int poll(stream) override { return 0; }
    int read(stream, uint32_t &, uint32_t &) override { return 0; }
    int write_short(stream, uint32_t, uint32_t message) override
    {
        written->push_back(message);
        return 0;
    }
    int close(stream) override { return 0; }
    int terminate() override { return 0; }
    // Shared ownership lets a copy of this pointer read the messages even after the ports object
    // is destroyed.
    std::shared_ptr<std::vector<uint32_t>> written = std::make_shared<std::vector<uint32_t>>();
};

#pragma once
// What receives a control device's raw events besides its mapping lines:
// sets, playlists and the projection-mapping editor register with a device,
// which tells every listener, in pointer order, before its learn requests and
// mapping lines. The answer is not used.
class kro_iolistener {
public:
    virtual ~kro_iolistener() = default;
    virtual bool on_io_event(int keyA, int keyB, float value, int type, int source) = 0;
};

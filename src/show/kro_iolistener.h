#pragma once
// What receives a control device's events besides its mapping lines: sets,
// playlists and the projection-mapping editor register with a device.
class kro_iolistener {
public:
    virtual ~kro_iolistener() = default;
    virtual void receive_io_event(int keyA, int keyB, float value, int type, int source) = 0;
};

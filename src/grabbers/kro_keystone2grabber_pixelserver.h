#pragma once
// The "Pixel Server Grabber": each frame its rectangle of the output is read
// back and handed to a thread of its own, which keeps a TCP connection to a
// pixel server that drives a pixel matrix. The GUI thread never waits on
// the socket and touches no pixel: it swaps the read-back into a one-deep
// slot where the newest frame replaces one the thread has not taken yet (a
// dropped frame, counted); the thread makes the frame record of it. The connection is made once, after the settings
// dialog and after a load; there is no reconnection.
//
// Server to client, the status record (logged, nothing else):
//   offset 0  2 bytes  version         big-endian, shown signed
//   offset 2  2 bytes  matrix width    big-endian, shown signed
//   offset 4  2 bytes  matrix height   big-endian, shown signed
// Client to server, one frame record per frame while connected:
//   offset 0  4 bytes  show clock in ms, big-endian, wrapping unsigned
//   offset 4  3wh      h rows of w pixels R, G, B, first row the top
//   then      wh       zeros (pixel servers take a block of 4wh bytes)
// A grab size of 0 in either axis sends the clock alone.
//
// Record in keystone files:
//   <Keystone2Grabber_PixelServer grabsize_x grabsize_y>
//     <Keystone2Element .../>
//   </Keystone2Grabber_PixelServer>
//
// Settings ("/io/pixelserver", read when a grabber is made): "server_port"
// (1 to 65535, default 9321) and "server_host" (default "localhost").
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "grabbers/kro_grabberkinds.h"
#include "grabbers/kro_keystone2grabber.h"

class kro_keystone2grabber_pixelserver : public kro_keystone2grabber {
public:
    static constexpr int type_grabber_pixelserver = 8;
    static constexpr int default_port = 9321;
    static constexpr int connect_limit_ms = 10000;
    static constexpr std::size_t status_size = 6;

    // What the connection's thread meets on the socket.
    enum class socket_event { input, connection, lost };

    kro_keystone2grabber_pixelserver();
    // Stops the connection's thread and joins it (the stop ends any wait).
    ~kro_keystone2grabber_pixelserver() override;

    // Ends a running connection and starts a new one, made within
    // connect_timeout_ms on the connection's thread; returns at once.
    void connect_to_server();
    // On the connection's thread: input (status bytes in the buffer), the
    // connection made, or the connection lost or never made.
    void OnSocketEvent(socket_event event);

    void on_mouse(t_widget_mouse_event &event) override;
    void save(TiXmlNode *parent_node) override;
    void load(TiXmlElement *node, intptr_t context) override;
    // Origin 1, code 0 (the page's button): the settings dialog.
    void command(float code, float value, float value2, float origin) override;
    // The read-back, then the frame record handed to the connection.
    void before_draw_and_render() override;
    // The settings procedure: the dialog, then a new connection. The size
    // asked for is ignored (the dialog holds it).
    bool set_grab_size(int width, int height) override;
    // What the settings dialog's answer does: confirmed, the size (kept when
    // one is set already), the position and the extents; closed, 256 x 256
    // at (0.25, 0.25) with extents 0.2 x 0.2. Then the corners.
    void apply_settings(bool confirmed, int width, int height, double x, double y, double extent_x,
                        double extent_y);
    // The current read-back with the clock, into the slot; nothing while
    // not connected. GUI thread.
    void hand_over_frame(uint32_t clock);

    bool connected() const;
    // Frame records handed over, and those replaced in the slot before the
    // connection took them, since the grabber was made.
    long handed_over() const { return handed_over_count.load(); }
    long dropped_frames() const { return dropped_count.load(); }

    std::string server_host;
    int server_port = default_port;
    // Tests shorten it.
    int connect_timeout_ms = connect_limit_ms;

private:
    struct t_link;
    void run_connection(t_link &l);
    void stop_connection();

    std::unique_ptr<t_link> link;
    std::thread connection;
    std::atomic<long> handed_over_count{0};
    std::atomic<long> dropped_count{0};
};

// The kind's row in the grabber table.
extern const kro_grabberkind kro_keystone2grabber_pixelserver_kind;

// The Enttec DMX USB Pro through a fake D2XX driver that this test builds:
// its calls work on a pseudo terminal whose other end the test drives as
// the interface.
#include "io/kro_enttec.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kro_error.h"
#include "io/kro_iodmx.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"

namespace {

// Driver source that SetUpTestSuite() compiles. KRO_FAKE_FTDI names the terminal to open, and with
// it unset no device is listed. One static descriptor stands for the open device, and the handle
// is the descriptor plus one so that it cannot be null. FT_Read waits for at most the set timeout
// in total and reports a short count as success, so callers must look at the count.
const char *const fake_driver = R"(
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
typedef unsigned long S;
typedef unsigned int D;
static int fd = -1;
static int read_timeout = 5000;
static long now_ms() { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1000 + t.tv_nsec / 1000000; }
extern "C" {
S FT_ListDevices(void *a, void *, D) { const char *p = getenv("KRO_FAKE_FTDI"); *(D *)a = p && *p ? 1 : 0; return 0; }
S FT_Open(int, void **h) {
    const char *p = getenv("KRO_FAKE_FTDI");
    if (!p || (fd = open(p, O_RDWR | O_NOCTTY)) < 0) return 2;
    struct termios t; tcgetattr(fd, &t); cfmakeraw(&t); tcsetattr(fd, TCSANOW, &t);
    *h = (void *)(long)(fd + 1); return 0;
}
S FT_OpenEx(void *, D, void **) { return 1; }
S FT_Close(void *) { close(fd); fd = -1; return 0; }
S FT_Read(void *, void *b, D n, D *r) {
    D got = 0; long end = now_ms() + read_timeout;
    while (got < n) {
        long left = end - now_ms(); if (left < 0) break;
        struct pollfd w = {fd, POLLIN, 0};
        if (poll(&w, 1, (int)left) <= 0) break;
        ssize_t k = read(fd, (char *)b + got, n - got); if (k <= 0) return 4;
        got += (D)k;
    }
    *r = got; return 0;
}
S FT_Write(void *, void *b, D n, D *w) { ssize_t k = write(fd, b, n); if (k < 0) return 4; *w = (D)k; return 0; }
#ifndef LACK_PURGE
S FT_Purge(void *, unsigned long) { return 0; }
#endif
S FT_SetTimeouts(void *, unsigned long r, unsigned long) { read_timeout = (int)r; return 0; }
S FT_SetBaudRate(void *, unsigned long) { return 0; }
S FT_GetLatencyTimer(void *, unsigned char *c) { *c = 16; return 0; }
S FT_GetDriverVersion(void *, D *v) { *v = 0x010204; return 0; }
S FT_ResetDevice(void *) { return 0; }
S FT_GetStatus(void *, D *, D *, D *) { return 0; }
S FT_GetQueueStatus(void *, D *q) { int n = 0; ioctl(fd, FIONREAD, &n); *q = (D)n; return 0; }
}
)";

// Every record, errors and information alike.
struct log_capture : kro_log_sink {
    // The lock is needed because the device has an input thread besides the test's own thread.
    void write(kro_log_level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(text);
    }
    void flush() override {}
    bool has(const std::string &line)
    {
        std::lock_guard<std::mutex> guard(lock);
        // A line must match as a whole, with its tabs and trailing blanks.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// Builds one framed message: start byte, label, length with the low byte first, data, end byte.
// For 513 data bytes the length bytes are 1 and 2 (1 + 2 * 256), and the frame is 513 + 5 = 518
// bytes long.
std::string message(int label, const std::vector<uint8_t> &data)
{
    std::string m = {char(0x7E), char(label), char(data.size() & 255), char(data.size() >> 8)};
    m.append(data.begin(), data.end());
    m += char(0xE7);
    return m;
}

// The interface end of the line: answers the parameter and serial requests
// and keeps every other message it is sent.
struct fake_interface {
    // The variable must be set before the driver looks for devices, so this object has to exist
    // before open_enttec() is called.
    fake_interface()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        setenv("KRO_FAKE_FTDI", ptsname(master), 1);
        reader = std::thread([this] { serve(); });
    }
    ~fake_interface()
    {
        // The thread is stopped and joined before the descriptor closes, since serve() still polls
        // it; the 20 ms poll timeout bounds the wait.
        stop = true;
        reader.join();
        close(master);
        unsetenv("KRO_FAKE_FTDI");
    }
    void serve()
    {
        std::string pending;
        while (!stop) {
            pollfd w = {master, POLLIN, 0};
            if (poll(&w, 1, 20) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = read(master, buffer, sizeof buffer);
            // A failed read, as when nobody holds the other end open, is passed over so that the
            // thread keeps serving until stop is set.
            if (n <= 0)
                continue;
            pending.append(buffer, std::size_t(n));
            // A read may bring part of a message or several at once, so bytes collect in pending
            // and whole messages are cut from its front. Five is the size of a message without
            // data.
            while (pending.size() >= 5) {
                // The casts to uint8_t keep a length byte above 127 from being extended as a
                // negative number.
                const std::size_t length = uint8_t(pending[2]) | (uint8_t(pending[3]) << 8);
                if (pending.size() < length + 5)
                    break;
                const std::string m = pending.substr(0, length + 5);
                pending.erase(0, length + 5);
                // Both replies hold their numbers low byte first: 4, 1 is logged as firmware 1.4,
                // and 0x12 0x34 0x56 0x78 as serial 78563412. The last parameter byte, 40, is the
                // refresh rate.
                if (m[1] == 3)
                    send(message(3, {4, 1, 9, 1, 40}));
                else if (m[1] == 10)
                    send(message(10, {0x12, 0x34, 0x56, 0x78}));
                else {
                    std::lock_guard<std::mutex> guard(lock);
                    received.push_back(m);
                }
            }
        }
    }
    void send(const std::string &bytes) { [[maybe_unused]] ssize_t n = ::write(master, bytes.data(), bytes.size()); }
    std::vector<std::string> messages()
    {
        // Gives the serving thread time to take in what was just written. The list is copied and
        // not emptied, so a later call returns the earlier messages again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    int master = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    // Guards received, which the serving thread fills while the test reads it.
    std::mutex lock;
    std::vector<std::string> received;
};

class DmxEnttec : public io_test {
protected:
    static void SetUpTestSuite()
    {
        kro_test::temp_dir *dir = new kro_test::temp_dir("kro_ftdi");
        folder = dir;
        const std::string source = dir->file("fake.cpp");
        // The temporary stream closes at the end of this statement, so the source is complete on
        // disk before the compiler reads it.
        std::ofstream(source) << fake_driver;
        // The same source gives a complete driver and one without FT_Purge. A compiler callable as
        // c++ has to be installed.
        for (const char *variant : {"", "-DLACK_PURGE"}) {
            const std::string out = dir->file(*variant ? "lacking.so" : "fake.so");
            const std::string command = "c++ -shared -fPIC " + std::string(variant) + " -o " + out + " " + source;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        io_test::SetUp();
        cfg->remove_section("/io/dmx/");
        previous = kro_set_log_sink(&log);
    }
    void TearDown() override
    {
        // The sink is a member of this fixture, so the earlier one must be back in place before
        // the fixture is destroyed.
        kro_set_log_sink(previous);
        io_test::TearDown();
    }
    static kro_test::temp_dir *folder;
    log_capture log;
    kro_log_sink *previous = nullptr;
};
kro_test::temp_dir *DmxEnttec::folder = nullptr;

}  // namespace

TEST_F(DmxEnttec, ADriverLackingOneEntryPointCountsAsMissing)
{
    kro_ftdi_library lacking, whole;
    EXPECT_FALSE(lacking.load(folder->file("lacking.so")));
    // load() fails for a file that is missing and for one that is incomplete; loaded_file() tells
    // the two apart.
    EXPECT_TRUE(lacking.loaded_file());
    EXPECT_TRUE(whole.load(folder->file("fake.so")));
    kro_ftdi_library missing;
    EXPECT_FALSE(missing.load(folder->file("none.so")));
    EXPECT_FALSE(missing.loaded_file());
}

TEST_F(DmxEnttec, WithoutADeviceNothingOpensAndCloseSendsNothing)
{
    kro_ftdi_library driver;
    ASSERT_TRUE(driver.load(folder->file("fake.so")));
    unsetenv("KRO_FAKE_FTDI");
    kro_iodmx dmx;
    EXPECT_FALSE(dmx.open_enttec(&driver));
    EXPECT_TRUE(log.has("Looking for Devices  - 0 Found"));
    EXPECT_TRUE(dmx.close_enttec());  // no handle: nothing is written or closed
    // Setting a channel succeeds even with no interface open.
    EXPECT_TRUE(dmx.set_channel(0, 0, 1));
}

TEST_F(DmxEnttec, OpensSendsChangedFramesOnceAndReadsInput)
{
    kro_ftdi_library driver;
    ASSERT_TRUE(driver.load(folder->file("fake.so")));
    // Declared outside the inner scope so that it outlives the device and can still receive what
    // the device sends while it is destroyed.
    fake_interface interface;
    {
        kro_iodmx dmx;  // the input thread waits: no device is published
        ASSERT_TRUE(dmx.open_enttec(&driver));
        for (const char *line :
             {"Looking for Devices  - 1 Found", "------ D2XX ------- Opening [Device 0] ------ Try 0",
              "D2XX Driver Version:: 01.02.04 ", "Latency Timer:: 16 ", "PRO Connected Succesfully",
              "\t\t  FIRMWARE VERSION: 1.4", "\t\t  BREAK TIME: 196 micro sec ", "\t\t  MAB TIME: 10 micro sec",
              "\t\t  SEND REFRESH RATE: 40 packets/sec", "\t\t  SERIAL: 78563412 \n", "Opened enttec device"})
            EXPECT_TRUE(log.has(line)) << line;

        // Channels count from 0 here, and the sent data has one byte in front of them, so channel
        // 0 lands at index 1 and channel 511 at index 512.
        dmx.set_channel(0, 0, 255);
        dmx.set_channel(0, 511, 7);
        dmx.dispatch();
        dmx.dispatch();  // nothing changed
        std::vector<uint8_t> universe(513, 0);
        universe[1] = 255;
        universe[512] = 7;
        EXPECT_EQ(interface.messages(), std::vector<std::string>{message(6, universe)});
        EXPECT_EQ(message(6, universe).size(), 518u);

        recording_listener listener;
        dmx.add_listener(&listener);
        struct row {
            std::string bytes;
            std::vector<t_delivered> events;
        };
        // Received data has two bytes in front of the channels, and events count channels from 1,
        // so channel n sits at index n + 1. A full frame is 2 + 512 = 514 bytes, and 515 is one
        // too many. Values are divided by 256: 128 gives 0.5 and 255 gives 0.99609375.
        std::vector<uint8_t> full(514, 0), short_frame(26, 0), too_long(515, 0);
        full[2] = 128;    // channel 1
        full[513] = 255;  // channel 512
        short_frame[2 + 23] = 64;  // channel 24; all after it 0
        too_long[2] = 9;
        // The rows build on each other, because only changes are delivered. The short frame turns
        // channels 1 and 512 back to 0 as it ends at channel 24. The last two rows differ from
        // that state, so their silence shows that they were rejected.
        const row rows[] = {
            {"\x01\x02" + message(5, full),
             {{0, 1, 0.5f, io_event_value, io_device_dmx}, {0, 512, 0.99609375f, io_event_value, io_device_dmx}}},
            {message(5, short_frame),
             {{0, 1, 0.0f, io_event_value, io_device_dmx},
              {0, 24, 0.25f, io_event_value, io_device_dmx},
              {0, 512, 0.0f, io_event_value, io_device_dmx}}},
            {message(5, too_long), {}},
            {message(4, full), {}},
        };
        for (const row &r : rows) {
            interface.send(r.bytes);
            dmx.receive_enttec();
            dmx.dispatch();
            EXPECT_EQ(listener.events, r.events);
            listener.events.clear();
        }
        // A stream without start bytes: each read gives up after a bounded
        // run of bytes, and the frame behind it is still found.
        std::vector<uint8_t> third(26, 0);
        third[2 + 2] = 128;  // channel 3
        // Needing at least three reads means that two of them did not get through the 4000 stray
        // bytes. The frame also drops channel 24 from 0.25 to 0, which is why the result is
        // searched for channel 3 and not compared as a whole.
        interface.send(std::string(4000, '\x55') + message(5, third));
        int reads = 0;
        while (listener.events.empty() && reads < 20) {
            dmx.receive_enttec();
            dmx.dispatch();
            ++reads;
        }
        EXPECT_GE(reads, 3);
        EXPECT_NE(std::find(listener.events.begin(), listener.events.end(),
                            t_delivered{0, 3, 0.5f, io_event_value, io_device_dmx}),
                  listener.events.end());
        interface.send(message(5, short_frame));  // back as before
        dmx.receive_enttec();
        dmx.dispatch();
        listener.events.clear();
        // Once the device is published its input thread reads on its own.
        global_iodmx = &dmx;
        // Index 3 is channel 2, and 192 / 256 gives 0.75. The frame ends there, so channel 24, at
        // 0.25 until now, falls to 0 and brings the second event.
        interface.send(message(5, {0, 0, 0, 192}));  // channel 2
        // Waits up to three seconds for both events, since the input thread reads at its own pace.
        for (int i = 0; i < 300 && listener.events.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            dmx.dispatch();
        }
        // The global pointer is cleared before the device goes out of scope, so it is not left
        // pointing at a destroyed object.
        global_iodmx = nullptr;
        EXPECT_EQ(listener.events, (std::vector<t_delivered>{{0, 2, 0.75f, io_event_value, io_device_dmx},
                                                             {0, 24, 0.0f, io_event_value, io_device_dmx}}));
        dmx.remove_listener(&listener);
        // Called for its pause, so that frames still under way arrive before the list is emptied.
        // The guard below is released before dmx is destroyed, which leaves the serving thread
        // free to record the closing message.
        interface.messages();
        std::lock_guard<std::mutex> guard(interface.lock);
        interface.received.clear();
    }
    // Destroying the open device sends exactly one message, label 8 with the single byte 1.
    EXPECT_EQ(interface.messages(), std::vector<std::string>{message(8, {1})});
}

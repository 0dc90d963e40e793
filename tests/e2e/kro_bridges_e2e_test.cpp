// Starts the real program beside programs that feed it frames through
// shared memory: a producer process writing a video bridge whose
// ".krobridge" is dropped on the main window, and the fake patching host
// sending matrices through jit.kroventis into a Jitter bridge channel. The
// pictures follow the producers' colour changes; a producer killed on the
// way leaves the program running, and it quits cleanly.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"
#include "media/kro_bridgeformat.h"
#include "platform/IPCMemory.h"

namespace {

using kro_e2e::colour_near;
using kro_e2e::picture;

// The blocks of one run: a folder of their own, whose name also tags the
// semaphores; the program and the producers find it in the environment.
class bridge_blocks {
public:
    // Runs as part of building the fixture, so the variable is set and IPCMemory points at the
    // folder before a test body forks a producer or starts the program; both inherit what this
    // process has at that moment.
    bridge_blocks()
    {
        setenv("KROVENTIS_TEST_IPC_FOLDER", dir.path().c_str(), 1);
        // The tag is the last component of the path: everything after the final slash, so
        // "/tmp/abc" would give "abc".
        IPCMemory::set_folder(dir.path(), dir.path().substr(dir.path().find_last_of('/') + 1));
    }
    // Named semaphores live outside the folder and outlast killed processes, so removing the
    // temporary directory does not remove them.
    ~bridge_blocks()
    {
        // The names must be built while the tag of this run is still set, so the unlinking comes
        // before set_folder puts the default back. A block name used by a new test has to be added
        // to this list. sem_unlink on a name that was not created just fails, and that is ignored.
        for (const std::string &name : {std::string("cam2"), std::string(kro_jitter_bridge_name), kro_jitter_channel_name(0),
                                        kro_jitter_channel_name(1), kro_jitter_channel_name(2), kro_jitter_channel_name(3)})
            sem_unlink(IPCMemory::semaphore_name(name).c_str());
        unsetenv("KROVENTIS_TEST_IPC_FOLDER");
        IPCMemory::set_folder("/tmp", "");
    }
    // Being a member, it exists before the constructor body reads its path and is removed after
    // the destructor body has run.
    kro_test::temp_dir dir{"kro_e2e_blocks"};
};

// A producer process: it makes the block and writes frames of the colour
// last sent on its pipe ("B G R"), 50 a second, until it is killed.
pid_t start_bridge_producer(const std::string &block, int w, int h, int &colour_pipe)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // The child stays in its loop and does not return into the test. The parent gets the pid and
    // the write end of the pipe, and the caller has to kill, reap and close them.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[1]);
        IPCMemory memory;
        // Widened before multiplying, so that a large picture cannot overflow int. For 64 by 48
        // this is the header plus 12288 bytes.
        const uint64_t total = kro_bridge_header_size + uint64_t(w) * uint64_t(h) * 4;
        // _exit rather than exit, so the forked copy of the test process does not run the parent's
        // exit handlers or flush its buffered output a second time.
        if (!memory.Create(block.c_str(), total, -1))
            _exit(3);
        kro_write_bridge_header(memory.data(), block, 4, w, h);
        uint8_t bgr[3] = {0, 0, 0};
        for (;;) {
            uint8_t got[3];
            fd_set in;
            FD_ZERO(&in);
            FD_SET(fds[0], &in);
            // Set anew on each pass because Linux select changes the timeout it is given. The
            // 20000 microseconds give the frame pace and also bound how long a new colour waits to
            // be seen.
            timeval wait{0, 20000};
            // A colour is taken when all three bytes arrive together; a write this small to a pipe
            // is not split. Reading into got first keeps the old colour whole if the read falls
            // short.
            if (select(fds[0] + 1, &in, nullptr, nullptr, &wait) > 0 && read(fds[0], got, 3) == 3)
                std::memcpy(bgr, got, 3);
            // When the other side holds the lock, this frame is skipped and the next pass tries
            // again, so the producer does not block on its reader.
            if (memory.try_lock()) {
                uint8_t *pixel = memory.data() + kro_bridge_header_size;
                for (int i = 0; i < w * h; ++i, pixel += 4) {
                    pixel[0] = bgr[0];
                    pixel[1] = bgr[1];
                    pixel[2] = bgr[2];
                    pixel[3] = 255;
                }
                memory.unlock();
            }
        }
    }
    close(fds[0]);
    colour_pipe = fds[1];
    return child;
}

class KroBridgesE2e : public kro_e2e::program_test {
protected:
    KroBridgesE2e() : program_test(kro_e2e::main_canvas_config()) {}
    // Built after the program_test part and destroyed before it, so the environment is in place
    // for the whole test body.
    bridge_blocks blocks;
};

}  // namespace

TEST_F(KroBridgesE2e, ADroppedBridgeShowsTheProducersFramesAndOutlivesIt)
{
    int colours = -1;
    // The block name is the description's type and index put together, "cam" and "2". Size and
    // channel count in the description also have to agree with what the producer writes.
    const pid_t producer = start_bridge_producer("cam2", 64, 48, colours);
    ASSERT_GT(producer, 0);
    const uint8_t orange[3] = {20, 140, 240};  // B, G, R
    // Sent before the program starts, so the clip can open on orange rather than on the producer's
    // initial black.
    ASSERT_EQ(write(colours, orange, 3), 3);
    const std::string description = work() + "/camera.krobridge";
    kro_test::write_file(description, "<KroventisBridge><Bridge type=\"cam\" name=\"camera\" index=\"2\" channels=\"4\" "
                                      "sizeX=\"64\" sizeY=\"48\"/></KroventisBridge>");

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const kro_e2e::canvas_units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    EXPECT_EQ(source.drop(canvas.id, {description}, drop_x, drop_y), "");

    // wait_for hands back a picture without pixels when none matched within 60 seconds. The
    // sampled point is the middle of the new clip: its box runs from (0.2, 2) to (4.2, 6), which
    // gives (2.2, 4).
    const auto clip_shows = [&](int r, int g, int b) {
        return !kro_e2e::wait_for(run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(2.2), at.y(4.0)), r, g, b); }, 60)
                    .rgb.empty();
    };
    // The pipe carries B, G, R but the check takes r, g, b, so the bytes 20, 140, 240 are expected
    // as 240, 140, 20.
    EXPECT_TRUE(clip_shows(240, 140, 20)) << run.err();
    const uint8_t teal[3] = {200, 160, 10};
    ASSERT_EQ(write(colours, teal, 3), 3);
    EXPECT_TRUE(clip_shows(10, 160, 200)) << run.err();

    // Killed before its pipe is closed: at end of file select would report the pipe readable on
    // every pass, and the loop would lose its 20 ms wait.
    kill(producer, SIGKILL);
    waitpid(producer, nullptr, 0);
    close(colours);
    // The last frame stays; the program goes on drawing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(run.running());
    EXPECT_TRUE(clip_shows(10, 160, 200)) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(KroBridgesE2e, AJitterChannelNamedInTheSetShowsTheMatrixColourAndFollowsIt)
{
    // The patching host first: the program connects to what it finds.
    const std::string host_log = work() + "/host.txt", host_in = work() + "/host.fifo";
    // Made before the fork, so that both sides find it. Opening a fifo blocks until the other end
    // is opened too: the child's read open and the parent's write open below release each other.
    ASSERT_EQ(mkfifo(host_in.c_str(), 0600), 0);
    const pid_t host = fork();
    if (host == 0) {
        const int in = open(host_in.c_str(), O_RDONLY);
        const int out = open(host_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        const std::string program = kro_test::bin_dir() + "/kro_fakejitter";
        const std::string plugin = std::string(KRO_BINARY_DIR) + "/lib/jit.kroventis.so";
        // Planes A, R, G, B.
        execl(program.c_str(), program.c_str(), plugin.c_str(), "0", "48", "32", "255", "230", "40", "50",
              static_cast<char *>(nullptr));
        // Reached when execl fails; the wait for "sending" below then runs out and prints the log.
        _exit(127);
    }
    ASSERT_GT(host, 0);
    const int host_input = open(host_in.c_str(), O_WRONLY);
    ASSERT_GE(host_input, 0);
    // The host's log is the sign that its channel is being written; the program is started after
    // that.
    ASSERT_TRUE(kro_test::wait_until([&] { return kro_test::read_file(host_log).find("sending") != std::string::npos; }, 60))
        << kro_test::read_file(host_log);

    std::string text = kro_e2e::main_canvas_config();
    // Relies on main_canvas_config containing this closing tag: without it find returns npos and
    // insert throws.
    text.insert(text.find("</Configuration0>"), "<media><jitter_bridges open=\"1\" /></media>");
    kro_test::write_file(config("config.xml"), text);
    const std::string preview = work() + "/preview.jpg";
    // Plain green, a colour the matrices here do not use, so that the set's tile can be recognised
    // on the canvas before the play button is clicked.
    ASSERT_TRUE(kro_e2e::make_picture(preview, "rgb(0,255,0)", 256, 256));
    kro_test::write_file(work() + "/.lastset.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" title=\"Jitter\">"
                         "<Track><Clip movie=\"kroventis-jitter-bridge0\"><InnerWidget id=\"1\" /></Clip>"
                         "<Layer clipid=\"000001\" positioninstack=\"0\" />"
                         "<PreviewPic data=\"" + base64_encode(kro_test::read_file(preview)) + "\" /></Track>"
                         "</KroventisPatch_V2_0></KroventisSet_V2_0>");

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::canvas_units at(canvas);
    const kro_e2e::set_geometry set(canvas);
    // Waits for the green preview on the first tile, which shows that the set has been loaded; a
    // click sent earlier could come before there is anything to play.
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas,
                                   [&](const picture &p) {
                                       return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 0, 255, 0);
                                   },
                                   60)
                     .rgb.empty())
        << run.err();
    kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
    // Either of the two sampled places showing the colour is enough.
    const auto track_shows = [&](int r, int g, int b) {
        return !kro_e2e::wait_for(run, canvas,
                                  [&](const picture &p) {
                                      return colour_near(kro_e2e::track_picture(p, at, 2, 0), r, g, b) ||
                                             colour_near(kro_e2e::track_picture(p, at, 2, 1), r, g, b);
                                  },
                                  60)
                    .rgb.empty();
    };
    EXPECT_TRUE(track_shows(230, 40, 50)) << run.err();
    // Same plane order as on the host's command line, A R G B, so the track should turn to 30, 90,
    // 220. The text is 14 bytes with its newline.
    ASSERT_EQ(write(host_input, "255 30 90 220\n", 14), 14);
    EXPECT_TRUE(track_shows(30, 90, 220)) << run.err();
    EXPECT_EQ(run.err().find("jitter bridge:"), std::string::npos) << run.err();

    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    close(host_input);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// A producer written from the block layout alone (plain files, mmap and a
// named semaphore): it writes frames of the colour last sent on its pipe
// ("B G R"), 50 a second; 'S' cuts its block down to the header and stops
// writing, 'G' makes it whole again.
pid_t start_layout_producer(const std::string &folder, const std::string &block, int w, int h, int &commands)
{
    // Worked out before the fork; apart from this name the producer uses nothing of IPCMemory, so
    // the block layout is checked independently of that class.
    const std::string semaphore = IPCMemory::semaphore_name(block);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child != 0) {
        close(fds[0]);
        commands = fds[1];
        return child;
    }
    close(fds[1]);
    // 120 bytes of header and then four bytes a pixel: 64 by 48 gives 120 + 12288 = 12408.
    const size_t total = 120 + size_t(w) * size_t(h) * 4;
    const std::string path = folder + "/" + block;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // The initial value 1 means unlocked, and it counts when this call creates the semaphore; an
    // existing one keeps its value.
    sem_t *lock = sem_open(semaphore.c_str(), O_CREAT, 0600, 1);
    // The file must have its full length before the mapping is written, because touching a page
    // wholly past the end of the file raises SIGBUS.
    if (fd < 0 || lock == SEM_FAILED || ftruncate(fd, off_t(total)) != 0)
        _exit(3);
    auto *bytes = static_cast<uint8_t *>(mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED)
        _exit(3);
    const auto put = [&](size_t at, int32_t value) { std::memcpy(bytes + at, &value, 4); };
    // Clearing first supplies the zero bytes that end both texts, since neither memcpy copies a
    // terminator. The block name has the 32 bytes from 32 to 63, so it must stay shorter than
    // that. The last two numbers are the total size, 12408 for 64 by 48, and the offset of the
    // first pixel.
    const auto write_header = [&] {
        std::memset(bytes, 0, 120);
        std::memcpy(bytes + 32, block.c_str(), block.size());
        std::memcpy(bytes + 64, "ThisIsAKROVideoIPC", 18);
        put(100, 4);
        put(104, w);
        put(108, h);
        put(112, int32_t(total));
        put(116, 120);
    };
    write_header();
    uint8_t bgr[3] = {0, 0, 0};
    // Guards the pixel loop: while the file is cut to 120 bytes the mapping still spans the old
    // length, and writing the later pages would kill the producer with SIGBUS.
    bool whole = true;
    for (;;) {
        uint8_t got[3];
        fd_set in;
        FD_ZERO(&in);
        FD_SET(fds[0], &in);
        timeval wait{0, 20000};
        if (select(fds[0] + 1, &in, nullptr, nullptr, &wait) > 0) {
            // One byte is read first, because commands and colours share the pipe. A colour whose
            // blue byte equals 'S' (83) or 'G' (71) would be taken for a command, so tests must
            // avoid those two values. A closed pipe ends the producer.
            const ssize_t n = read(fds[0], got, 1);
            if (n <= 0)
                _exit(0);
            if (got[0] == 'S') {
                // Done without taking the semaphore, so the cut can fall in the middle of a read
                // by the program.
                if (ftruncate(fd, 120) != 0)
                    _exit(4);
                whole = false;
            } else if (got[0] == 'G') {
                // The regained part of the file reads as zeros until the next frame is written,
                // which can happen later in this same pass.
                if (ftruncate(fd, off_t(total)) != 0)
                    _exit(4);
                write_header();
                whole = true;
            } else if (read(fds[0], got + 1, 2) == 2) {
                std::memcpy(bgr, got, 3);
            }
        }
        // The order matters: a cut block is not even locked, and every successful sem_trywait is
        // paired with the sem_post after the frame.
        if (whole && sem_trywait(lock) == 0) {
            uint8_t *pixel = bytes + 120;
            for (int i = 0; i < w * h; ++i, pixel += 4) {
                std::memcpy(pixel, bgr, 3);
                pixel[3] = 255;
            }
            sem_post(lock);
        }
    }
}

}  // namespace

// The producer cuts its block short while the clip shows it: the program
// goes on, the clip keeps its last picture and the log says once what
// happened; made whole again, the block is followed again.
TEST_F(KroBridgesE2e, AProducerThatCutsItsBlockShortLeavesTheLastPictureUntilItIsBack)
{
    int commands = -1;
    const pid_t producer = start_layout_producer(blocks.dir.path(), "cam2", 64, 48, commands);
    ASSERT_GT(producer, 0);
    const uint8_t orange[3] = {20, 140, 240};  // B, G, R
    ASSERT_EQ(write(commands, orange, 3), 3);
    const std::string description = work() + "/camera.krobridge";
    kro_test::write_file(description, "<KroventisBridge><Bridge type=\"cam\" name=\"camera\" index=\"2\" channels=\"4\" "
                                      "sizeX=\"64\" sizeY=\"48\"/></KroventisBridge>");

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const kro_e2e::canvas_units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    EXPECT_EQ(source.drop(canvas.id, {description}, drop_x, drop_y), "");
    const auto clip_shows = [&](int r, int g, int b) {
        return !kro_e2e::wait_for(run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(2.2), at.y(4.0)), r, g, b); }, 60)
                    .rgb.empty();
    };
    ASSERT_TRUE(clip_shows(240, 140, 20)) << run.err();

    ASSERT_EQ(write(commands, "S", 1), 1);
    // The log line proves that the program noticed the cut, so the picture checked after it is the
    // one kept and not simply one drawn before the cut.
    ASSERT_TRUE(run.wait_for_err("video bridge cam2: its producer went wrong", 60)) << run.err();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_TRUE(clip_shows(240, 140, 20)) << run.err();

    const uint8_t teal[3] = {200, 160, 10};
    // The colour goes first, while the block is still cut: the producer stores it without writing,
    // so the first frame after 'G' is already teal.
    ASSERT_EQ(write(commands, teal, 3), 3);
    ASSERT_EQ(write(commands, "G", 1), 1);
    EXPECT_TRUE(clip_shows(10, 160, 200)) << run.err();
    // Counted at the end, after the whole time the block was cut, so a message repeated for each
    // failed frame would show here.
    EXPECT_EQ(kro_e2e::count_of(run.err(), "its producer went wrong"), 1u) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), "video bridge cam2: its producer is back"), 1u) << run.err();

    kill(producer, SIGKILL);
    waitpid(producer, nullptr, 0);
    close(commands);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

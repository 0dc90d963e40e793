// Starts the real program and drops pictures onto its main window the way a
// file manager does (the XDND protocol, this test being the drag source),
// then checks from outside, through the program's log, that the picture
// opens and that a broken one is reported once and nothing else happens.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_test_support.h"

// Last: their macros (None, Status, Bool) clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <FreeImage.h>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<stability show_message_during_startup=\"1\" loglevel=\"1\" />"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out sizeX=\"64\" sizeY=\"48\" posX=\"1000\" posY=\"50\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class program_run {
public:
    program_run(const std::string &work, const std::string &resources) : err_path(work + "/stderr.txt")
    {
        const std::string program = kro_test::bin_dir() + "/Kroventis";
        const std::string out_path = work + "/stdout.txt";
        pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0)
                _exit(127);
            dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            setenv("KROVENTIS_RESOURCES", resources.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~program_run()
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string err() const { return kro_test::read_file(err_path); }
    bool wait_for_err(const std::string &text, int seconds)
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline && !exited()) {
            if (err().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return err().find(text) != std::string::npos;
    }
    int stop(int seconds)
    {
        kill(pid, SIGTERM);
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline) {
            if (exited())
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    pid_t id() const { return pid; }

private:
    bool exited()
    {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    std::string err_path;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A drag source speaking XDND version 5 with one offered type, text/uri-list.
class xdnd_source {
public:
    xdnd_source() : display(XOpenDisplay(nullptr))
    {
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        for (auto &a : atoms)
            *a.atom = XInternAtom(display, a.name, False);
    }
    ~xdnd_source()
    {
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    bool ready() const { return display != nullptr; }

    // The top-level window of the process that takes drops.
    Window drop_window_of(pid_t pid)
    {
        Window root_back, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &children, &count))
            return 0;
        // The main window is the largest of them (the output window takes no drops).
        long largest = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (property_card(children[i], net_wm_pid) != long(pid) || property_card(children[i], xdnd_aware) < 3)
                continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable)
                continue;
            if (long(a.width) * a.height > largest) {
                largest = long(a.width) * a.height;
                found = children[i];
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // Drags the file over the middle of the window and drops it there.
    std::string drop(Window target, const std::string &file)
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, target, &attributes);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                              attributes.height / 2, &x, &y, &child);
        uri = "file://" + file + "\r\n";
        XSetSelectionOwner(display, xdnd_selection, window, CurrentTime);

        send(target, xdnd_enter, {long(window), 5l << 24, long(uri_list), 0, 0});
        // Moved over the window until it accepts, as a hand would do.
        bool accepted = false;
        for (int i = 0; i < 50 && !accepted; ++i) {
            send(target, xdnd_position,
                 {long(window), 0, (long(x + i % 3) << 16) | long(y), CurrentTime, long(action_copy)});
            XEvent status;
            if (!wait_for_message(xdnd_status, status, 2))
                return "no XdndStatus";
            accepted = status.xclient.data.l[1] & 1;
            if (!accepted)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!accepted) {
            send(target, xdnd_leave, {long(window), 0, 0, 0, 0});
            return "drop refused";
        }
        send(target, xdnd_drop, {long(window), 0, CurrentTime, 0, 0});
        XEvent finished;
        if (!wait_for_message(xdnd_finished, finished))
            return "no XdndFinished";
        return "";
    }

private:
    long property_card(Window w, Atom property)
    {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display, w, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32)
            value = *reinterpret_cast<long *>(data);
        if (data)
            XFree(data);
        return value;
    }
    void send(Window target, Atom type, std::initializer_list<long> values)
    {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        int i = 0;
        for (long v : values)
            e.xclient.data.l[i++] = v;
        XSendEvent(display, target, False, NoEventMask, &e);
        XFlush(display);
    }
    // Serves the selection while waiting for the client message.
    bool wait_for_message(Atom type, XEvent &out, int seconds = 10)
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < deadline) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == SelectionRequest)
                    answer(e.xselectionrequest);
                else if (e.type == ClientMessage && e.xclient.message_type == type) {
                    out = e;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void answer(const XSelectionRequestEvent &request)
    {
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == uri_list) {
            XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(uri.data()), int(uri.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    Display *display;
    Window window = 0;
    std::string uri;
    Atom xdnd_aware, xdnd_enter, xdnd_leave, xdnd_position, xdnd_status, xdnd_drop, xdnd_finished, xdnd_selection, action_copy,
        uri_list, net_wm_pid;
    struct named_atom {
        Atom *atom;
        const char *name;
    } atoms[11] = {{&xdnd_aware, "XdndAware"},       {&xdnd_enter, "XdndEnter"}, {&xdnd_leave, "XdndLeave"},
                   {&xdnd_position, "XdndPosition"}, {&xdnd_status, "XdndStatus"},
                   {&xdnd_drop, "XdndDrop"},         {&xdnd_finished, "XdndFinished"},
                   {&xdnd_selection, "XdndSelection"}, {&action_copy, "XdndActionCopy"},
                   {&uri_list, "text/uri-list"},     {&net_wm_pid, "_NET_WM_PID"}};
};

class KroStillImageE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        work = std::make_unique<kro_test::temp_dir>("kro_e2e_work");
        resources = std::make_unique<kro_test::temp_dir>("kro_e2e_resources");
        std::error_code ec;
        fs::copy(kro_test::resources_dir(), resources->path(), fs::copy_options::recursive, ec);
        fs::remove_all(resources->path() + "/config", ec);
        fs::create_directories(resources->path() + "/config", ec);
        kro_test::write_file(resources->path() + "/config/config.xml", fixture_config());
    }
    std::unique_ptr<kro_test::temp_dir> work, resources;
};

}  // namespace

TEST_F(KroStillImageE2e, DroppedPicturesOpenAndABrokenOneIsReportedOnce)
{
    const std::string good = work->file("dropped.png"), broken = work->file("broken.png");
    FIBITMAP *bitmap = FreeImage_Allocate(64, 32, 24);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, good.c_str(), 0));
    FreeImage_Unload(bitmap);
    kro_test::write_file(broken, "\x89PNG\r\n\x1a\nno picture behind this header");

    program_run run(work->path(), resources->path());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    xdnd_source source;
    ASSERT_TRUE(source.ready());
    Window target = 0;
    for (int i = 0; i < 200 && !target; ++i) {
        target = source.drop_window_of(run.id());
        if (!target)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(target, 0u) << "no window of the program takes drops";

    EXPECT_EQ(source.drop(target, good), "");
    EXPECT_EQ(source.drop(target, broken), "");
    const std::string reported = "not opening " + broken + " -- cannot open image format ";
    ASSERT_TRUE(run.wait_for_err(reported, 30)) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a dozen more frames
    EXPECT_EQ(source.drop(target, good), "");  // the same medium again: nothing new
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string err = run.err();
    EXPECT_EQ(count_of(err, reported), 1u) << err;
    EXPECT_EQ(err.find("not opening " + good), std::string::npos) << err;
    EXPECT_EQ(err.find("Cannot open this media type"), std::string::npos) << err;
    EXPECT_EQ(run.stop(60), 0) << run.err();
}

/*
 * Holds the main function of the test programs and the helpers their tests share: temporary
 * folders, files, shell commands, polling, UDP ports, child processes and environment variables.
 * Before any test runs, main copies the resources to a temporary folder, points the environment at
 * the copy and moves into an empty work folder. Both folders are deleted once the tests are done.
 * resources_dir and work_dir read pointers that main sets, so they can be called only while main
 * keeps those folders.
 */
#include "kro_test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/kro_mustexist.h"

namespace fs = std::filesystem;

namespace kro_test {

temp_dir::temp_dir(const std::string &prefix)
{
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    dir = pattern;
}

temp_dir::~temp_dir()
{
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

namespace {
temp_dir *run_resources = nullptr;
temp_dir *run_work = nullptr;
}  // namespace

const std::string &resources_dir() { return run_resources->path(); }
const std::string &work_dir() { return run_work->path(); }
std::string bin_dir() { return std::string(KRO_BINARY_DIR) + "/bin"; }

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so pollers can call this before the
    // file exists.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string &path) { return fs::exists(path); }

int run_shell(const std::string &command)
{
    int status = std::system(command.c_str());
    // An exit code of 3 comes back as 3; a shell that was ended by a signal or could not be
    // started gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_capture(const std::string &command, std::string *output)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    char buffer[4096];
    size_t n;
    // Reads up to the end of the output before pclose, so that a command with much to say neither
    // blocks on a full pipe nor loses its reader.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    // The raw wait status is 0 only for a normal exit with code 0. The output is handed over on
    // failure too, except when popen itself fails.
    return status == 0;
}

bool wait_until(const std::function<bool()> &condition, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and gives a wait of 0 seconds one check.
    return condition();
}

namespace {

// Binds a UDP socket to the port (0: any) of every address; the port it got,
// 0 when the bind failed.
int bind_udp(int port)
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof a;
    int got = 0;
    if (bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        got = ntohs(a.sin_port);
    close(probe);
    return got;
}

}  // namespace

// The port is closed again before it is returned, so it is not reserved and another process can
// take it.
int free_udp_port() { return bind_udp(0); }

// A failed bind gives 0, which differs from any real port number.
bool udp_port_free(int port) { return bind_udp(port) == port; }

int run_unprivileged(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The group must change first: once the user is no longer root, setgid would be refused.
        // Exit code 2 reports that the change failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // Only the low 8 bits of the result reach the parent, so body should return 0 to 255.
        // Changes it makes to memory stay in the child.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<xml_limit_case> xml_limit_cases()
{
    // The case at the limit has a null pointer where the others have a message.
    return {{"at_the_depth_limit", nullptr},
            {"one_level_deeper", "nested deeper than 256 levels"},
            {"40000_deep", "nested deeper than 256 levels"},
            {"one_byte_too_large", "larger than 67108864 bytes"}};
}

void write_xml_limit_case(const std::string &path, const xml_limit_case &c, const std::string &root)
{
    if (c.name == "one_byte_too_large") {
        write_file(path, "<" + root + ">");
        // Growing the file fills it with zero bytes: 64 * 1048576 + 1 = 67108865, one more than
        // the limit in the message.
        std::filesystem::resize_file(path, (64u << 20) + 1);
        return;
    }
    const int depth = c.name == "at_the_depth_limit" ? 256 : c.name == "one_level_deeper" ? 257 : 40000;
    std::string text = "<?xml version=\"1.0\" ?>\n<" + root + ">";
    // The root element is level 1, so the loop starts at 1: a depth of 257 means the root and 256
    // nested elements.
    for (int i = 1; i < depth; ++i)
        text += "<a>";
    for (int i = 1; i < depth; ++i)
        text += "</a>";
    write_file(path, text + "</" + root + ">\n");
}

env_scope::env_scope(const char *name, const std::string &value) : name(name)
{
    // The old value is copied before setenv, which may invalidate the pointer. The flag had tells
    // an unset variable from an empty one, so the destructor can restore either state.
    const char *before = std::getenv(name);
    had = before != nullptr;
    saved = before ? before : "";
    setenv(name, value.c_str(), 1);
}

env_scope::~env_scope()
{
    if (had)
        setenv(name.c_str(), saved.c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace kro_test

int main(int argc, char **argv)
{
    using namespace kro_test;
    run_resources = new temp_dir("kro_resources");
    run_work = new temp_dir("kro_work");
    const char *built = std::getenv("KRO_TEST_RESOURCES");
    std::string source = built ? built : std::string(KRO_BINARY_DIR) + "/resources";
    std::error_code ec;
    fs::copy(source, run_resources->path(), fs::copy_options::recursive, ec);
    // The build's resources hold the configuration a "make run" left there;
    // every test run starts without one.
    fs::remove_all(run_resources->path() + "/config", ec);
    fs::create_directories(run_resources->path() + "/config", ec);
    setenv("KROVENTIS_RESOURCES", run_resources->path().c_str(), 1);
    // GL errors are drained and reported at every frame and pass, in the test
    // programs and in the programs the end-to-end tests start.
    setenv("KRO_GL_CHECKS", "1", 0);
    // Comes after the copy, because a relative KRO_TEST_RESOURCES is resolved against the folder
    // the program was started in.
    if (chdir(run_work->path().c_str()) != 0)
        return 2;
    // A caller that may only run while a shared object exists ends the test
    // program when it runs without it, in release builds too.
    kro_set_strict_objects(true);

    testing::InitGoogleTest(&argc, argv);
    // Tear-down of the global test environments happens inside this call, while both folders still
    // exist.
    int result = RUN_ALL_TESTS();
    delete run_work;
    delete run_resources;
    return result;
}


#pragma once
// Shared by every test program: each run works in its own temporary working
// folder with its own copy of the resources folder ($KROVENTIS_RESOURCES).
#include <mutex>
#include <functional>
#include <string>
#include <vector>

#include "core/kro_error.h"

namespace kro_test {

// A fresh folder, removed with everything inside it when the object goes.
class temp_dir {
public:
    explicit temp_dir(const std::string &prefix = "kro_test");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return dir; }
    std::string file(const std::string &name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// The resources folder of this test run (a temporary copy of the build's).
const std::string &resources_dir();
// The working folder of this test run.
const std::string &work_dir();
// The build's bin folder, where the programs are.
std::string bin_dir();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
// Runs a command line through /bin/sh and returns its exit status.
int run_shell(const std::string &command);
// Runs a command line through /bin/sh with its standard error joined to its
// output, which lands in output when given; true when it exited with 0.
bool run_capture(const std::string &command, std::string *output = nullptr);
// Polls the condition every 100 ms for up to the seconds, then once more.
bool wait_until(const std::function<bool()> &condition, int seconds);
// A UDP port of the loopback that nothing holds now, as the system hands
// one out: tests running side by side never share it. 0 when none came.
int free_udp_port();
// Whether a UDP socket could take the port now (false once a peer holds it).
bool udp_port_free(int port);

// Runs body in a forked child that, when the tests run as root (whom no file
// mode stops), first becomes the unprivileged user 65534; the child's exit
// status: body's result, 2 when the user could not be changed, -1 when the
// child did not end normally.
int run_unprivileged(const std::function<int()> &body);

// Sets an environment variable for the scope's lifetime (and so for the
// programs started meanwhile); the old value, or its absence, comes back.
class env_scope {
public:
    env_scope(const char *name, const std::string &value);
    ~env_scope();
    env_scope(const env_scope &) = delete;
    env_scope &operator=(const env_scope &) = delete;

private:
    std::string name, saved;
    bool had = false;
};

// The files every loader of an XML file kind is tried with: nested to the
// bounded reader's depth limit and one level deeper (the root counted, the
// root element given), 40,000 deep, and one byte over the size limit (a
// sparse file). refusal is what the loader's report says, or null for a file
// within the limits, which must not be refused for them.
struct xml_limit_case {
    std::string name;
    const char *refusal;
};
std::vector<xml_limit_case> xml_limit_cases();
// Writes the case's file for a kind whose root element is root.
void write_xml_limit_case(const std::string &path, const xml_limit_case &c, const std::string &root);

// A log sink that keeps the error records (install it with kro_set_log_sink):
// the operator's own in errors, those for the log window only in logged,
// the notices in notices.
struct error_capture : kro_log_sink {
    std::mutex mutex;
    std::vector<std::string> errors, logged, notices;
    void write(kro_log_level level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (level == kro_log_level::error)
            errors.push_back(text);
        else if (level == kro_log_level::logged_error)
            logged.push_back(text);
        else if (level == kro_log_level::notice)
            notices.push_back(text);
    }
    void flush() override {}
};

}  // namespace kro_test

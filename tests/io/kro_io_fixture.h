#pragma once
// What the device tests share: a device of their own whose stored map starts
// empty, receivers by name, and maps built from lines.
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include <tinyxml.h>

#include "core/kro_config.h"
#include "io/kro_iobase.h"
#include "io/kro_iomapline.h"
#include "io/kro_jsconsole.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "show/kro_iolistener.h"

// Key pairs in "a/b" notation; what it was sent to is recorded.
struct test_device : kro_iobase {
    explicit test_device(const std::string &name = "testdev") : kro_iobase(name, 9) {}
    std::string device_name() override { return "TestDev"; }
    std::string event_to_text(int keyA, int keyB) override
    {
        if (keyA == 0 && keyB == 1)
            return "system start";
        return io_key_pair_text(keyA, keyB);
    }
    void text_to_event(const std::string &text, int &keyA, int &keyB) override
    {
        if (text == "system start") {
            keyA = 0;
            keyB = 1;
            return;
        }
        io_read_key_pair(text, keyA, keyB);
    }
    bool send(int keyA, int keyB, float value) override
    {
        sent.emplace_back(keyA, keyB, value);
        return true;
    }
    std::vector<std::tuple<int, int, float>> sent;
};

struct t_delivered {
    int keyA, keyB;
    float value;
    int type, source;
    bool operator==(const t_delivered &o) const
    {
        return keyA == o.keyA && keyB == o.keyB && value == o.value && type == o.type && source == o.source;
    }
};

struct recording_listener : kro_iolistener {
    bool on_io_event(int keyA, int keyB, float value, int type, int source) override
    {
        events.push_back({keyA, keyB, value, type, source});
        return true;
    }
    std::vector<t_delivered> events;
};

struct t_line {
    t_line(int keyA, int keyB, std::string receiver, std::string script = "", double delta = 0, double time = 0,
           int type = 1)
        : keyA(keyA), keyB(keyB), receiver(std::move(receiver)), script(std::move(script)), delta(delta), time(time),
          type(type)
    {
    }
    int keyA, keyB;
    std::string receiver, script;
    double delta, time;
    int type;
};

inline TiXmlElement map_of(std::initializer_list<t_line> lines, const char *container = "unused_vehicle")
{
    TiXmlElement element(container);
    for (const t_line &l : lines)
        element.InsertEndChild(write_iomapline(l.keyA, l.keyB, l.receiver, l.script, l.delta, l.time, l.type));
    return element;
}

// Each test starts with no stored map for the devices it makes.
class io_test : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        for (const char *name : {"/testdev/", "/midi/", "/keyboard/", "/dmx/"})
            cfg->remove_section(name);
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
        // Scripts get a generous run limit; tests of the limit set a short one.
        set_script_limit_ms(60000);
    }
    void set_script_limit_ms(int ms) { cfg->set_int("/io/scripts/", "run_limit_ms", ms); }
    singleton_ref<kro_config> cfg;
};

// What scripts printed to the console while it lived: the console's text
// (then emptied) once the program's toolkit runs, else the log's lines.
class console_output {
public:
    std::string take()
    {
        if (global_jsconsole) {
            const std::string text = global_jsconsole->text();
            global_jsconsole->clear();
            return text;
        }
        std::string printed;
        for (const std::string &line : log.lines)
            printed += line;
        log.lines.clear();
        return printed;
    }

private:
    capture_log log;
};

// oscdump listening on a UDP port of 127.0.0.1 while the object lives; what it
// printed is in text(). started is false when it could not be started.
class oscdump_peer {
public:
    explicit oscdump_peer(int port)
    {
        started = kro_test::run_shell("(oscdump -L " + std::to_string(port) + " > " + dir.file("dump.txt") +
                                      " 2>&1 & echo $! > " + dir.file("pid") + ")") == 0;
    }
    ~oscdump_peer() { kro_test::run_shell("kill $(cat " + dir.file("pid") + ") 2>/dev/null"); }
    oscdump_peer(const oscdump_peer &) = delete;
    oscdump_peer &operator=(const oscdump_peer &) = delete;
    std::string text() const { return kro_test::read_file(dir.file("dump.txt")); }

    bool started = false;

private:
    kro_test::temp_dir dir{"kro_oscdump"};
};

// What mapping-line scripts reach: the object "kro", "print_console", the
// classes "widget", "grabber" and "media", and how they report misuse. The
// scripts run in the real engine; without a window toolkit the console's
// text goes to the log, where the tests read it.
#include "io/kro_jsproxies.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/kro_framestate.h"
#include "effects/kro_render.h"
#include "io/kro_jsconsole.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"
#include "mapping/kro_keystone2element.h"
#include "osc/kro_osc.h"
#include "widgets/kro_widgetfader.h"

namespace {

// Compared as a whole with what send_osc returns, so the spelling here has to follow that text
// exactly.
const char *const not_enough = "send_osc error: not enough arguments (host/port/adresspattern/typetags + values)";

// Loads a script, calls its run() and returns the printed text. The script object stays loaded
// afterwards, so a test can change the world around it and call into the same script again.
class Scripts : public io_test {
protected:
    void TearDown() override
    {
        // The script has to go while the engine is still there; the device that holds the engine
        // is a member and outlives this call.
        script.reset();
        // A test may install a lookup that refers to its own local variables, which no longer
        // exist by now. Left in place, it would be called by a later test.
        js_find_element_by_name = saved_lookup;
        io_test::TearDown();
    }
    // Loads the source as a MIDI line's script would be and runs its
    // function run(); what it printed, one line per print_console.
    std::string run(const std::string &source, js_run expected = js_run::ok)
    {
        // Collecting starts before the load, so text printed by the script's top level is part of
        // the result too.
        console_output printed;
        // Starting as failed makes a load that does not set the status show up as an error.
        js_run loaded = js_run::failed;
        script = kro_jsscript::create(source, "(JS for midi)", loaded);
        EXPECT_EQ(loaded, js_run::ok) << source;
        if (script && loaded == js_run::ok) {
            // Passing js_run::failed as expected is for scripts that must be stopped inside run();
            // the load itself has to succeed in either case.
            EXPECT_EQ(script->call("run", nullptr, 0).status, expected) << source;
        }
        return printed.take();
    }

    test_device device{"midi"};  // holds the engine
    std::unique_ptr<kro_jsscript> script;
    // Initialised when the fixture is built, before a test body can replace the lookup.
    decltype(js_find_element_by_name) saved_lookup = js_find_element_by_name;
};

// A grabber whose last picture is two pixels.
struct two_pixel_grabber : kro_keystone2element {
    two_pixel_grabber() : kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, type_grabber, 0) {}
    void grab_size(int &w, int &h) override
    {
        w = 2;
        h = 1;
    }
    void copy_pixels(unsigned char *out) override
    {
        // Two pixels of four bytes each, matching the 2 by 1 size above, so the caller's buffer
        // must hold 8 bytes. The values all differ, which makes a wrong order visible.
        const unsigned char picture[8] = {10, 20, 30, 255, 1, 2, 3, 4};
        std::copy(picture, picture + 8, out);
    }
};

}  // namespace

TEST_F(Scripts, KroPropertiesAreReadAfreshFromTheFrameState)
{
    show_clock_ms = 1234;
    frame_counter = 77;
    render_width = 640;
    render_height = 360;
    // The assignment to kro.millis has no effect and raises no error: the third reading is 1234
    // again. width and height give the canvas, outwidth and outheight the render size.
    EXPECT_EQ(run("function run() { var a = kro.millis; var b = kro.millis; kro.millis = 5;\n"
                  "  print_console([a, b, kro.millis, kro.framecounter, kro.width, kro.height,\n"
                  "                 kro.outwidth, kro.outheight].join(' ')); }"),
              "1234 1234 1234 77 " + std::to_string(test_canvas_width) + " " + std::to_string(test_canvas_height) +
                  " 640 360\n");
}

TEST_F(Scripts, AWrongArgumentCountStopsTheScriptWithoutAReport)
{
    // The last call has an acceptable count, but a Symbol cannot be turned into a text, and that
    // ends the script in the same way.
    for (const char *call : {"kro.dmx()", "kro.dmx(1, 2)", "kro.wii(1)", "kro.midi(1)", "kro.keyboard()",
                             "kro.send_dmx(1)", "kro.send_midi(1, 2)", "print_console()", "print_console(1, 2)",
                             "kro.widget('/x').setValue()", "kro.widget('/x').animate(0, 1, 2, 3)",
                             "kro.makescreenshot(Symbol())"}) {
        // The stop is no ordinary exception: the script's own catch does not run, and neither does
        // the line after it. Only "before" is printed, with no error text, and the call ends as
        // failed.
        const std::string printed =
            run(std::string("function run() { print_console('before'); try { ") + call +
                    "; } catch (e) { print_console('caught'); } print_console('after'); }",
                js_run::failed);
        EXPECT_EQ(printed, "before\n") << call;
    }
}

TEST_F(Scripts, LastValuesWithoutDevicesAreZero)
{
    // With no value to report the four readers answer 0, and the two senders answer false, so a
    // script gets a usable result instead of an exception.
    EXPECT_EQ(run("function run() { print_console([kro.dmx(1), kro.wii(1, 2), kro.midi(0, 7), kro.keyboard(1, 65),\n"
                  "  kro.send_dmx(0, 1.0), kro.send_midi(1, 7, 1.0)].join(' ')); }"),
              "0 0 0 0 false false\n");
}

TEST_F(Scripts, MisuseThrowsAnErrorTheScriptCanCatch)
{
    // Unlike a wrong argument count, these are normal errors. They come from calling a class
    // without new, from calling kro's constructor, and from running a method on an object of
    // another kind, including the prototype itself.
    const struct {
        const char *code, *message;
    } cases[] = {
        {"kro.constructor()", "not implemented"},
        {"widget('/x')", "not yet implemented"},
        {"grabber('g')", "not yet implemented"},
        {"media(1)", "not yet implemented"},
        {"widget.prototype.getValue.call(new grabber('g'))", "no valid kro object"},
        {"widget.prototype.isvalid()", "no valid kro object"},
        {"grabber.prototype.getData.call({})", "no valid kro object"},
        {"media.prototype.getMediaName.call(kro)", "no valid kro object"},
        {"media.prototype.getVariable.call(kro, 'v')", "no valid kro object"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(std::string("function run() { try { ") + c.code +
                      "; print_console('no throw'); } catch (e) { print_console(e instanceof Error ? e.message : "
                      "'not an Error'); } }"),
                  std::string(c.message) + "\n")
            << c.code;
}

TEST_F(Scripts, AWidgetObjectReachesItsWidgetByPath)
{
    probe_widget receiver;
    receiver.set_name("/kro/test/receiver");
    receiver.set_value(0.25f);
    // A path without a widget still gives an object: isvalid() is 0, getValue() is -33, and
    // setValue() and animate() do nothing and return undefined. kro.widget() without a path adds
    // an empty entry to the joined text, hence the two blanks in a row.
    EXPECT_EQ(run("function run() { var w = kro.widget('/kro/test/receiver');\n"
                  "  print_console([w.isvalid(), w.getValue()].join(' ')); w.setValue(0.75);\n"
                  "  var z = kro.widget('/kro/nothing');\n"
                  "  print_console([z.isvalid(), z.getValue(), kro.widget(), typeof z.setValue(1),\n"
                  "                 typeof z.animate(0, 1, 100, 0.1, 1)].join(' ')); }"),
              "1 0.25\n0 -33  undefined undefined\n");
    EXPECT_FLOAT_EQ(receiver.get_value(), 0.75f);
}

TEST_F(Scripts, AKeptWidgetObjectAnswersZeroOnceItsWidgetIsDeleted)
{
    auto receiver = std::make_unique<probe_widget>();
    receiver->set_name("/kro/test/receiver");
    // The variable w is set at the top level while the script loads, so it lives on between calls.
    // The output of this first run is not needed.
    run("var w = kro.widget('/kro/test/receiver'); function run() { print_console(w.isvalid()); }");
    receiver.reset();
    console_output printed;
    // Calling the loaded script again, rather than loading it anew, is what tests the kept object;
    // a new load would look the path up afresh.
    EXPECT_EQ(script->call("run", nullptr, 0).status, js_run::ok);
    EXPECT_EQ(printed.take(), "0\n");
}

TEST_F(Scripts, AnimateStartsTheWidgetsFaderAtTheShowClock)
{
    probe_widget receiver;
    receiver.set_name("/kro/test/receiver");
    show_clock_ms = 1000;
    // The arguments begin with the start value, and the third is the duration in milliseconds. The
    // last one, the type, is cut to a whole number: 1.9 gives 1.
    run("function run() { kro.widget('/kro/test/receiver').animate(0.2, 0.8, 500, 0.1, 1.9); }");
    widget_fader *fader = receiver.get_fader();
    // The start is the show clock's 1000, so the fade follows show time.
    EXPECT_DOUBLE_EQ(fader->start_ms, 1000);
    EXPECT_DOUBLE_EQ(fader->from, 0.2);
    EXPECT_DOUBLE_EQ(fader->duration_ms, 500);
    EXPECT_EQ(fader->type, 1);
}

TEST_F(Scripts, GrabberObjectsReadTheElementsGrabbedPixels)
{
    auto grabber = std::make_unique<two_pixel_grabber>();
    auto plain = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0);
    // Stands in for the stage's elements: one grabber, one element of another type, and nothing
    // for other names. The returned pointers do not own the elements, so the test can delete one
    // while the script holds on to it.
    js_find_element_by_name = [&](const std::string &name) {
        if (name == "grab")
            return kro_wptr<kro_keystone2element>(grabber.get());
        if (name == "plain")
            return kro_wptr<kro_keystone2element>(plain.get());
        return kro_wptr<kro_keystone2element>();
    };
    // show() prints "none" for missing data and brackets for an empty array, which keeps the two
    // cases apart. kept is looked up once, at load time, for the call to after() below.
    const std::string script_text =
        "function show(g) { var d = g.getData();\n"
        "  print_console([g.getGrabSizeX(), g.getGrabSizeY(), d === undefined ? 'none' : '[' + d + ']'].join(' ')); }\n"
        "var kept = kro.grabber('grab');\n"
        "function run() { show(kro.grabber('grab')); show(kro.grabber('plain')); show(kro.grabber('nothing'));\n"
        "  print_console(kro.grabber()); }\n"
        "function after() { show(kept); }";
    // The plain element has size 0 by 0 and an empty array. For the unknown name both sizes are
    // undefined, which join() turns into empty texts, leaving two blanks before "none". Without a
    // name the result is null.
    EXPECT_EQ(run(script_text), "2 1 [10,20,30,255,1,2,3,4]\n0 0 []\n  none\nnull\n");
    // The object the script kept answers nothing once its element is gone.
    grabber.reset();
    console_output printed;
    EXPECT_EQ(script->call("after", nullptr, 0).status, js_run::ok);
    EXPECT_EQ(printed.take(), "  none\n");
}

TEST_F(Scripts, TheDefaultGrabberLookupFindsNoElement)
{
    // The lookup is not replaced here. The script still gets an object, and its size reads as
    // undefined.
    EXPECT_EQ(run("function run() { var g = kro.grabber('any'); print_console(typeof g.getGrabSizeX()); }"),
              "undefined\n");
}

TEST_F(Scripts, AMediaObjectMadeByAScriptHasNoMedium)
{
    // The number given to the constructor selects no medium, and media() of a missing widget still
    // returns an object. Reading, writing and even getVariable() without a name give undefined and
    // do not stop the script.
    EXPECT_EQ(run("function run() { var m = new media(42); var n = kro.widget('/kro/nothing').media();\n"
                  "  print_console([typeof m.getMediaName(), typeof m.getVariable('v'), typeof n.getMediaName(),\n"
                  "                 typeof m.setVariable('v', 1), typeof m.getVariable()].join(' ')); }"),
              "undefined undefined undefined undefined undefined\n");
}

TEST_F(Scripts, SendOscReportsItsProblemsAsItsResultText)
{
    // Longer than the 8192 bytes a message may take, so the text and the blob case are refused for
    // their size.
    const std::string big(9000, 'x');
    const struct {
        std::string call, result;
    } cases[] = {
        {"kro.send_osc('127.0.0.1', 9, '/a')", not_enough},
        {"kro.send_osc('127.0.0.1', 9, '/a', 'ii', 1)", not_enough},
        {"kro.send_osc('127.0.0.1', Symbol(), '/a', 'i', 1)", "send_osc error: cannot read port number"},
        {"kro.send_osc('127.0.0.1', 9, '/a', 's', 1)",
         "send_osc error:  unknown type tag ( not 'i' or 'd' or 'c' or 'b'"},
        {"kro.send_osc('127.0.0.1', 9, '/a', 'i', Symbol())", "send_osc error: cannot read argument value"},
        {"kro.send_osc('127.0.0.1', 9, '/a', 'c', '" + big + "')",
         "send_osc error: the message does not fit into 8192 bytes"},
        {"kro.send_osc('127.0.0.1', 9, '/a', 'b', new Array(9000))",
         "send_osc error: the message does not fit into 8192 bytes"},
        {"kro.send_osc('127.0.0.1', 9, '/a', 'i', 1)", "127.0.0.1"},  // no OSC object: nothing to send with
    };
    // Problems are returned as text and not thrown, so printing the result is enough to see them.
    // A call that passes the checks returns the host, even when no OSC object exists to send it.
    for (const auto &c : cases)
        EXPECT_EQ(run("function run() { print_console(" + c.call + "); }"), c.result + "\n") << c.call;
}

TEST_F(Scripts, SendOscReachesOscdump)
{
    if (kro_test::run_shell("command -v oscdump >/dev/null") != 0)
        GTEST_SKIP() << "needs liblo-tools";
    // The settings are made before the OSC object is created, as it may read them then.
    cfg->set_bool("/osc/", "receive", false);
    cfg->set_bool("/osc/", "send", false);
    cfg->set_bool("/osc/", "sendingreply", false);
    const int port = kro_test::free_udp_port();
    // Scripts may send only to configured endpoints unless the settings allow more, so the port of
    // the dump has to be entered as the sending target.
    cfg->set_string("/osc/sending/", "address", "127.0.0.1");
    cfg->set_int("/osc/sending/", "port", port);
    global_osc = new kro_osc;
    oscdump_peer dump(port);
    ASSERT_TRUE(dump.started);
    const std::string p = std::to_string(port);
    std::string dumped;
    // Waits up to 60 seconds (600 turns of 100 ms) and sends again on every tenth turn, because
    // UDP messages sent before the listener is ready are lost. /done goes out last and shows that
    // a round got through.
    for (int i = 0; i < 600 && dumped.find("/done") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i % 10 == 0)
            run("function run() { print_console(kro.send_osc('127.0.0.1', " + p +
                ", '/a', 'idcb', 5, 0.5, 'x', [1, 2, 300]));\n"
                "  kro.send_osc('127.0.0.1', " + p + ", '/b', 'ibbi', 1, null, 7, 2);\n"
                "  kro.send_osc('127.0.0.1', " + p + ", '/toolong', 'c', new Array(9000).join('y'));\n"
                "  kro.send_osc('127.0.0.1', " + p + ", '/done', 'i', 0); }");
        dumped = dump.text();
    }
    delete global_osc;
    global_osc = nullptr;
    // Tag d arrives as a float and c as a string. The blob keeps the low byte of each number: 300
    // is 256 + 44, which is 0x2c.
    EXPECT_NE(dumped.find("/a ifsb 5 0.500000 \"x\" [3b 0x1 0x2 0x2c]"), std::string::npos) << dumped;
    // The blob arguments null and 7 are no arrays, so they are left out together with their tags.
    // The last tag still gets its own value, 2.
    EXPECT_NE(dumped.find("/b ii 1 2"), std::string::npos) << dumped;
    // The joined text has 8999 characters, and nothing of a message over the limit may go out, not
    // even a shortened one.
    EXPECT_EQ(dumped.find("/toolong"), std::string::npos) << dumped;
}

TEST_F(Scripts, SendOscGoesOnlyToTheConfiguredEndpointsUnlessAllowedAnywhere)
{
    cfg->set_bool("/osc/", "receive", false);
    cfg->set_bool("/osc/", "scripts_send_anywhere", false);
    cfg->set_string("/osc/sending/", "address", "127.0.0.1");
    cfg->set_int("/osc/sending/", "port", 9100);
    cfg->set_string("/osc/sendingreply/", "address", "localhost");
    cfg->set_int("/osc/sendingreply/", "port", 9101);
    // The broadcast address and the receiving port together form the third permitted endpoint.
    cfg->set_string("/osc/broadcast/", "address", "127.0.0.1");
    cfg->set_int("/osc/receiving/", "port", 9102);
    global_osc = new kro_osc;
    const std::string refused = "send_osc error: not sent: ";
    const struct {
        const char *host;
        int port;
        bool sent;
    } cases[] = {
        {"127.0.0.1", 9100, true}, {"127.0.0.1", 9101, true}, {"127.0.0.1", 9102, true},
        {"127.0.0.1", 9103, false}, {"127.0.0.2", 9100, false}, {"no.such.host.invalid", 9100, false},
    };
    for (const auto &c : cases) {
        // A known text before each case, so that a report left by the previous case is not taken
        // for a new one.
        cfg->set_string("/stability/", "lasterror", "noerror");
        const std::string printed = run(std::string("function run() { print_console(kro.send_osc('") + c.host +
                                        "', " + std::to_string(c.port) + ", '/a', 'i', 1)); }");
        // Returned to the script, and reported (the reporter keeps the last text).
        const std::string reported = cfg->get_string("/stability/", "lasterror", "");
        if (c.sent) {
            EXPECT_NE(printed.find(std::string(c.host) + "\n"), std::string::npos) << c.port << " " << printed;
            EXPECT_EQ(reported, "noerror") << c.port;
        } else {
            EXPECT_NE(printed.find(refused), std::string::npos) << c.host << ":" << c.port << " " << printed;
            EXPECT_EQ(reported.rfind(refused, 0), 0u) << c.host << ":" << c.port << " " << reported;
        }
    }
    // The same OSC object is still in use, so the setting takes effect with the next send.
    cfg->set_bool("/osc/", "scripts_send_anywhere", true);
    EXPECT_EQ(run("function run() { print_console(kro.send_osc('127.0.0.2', 9103, '/a', 'i', 1)); }"), "127.0.0.2\n");
    cfg->set_bool("/osc/", "scripts_send_anywhere", false);
    delete global_osc;
    global_osc = nullptr;
}

TEST_F(Scripts, AScriptErrorIsFormattedForTheConsoleWithItsLine)
{
    console_output printed;
    js_run loaded = js_run::ok;
    // Created directly because run() treats a failed load as a test failure.
    script = kro_jsscript::create("var a = 1;\nvar b = 2;\nvar c = ;\n", "(JS for midi)", loaded);
    EXPECT_EQ(loaded, js_run::failed);
    // The separator stands outside the size limit. The part after it is cut to 1023 characters, as
    // the last byte of the buffer holds the terminating zero.
    const std::string separator = "\n\n    " + std::string(55, '-') + "    \n\n";
    EXPECT_EQ(printed.take(), separator + "A Javascript error occurred in Script (JS for midi), line 3:\n"
                                          "expected expression, got ';'\n");
    // The formatted part is cut to its 1024-byte buffer.
    EXPECT_EQ(js_error_text("s", 1, std::string(5000, 'm')).size(), separator.size() + 1023);
}

TEST_F(Scripts, ScreenshotNamesArePlainFileNames)
{
    // Only the part after the last slash counts, and control characters are dropped from it. If
    // nothing usable is left, as with "a/b/" or "..", the default name is taken. An ending .png is
    // recognised in capitals too; another ending is kept and extended, so "config.xml" becomes
    // "config.xml.png".
    const struct {
        const char *requested, *name;
    } cases[] = {
        {"", "_kroventis_screenshot.png"},   {"shot", "shot.png"},
        {"../../etc/passwd", "passwd.png"},  {"a/b/", "_kroventis_screenshot.png"},
        {"..", "_kroventis_screenshot.png"}, {"/tmp/x.png", "x.png"},
        {"bad\nname\t", "badname.png"},      {"\x01\x02", "_kroventis_screenshot.png"},
        {"show.PNG", "show.PNG"},            {"config.xml", "config.xml.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(js_screenshot_name(c.requested), c.name) << c.requested;
}

TEST_F(Scripts, MakescreenshotAsksTheStageForAPlainFileName)
{
    std::unique_ptr<kro_render> stage(new kro_render);
    global_render = stage.get();
    // Anything but exactly one argument gives the default name, so ('a', 'b') does not use 'a'. A
    // number is turned into text first: 7 becomes "7.png".
    const struct {
        const char *call, *name;
    } cases[] = {
        {"kro.makescreenshot()", "_kroventis_screenshot.png"},
        {"kro.makescreenshot('a', 'b')", "_kroventis_screenshot.png"},
        {"kro.makescreenshot('../../x/shot.png')", "shot.png"},
        {"kro.makescreenshot('folder/')", "_kroventis_screenshot.png"},
        {"kro.makescreenshot(7)", "7.png"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so a request left by the one before cannot pass for a new one.
        stage->screenshot_requested = false;
        stage->screenshot_name.clear();
        // The call returns nothing to the script; its effect is the request flag and the name left
        // on the stage.
        EXPECT_EQ(run(std::string("function run() { print_console(typeof ") + c.call + "); }"), "undefined\n");
        EXPECT_TRUE(stage->screenshot_requested) << c.call;
        EXPECT_EQ(stage->screenshot_name, c.name) << c.call;
    }
    // The stage is deleted at the end of this test, so the global pointer must not keep referring
    // to it.
    global_render = nullptr;
}

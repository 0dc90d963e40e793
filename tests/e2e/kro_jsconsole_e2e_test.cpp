// Starts the real program with the timer's "system start" line, whose
// script prints to the script console and sends OSC at the end of start-up:
// oscdump hears the message, and Ctrl+Shift+J opens the console with the
// printed text.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "io/kro_iomapline.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

// Gives an even port from 44000 to 44998 taken from the process id: id 1234 gives 1234 % 500 =
// 234, so 44468. The number stays the same throughout one test process, so the script, the sending
// endpoint and oscdump agree on it without passing it around.
int dump_port() { return 44000 + int(getpid() % 500) * 2; }

std::string script_config()
{
    const std::string script = pack_script(
        "function on_trigger(x) {\n"
        "  print_console('Printed by the timer script');\n"
        "  kro.send_osc('127.0.0.1', " + std::to_string(dump_port()) + ", '/script/said', 'ic', 42, 'hello');\n"
        "}");
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           // Scripts send only to the configured endpoints.
           "<osc><sending port=\"" + std::to_string(dump_port()) + "\" address=\"127.0.0.1\" /></osc>"
           "<timer currentconfig=\"0\"><config0>"
           "<iomapline keyA=\"0\" keyB=\"11\" receiver=\"[no receiver]\" script=\"" + script +
           "\" delta=\"0\" time=\"0\" type=\"1\" />"
           "</config0></timer>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class JsConsoleE2e : public kro_e2e::program_test {
protected:
    JsConsoleE2e() : program_test(script_config()) {}
};


}  // namespace

TEST_F(JsConsoleE2e, AScriptSendsOscAndPrintsIntoTheConsoleThatCtrlShiftJOpens)
{
    if (!kro_e2e::on_path("oscdump") || !kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs liblo-tools, xdotool and ImageMagick";
    kro_test::temp_dir dir;
    const std::string dump = dir.file("dump.txt"), pid_file = dir.file("pid");
    // The listener starts before the program because the message goes out during start-up and UDP
    // does not keep it for a late receiver. -L flushes each line, so the loop below can read the
    // file while oscdump still runs. The status 0 comes from the echo that stores the process id
    // for the later kill; oscdump's own errors land in the dump through 2>&1.
    ASSERT_EQ(kro_test::run_shell("(oscdump -L " + std::to_string(dump_port()) + " > " + dump + " 2>&1 & echo $! > " +
                                  pid_file + ")"),
              0);
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();

    std::string heard;
    // Up to 300 looks 100 ms apart, so about 30 seconds, ending early once the address turns up.
    for (int i = 0; i < 300 && heard.find("/script/said") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        heard = kro_test::read_file(dump);
    }
    kro_test::run_shell("kill $(cat " + pid_file + ")");
    // The "is" is the OSC type tag, int32 then string, not a word: the script's 'ic' arrives as
    // these two types.
    EXPECT_NE(heard.find("/script/said is 42 \"hello\""), std::string::npos) << heard << run.err();

    // Printing made the console without showing it.
    for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id())) {
        // This has to run before the shortcut below, which brings the window up.
        if (w.name == "Javascript Console") {
            EXPECT_FALSE(kro_e2e::viewable(w.id));
        }
    }
    // The key press names no window and goes to whichever has the focus, so the canvas must hold
    // it first.
    kro_e2e::xdotool("windowactivate --sync " + canvas.id);
    kro_e2e::xdotool("windowfocus --sync " + canvas.id);
    kro_e2e::xdotool("key ctrl+shift+j");
    const kro_e2e::x_window console = kro_e2e::wait_for_window(run, "Javascript Console", 30);
    ASSERT_FALSE(console.id.empty()) << run.err();
    // The console's text field (the upper part of the window) reads what
    // the script printed.
    std::string read;
    const kro_e2e::picture shown = kro_e2e::wait_for(
        run, console,
        [&](const kro_e2e::picture &p) {
            // Kept outside the lambda so that the failure message can show the last text read.
            read = kro_e2e::read_text(p, 0, 0, p.width, p.height * 2 / 3);
            return read.find("Printed by the timer script") != std::string::npos;
        },
        30);
    EXPECT_FALSE(shown.rgb.empty()) << "the console's text field reads \"" << read << "\"\n" << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

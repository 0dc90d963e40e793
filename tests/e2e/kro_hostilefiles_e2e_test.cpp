// Starts the real program on files an operator may be handed: show files
// nested 40,000 deep, a picture whose header claims gigabytes, an effect pack
// that would unpack a gigabyte. Each is made here; the program must start and
// name the file on screen, stay small, quit at once and write nothing.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::program_run;
using kro_e2e::x_window;

std::string fixture_config(const std::string &default_show = "")
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<stability show_message_during_startup=\"1\" loglevel=\"1\" />"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"" +
           (default_show.empty() ? std::string() : " defaultshowfile=\"" + default_show + "\"") +
           " /><out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1000\" posY=\"50\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

std::string nested_40000(const std::string &root)
{
    std::string text = "<?xml version=\"1.0\" ?>\n<" + root + ">";
    for (int i = 0; i < 40000; ++i)
        text += "<a>";
    return text;
}

long resident_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct deep_show {
    const char *name;
    // Makes the files in the working folder; the default show file, or "".
    std::string (*make)(const std::string &work);
    // The file the report names, relative to the working folder.
    const char *named;
};

const deep_show deep_shows[] = {
    {"PackedShowMember",
     [](const std::string &work) {
         kro_test::write_file(work + "/deep.krs", nested_40000("KroventisSet_V2_0"));
         kro_e2e::pack_zip(work + "/show.kro", {{"kro_saved.krs", work + "/deep.krs"}});
         return std::string("show.kro");
     },
     "show.kro"},
    {"ShowFileList",
     [](const std::string &work) {
         kro_test::write_file(work + "/show.kroshowfile", nested_40000("kro_showfile"));
         return std::string("show.kroshowfile");
     },
     "show.kroshowfile"},
    {"LastSet",
     [](const std::string &work) {
         kro_test::write_file(work + "/.lastset.krs", nested_40000("KroventisSet_V2_0"));
         return std::string();
     },
     ".lastset.krs"},
    {"PreloadBank",
     [](const std::string &work) {
         kro_test::write_file(work + "/deep.kropreload", nested_40000("kroventis_preload_file"));
         kro_test::write_file(work + "/show.kroshowfile",
                              "<kro_showfile kro_showfile=\"2614\"><showfilemembers preloadfile=\"" + work +
                                  "/deep.kropreload\" /></kro_showfile>");
         return std::string("show.kroshowfile");
     },
     "deep.kropreload"},
    {"KeystoneFile",
     [](const std::string &work) {
         kro_test::write_file(work + "/deep.krokeystone2", nested_40000("KroventisKeystone2File"));
         kro_test::write_file(work + "/show.kroshowfile",
                              "<kro_showfile kro_showfile=\"2614\"><showfilemembers keystonefile=\"" + work +
                                  "/deep.krokeystone2\" /></kro_showfile>");
         return std::string("show.kroshowfile");
     },
     "deep.krokeystone2"},
    {"PlaylistFile",
     [](const std::string &work) {
         kro_test::write_file(work + "/deep.kroplaylist", nested_40000("kroventis_playlist_file"));
         kro_test::write_file(work + "/show.kroshowfile",
                              "<kro_showfile kro_showfile=\"2614\"><showfilemembers playlistfile=\"" + work +
                                  "/deep.kroplaylist\" /></kro_showfile>");
         return std::string("show.kroshowfile");
     },
     "deep.kroplaylist"},
};

// Named by its kind in test listings.
void PrintTo(const deep_show &c, std::ostream *out) { *out << c.name; }

class KroDeepShowE2e : public ::testing::TestWithParam<deep_show> {};

}  // namespace

// Each show file nested 40,000 deep as the default show: the program starts,
// the file is named with its reason in the log and an error box comes up,
// and the run ends normally.
TEST_P(KroDeepShowE2e, TheProgramStartsAndNamesTheFile)
{
    const deep_show &c = GetParam();
    kro_test::temp_dir work("kro_deep_work"), resources("kro_deep_resources");
    std::filesystem::copy(kro_test::resources_dir(), resources.path(), std::filesystem::copy_options::recursive);
    const std::string show = c.make(work.path());
    kro_test::write_file(resources.file("config/config.xml"), fixture_config(show));

    program_run run(work.path(), resources.path());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    ASSERT_TRUE(run.wait_for_err("nested deeper than 256 levels", 60)) << run.err();
    const std::string err = run.err();
    const size_t at = err.find("nested deeper than 256 levels");
    const size_t line = err.rfind('\n', at);
    EXPECT_NE(err.substr(line == std::string::npos ? 0 : line, at - line).find(c.named), std::string::npos) << err;
    const x_window box = kro_e2e::wait_for_window_starting(run, "Kroventis: ", 60);
    EXPECT_FALSE(box.id.empty()) << "no error box on screen\n" << err;
    EXPECT_FALSE(kro_e2e::wait_for_canvas(run, 60).id.empty()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

INSTANTIATE_TEST_SUITE_P(EachKind, KroDeepShowE2e, ::testing::ValuesIn(deep_shows),
                         [](const ::testing::TestParamInfo<deep_show> &info) { return std::string(info.param.name); });

namespace {

class KroHostileFilesE2e : public kro_e2e::program_test {
protected:
    KroHostileFilesE2e() : program_test(fixture_config()) {}
};

}  // namespace

// The 88 bytes of a DDS header declaring 30000 x 24000 pixels, without the
// "DDS " magic: refused by its header with one message, the program grows by
// no more than 200 MB, and quits at once.
TEST_F(KroHostileFilesE2e, ADroppedPictureWithoutItsMagicIsRefusedAndQuitDoesNotWait)
{
    std::string header = std::string("\x7c\0\0\0\x0f\x10\0\0", 8);
    for (uint32_t v : {24000u, 30000u, 30000u * 4})
        header += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    header.resize(88, '\0');
    const std::string picture = work() + "/nomagic.dds";
    kro_test::write_file(picture, header);

    program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const std::string target = source.wait_for_drop_window(run.id(), 30);
    ASSERT_FALSE(target.empty()) << "no window of the program takes drops";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = resident_kib(run.id());

    EXPECT_EQ(source.drop(target, {picture}), "");
    const std::string reported = "not opening " + picture + " -- picture header cannot be read ";
    ASSERT_TRUE(run.wait_for_err(reported, 60)) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long after = resident_kib(run.id());
    EXPECT_LT(after - before, 200 * 1024) << before << " KiB before, " << after << " KiB after";
    EXPECT_EQ(kro_e2e::count_of(run.err(), "not opening " + picture), 1u) << run.err();

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    const double quit_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("quit_ms", int(quit_seconds * 1000));
    // A normal quit takes a second or two, longer on a busy machine; one
    // that waits for the refused picture's pixels would not end at all.
    EXPECT_LT(quit_seconds, 30.0);
}

// An effect pack of 16 pictures of 64 MiB of zeros (about 1 MB packed) in
// the effects folder: refused whole with one message, nothing unpacked.
TEST_F(KroHostileFilesE2e, AnEffectPackBombIsRefusedAndNothingIsWritten)
{
    const std::string pack = resources() + "/effects/bomb.fxpack";
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('effects/bomb.krf', 'uniform sampler2D t;\\n')\n"
        "    block = bytes(64 * 1024 * 1024 - 1)\n"
        "    for i in range(16):\n"
        "        z.writestr('textures/p%d.bmp' % i, block)\n";
    kro_test::write_file(work() + "/bomb.py", script);
    ASSERT_TRUE(kro_test::run_capture("python3 " + work() + "/bomb.py " + pack));
    ASSERT_LT(std::filesystem::file_size(pack), 2u << 20);
    const std::string temporary = work() + "/tmp";
    std::filesystem::create_directories(temporary);
    setenv("TMPDIR", temporary.c_str(), 1);  // the program's private folders go here

    program_run run(work(), resources());
    unsetenv("TMPDIR");
    ASSERT_TRUE(run.wait_for_err("Init protocol: init gl", 120)) << run.err();
    const std::string refused = "effects/bomb.fxpack unpacks to more than 128 MiB, refused";
    ASSERT_TRUE(run.wait_for_err(refused, 60)) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(kro_e2e::count_of(run.err(), refused), 1u) << run.err();
    // The refusal is for the log window: no box stops the start.
    EXPECT_TRUE(kro_e2e::wait_for_window_starting(run, "Kroventis: ", 3).id.empty()) << run.err();
    uintmax_t written = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(temporary))
        if (entry.is_regular_file())
            written += entry.file_size();
    EXPECT_LT(written, 1u << 20) << "bytes in the program's temporary folders";
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

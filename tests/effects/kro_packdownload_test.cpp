// Pack downloads: the server's list as it is parsed, the checks a fetched
// pack passes before it is written, and whole downloads against a real HTTP
// server (Python's http.server on 127.0.0.1) serving a pack folder.
#include "effects/kro_packdownload.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_ziparchive.h"
#include "kro_test_http.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;

namespace {

// A zip archive of the entries (name, content); its bytes.
std::string zip_of(const std::vector<std::pair<std::string, std::string>> &entries)
{
    // The writer works on a file, so the archive is built in a temporary folder and read back as
    // bytes, which outlive the folder. The checks are EXPECT because a gtest ASSERT cannot be used
    // in a function that returns a value.
    kro_test::temp_dir dir("kro_pack");
    const std::string path = dir.file("p.zip");
    kro_zip_writer zip(path);
    for (const auto &entry : entries)
        EXPECT_TRUE(zip.add(entry.first, entry.second)) << entry.first;
    // Must come before the read: a zip keeps its directory at the end, and the archive is
    // incomplete until that is written.
    EXPECT_TRUE(zip.finish());
    return kro_test::read_file(path);
}

std::string good_pack(const std::string &effect)
{
    // One .krf directly under effects/ is what makes a pack acceptable. The texture holds just the
    // text "png", so the checks cannot be looking at image contents.
    return zip_of({{"effects/" + effect + ".krf", "uniform sampler2D t;\n"}, {"textures/a.png", "png"}});
}

// A well-formed checksum of 64 hex digits, for lines where only the form matters or where no pack
// is served to compare it with.
const std::string hex_a(64, 'a');

struct list_case {
    const char *what;
    std::string text;
    // Expected rows in list order. A false marks a line that is shown but never requested; a line
    // that is no pack line at all is missing here.
    std::vector<std::pair<std::string, bool>> packs;  // name, fetched
};

TEST(PackList, ReadsPackLinesUntilTheFirstEmptyLine)
{
    // Upper case digits are accepted on input, but the loop below requires the parsed checksum to
    // be lower case.
    const std::string upper(64, 'F');
    // In each of the first three cases C stands after an empty line and must be lost. If CR LF
    // counted as two line ends, the list would already stop after A. With 63 digits, or one space
    // instead of two, the checksum is not recognised and the whole line becomes the name. Names
    // with a bad form keep their row but are not fetched, whereas .FXPACK gives no row even behind
    // a valid checksum.
    const std::vector<list_case> cases = {
        {"LF, readme skipped, empty line ends",
         hex_a + "  A.fxpack\nreadme\n" + hex_a + "  B.fxpack\n\n" + hex_a + "  C.fxpack\n",
         {{"A.fxpack", true}, {"B.fxpack", true}}},
        {"CR", hex_a + "  A.fxpack\r" + hex_a + "  B.fxpack\r\r" + hex_a + "  C.fxpack",
         {{"A.fxpack", true}, {"B.fxpack", true}}},
        {"CR LF is one line end", hex_a + "  A.fxpack\r\n" + hex_a + "  B.fxpack\r\n\r\n" + hex_a + "  C.fxpack",
         {{"A.fxpack", true}, {"B.fxpack", true}}},
        {"no line end at the end", hex_a + "  A.fxpack", {{"A.fxpack", true}}},
        {"empty first line", "\n" + hex_a + "  A.fxpack\n", {}},
        {"missing checksums", "A.fxpack\n" + std::string(63, 'a') + "  B.fxpack\n" + hex_a + " C.fxpack\n",
         {{"A.fxpack", false}, {std::string(63, 'a') + "  B.fxpack", false}, {hex_a + " C.fxpack", false}}},
        {"binary mode and upper case", upper + " *Up Per.fxpack\n", {{"Up Per.fxpack", true}}},
        {"bad names",
         hex_a + "  ../x.fxpack\n" + hex_a + "  a/b.fxpack\n" + hex_a + "  sys_x.fxpack\n" + hex_a +
             "  0-No-Effect.fxpack\n" + hex_a + "  _off.fxpack\n" + hex_a + "  .hidden.fxpack\n" + hex_a +
             "  a;rm.fxpack\n" + hex_a + "  .fxpack\n",
         {{"../x.fxpack", false},
          {"a/b.fxpack", false},
          {"sys_x.fxpack", false},
          {"0-No-Effect.fxpack", false},
          {"_off.fxpack", false},
          {".hidden.fxpack", false},
          {"a;rm.fxpack", false},
          {".fxpack", false}}},
        {"letter case of the extension as written", hex_a + "  A.FXPACK\n", {}},
    };
    for (const list_case &c : cases) {
        const std::vector<kro_pack_line> lines = kro_parse_pack_list(c.text);
        std::vector<std::pair<std::string, bool>> got;
        for (const kro_pack_line &line : lines) {
            got.emplace_back(line.name, line.fetch);
            if (line.fetch) {
                EXPECT_EQ(line.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << c.what;
            }
        }
        // Comparing the whole vectors also catches extra, lost or reordered lines.
        EXPECT_EQ(got, c.packs) << c.what;
    }
}

TEST(PackList, ServerIsAHostWithAnOptionalPort)
{
    for (const char *good : {"localhost", "127.0.0.1:8000", "packs.example.org:65535", "a-b"})
        EXPECT_TRUE(kro_pack_server_valid(good)) << good;
    // Ports 0 and 65536 lie just outside the accepted range, whose upper end 65535 is tested
    // above. Schemes, paths and user names are refused, not stripped.
    for (const char *bad : {"", "http://localhost", "localhost/x", "user@host", "host:0", "host:65536", "host:",
                            "host:80a", "-host", "ho st", "host:80:81"})
        EXPECT_FALSE(kro_pack_server_valid(bad)) << bad;
}

TEST(PackZip, KeepsOnlyArchivesWhoseEntriesStayInsideAndHoldASource)
{
    // An empty string means the pack is accepted; anything else is the reason for refusing it.
    EXPECT_EQ(kro_pack_zip_refusal(good_pack("Good")), "");
    // "no source" holds three near misses: a texture, a .krf at the root and a .krf one folder too
    // deep, so only a .krf directly in effects/ counts. "cut short" ends inside the first entry's
    // name, since a zip local header takes 30 bytes and "effects/Cut.krf" another 15.
    const std::vector<std::pair<const char *, std::string>> refused = {
        {"climbs", zip_of({{"effects/A.krf", "s"}, {"../x", "x"}})},
        {"absolute", zip_of({{"effects/A.krf", "s"}, {"/abs", "x"}})},
        {"backslash", zip_of({{"effects/A.krf", "s"}, {"textures\\a.png", "x"}})},
        {"no source", zip_of({{"textures/a.png", "x"}, {"A.krf", "s"}, {"effects/sub/A.krf", "s"}})},
        {"not a zip", "PK\x03\x04 but nothing more"},
        {"cut short", good_pack("Cut").substr(0, 40)},
    };
    for (const auto &c : refused)
        EXPECT_NE(kro_pack_zip_refusal(c.second), "") << c.first;
}

// What the directory declares is checked against the effect loader's limits
// before anything is written: zeros deflate to a few hundred KiB.
std::string bomb_pack()
{
    // Each texture is 60 MiB, under the 64 MiB limit for one entry, but three make 180 MiB, over
    // the 128 MiB total. Only the check on the sum can refuse this pack.
    const std::string zeros(60u << 20, '\0');
    return zip_of({{"effects/Bomb.krf", "s"}, {"textures/a.bmp", zeros}, {"textures/b.bmp", zeros},
                   {"textures/c.bmp", zeros}});
}

TEST(PackZip, RefusesWhatItsDirectoryDeclaresBeyondTheLoadersLimits)
{
    const std::string bomb = bomb_pack();
    // The archive itself stays under 2 MiB, so the refusal must come from the declared sizes and
    // not from the size of the file.
    EXPECT_LT(bomb.size(), 2u << 20);
    EXPECT_EQ(kro_pack_zip_refusal(bomb), "it declares more than 128 MiB unpacked");
    // One byte over the limit, here for a source and next for a texture, which have separate
    // limits of 1 MiB and 64 MiB.
    EXPECT_EQ(kro_pack_zip_refusal(zip_of({{"effects/Big.krf", std::string((1u << 20) + 1, ' ')}})),
              "its entry \"effects/Big.krf\" declares more than 1 MiB unpacked");
    EXPECT_EQ(kro_pack_zip_refusal(zip_of({{"effects/A.krf", "s"}, {"textures/a.bmp", std::string((64u << 20) + 1, 0)}})),
              "its entry \"textures/a.bmp\" declares more than 64 MiB unpacked");
    // At the limits the pack is kept.
    EXPECT_EQ(kro_pack_zip_refusal(zip_of({{"effects/Big.krf", std::string(1u << 20, ' ')},
                                           {"textures/a.bmp", std::string(64u << 20, 0)},
                                           {"textures/b.bmp", std::string((63u << 20) - 1, 0)}})),
              "");
}

TEST(PackZip, Sha256IsTheStandardDigest)
{
    // line_of() takes its checksums from this same function, so a digest that is wrong but
    // consistent could go unnoticed in the downloads; this compares it with a known outside value.
    EXPECT_EQ(kro_sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A pack server's folder: "26/" with its list and packs.
class PackDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(served.file("26"));
        // effect_files() iterates this folder, and a directory_iterator throws if it does not
        // exist.
        fs::create_directories(effects.path());
        previous = kro_set_log_sink(&sink);
    }
    // TearDown runs before the fixture's members are destroyed, so the log never keeps a pointer
    // to a dead sink.
    void TearDown() override { kro_set_log_sink(previous); }
    void serve(const std::string &name, const std::string &content)
    {
        kro_test::write_file(served.file("26/" + name), content);
    }
    // Serves the pack and returns its list line.
    std::string line_of(const std::string &name, const std::string &content)
    {
        serve(name, content);
        // The checksum is of the very bytes served, so a pack listed this way can't be refused for
        // a wrong sum, provided the whole file arrives.
        return kro_sha256_hex(content) + "  " + name + "\n";
    }
    // Runs the download to its end; the events.
    std::vector<kro_pack_event> download(const std::string &server)
    {
        kro_packdownload d(effects.path(), fast);
        // start() returns true even for a malformed server name; that error arrives later as a
        // list_failed event.
        EXPECT_TRUE(d.start(server));
        std::vector<kro_pack_event> events;
        // Each call takes only the events that are new since the last one, so they are appended
        // until the last is "finished".
        EXPECT_TRUE(kro_test::wait_until([&] {
            for (kro_pack_event &e : d.take_events())
                events.push_back(std::move(e));
            return !events.empty() && events.back().what == kro_pack_event::kind::finished;
        }, 120));
        return events;
    }
    // Folds the events into one (name, outcome) pair for each row. A row opens with an empty
    // outcome, and a result fills it only if it names the latest row, so a transfer still under
    // way reads {"slow-B.fxpack", ""} and a result out of turn is dropped.
    static std::vector<std::pair<std::string, std::string>> rows(const std::vector<kro_pack_event> &events)
    {
        std::vector<std::pair<std::string, std::string>> got;
        for (const kro_pack_event &e : events) {
            if (e.what == kro_pack_event::kind::row)
                got.emplace_back(e.name, "");
            if (e.what == kro_pack_event::kind::result && !got.empty() && got.back().first == e.name)
                got.back().second = e.text;
        }
        return got;
    }
    std::vector<std::string> effect_files() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(effects.path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    kro_test::temp_dir served{"kro_packserver"}, effects{"kro_packeffects"};
    kro_test::error_capture sink;
    kro_log_sink *previous = nullptr;
    kro_pack_timing fast{5000, 30};
};

TEST_F(PackDownload, WritesOnlyVerifiedPacksAndShowsEveryPackLine)
{
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());
    const std::string good = good_pack("Good");
    // Listed with its correct checksum, so only the check of the entry paths can stop it.
    const std::string unsafe = zip_of({{"effects/Unsafe.krf", "s"}, {"../../evil.sh", "x"}});
    std::string list = line_of("Good.fxpack", good);
    // The reverse case: the pack served under this name is good, but the listed checksum belongs
    // to other content.
    list += kro_sha256_hex("another pack") + "  Bad.fxpack\n";
    serve("Bad.fxpack", good_pack("Bad"));
    list += line_of("truncated-T.fxpack", good_pack("T") + std::string(4096, 'x'));
    list += hex_a + "  Missing.fxpack\n";
    list += line_of("Unsafe.fxpack", unsafe);
    list += line_of("Plain.fxpack", "not a zip at all");
    list += line_of("Bomb.fxpack", bomb_pack());
    // NoSum gets a row that fails without a request; readme.txt is no pack line and gets no row.
    list += "NoSum.fxpack\nreadme.txt\n";
    serve("fxpack.txt", list);
    // An older pack of a name whose new one fails stays as it was.
    kro_test::write_file(effects.file("Bad.fxpack"), "old");

    const std::vector<kro_pack_event> events = download("127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(rows(events), (std::vector<std::pair<std::string, std::string>>{{"Good.fxpack", "success"},
                                                                              {"Bad.fxpack", "fail"},
                                                                              {"truncated-T.fxpack", "fail"},
                                                                              {"Missing.fxpack", "fail"},
                                                                              {"Unsafe.fxpack", "fail"},
                                                                              {"Plain.fxpack", "fail"},
                                                                              {"Bomb.fxpack", "fail"},
                                                                              {"NoSum.fxpack", "fail"}}));
    EXPECT_EQ(kro_test::read_file(effects.file("Good.fxpack")), good);
    EXPECT_EQ(kro_test::read_file(effects.file("Bad.fxpack")), "old");
    // The exact folder contents also show that no failed download left a partial or temporary file
    // behind.
    EXPECT_EQ(effect_files(), (std::vector<std::string>{"Bad.fxpack", "Good.fxpack"}));
    EXPECT_EQ(server.log().find("NoSum"), std::string::npos) << "a line without its checksum is never fetched";
    EXPECT_EQ(server.log().find("readme"), std::string::npos);
    // Finding the list request proves that the log does record requests, without which the two
    // absence checks above would mean nothing.
    EXPECT_NE(server.log().find("GET /26/fxpack.txt"), std::string::npos) << server.log();
}

TEST_F(PackDownload, AListThatCannotBeFetchedNamesItsErrorAndShowsNoRows)
{
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());
    const std::string port = std::to_string(server.port);
    // A folder where the list should be: the server answers with a
    // redirection, which is not followed.
    kro_test::temp_dir redirecting("kro_packserver");
    // Python's http.server answers a folder requested without its final slash with a 301 to the
    // path with one. The index.html there holds a valid list line, so following the redirection
    // would produce a row.
    fs::create_directories(redirecting.file("26/fxpack.txt"));
    kro_test::write_file(redirecting.file("26/fxpack.txt/index.html"), hex_a + "  A.fxpack\n");
    kro_test::http_peer moved(redirecting.path());
    ASSERT_TRUE(moved.ok());
    // The first server has its 26/ folder but no list in it.
    const std::vector<std::pair<std::string, kro_pack_error>> cases = {
        {"127.0.0.1:" + port, kro_pack_error::missing},
        {"127.0.0.1:" + std::to_string(moved.port), kro_pack_error::generic},
        {"127.0.0.1:" + std::to_string(kro_test::closed_loopback_port()), kro_pack_error::connect_failed},
        {"http://127.0.0.1:" + port, kro_pack_error::invalid_value},
    };
    for (const auto &c : cases) {
        const std::vector<kro_pack_event> events = download(c.first);
        // Exactly two events, list_failed and finished, leave no space for a row. ASSERT also
        // guards the indexing below.
        ASSERT_EQ(events.size(), 2u) << c.first;
        EXPECT_EQ(events[0].what, kro_pack_event::kind::list_failed) << c.first;
        EXPECT_EQ(events[0].error, c.second) << c.first;
    }
    EXPECT_NE(moved.log().find("\" 301 "), std::string::npos) << moved.log();
    EXPECT_EQ(moved.log().find("fxpack.txt/ "), std::string::npos) << "the redirection was followed";
    EXPECT_STREQ(kro_pack_error_text(kro_pack_error::connect_failed), "The client failed to connect the server");
    EXPECT_STREQ(kro_pack_error_text(kro_pack_error::missing), "The remote file doesn't exist");
    EXPECT_STREQ(kro_pack_error_text(kro_pack_error::aborted), "Last action aborted");
    EXPECT_STREQ(kro_pack_error_text(kro_pack_error::generic), "A generic network error occurred.");
}

TEST_F(PackDownload, AListOverItsLimitIsRefused)
{
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());
    // The text starts with a valid line for a pack that is served, and parsing would stop at the
    // first empty line. The padding alone puts it over the limit, by the length of that line.
    serve("fxpack.txt", line_of("Good.fxpack", good_pack("Good")) + std::string(kro_pack_limits::list_bytes, '\n'));
    const std::vector<kro_pack_event> events = download("127.0.0.1:" + std::to_string(server.port));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].what, kro_pack_event::kind::list_failed);
    EXPECT_EQ(events[0].error, kro_pack_error::generic);
    EXPECT_TRUE(effect_files().empty());
}

TEST_F(PackDownload, CancelAbortsTheTransferAndStopsBeforeTheNextLine)
{
    kro_test::http_peer server(served.path());
    ASSERT_TRUE(server.ok());
    std::string big = good_pack("B");
    big += std::string(400 << 10, 'x');  // some 20 s at the slow pace
    // The arguments are evaluated before the call, so the three packs are already in place when
    // the list that names them is written.
    serve("fxpack.txt", line_of("slow-A.fxpack", good_pack("A")) + line_of("slow-B.fxpack", big) +
                            line_of("C.fxpack", good_pack("C")));
    // Not run through download(), which returns only at the end and gives no chance to cancel
    // midway.
    kro_packdownload d(effects.path(), fast);
    ASSERT_TRUE(d.start("127.0.0.1:" + std::to_string(server.port)));
    std::vector<kro_pack_event> events;
    auto take = [&] {
        for (kro_pack_event &e : d.take_events())
            events.push_back(std::move(e));
    };
    // Two rows mean that slow-B has been reached and C has not, which is the moment to cancel.
    ASSERT_TRUE(kro_test::wait_until([&] {
        take();
        return rows(events).size() == 2;
    }, 60));
    d.cancel();
    ASSERT_TRUE(kro_test::wait_until([&] {
        take();
        // back() is valid without an empty check because two rows were already waited for.
        return events.back().what == kro_pack_event::kind::finished;
    }, 60)) << "the transfer under way was not aborted";
    // The aborted pack still gets its result, "fail", while C never gets a row.
    EXPECT_EQ(rows(events), (std::vector<std::pair<std::string, std::string>>{{"slow-A.fxpack", "success"},
                                                                              {"slow-B.fxpack", "fail"}}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const kro_pack_event &e) { return e.what == kro_pack_event::kind::aborted; }),
              1);
    // The pack completed before the cancel is kept, and nothing of slow-B remains.
    EXPECT_EQ(effect_files(), std::vector<std::string>{"slow-A.fxpack"});
    EXPECT_EQ(server.log().find("C.fxpack"), std::string::npos);
}

}  // namespace

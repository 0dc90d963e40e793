// The update check against a real HTTP server (Python's http.server on
// 127.0.0.1) serving a folder of version files: what is sent, how much is
// read, and the box's text for every kind of answer.
#include "app/kro_updatecheck.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_test_http.h"
#include "kro_test_support.h"

namespace {

using outcome = kro_update_reply::outcome;
const char *const page = "https://updates.example/kroventis";

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg = Singleton<kro_config>::acquire();
        previous = kro_set_log_sink(&sink);
        for (const auto &file : std::vector<std::pair<std::string, std::string>>{
                 {"newer.txt", "4.6.15"},
                 {"wider.txt", "4.10.0"},
                 {"skipped.txt", "4.x.20"},
                 {"same.txt", "4.6.14\n"},
                 {"older.txt", "4.5.99"},
                 {"short.txt", "4.6"},
                 // Two dots: three fields, none of them a number.
                 {"portal.html", "<html><body>Welcome. Please log in at portal.example</body></html>\n"},
                 {"padded.txt", "4.6.15" + std::string(2 << 20, ' ')},
                 {"huge.txt", std::string(2 << 20, 'x')},
                 {"long.txt", "4.6.15" + std::string(10 << 20, '7')},
                 {"lines.txt", "4.6.15\r\nand a second line\n"},
                 {"garbage.txt", "\x01\x02<!DOCTYPE>\n4.6.15"},
             })
            kro_test::write_file(folder.file(file.first), file.second);
        std::filesystem::create_directory(folder.file("release"));
        kro_test::write_file(folder.file("release/index.html"), "4.6.15");
    }
    void TearDown() override
    {
        kro_set_log_sink(previous);
        Singleton<kro_config>::release();
    }
    // The reply's box text with the flood limit kept out of the way.
    std::string message_of(const kro_update_reply &reply)
    {
        cfg->set_int("/stability/", "allerrcount", 0);
        return kro_update_check::message(reply, page).utf8_string();
    }

    kro_config *cfg = nullptr;
    kro_test::error_capture sink;
    kro_log_sink *previous = nullptr;
    kro_test::temp_dir folder{"kro_update"};
};

TEST_F(UpdateCheck, EveryKindOfAnswerGivesItsMessage)
{
    kro_test::http_peer server(folder.path());
    ASSERT_TRUE(server.ok());
    const std::string newer = std::string("There is a newer version ( 4.6.15 ) at ") + page;
    const std::string no_version = "Error: the update server's answer is not a version";
    const std::string unable = "Error: Unable to connect!";
    struct row {
        std::string url;
        std::string message;
    } rows[] = {
        {server.url("/newer.txt"), newer},
        {server.url("/wider.txt"), std::string("There is a newer version ( 4.10.0 ) at ") + page},
        {server.url("/skipped.txt"), no_version},
        {server.url("/same.txt"), "You have the latest version (web:4.6.14 this:4.6.14)"},
        {server.url("/older.txt"), "You have the latest version (web:4.5.99 this:4.6.14)"},
        {server.url("/short.txt"), no_version},
        {server.url("/portal.html"), no_version},
        // The folder named without "/" answers 301 with an empty body; it is not followed.
        {server.url("/release"), no_version},
        {server.url("/padded.txt"), newer},
        // Only the first line counts, and only when it is a version.
        {server.url("/lines.txt"), newer},
        {server.url("/long.txt"), no_version},
        {server.url("/garbage.txt"), no_version},
        {server.url("/status/404"), unable},
        {server.url("/status/500"), unable},
        {"http://127.0.0.1:" + std::to_string(kro_test::closed_loopback_port()) + "/newer.txt", unable},
    };
    kro_update_check check;
    for (const row &r : rows) {
        SCOPED_TRACE(r.url);
        sink.errors.clear();
        EXPECT_EQ(message_of(check.fetch(r.url)), r.message);
        // The box is the one message: nothing else is reported.
        EXPECT_EQ(sink.errors, std::vector<std::string>{});
    }
    // Every request was one HTTP/1.0 GET; the 301 led to no second one.
    const std::string log = server.log();
    EXPECT_NE(log.find("\"GET /newer.txt HTTP/1.0\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /release HTTP/1.0\" 301"), std::string::npos) << log;
    EXPECT_EQ(log.find("/release/"), std::string::npos) << log;
}

TEST_F(UpdateCheck, ReadsNoMoreOfTheBodyThanAVersionLineNeeds)
{
    kro_test::http_peer server(folder.path());
    ASSERT_TRUE(server.ok());
    kro_update_check check;
    const kro_update_reply reply = check.fetch(server.url("/huge.txt"));
    EXPECT_EQ(reply.what, outcome::received) << reply.why;
    EXPECT_EQ(reply.body, std::string(kro_update_check::max_body_bytes, 'x'));
    EXPECT_EQ(message_of(reply), "Error: the update server's answer is not a version");
}

TEST_F(UpdateCheck, SendsNothingWithoutAnHttpAddress)
{
    kro_test::http_peer server(folder.path());
    ASSERT_TRUE(server.ok());
    kro_test::write_file(folder.file("local.txt"), "4.6.15");
    kro_update_check check;
    const kro_update_reply empty = check.fetch("");
    EXPECT_EQ(empty.what, outcome::not_sent);
    EXPECT_EQ(message_of(empty), "No update address is set");
    for (const std::string &url : {"file://" + folder.file("local.txt"), std::string("127.0.0.1/newer.txt"),
                                   std::string("ftp://127.0.0.1/newer.txt")}) {
        SCOPED_TRACE(url);
        const kro_update_reply refused = check.fetch(url);
        EXPECT_EQ(refused.what, outcome::refused);
        EXPECT_EQ(refused.body, "");
        EXPECT_EQ(message_of(refused), "Error: the update address must begin with http:// or https://");
    }
    // The server can be reached, and heard nothing.
    EXPECT_EQ(check.fetch(server.url("/newer.txt")).what, outcome::received);
    const std::string log = server.log();
    EXPECT_EQ(log.find("GET"), log.rfind("GET")) << log;
    EXPECT_NE(log.find("GET /newer.txt"), std::string::npos) << log;
}

TEST_F(UpdateCheck, GivesUpAfterTheTimeOut)
{
    kro_test::http_peer server(folder.path());
    ASSERT_TRUE(server.ok());
    kro_update_timing timing;
    timing.total_timeout_ms = 500;
    kro_update_check check(timing);
    const auto begun = std::chrono::steady_clock::now();
    const kro_update_reply reply = check.fetch(server.url("/delay/20000/newer.txt"));
    EXPECT_EQ(reply.what, outcome::failed);
    EXPECT_EQ(message_of(reply), "Error: Unable to connect!");
    // Far below the server's pause: the request did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
}

TEST_F(UpdateCheck, TriesANameThatDoesNotResolveFiveTimesWithAWaitAfterEach)
{
    std::vector<int> waits;
    kro_update_timing timing;
    timing.wait = [&](int ms) { waits.push_back(ms); };
    kro_update_check check(timing);
    // A label over 63 characters: the resolver refuses the name itself, so
    // no query leaves this machine.
    const kro_update_reply reply = check.fetch("http://" + std::string(70, 'a') + ".invalid/version.txt");
    EXPECT_EQ(reply.what, outcome::failed);
    EXPECT_EQ(reply.unresolved_tries, 5);
    EXPECT_EQ(waits, std::vector<int>(5, 5000));
    EXPECT_EQ(message_of(reply), "Error: Unable to connect!");
}

TEST_F(UpdateCheck, OneRequestAtATimeOnItsWorkerAndAStopEndsIt)
{
    kro_test::http_peer server(folder.path());
    ASSERT_TRUE(server.ok());
    kro_update_check check;
    std::atomic<int> answers{0};
    std::string body;
    ASSERT_TRUE(check.start(server.url("/delay/1000/newer.txt"), [&](const kro_update_reply &reply) {
        body = reply.body;
        ++answers;
    }));
    EXPECT_FALSE(check.start(server.url("/newer.txt"), [&](const kro_update_reply &) { ++answers; }));
    ASSERT_TRUE(kro_test::wait_until([&] { return !check.running(); }, 60));
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(body, "4.6.15");

    // A request waiting on a slow server ends at once when stopped, unanswered.
    ASSERT_TRUE(check.start(server.url("/delay/60000/newer.txt"), [&](const kro_update_reply &) { ++answers; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // most likely inside the request by now
    const auto begun = std::chrono::steady_clock::now();
    check.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    EXPECT_FALSE(check.running());
    EXPECT_EQ(answers.load(), 1);
}

}  // namespace

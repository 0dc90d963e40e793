/*
 * Drives the error and log functions with a recording sink in place of the usual one and checks
 * which records arrive, at what level, and how often they are flushed. Error reports also pass
 * through the configuration store, where the last text and two counters under "/stability/" decide
 * whether the next report is shown, shortened to a log record or dropped. The sink, threshold and
 * suspension are process-wide, so the fixture sets up a fresh store and sink before a test and
 * puts the settings back afterwards. Tests of the built-in sink capture standard error, or run in
 * a child process when the program has to end.
 */
#include "core/kro_error.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/debug.h>

#include "core/kro_config.h"
#include "core/kro_peeraccess.h"
#include "kro_test_support.h"

namespace fs = std::filesystem;

namespace {

// Keeps records in order of arrival. The lock is needed because tests may log from several threads
// at once.
struct record_sink : kro_log_sink {
    std::mutex mutex;
    std::vector<std::pair<kro_log_level, std::string>> records;
    int flushes = 0;
    void write(kro_log_level level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        records.emplace_back(level, text);
    }
    void flush() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++flushes;
    }
    // Reads the records without taking the lock, so call it only when no other thread can still be
    // writing.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (auto &r : records)
            if (r.first == kro_log_level::error)
                out.push_back(r.second);
        return out;
    }
};

// A fresh store held for the whole test, as the running program holds one.
class KroError : public ::testing::Test {
protected:
    // The folder is emptied before the store is acquired, so counters and last error start fresh.
    // A reference count of 0 is required first: a store still held from elsewhere would bring its
    // old values along.
    void SetUp() override
    {
        std::error_code ec;
        fs::remove_all(kro_test::resources_dir() + "/config", ec);
        fs::create_directories(kro_test::resources_dir() + "/config", ec);
        ASSERT_EQ(Singleton<kro_config>::reference_count(), 0);
        cfg = Singleton<kro_config>::acquire();
        previous = kro_set_log_sink(&sink);
    }
    // The earlier sink goes back first, since the recording one is destroyed with the fixture.
    // Threshold and suspension are reset because tests change them and they would otherwise carry
    // over to the next test.
    void TearDown() override
    {
        kro_set_log_sink(previous);
        kro_set_log_threshold(kro_log_level::info);
        kro_set_log_suspended(false);
        Singleton<kro_config>::release();
    }
    // The default of -1 tells a missing key apart from a counter that is really 0.
    int counter(const char *key) { return cfg->get_int("/stability/", key, -1); }
    std::string last() { return cfg->get_string("/stability/", "lasterror", ""); }

    kro_config *cfg = nullptr;
    record_sink sink;
    kro_log_sink *previous = nullptr;
};

// The repeat count is 0 after the first report and rises by one with each repeat. The fifth report
// brings it to 4 and carries the closing note; the sixth brings it to 5 and is neither shown nor
// flushed, though the total still counts it.
TEST_F(KroError, RepeatedTextIsShownFiveTimes)
{
    for (int i = 0; i < 6; ++i)
        report_error("E1: disk");
    const std::string repeated = "E1: disk (last message repeated more than 4 times)";
    EXPECT_EQ(sink.errors(), (std::vector<std::string>{"E1: disk", "E1: disk", "E1: disk", "E1: disk", repeated}));
    EXPECT_EQ(sink.flushes, 5);
    EXPECT_EQ(counter("lasterrcount"), 5);
    EXPECT_EQ(counter("allerrcount"), 6);
    EXPECT_EQ(last(), "E1: disk");

    report_error("E2: other");  // a new text is shown again
    EXPECT_EQ(sink.errors().back(), "E2: other");
    EXPECT_EQ(counter("lasterrcount"), 0);
}

// Only consecutive repeats count. The sequence A, A, B, A gives repeat counts 0, 1, 0, 0, because
// B replaces the remembered text and the last A is then new again.
TEST_F(KroError, InterruptedRepeatsAreAllShown)
{
    for (const char *text : {"A", "A", "B", "A"})
        report_error(text);
    EXPECT_EQ(sink.errors(), (std::vector<std::string>{"A", "A", "B", "A"}));
    EXPECT_EQ(counter("lasterrcount"), 0);
    EXPECT_EQ(counter("allerrcount"), 4);
}

// The texts all differ, so the repeat limit stays out of play and only the total matters: reports
// 1 to 10 are plain, the 11th carries the closing note, and the 12th is no longer an error record.
TEST_F(KroError, FloodStopsAfterEleventhReport)
{
    for (int i = 1; i <= 12; ++i)
        report_error("text " + std::to_string(i));
    std::vector<std::string> errors = sink.errors();
    ASSERT_EQ(errors.size(), 11u);
    EXPECT_EQ(errors[9], "text 10");
    EXPECT_EQ(errors[10], "text 11  / reported 10 errors, stop reporting now");
    EXPECT_EQ(counter("allerrcount"), 12);
    EXPECT_EQ(sink.flushes, 12);  // a report past the limit still flushes
    // Past the limit the record still reaches the log window, without a box.
    EXPECT_EQ(sink.records.back(), std::make_pair(kro_log_level::logged_error, std::string("text 12")));
}

TEST_F(KroError, APeersErrorsAreLogRecordsThatLeaveTheOperatorsLimitsAlone)
{
    // Taken as a baseline because the fixture does not reset this count.
    const long before = kro_log_error_count();
    const int all_before = counter("allerrcount");
    const std::string last_before = last();
    {
        // Twelve different texts would run into the flood limit if they counted as the operator's.
        // Inside this scope they become log records instead, and leaving the block ends the peer
        // request, as the check further down confirms.
        kro_peer_scope peer;
        for (int i = 1; i <= 12; ++i)
            report_error("could not resolve /kro/typo" + std::to_string(i));
        log_error("refused");
    }
    EXPECT_TRUE(sink.errors().empty());
    ASSERT_EQ(sink.records.size(), 13u);
    for (const auto &r : sink.records)
        EXPECT_EQ(r.first, kro_log_level::logged_error) << r.second;
    EXPECT_EQ(kro_log_error_count(), before + 13) << "the status line counts them";
    EXPECT_EQ(counter("allerrcount"), all_before);
    EXPECT_EQ(last(), last_before);
    EXPECT_FALSE(kro_in_peer_request());
    report_error("the operator's own");
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"the operator's own"});
}

// The prefix is stripped before the record reaches the sink. The built-in sink puts "Error: " in
// front of errors itself, so a text that kept its own would show it twice.
TEST_F(KroError, AnErrorTextsOwnPrefixIsWrittenOnce)
{
    report_error("Error: Cannot open this media type: a.xyz");
    log_error("Error: refused");
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].second, "Cannot open this media type: a.xyz");
    EXPECT_EQ(sink.records[1].second, "refused");
}

// A threshold of error drops the information record but not the notice, so a notice is not
// filtered like ordinary information.
TEST_F(KroError, NoticesPassTheErrorThreshold)
{
    kro_set_log_threshold(kro_log_level::error);
    log_message("dropped");
    log_notice("OSC queue full: %d datagrams dropped", 7);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0], std::make_pair(kro_log_level::notice, std::string("OSC queue full: 7 datagrams dropped")));
}

// A fresh store starts out with this very text as its last error, so a single report already gives
// a repeat count of 1 where another text would give 0. It is shown all the same.
TEST_F(KroError, FirstReportOfNoerrorCountsAsRepeat)
{
    report_error("noerror");
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"noerror"});
    EXPECT_EQ(counter("lasterrcount"), 1);
}

TEST_F(KroError, SilentWhenLoggingOffOrInKioskMode)
{
    struct row {
        const char *section;
        const char *key;
    } rows[] = {{"/stability/", "loglevel"}, {"/windows/misc/", "kiosk_mode"}};
    for (const row &r : rows) {
        // Both switches go back to their showing state first, so each row tests one of them alone.
        cfg->set_int("/stability/", "loglevel", 1);
        cfg->set_bool("/windows/misc/", "kiosk_mode", false);
        // The second character of the section picks the silencing value: 0 for the log level in
        // "/stability/", 1 for kiosk mode in "/windows/misc/".
        cfg->set_int(r.section, r.key, r.section[1] == 's' ? 0 : 1);
        // Values unlike the fresh ones, so that a silenced report which still touched the store
        // would be noticed.
        cfg->set_string("/stability/", "lasterror", "before");
        cfg->set_int("/stability/", "lasterrcount", 2);
        cfg->set_int("/stability/", "allerrcount", 3);
        report_error("hidden");
        EXPECT_TRUE(sink.records.empty()) << r.key;
        EXPECT_EQ(sink.flushes, 0);
        EXPECT_EQ(last(), "before");
        EXPECT_EQ(counter("lasterrcount"), 2);
        EXPECT_EQ(counter("allerrcount"), 3);
    }
}

// Suspension holds back only the flush that a report normally brings; the record itself still
// arrives. Lifting it does not flush by itself, so the one flush counted at the end comes from the
// explicit call.
TEST_F(KroError, SuspendedLogKeepsRecordsButDoesNotFlush)
{
    kro_set_log_suspended(true);
    report_error("quiet");
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"quiet"});
    EXPECT_EQ(sink.flushes, 0);
    kro_set_log_suspended(false);
    kro_log_flush();
    EXPECT_EQ(sink.flushes, 1);
}

TEST_F(KroError, LogMessageIsInformationBelowThreshold)
{
    log_message("rate %d of %s", 25, "video");
    // This text is taken literally, so a percent sign is no format directive. A null pointer gives
    // an empty record rather than none.
    log_string("plain % text");
    log_string(nullptr);
    // The formatted result has 3001 characters and must arrive uncut.
    std::string long_text(3000, 'x');
    log_message("%s!", long_text.c_str());
    ASSERT_EQ(sink.records.size(), 4u);
    EXPECT_EQ(sink.records[0], std::make_pair(kro_log_level::info, std::string("rate 25 of video")));
    EXPECT_EQ(sink.records[1].second, "plain % text");
    EXPECT_EQ(sink.records[2].second, "");
    EXPECT_EQ(sink.records[3].second, long_text + "!");
    EXPECT_EQ(sink.flushes, 0);

    // The information record is now dropped, so the error report is the fifth record, not the
    // sixth.
    kro_set_log_threshold(kro_log_level::error);
    log_string("x");
    report_error("still shown");
    EXPECT_EQ(sink.records.size(), 5u);
    EXPECT_EQ(sink.records.back().second, "still shown");
}

// Eight threads with 200 records each give 1600. Records of different threads may mix in any
// order, but none may be torn or lost.
TEST_F(KroError, RecordsFromManyThreadsArriveWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                log_message("thread %d record %d", t, i);
        });
    for (auto &thread : threads)
        thread.join();
    ASSERT_EQ(sink.records.size(), 1600u);
    std::vector<int> next(8, 0);
    for (auto &r : sink.records) {
        int t = -1, i = -1;
        // A torn record would not yield both numbers. Stopping here also keeps the index below
        // from being used with -1.
        ASSERT_EQ(sscanf(r.second.c_str(), "thread %d record %d", &t, &i), 2) << r.second;
        EXPECT_EQ(i, next[size_t(t)]++);  // each thread's records in order
    }
}

TEST_F(KroError, SinkCanBeReplacedAndRestored)
{
    record_sink other;
    EXPECT_EQ(kro_set_log_sink(&other), &sink);
    EXPECT_EQ(kro_log_target(), &other);
    log_string("to other");
    kro_log_flush();
    EXPECT_EQ(other.records.size(), 1u);
    EXPECT_EQ(other.flushes, 1);
    EXPECT_TRUE(sink.records.empty());
    // The local sink has to be taken out again before it goes out of scope.
    EXPECT_EQ(kro_set_log_sink(&sink), &other);
}

TEST_F(KroError, DefaultSinkWritesStandardErrorAtFlush)
{
    // A null sink selects the built-in one, which holds information records back until a flush.
    kro_set_log_sink(nullptr);
    kro_log_sink *fallback = kro_log_target();
    ASSERT_NE(fallback, nullptr);
    testing::internal::CaptureStderr();
    log_string("first line");
    fallback->write(kro_log_level::info, "second line");
    // The first capture ends before the flush, so anything written too early would land in this
    // text.
    std::string before_flush = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    kro_log_flush();
    report_error("broken");  // shown at once
    report_error("Error: its own prefix");  // one prefix, not two
    std::string after = testing::internal::GetCapturedStderr();
    kro_set_log_sink(&sink);
    EXPECT_EQ(before_flush, "");
    EXPECT_EQ(after, "first line\nsecond line\nError: broken\nError: its own prefix\n");
}

// The statement runs in a child process, so its change of sink and its exit do not touch this one.
// No flush is called: the held record has to come out during normal exit handling.
TEST_F(KroError, DefaultSinkWritesPendingRecordsAtExit)
{
    EXPECT_EXIT(
        {
            kro_set_log_sink(nullptr);
            log_string("written at exit");
            std::exit(3);
        },
        testing::ExitedWithCode(3), "written at exit");
}

TEST_F(KroError, SilentExitEndsTheRunAsAFailureWithOneLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so the held record must not appear. Unlike a normal
    // exit, this way out leaves pending records unwritten.
    EXPECT_EXIT(
        {
            kro_set_log_sink(nullptr);
            log_string("never shown");
            silent_exit_on_assert("image loader: bad state");
        },
        testing::ExitedWithCode(EXIT_FAILURE), "^Kroventis: a library assertion failed: image loader: bad state\n$");
}

// A toolkit check that fails is logged once per place with that place, and
// the code after it runs.
TEST_F(KroError, ToolkitAssertionIsLoggedOncePerPlaceAndTheProgramGoesOn)
{
    install_library_assert_handlers();
    int went_on = 0;
    int first_line = 0, second_line = 0;
    for (int i = 0; i < 3; ++i) {
        // The recorded line must be that of the check itself, so nothing may be put between this
        // assignment and the next statement. The same holds for the second check below.
        first_line = __LINE__ + 1;
        wxFAIL_MSG("toolkit lost its window");
        ++went_on;
    }
    second_line = __LINE__ + 1;
    wxASSERT_MSG(went_on < 0, "another check");
    ++went_on;
    // The handler is process-wide, so the toolkit's default is put back before the results are
    // checked.
    wxSetDefaultAssertHandler();
    // Three passes of the loop and one step after the second check make 4, while the loop's check,
    // failing three times in one place, leaves a single record.
    EXPECT_EQ(went_on, 4);
    std::vector<std::string> logged;
    {
        std::lock_guard<std::mutex> guard(sink.mutex);
        for (auto &r : sink.records)
            if (r.first == kro_log_level::logged_error)
                logged.push_back(r.second);
    }
    ASSERT_EQ(logged.size(), 2u);
    const std::string file = "kro_error_test.cpp:";
    EXPECT_NE(logged[0].find(file + std::to_string(first_line)), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("toolkit lost its window"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find(file + std::to_string(second_line)), std::string::npos) << logged[1];
    // The record also names the failed condition, not just its place.
    EXPECT_NE(logged[1].find("went_on < 0"), std::string::npos) << logged[1];
    EXPECT_TRUE(sink.errors().empty());
}

}  // namespace


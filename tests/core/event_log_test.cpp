/*
 * Checks the event log by writing real files and comparing their bytes: line format, size cap,
 * reading the tail, a folder that cannot be written and several writers at once. The log is given
 * its path and clock as functions, so a test can fix the time and know each line exactly. Every
 * test works in a temporary folder of its own, which the fixture creates and removes.
 */
#include "diagnostics/event_log.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace pellix {
namespace {

using test::read_file;

namespace fs = std::filesystem;
using std::chrono::system_clock;

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("pellix-log-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so an aborted run may have left a folder of this name behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "pellix_client.log";
    }
    // The mode is reset first because entries cannot be removed from a folder without write
    // permission.
    void TearDown() override {
        ::chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_);
    }
    // Both lambdas hold copies, so the returned log does not depend on the parameter t. Each call
    // makes a new log on the same file, which is how a test gets events with different times.
    EventLog at(system_clock::time_point t) {
        return EventLog([p = path_] { return p; }, [t] { return t; });
    }
    fs::path dir_, path_;
};

// 2026-01-02T03:04:05Z
const system_clock::time_point kWhole = system_clock::from_time_t(1767323045);

TEST_F(EventLogTest, LineFormatLevelAndEscapes) {
    at(kWhole).log("ERROR", "login_failed", Json{{"reason", "Ren\xC3\xA9 unknown"}});
    // A fraction is always six digits, here .000120, and is left out for a whole second. Without
    // extra data the key is missing too.
    at(kWhole + std::chrono::microseconds(120)).log("info", "app_start");
    EXPECT_EQ(read_file(path_),
              "{\"ts\": \"2026-01-02T03:04:05Z\", \"level\": \"error\", \"message\": \"login_failed\", "
              "\"extra\": {\"reason\": \"Ren\\u00e9 unknown\"}}\n"
              "{\"ts\": \"2026-01-02T03:04:05.000120Z\", \"level\": \"info\", \"message\": \"app_start\"}\n");
}

TEST_F(EventLogTest, CapIsAPlainByteCut) {
    // Fill the file to exactly the cap: no trim yet.
    std::string filler(kEventLogCap, 'x');
    // Gives the file a short first line, put in by replacing as many bytes so that the size stays
    // at the cap. The new event is 72 bytes long: the cut takes these 16 and 56 of the following
    // x's, leaving a partial line at the start.
    std::string first = "{\"old\": \"line\"}\n";
    filler.replace(0, first.size(), first);
    filler.back() = '\n';
    std::ofstream(path_, std::ios::binary) << filler;
    EXPECT_EQ(fs::file_size(path_), kEventLogCap);

    auto log = at(kWhole);
    log.log("info", "app_start");
    std::string line = "{\"ts\": \"2026-01-02T03:04:05Z\", \"level\": \"info\", \"message\": \"app_start\"}\n";
    std::string content = read_file(path_);
    ASSERT_EQ(content.size(), kEventLogCap);
    // The oldest bytes went, whatever line they belonged to.
    EXPECT_EQ(content, filler.substr(line.size()) + line);
}

TEST_F(EventLogTest, TailDecodesEscapesAndDamagedBytes) {
    at(kWhole).log("warn", "x", Json{{"user", "J\xC3\xBCrgen"}});
    std::string content = read_file(path_);
    // The escape comes back as the file has it, not turned into the letter.
    EXPECT_NE(read_log_tail(path_).find("J\\u00fcrgen"), std::string::npos);
    EXPECT_EQ(read_log_tail(path_, 10), content.substr(content.size() - 10));
    std::ofstream(path_, std::ios::binary | std::ios::app) << "\xC3";  // a split sequence
    // The limit counts bytes read from the file. The lone byte at the end becomes the three-byte
    // replacement character, so the text returned is longer than the limit and only its end is
    // compared.
    std::string tail = read_log_tail(path_, 3);
    EXPECT_EQ(tail.substr(tail.size() - 3), "\xEF\xBF\xBD");
    EXPECT_EQ(read_log_tail(dir_ / "missing.log"), "");
}

// A log that cannot be written loses the event quietly (no exception, no
// output, nothing created) and writes again once it can. The folder is
// blocked by a plain file of the same name, which stops root as well.
TEST_F(EventLogTest, UnwritableFolderIsSilent) {
    const fs::path blocked = dir_ / "logs";
    std::ofstream(blocked) << "x";
    EventLog log([p = blocked / "pellix_client.log"] { return p; }, [] { return kWhole; });
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log.log("info", "app_start"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(blocked), "x");

    // The same log object is used again afterwards: one failed write must not switch it off.
    fs::remove(blocked);
    fs::create_directory(blocked);
    log.log("info", "app_start");
    EXPECT_NE(read_file(blocked / "pellix_client.log").find("\"message\": \"app_start\""), std::string::npos);
}

TEST_F(EventLogTest, ConcurrentWritersNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // Each thread has its own EventLog, so nothing inside one object can keep the writers
            // apart. The small cap matters as well: 800 lines of at least 70 bytes go far beyond
            // 4096, so the file is trimmed again and again while others write.
            EventLog log([p = path_] { return p; }, {}, 4096);
            for (int i = 0; i < 200; ++i) log.log("info", "event_" + std::to_string(t));
        });
    }
    for (auto& th : threads) th.join();
    std::string content = read_file(path_);
    EXPECT_LE(content.size(), 4096u);
    // Every complete line after the first (which the byte cut may split) parses.
    size_t start = content.find('\n') + 1;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // Also checks that the file ends with a complete line.
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(parse_json(content.substr(start, end - start))) << content.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
}  // namespace pellix

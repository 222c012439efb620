/*
 * Tests the loop that reads a session's lines from the server and passes them on through hooks.
 * ReaderRun opens a real connection to a TestServer, runs listen_loop on its own thread and
 * records what the hooks receive; a test sends lines, waits and then compares the records. Hooks
 * and awaited replies have to be set up before start(), because the reader thread uses them from
 * then on. The tests cover damaged lines, a slow window thread, the ways a session ends, and files
 * written to disk while their line is still arriving.
 */
#include "app/session_reader.h"
#include "support/http_test_server.h"
#include "support/test_server.h"
#include "ui/transfer/transfer_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// Runs listen_loop on its own thread and records what it posts.
class ReaderRun {
public:
    // The connection is opened here, on the test's thread, but nothing is read until start(). That
    // gap is where a test can replace hooks.
    explicit ReaderRun(test::TestServer& server, bool current = true) : current_(current) {
        conn = Connection::open({"localhost", server.port(), test::ca_file()});
        // Runs the posted call at once on the posting thread, so dispatched fills up while the
        // reader works. Read it after wait_done(), or once posted_ shows that the reader has got
        // that far.
        hooks.post = [this](std::function<void()> fn) {
            std::lock_guard lock(mutex_);
            fn();
        };
        hooks.still_current = [this] { return current_.load(); };
        hooks.console = [this](const std::string& line) { console.push_back(line); };
        hooks.warn = [this](const std::string& event, const Json& extra) { warnings.push_back(event + " " + extra.dump()); };
        hooks.dispatch = [this](const SessionMessage& m) {
            dispatched.push_back(m);
            // Counted after the push, so a test that sees the atomic count rise can rely on the
            // message being in the vector.
            ++posted_;
        };
        hooks.on_banned = [this] { banned = true; };
        hooks.on_server_disconnect = [this] { disconnects++; };
        hooks.awaited = &awaited;
    }
    // done is set after listen_loop has returned, so a test that sees it true also sees everything
    // the reader recorded.
    void start() { thread_ = std::thread([this] { listen_loop(*conn, hooks); done = true; }); }
    bool wait_done(std::chrono::milliseconds limit = 5s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return done;
    }
    // Closing the connection makes the loop end, which lets join return. Without the join the
    // hooks and records would be destroyed under a running reader, and destroying a joinable
    // std::thread ends the program.
    ~ReaderRun() {
        conn->close();
        if (thread_.joinable()) thread_.join();
    }

    std::shared_ptr<Connection> conn;
    SessionReaderHooks hooks;
    AwaitedReplies awaited;
    std::vector<SessionMessage> dispatched;
    std::vector<std::string> console, warnings;
    bool banned = false;
    int disconnects = 0;
    std::atomic<bool> done{false};
    // Atomic because LocalCloseEndsQuietly changes it from the test's thread while the reader may
    // be asking still_current.
    std::atomic<bool> current_;
    bool posted() const { return posted_ > 0; }
    std::atomic<int> posted_{0};

private:
    std::mutex mutex_;
    std::thread thread_;
};

TEST(SessionReader, DispatchesSkipsAndIgnores) {
    test::TestServer server;
    ReaderRun run(server);
    int c = server.wait_connection();
    run.start();
    server.send(c, {{"action", "contact_list"}, {"contacts", Json::array()}});
    server.send(c, {{"action", "future_feature"}, {"x", 1}});            // unknown: ignored
    server.send(c, {{"action", "contact_status"}, {"user", "bob"}});     // lacks `online`: skipped
    server.send_raw(c, "[1, 2]\n");                                      // not an object: skipped
    server.send(c, {{"action", "contact_status"}, {"user", "bob"}, {"online", true}});
    server.send(c, {{"action", "file_offer"}, {"from", "bob"}});
    server.send(c, {{"action", "bot_token_revoked"}});
    server.send(c, {{"action", "banned_kick"}});
    server.send(c, {{"action", "msg"}, {"from", "bob"}, {"msg", "after the ban"}, {"time", 1}});
    // The server has not closed the connection, so reaching the end here shows that the ban itself
    // stopped the loop.
    ASSERT_TRUE(run.wait_done());

    ASSERT_EQ(run.dispatched.size(), 4u);
    EXPECT_EQ(run.dispatched[0].action, "contact_list");
    EXPECT_EQ(run.dispatched[1].action, "contact_status");
    EXPECT_TRUE(run.dispatched[1].message["status_text"].is_null());  // optional, defaulted
    EXPECT_EQ(run.dispatched[2].target, SessionTarget::Application);
    EXPECT_EQ(run.dispatched[3].message["bot"], "bot");
    // One warning for the status without online and one for the array; the unknown action is
    // passed over without any.
    EXPECT_EQ(run.warnings.size(), 2u);
    // The ban ends the reader: nothing after it is dispatched, no reconnection.
    EXPECT_TRUE(run.banned);
    EXPECT_EQ(run.disconnects, 0);
}

// A GUI thread that does not keep up: the reader stops taking lines while
// its bound of lines is posted and unhandled, and goes on as they are
// handled or dropped; nothing is lost.
TEST(SessionReader, WaitsWhileTooManyLinesAreOnTheirWayToTheWindows) {
    test::TestServer server;
    // Outlives the reader, which posts its end into it as it stops.
    std::mutex held_mutex;
    std::vector<std::function<void()>> held;  // posted, not yet run
    ReaderRun run(server);
    // Whatever way the test ends, the calls still held are dropped before
    // the reader is stopped, so it is not left waiting for room.
    struct DropHeld {
        std::mutex& mutex;
        std::vector<std::function<void()>>& calls;
        ~DropHeld() {
            // Declared before the lock and so destroyed after it: the calls are freed once the
            // mutex is released.
            std::vector<std::function<void()>> dropped;
            std::lock_guard lock(mutex);
            dropped.swap(calls);
        }
    } drop_held{held_mutex, held};
    // Queues calls instead of running them, which plays the part of a busy GUI thread. The
    // dispatch hook then runs on the test's thread, when the test gets to the call.
    run.hooks.post = [&](std::function<void()> fn) {
        std::lock_guard lock(held_mutex);
        held.push_back(std::move(fn));
    };
    run.hooks.max_lines_in_flight = 50;
    auto held_count = [&] {
        std::lock_guard lock(held_mutex);
        return held.size();
    };
    int c = server.wait_connection();
    run.start();
    for (int i = 0; i < 300; ++i)
        server.send(c, {{"action", "msg"}, {"from", "bob"}, {"msg", std::to_string(i)}, {"time", 1}});
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (held_count() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Gives the reader time to overshoot. Without this pause, a reader that ignored the bound
    // could still be caught at exactly 50.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(held_count(), 50u);
    // Half are handled, the other half dropped (a closed window's calls).
    {
        std::lock_guard lock(held_mutex);
        for (std::size_t i = 0; i < 25; ++i) held[i]();
        held.clear();
    }
    while (run.dispatched.size() < 25u + 250u && std::chrono::steady_clock::now() < deadline + 5s) {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(held_mutex);
            // The batch is taken under the lock and run without it, so the reader can go on
            // posting meanwhile.
            now.swap(held);
        }
        for (auto& fn : now) fn();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(run.dispatched.size(), 25u + 250u);
    EXPECT_EQ(run.dispatched.front().message["msg"], "0");
    // Index 25 is the first message after the dropped half, hence "50" and not "25".
    EXPECT_EQ(run.dispatched[25].message["msg"], "50");
    EXPECT_EQ(run.dispatched.back().message["msg"], "299");
}

TEST(SessionReader, AHandlerThatThrowsIsLoggedAndTheNextMessageStillArrives) {
    test::TestServer server;
    ReaderRun run(server);
    // Replaces the recording hook, so posted_ is not counted in this test; it waits for the end of
    // the loop instead.
    run.hooks.dispatch = [&run](const SessionMessage& m) {
        if (m.message.value("msg", "") == "odd") throw std::runtime_error("type_error: odd shape");
        run.dispatched.push_back(m);
    };
    int c = server.wait_connection();
    run.start();
    server.send(c, {{"action", "msg"}, {"from", "bob"}, {"msg", "odd"}, {"time", 1}});
    server.send(c, {{"action", "msg"}, {"from", "bob"}, {"msg", "still here"}, {"time", 2}});
    server.close(c);
    ASSERT_TRUE(run.wait_done());
    ASSERT_EQ(run.dispatched.size(), 1u);
    EXPECT_EQ(run.dispatched[0].message["msg"], "still here");
    ASSERT_EQ(run.warnings.size(), 1u);
    // The full line is compared: the event name, then the message's action and the exception's
    // text as JSON.
    EXPECT_EQ(run.warnings[0],
              R"(session_message_failed {"action":"msg","problem":"type_error: odd shape"})");
}

TEST(SessionReader, LoneSurrogateEscapeKeepsTheSessionGoing) {
    test::TestServer server;
    ReaderRun run(server);
    int c = server.wait_connection();
    run.start();
    // What a server written in Python relays from a client that sent half of
    // a surrogate pair.
    server.send_raw(c, R"({"action": "msg", "from": "bob", "msg": "half \ud83d and \udc00", "time": 1})" "\n");
    server.send(c, {{"action", "msg"}, {"from", "bob"}, {"msg", "still here"}, {"time", 2}});
    server.close(c);
    ASSERT_TRUE(run.wait_done());
    ASSERT_EQ(run.dispatched.size(), 2u);
    EXPECT_EQ(run.dispatched[0].message["msg"], "half \xEF\xBF\xBD and \xEF\xBF\xBD");
    EXPECT_EQ(run.dispatched[1].message["msg"], "still here");
    EXPECT_EQ(run.console, std::vector<std::string>{"Server closed connection."});
}

TEST(SessionReader, OverlongLineIsSkippedAndTheSessionGoesOn) {
    test::TestServer server;
    ReaderRun run(server);
    int c = server.wait_connection();
    run.start();
    // The x's alone reach the limit, so the JSON around them puts the line over it.
    std::string huge = R"({"action": "msg", "from": "bob", "msg": ")" + std::string(kMaxSessionLineBytes, 'x') + "\"}\n";
    server.send_raw(c, huge);
    server.send(c, {{"action", "msg"}, {"from", "bob"}, {"msg", "still here"}, {"time", 2}});
    // Closed once the client has read everything (a server drops a client
    // that is not reading when it closes).
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!run.posted() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    server.close(c);
    ASSERT_TRUE(run.wait_done(30s));
    ASSERT_EQ(run.dispatched.size(), 1u) << ::testing::PrintToString(run.console);
    EXPECT_EQ(run.dispatched[0].message["msg"], "still here");
    // A single warning for the whole line shows that its remainder was not read as further lines.
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0].rfind("session_line_skipped", 0), 0u) << run.warnings[0];
    EXPECT_EQ(run.console, std::vector<std::string>{"Server closed connection."});
}

// One way for a session to end and what must follow. With current false the connection has already
// been replaced or given up, so no loss may be reported.
struct EndCase {
    const char* name;
    std::string raw;  // sent before the connection is closed; empty: just close
    bool current;
    std::vector<std::string> console;
    int disconnects;
};

class SessionReaderEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionReaderEnd, ReportsLossOnlyForTheCurrentConnection) {
    const auto& p = GetParam();
    test::TestServer server;
    ReaderRun run(server, p.current);
    int c = server.wait_connection();
    run.start();
    // A blank or junk line ends the reader while the server's side is still open; the server
    // closes the connection only in the cases without raw text.
    if (!p.raw.empty())
        server.send_raw(c, p.raw);
    else
        server.close(c);
    ASSERT_TRUE(run.wait_done());
    // The console line and the disconnect are separate: stale_blank still prints its line but
    // counts no disconnect, and stale_closed does neither.
    EXPECT_EQ(run.console, p.console);
    EXPECT_EQ(run.disconnects, p.disconnects);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionReaderEnd,
    ::testing::Values(EndCase{"blank", "\n", true, {"Disconnected from server."}, 1},
                      EndCase{"junk", "{not json\n", true, {"Disconnected from server."}, 1},
                      EndCase{"closed", "", true, {"Server closed connection."}, 1},
                      EndCase{"stale_blank", "\n", false, {"Disconnected from server."}, 0},
                      EndCase{"stale_closed", "", false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionReader, LocalCloseEndsQuietly) {
    test::TestServer server;
    ReaderRun run(server);
    server.wait_connection();
    run.start();
    // Must come before close(): the reader may notice the close at once, and if it still found the
    // connection current it would count a lost connection.
    run.current_ = false;  // logout: intentional
    run.conn->close();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(run.console, std::vector<std::string>{"Disconnected from server."});
    EXPECT_EQ(run.disconnects, 0);
}

TEST(SessionReader, AwaitedRepliesAreHandedOverNotDispatched) {
    test::TestServer server;
    ReaderRun run(server);
    int c = server.wait_connection();
    // The slots are registered before the reader starts, so a reply cannot arrive ahead of them.
    auto list = run.awaited.expect(AwaitedReplies::Kind::PasskeyList);
    auto ok = run.awaited.expect(AwaitedReplies::Kind::OkReply);
    // A second slot of the same kind. The single ok reply goes to the slot that was registered
    // first, and this one stays empty.
    auto unanswered = run.awaited.expect(AwaitedReplies::Kind::OkReply);
    run.start();
    server.send(c, {{"action", "passkey_list"}, {"passkeys", Json::array()}});
    server.send(c, {{"action", "register_passkey_result"}, {"ok", true}, {"passkey_id", 7}});
    auto got_list = list->wait(5s);
    ASSERT_TRUE(got_list);
    EXPECT_EQ((*got_list)["action"], "passkey_list");
    auto got_ok = ok->wait(5s);
    ASSERT_TRUE(got_ok);
    EXPECT_EQ((*got_ok)["passkey_id"], 7);
    EXPECT_FALSE(unanswered->wait(50ms));  // nothing yet: the caller's limit applies
    server.close(c);                        // the session ends: waiting slots get {}
    // The same slot can be waited on again after a timeout. The end of the session fills it with
    // an empty object, which a caller can tell from a timeout, where wait gives nothing.
    auto ended = unanswered->wait(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, Json::object());
    EXPECT_TRUE(run.dispatched.empty());
}

// A file_data line far longer than a piece: the reader writes its files to
// disk as they arrive, and the flow keeps only what the user accepted.
TEST(SessionReader, LongFileDataStreamsToDiskForAcceptedOffersOnly) {
    namespace fs = std::filesystem;
    std::string content;
    // Makes 3 MiB of varied bytes. The length is a multiple of three, so the encoder below needs
    // no padding and its reads at i + 1 and i + 2 stay in range.
    for (int i = 0; i < (3 << 20); ++i) content += static_cast<char>(i * 131 + i / 7);
    std::string base64;
    {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < content.size(); i += 3) {
            // The casts to unsigned char keep bytes of 128 and up from being sign-extended over
            // their neighbours. The first three bytes, 0, 131 and 6, give the indexes 0, 8, 12 and
            // 6, which is "AIMG".
            unsigned v = unsigned(static_cast<unsigned char>(content[i])) << 16 |
                         unsigned(static_cast<unsigned char>(content[i + 1])) << 8 |
                         static_cast<unsigned char>(content[i + 2]);
            base64 += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
        }
    }
    auto file_data = [&](const std::string& from, const std::string& name) {
        return to_wire_line({{"action", "file_data"}, {"from", from}, {"files", {{{"filename", name}, {"data", base64}}}}});
    };
    struct Case {
        const char* name;
        std::int64_t offered;  // size of the accepted offer; 0: none
        std::vector<std::string> saved;
        const char* event;
    } cases[] = {
        {"accepted", static_cast<std::int64_t>(content.size()), {"big.bin"}, "system bob: 1 file(s) received and saved: big.bin"},
        {"larger_than_offered", 1000, {}, "error bob: Failed to save file 'big.bin': the file is larger than offered"},
        {"not_accepted", 0, {}, "console File data from bob without an accepted offer was dropped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        // The directory is not created here, so a case that saves nothing may leave it missing;
        // the listing below allows for that.
        fs::path dir = home.path() / "files";
        std::vector<std::string> events;
        TransferServices services;
        services.has_chat = [](const std::string&) { return true; };
        services.system_line = [&](const std::string& u, const std::string& t) { events.push_back("system " + u + ": " + t); };
        services.error_line = [&](const std::string& u, const std::string& t) { events.push_back("error " + u + ": " + t); };
        services.console = [&](const std::string& t) { events.push_back("console " + t); };
        services.play_sound = [](const std::string&) {};
        services.received_dir = [&] { return dir; };
        services.auto_open = [] { return false; };
        // Declared before run and so destroyed after it, which keeps the flow alive until the
        // reader, whose sinks share its accepted offers, has been joined.
        TransferFlow flow(services);
        // The accepted size is what the incoming data is held to: 1000 bytes against 3 MiB makes
        // the second case fail, and zero leaves bob without any offer.
        if (c.offered) flow.accepted_offers.accept("bob", {{"big.bin", c.offered}});

        test::TestServer server;
        ReaderRun run(server);
        run.hooks.new_streamed_sink = [&] { return std::make_shared<StreamedFiles>(flow.shared_accepted_offers(), dir); };
        int conn = server.wait_connection();
        run.start();
        server.send_raw(conn, file_data("bob", "big.bin"));
        server.send(conn, {{"action", "msg"}, {"from", "bob"}, {"msg", "after the file"}, {"time", 1}});
        auto end = std::chrono::steady_clock::now() + 30s;
        while (run.posted_ < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        server.close(conn);
        ASSERT_TRUE(run.wait_done());
        ASSERT_EQ(run.dispatched.size(), 2u);
        // The message after the long line arrives whole, so the reader found the end of the
        // streamed line correctly.
        EXPECT_EQ(run.dispatched[1].message["msg"], "after the file");
        const SessionMessage& m = run.dispatched[0];
        ASSERT_TRUE(m.streamed);
        EXPECT_EQ(m.message["files"][0]["data"], "");  // never held whole
        // Delivery is finished here, on the test's thread. The message holds the file's name with
        // empty data, and the content comes from the StreamedFiles the reader filled.
        flow.dispatch(m.action, m.message, dynamic_cast<StreamedFiles*>(m.streamed.get()));
        // m refers into this vector and must not be used afterwards. Clearing comes before the
        // directory is listed, so leftovers of refused files have had their chance to go.
        run.dispatched.clear();  // the line's parts go with it

        std::vector<std::string> left;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.saved);  // no partial or temporary file stays
        if (!c.saved.empty()) {
            std::ifstream in(dir / c.saved[0], std::ios::binary);
            std::stringstream got;
            got << in.rdbuf();
            // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary
            // content.
            EXPECT_TRUE(got.str() == content);
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.event);
    }
}

}  // namespace
}  // namespace pellix

// The secure connection against the scripted TLS server: exact bytes on the
// wire, certificate checks, time limits and full-duplex behaviour.
#include "config/server_entry.h"
#include "protocol/connection.h"
#include "protocol/one_shot.h"
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace pellix {
namespace {

using test::TestServer;
using Kind = Connection::ReadResult::Kind;
using namespace std::chrono_literals;

ConnectTarget target(const TestServer& s, const std::string& host = "localhost") {
    return {host, s.port(), test::ca_file()};
}

TEST(Connection, SignInLineWithAccentAndEmojiIsByteExact) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    Json login = Json::object();
    login["action"] = "login";
    login["user"] = "ren\xC3\xA9";
    login["pass"] = "p\xF0\x9F\x98\x80";
    ASSERT_TRUE(conn->send(login));
    Json got = server.wait_line(c, "login");
    EXPECT_EQ(got["line"], "{\"action\": \"login\", \"user\": \"ren\\u00e9\", \"pass\": \"p\\ud83d\\ude00\"}\n");
    EXPECT_EQ(got["obj"]["user"], "ren\xC3\xA9");
    // The server's own check (json.dumps of the parsed line) runs on every line.
    EXPECT_TRUE(server.violations().empty());
}

TEST(Connection, ReceivesRawUtf8AndAllLineEndings) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    server.send_raw(c, "{\"msg\": \"caf\xC3\xA9\"}\r\n{\"n\": 2}\r{\"n\": 3}\n\n");
    auto first = conn->read_line(5s);
    ASSERT_EQ(first.kind, Kind::Line);
    EXPECT_EQ(parse_json(first.text).value()["msg"], "caf\xC3\xA9");
    EXPECT_EQ(conn->read_line(5s).text, "{\"n\": 2}");
    EXPECT_EQ(conn->read_line(5s).text, "{\"n\": 3}");
    auto blank = conn->read_line(5s);
    EXPECT_EQ(blank.kind, Kind::Line);  // the session reader treats it as a broken stream
    EXPECT_EQ(blank.text, "");
    server.send_raw(c, "{\"bad\": \"\xC3\x28\"}\n");
    EXPECT_EQ(conn->read_line(5s).kind, Kind::Error);
}

TEST(Connection, ReadLineRefusesAndSkipsOverlongLines) {
    TestServer server;
    ConnectOptions options;
    options.max_line_bytes = 1u << 20;
    auto conn = Connection::open(target(server), options);
    int c = server.wait_connection();
    const std::string fits = "{\"pad\": \"" + std::string((1u << 20) - 11, 'x') + "\"}";
    ASSERT_EQ(fits.size(), 1u << 20);
    server.send_raw(c, fits + "\n{\"pad\": \"" + std::string(3u << 20, 'y') + "\"}\n{\"n\": 2}\n");
    auto first = conn->read_line(5s);
    ASSERT_EQ(first.kind, Kind::Line);
    EXPECT_EQ(first.text, fits);
    auto overlong = conn->read_line(5s);
    EXPECT_EQ(overlong.kind, Kind::Error);
    EXPECT_EQ(overlong.text, "The server sent a line longer than 1048576 bytes");
    EXPECT_EQ(conn->read_line(5s).text, "{\"n\": 2}");
}

struct Refusal {
    const char* cert;
    const char* host;
    const char* reason;
};

class CertificateRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CertificateRefusal, FailsWithoutFallback) {
    TestServer server(GetParam().cert);
    try {
        Connection::open(target(server, GetParam().host));
        FAIL() << "connection was accepted";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
    // The server saw a TLS handshake that failed, and no line ever arrived.
    Json failures = server.command({{"cmd", "handshake_failures"}});
    EXPECT_GE(failures.value("count", 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateRefusal,
                         ::testing::Values(Refusal{"wronghost", "localhost", "hostname mismatch"},
                                           Refusal{"wronghost", "127.0.0.1", "IP address mismatch"},
                                           Refusal{"cnonly", "localhost", "hostname mismatch"},
                                           Refusal{"untrusted", "localhost", "unable to get local issuer"},
                                           Refusal{"selfsigned", "localhost", "self-signed certificate"}));

// OpenSSL's system store honours SSL_CERT_FILE; pointing it at the test CA
// shows which store a connection used.
class SystemStore : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("SSL_CERT_FILE");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("SSL_CERT_FILE", test::ca_file().c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    std::optional<std::string> saved_;
};

TEST_F(SystemStore, MissingCaFileFallsBackToTheSystemStore) {
    TestServer server;
    ConnectTarget t{"localhost", server.port(), "/nonexistent/pellix-ca.pem"};
    EXPECT_NO_THROW(Connection::open(t));
}

TEST_F(SystemStore, ExistingCaFileIsTheOnlyTrustAnchor) {
    TestServer server;
    ConnectTarget t{"localhost", server.port(), test::cert_dir() + "/other_ca.pem"};
    EXPECT_THROW(Connection::open(t), ConnectionError);
}

TEST(Connection, PortAboveTheTcpRangeIsNotNarrowed) {
    TestServer server;
    // 65536 + port would reach the server if the number were cut to 16 bits.
    ConnectTarget t{"localhost", 65536 + server.port(), test::ca_file()};
    try {
        Connection::open(t);
        FAIL() << "connected";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
    }
}

TEST(Connection, HandshakeStallHitsTheConnectLimit) {
    // A listener that accepts TCP and never speaks TLS.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ConnectOptions options;
    options.connect_timeout = 300ms;
    try {
        Connection::open({"127.0.0.1", ntohs(addr.sin_port), test::ca_file()}, options);
        FAIL() << "connected";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("Timed out"), std::string::npos) << e.what();
    }
    ::close(fd);
}

ServerEntry entry_for(const TestServer& s) {
    ServerEntry e;
    e.name = "Test";
    e.host = "localhost";
    e.port = s.port();
    e.cafile = test::ca_file();
    return e;
}

// The limits every caller gets unless it asks otherwise: 10 s to connect
// (and again for the handshake), 15 s for a reply, 1 MiB for a reply line.
TEST(OneShot, DefaultLimits) {
    const OneShotOptions options;
    EXPECT_EQ(options.connect.connect_timeout, 10s);
    EXPECT_EQ(options.reply_timeout, 15s);
    EXPECT_EQ(options.connect.max_line_bytes, 1u << 20);
}

TEST(OneShot, ReplyIsReadAndConnectionClosed) {
    TestServer server;
    Json welcome = {{"action", "welcome_info"}, {"enabled", true}, {"text", "Hello"}};
    server.auto_reply("get_welcome", welcome);
    ServerEntry e = entry_for(server);
    auto r = one_shot_exchange(&e, Json{{"action", "get_welcome"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reply, welcome);
    int c = server.wait_connection();
    EXPECT_TRUE(server.command({{"cmd", "wait_closed"}, {"conn", c}, {"timeout", 5}}).value("ok", false));
}

TEST(OneShot, ServerClosingOrStallingOrSendingJunk) {
    TestServer server;
    ServerEntry e = entry_for(server);
    OneShotOptions quick;
    quick.reply_timeout = 400ms;

    // Closed without an answer: the empty object, not a failure.
    auto closed = std::async(std::launch::async, [&] { return one_shot_exchange(&e, Json{{"action", "server_info"}}); });
    int c = server.wait_connection();
    server.wait_line(c, "server_info");
    server.close(c);
    auto r = closed.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reply, Json::object());

    // Accepted and never answered: a time-out with a clear text.
    r = one_shot_exchange(&e, Json{{"action", "server_info"}}, quick);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("did not answer"), std::string::npos) << r.error;
    server.wait_connection();

    // A reply that is not JSON: a failure carrying the parser's message.
    auto junk = std::async(std::launch::async, [&] { return one_shot_exchange(&e, Json{{"action", "server_info"}}); });
    c = server.wait_connection();
    server.wait_line(c, "server_info");
    server.send_raw(c, "not json\n");
    r = junk.get();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("parse error"), std::string::npos) << r.error;
}

TEST(OneShot, SignedInVariantLogsInRunsTheBodyAndLogsOut) {
    TestServer server;
    ServerEntry e = entry_for(server);
    bool body_ran = false;
    auto accepted = std::async(std::launch::async, [&] {
        return signed_in_exchange(&e, "demo", "pw", [&](Connection& c) {
            body_ran = true;
            c.send(Json{{"action", "user_directory"}});
            auto reply = read_reply(c, 5s);
            EXPECT_EQ(reply.reply.value("action", ""), "user_directory_response");
        });
    });
    int c = server.wait_connection();
    EXPECT_EQ(server.wait_line(c, "login")["line"], "{\"action\": \"login\", \"user\": \"demo\", \"pass\": \"pw\"}\n");
    server.send(c, {{"status", "ok"}});
    server.wait_line(c, "user_directory");
    server.send(c, {{"action", "user_directory_response"}, {"users", Json::array()}});
    server.wait_line(c, "logout");
    auto r = accepted.get();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(body_ran);

    // Refused: the body never runs and no logout follows.
    body_ran = false;
    auto refused = std::async(std::launch::async,
                              [&] { return signed_in_exchange(&e, "demo", "bad", [&](Connection&) { body_ran = true; }); });
    c = server.wait_connection();
    server.wait_line(c, "login");
    server.send(c, {{"status", "error"}, {"reason", "Invalid username or password."}});
    r = refused.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply.value("reason", ""), "Invalid username or password.");
    EXPECT_FALSE(body_ran);
    EXPECT_TRUE(server.command({{"cmd", "wait_closed"}, {"conn", c}, {"timeout", 5}}).value("ok", false));
    Json lines = server.command({{"cmd", "lines"}, {"conn", c}})["lines"];
    EXPECT_EQ(lines.size(), 1u);
}

TEST(Connection, FullDuplexLargeLineWhileServerStreams) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    // The server writes 20 MB of lines and stops reading until it has written
    // them all: a client that does not read while it writes deadlocks here.
    Json line = {{"action", "typing"}, {"from", "peer"}, {"pad", std::string(1000, 'x')}};
    const int count = 20000;
    Json started = server.command(
        {{"cmd", "stream"}, {"conn", c}, {"obj", line}, {"count", count}, {"pause_reading", true}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();

    Json file = Json::object();
    file["action"] = "file_data";
    file["transfer_id"] = "t1";
    file["to"] = "peer";
    file["files"] = Json::array({{{"filename", "big.bin"}, {"data", std::string(16u << 20, 'A')}}});
    std::string wire = to_wire_line(file);
    auto sent = std::async(std::launch::async, [&] { return conn->send_and_wait(wire); });

    for (int i = 0; i < count; ++i) {
        auto r = conn->read_line(30s);
        ASSERT_EQ(r.kind, Kind::Line) << "line " << i << ": " << r.text;
    }
    ASSERT_EQ(sent.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(sent.get());
    Json got = server.wait_line(c, "file_data", 30);
    EXPECT_EQ(got["line"].get<std::string>().size(), wire.size());
}

TEST(Connection, StreamedLineKeepsOtherLinesOutside) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    ASSERT_TRUE(conn->send(Json{{"action", "typing"}, {"to", "before"}, {"typing", true}}));
    ASSERT_TRUE(conn->begin_line());
    std::string data(12u << 20, 'A');  // more than the window: the worker waits for the writer
    const std::size_t part = 256u << 10;
    auto worker = std::async(std::launch::async, [&] {
        if (!conn->write_part("{\"action\": \"file_data\", \"files\": [{\"filename\": \"x\", \"data\": \"")) return false;
        for (std::size_t at = 0; at < data.size(); at += part) {
            if (!conn->write_part(data.substr(at, part))) return false;
            if (at == 8 * part) std::this_thread::sleep_for(50ms);  // chat lines arrive meanwhile
        }
        return conn->write_part("\"}]}\n") && conn->end_line();
    });
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn->send(Json{{"action", "typing"}, {"to", "during"}, {"typing", true}}));
    ASSERT_EQ(worker.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(worker.get());
    server.wait_line(c, "file_data", 30);
    // A second streamed line may begin once the first is out.
    ASSERT_TRUE(conn->begin_line());
    ASSERT_TRUE(conn->write_part("{\"action\": \"logout\"}\n"));
    ASSERT_TRUE(conn->end_line());
    server.wait_line(c, "logout");
    Json lines = server.command({{"cmd", "lines"}, {"conn", c}})["lines"];
    ASSERT_EQ(lines.size(), 6u) << lines.dump().substr(0, 400);
    EXPECT_NE(lines[0].get<std::string>().find("before"), std::string::npos);
    EXPECT_EQ(lines[1].get<std::string>().size(), data.size() + 66);
    for (int i = 2; i < 5; ++i) EXPECT_NE(lines[i].get<std::string>().find("during"), std::string::npos) << i;
    EXPECT_TRUE(server.violations().empty());
}

TEST(Connection, CloseWakesTheReaderAndLaterSendsFail) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    auto reader = std::async(std::launch::async, [&] { return conn->read_line(); });
    std::this_thread::sleep_for(50ms);
    conn->close();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get().kind, Kind::Error);
    EXPECT_FALSE(conn->send(Json{{"action", "logout"}}));
    // The server sees the end at once, while the object still lives.
    EXPECT_TRUE(server.command({{"cmd", "wait_closed"}, {"conn", c}, {"timeout", 5}}).value("ok", false));
}

TEST(Connection, LinesQueuedBeforeCloseAreStillWritten) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    conn->send(Json{{"action", "logout"}});
    conn->close();
    server.wait_line(c, "logout");
}

// A reader that falls behind: the connection stops taking lines from the
// socket once the queue is full (the server cannot finish writing), and
// takes the rest, every line in order, once the reader catches up.
TEST(Connection, AFullReadQueueStopsReadingAndResumes) {
    TestServer server;
    ConnectOptions options;
    options.max_queued_bytes = 64u << 10;
    auto conn = Connection::open(target(server), options);
    int c = server.wait_connection();
    const int count = 40000;  // about 20 MB, more than the socket buffers hold
    Json line = {{"action", "typing"}, {"pad", std::string(500, 'x')}};
    ASSERT_TRUE(server.command({{"cmd", "stream"}, {"conn", c}, {"obj", line}, {"count", count}}).value("ok", false));
    Json waited = server.command({{"cmd", "wait_stream_done"}, {"conn", c}, {"timeout", 1}});
    EXPECT_FALSE(waited.value("ok", false)) << "the whole stream was taken while nobody read it";
    for (int i = 0; i < count; ++i) {
        auto r = conn->read_line(30s);
        ASSERT_EQ(r.kind, Kind::Line) << "line " << i << ": " << r.text;
        ASSERT_EQ(r.text.size(), to_wire_line(line).size() - 1) << "line " << i;
    }
    EXPECT_TRUE(server.command({{"cmd", "wait_stream_done"}, {"conn", c}, {"timeout", 10}}).value("ok", false));
}

// close() keeps writing what was queued before it only for a while: a server
// that never reads cannot hold the closing thread.
TEST(Connection, CloseGivesUpFlushingToAServerThatDoesNotRead) {
    TestServer server;
    ConnectOptions options;
    options.close_flush_limit = 300ms;
    auto conn = Connection::open(target(server), options);
    int c = server.wait_connection();
    // The server stops reading while it streams a large amount to the client.
    Json filler = {{"action", "typing"}, {"pad", std::string(1000, 'y')}};
    ASSERT_TRUE(server.command({{"cmd", "stream"}, {"conn", c}, {"obj", filler}, {"count", 10000000},
                                {"pause_reading", true}})
                    .value("ok", false));
    const std::string big = to_wire_line(Json{{"action", "msg"}, {"msg", std::string(1u << 20, 'z')}});
    for (int i = 0; i < 64; ++i) conn->send_line(big);  // far more than the socket takes
    auto started = std::chrono::steady_clock::now();
    conn->close();
    conn.reset();  // the connection's thread has ended
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Connection, ServerCloseEndsTheStreamAndBrokenSendsFailFast) {
    TestServer server;
    auto conn = Connection::open(target(server));
    int c = server.wait_connection();
    server.send_raw(c, "{\"last\": true}");  // unterminated last line
    server.close(c);
    auto last = conn->read_line(5s);
    ASSERT_EQ(last.kind, Kind::Line);
    EXPECT_EQ(last.text, "{\"last\": true}");
    EXPECT_EQ(conn->read_line(5s).kind, Kind::End);
    // Writing to the closed peer fails within a few attempts; after that a
    // send fails at once without queueing.
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !conn->send_and_wait(to_wire_line(Json{{"action", "typing"}}));
        if (!failed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(conn->is_broken());
    EXPECT_FALSE(conn->send(Json{{"action", "typing"}}));
}

}  // namespace
}  // namespace pellix

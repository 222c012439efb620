/*
 * Signs in against a local TestServer and checks what goes over the wire, what the user is shown
 * and what is logged. Where the server must answer, the login call runs in std::async, because it
 * blocks until the reply that the test thread sends. The test thread then takes the connection,
 * waits for the login line, sends a status and calls get on the result. Recorder supplies the
 * callbacks and keeps what they were given, so the checks on it come after the call has returned.
 */
#include "app/sign_in.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <future>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// Records everything sign-in shows or logs.
struct Recorder {
    std::vector<std::pair<std::string, std::string>> boxes;  // message, title
    std::vector<std::string> reports, notifications, events;
    std::string token;
    int token_lookups = 0;

    // The callbacks hold a pointer to this Recorder, so it must outlive every use of the returned
    // services. An empty token stands for an account with no saved passkey.
    SignInServices services() {
        SignInServices s;
        s.show_error = [this](const std::string& m, const std::string& t) { boxes.emplace_back(m, t); };
        s.offer_report = [this](const std::string& r) { reports.push_back(r); };
        s.notify = [this](const std::string& title, const std::string& text, int secs) {
            notifications.push_back(title + "|" + text + "|" + std::to_string(secs));
        };
        s.load_passkey_token = [this](const std::string&, const ServerEntry&) {
            ++token_lookups;
            return token;
        };
        s.log = [this](std::string_view level, std::string_view event, const Json& extra) {
            events.push_back(std::string(level) + " " + std::string(event) + " " + extra.dump());
        };
        s.limits.reply_timeout = 3s;
        return s;
    }
};

// GoogleTest builds a new fixture for each test, so the server, the session password and the
// recorded calls do not carry over from one test to the next.
class SignIn : public ::testing::Test {
protected:
    ServerEntry entry() { return {"Test Server", "localhost", server.port(), test::ca_file(), true}; }
    test::TestServer server;
    SessionState state;
    Recorder rec;
};

TEST_F(SignIn, AcceptedShowsThePostLoginMessage) {
    // Set before the login starts, because the welcome query follows the accepted login on its own
    // connection and the test does not answer it by hand. The spaces around the text show that it
    // is trimmed before the notice.
    server.auto_reply("get_welcome",
                      {{"action", "welcome_info"}, {"enabled", true}, {"post_login", "  Be nice.  "}});
    ServerEntry e = entry();
    auto result = std::async(std::launch::async, [&] { return perform_login(state, "ann", "pw", &e, rec.services()); });
    int c = server.wait_connection();
    EXPECT_EQ(server.wait_line(c, "login")["line"], "{\"action\": \"login\", \"user\": \"ann\", \"pass\": \"pw\"}\n");
    server.send(c, {{"status", "ok"}});
    auto r = result.get();
    ASSERT_TRUE(r.success) << r.reason;
    EXPECT_EQ(r.reason, "Success");
    ASSERT_TRUE(r.connection);
    EXPECT_EQ(state.session_password(), "pw");
    EXPECT_EQ(state.active_server_entry().name, "Test Server");
    EXPECT_EQ(rec.notifications, std::vector<std::string>{"Server Message|Be nice.|8"});
    // The session connection stays open for the reader.
    server.send(c, {{"action", "contact_list"}, {"contacts", Json::array()}});
    EXPECT_EQ(r.connection->read_line(5s).kind, Connection::ReadResult::Kind::Line);
}

TEST_F(SignIn, NoServerMessageWhenDisabledOrBlank) {
    ServerEntry e = entry();
    for (Json welcome : {Json{{"action", "welcome_info"}, {"enabled", false}, {"post_login", "Hi"}},
                         Json{{"action", "welcome_info"}, {"enabled", true}, {"post_login", "   "}}}) {
        server.auto_reply("get_welcome", welcome);
        auto result =
            std::async(std::launch::async, [&] { return perform_login(state, "ann", "pw", &e, rec.services()); });
        int c = server.wait_connection();
        server.wait_line(c, "login");
        server.send(c, {{"status", "ok"}});
        EXPECT_TRUE(result.get().success);
        // Without this, the welcome connection would still be waiting and the next pass would take
        // it for the login connection.
        server.wait_connection();  // the welcome query's connection
    }
    EXPECT_TRUE(rec.notifications.empty());
}

TEST_F(SignIn, RefusalWithoutReasonIsUnknownError) {
    ServerEntry e = entry();
    auto result = std::async(std::launch::async, [&] { return perform_login(state, "ann", "bad", &e, rec.services()); });
    int c = server.wait_connection();
    server.wait_line(c, "login");
    // No reason is sent, so the client has to supply the text that then appears in the result, the
    // box and the log.
    server.send(c, {{"status", "error"}});
    auto r = result.get();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.reason, "Unknown error");
    EXPECT_FALSE(r.connection);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0], std::make_pair(std::string("Login failed: Unknown error"), std::string("Login Failed")));
    EXPECT_EQ(rec.events, std::vector<std::string>{"error login_failed {\"reason\":\"Unknown error\"}"});
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_EQ(state.session_password(), "");
}

TEST_F(SignIn, ConnectionErrorsOfferAReportOnlyForPasswords) {
    int port;
    {
        // The server is destroyed at the end of this block, which leaves a port number where
        // nothing should be listening. The login can then run on this thread, as there is no reply
        // to send.
        test::TestServer gone;
        port = gone.port();
    }
    ServerEntry e{"Gone", "127.0.0.1", port, test::ca_file(), false};
    auto r = perform_login(state, "ann", "pw", &e, rec.services());
    EXPECT_FALSE(r.success);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].second, "Connection Error");
    EXPECT_EQ(rec.boxes[0].first, "A connection error occurred: " + r.reason);
    EXPECT_EQ(rec.reports, std::vector<std::string>{"login_connection_error"});

    // A token is needed here, because a passkey login without one stops before it tries to
    // connect.
    rec.token = "tok";
    r = perform_passkey_login(state, "ann", &e, rec.services());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.reports.size(), 1u);  // no report offered for passkeys
    EXPECT_NE(rec.events.back().find("passkey_login_connection_error"), std::string::npos);

    // Suppressed (reconnection): logged, nothing shown.
    rec.boxes.clear();
    perform_login(state, "ann", "pw", &e, rec.services(), /*suppress_errors=*/true);
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_NE(rec.events.back().find("login_connection_error"), std::string::npos);
}

TEST_F(SignIn, PasskeyWithoutTokenNeverConnects) {
    ServerEntry e = entry();
    auto r = perform_passkey_login(state, "ann", &e, rec.services());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.reason, "No passkey is saved for this account on the selected server.");
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].second, "Passkey Login Failed");
    EXPECT_TRUE(rec.events.empty());
    // Waits 0.3 seconds for a connection that must not come. The fallback of true makes a reply
    // without "ok" fail the check too.
    EXPECT_EQ(server.command({{"cmd", "wait_connection"}, {"timeout", 0.3}}).value("ok", true), false);
}

TEST_F(SignIn, PasskeyLineAndEmptySessionPassword) {
    rec.token = "TOKEN-1";
    ServerEntry e = entry();
    auto result = std::async(std::launch::async, [&] { return perform_passkey_login(state, "ann", &e, rec.services()); });
    int c = server.wait_connection();
    EXPECT_EQ(server.wait_line(c, "login_passkey")["line"],
              "{\"action\": \"login_passkey\", \"user\": \"ann\", \"passkey_token\": \"TOKEN-1\"}\n");
    server.send(c, {{"status", "ok"}});
    EXPECT_TRUE(result.get().success);
    // A passkey login has no password to keep, so the session password stays empty even after
    // success.
    EXPECT_EQ(state.session_password(), "");
}

TEST_F(SignIn, SessionStartSendsTheSavedStatusBeforeTheReaderStarts) {
    for (const std::string status : {"away", "online"}) {
        auto conn = Connection::open({"localhost", server.port(), test::ca_file()});
        int c = server.wait_connection();
        std::vector<std::string> order;
        // The callback marks the moment the reader would start. For "away" it waits for the status
        // line, which can arrive only if begin_session sent it before calling back.
        begin_session(*conn, status, [&] {
            // The saved status is on the wire before the reader can see a reply.
            if (status == "away") order.push_back(server.wait_line(c, "set_status", 2)["line"].get<std::string>());
            order.push_back("reader");
        });
        // Waiting for this request first makes the counts below reliable: "away" gives two lines,
        // the status and this request, and "online" gives one.
        server.wait_line(c, "get_feature_caps");
        Json lines = server.command({{"cmd", "lines"}, {"conn", c}})["lines"];
        if (status == "away") {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], "{\"action\": \"set_status\", \"status_text\": \"away\"}\n");
        } else {
            EXPECT_EQ(lines.size(), 1u);  // "online" sends no status
        }
        if (status == "away") {
            EXPECT_EQ(order, (std::vector<std::string>{"{\"action\": \"set_status\", \"status_text\": \"away\"}\n",
                                                       "reader"}));
        } else {
            EXPECT_EQ(order, std::vector<std::string>{"reader"});
        }
    }
}

TEST(ServerLabel, NameThenHost) {
    // The first non-empty value wins, so an entry with neither name nor host still gets a label.
    EXPECT_EQ(_current_server_label({"Home", "h", 1, "", false}), "Home");
    EXPECT_EQ(_current_server_label({"", "h.example", 1, "", false}), "h.example");
    EXPECT_EQ(_current_server_label({"", "", 1, "", false}), "Server");
}

}  // namespace
}  // namespace pellix

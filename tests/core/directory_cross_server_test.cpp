/*
 * Runs the directory fetch and the direct message to another server against a scripted TestServer.
 * In most tests the client call runs on a std::async thread while the test body plays the server:
 * it takes the connection, waits for each request line and sends the reply. The replies must
 * follow the order in which the client asks, or both sides wait for each other. The future is
 * collected before the console lines are checked, because the sink runs on the client's thread.
 */
#include "ui/directory/cross_server.h"

#include "support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace pellix {
namespace {

using test::TestServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Trusts the test certificate authority and connects by the name localhost. The same entry serves
// the tests with bad certificates, so there the server's certificate is what makes the difference.
ServerEntry entry_for(const TestServer& s, const std::string& name = "Far") {
    ServerEntry e;
    e.name = name;
    e.host = "localhost";
    e.port = s.port();
    e.cafile = test::ca_file();
    return e;
}

// The "server" key is left out entirely unless given, which lets a test tell users the fetch has
// to label from users that arrive with a label.
Json record(const std::string& user, std::optional<std::string> server = std::nullopt) {
    Json r = {{"user", user}, {"status_text", "online"}, {"online", true},
              {"is_admin", false}, {"is_contact", false}, {"is_blocked", false}};
    if (server) r["server"] = *server;
    return r;
}

// Accepts the sign-in and pushes a contact list first, as servers do.
int accept_sign_in(TestServer& server, const std::string& password) {
    int c = server.wait_connection();
    Json login = server.wait_line(c, "login")["obj"];
    // Compares the whole object, so an additional field in the login line would fail as well. The
    // user is fixed to "ann"; callers vary the password alone.
    EXPECT_EQ(login, (Json{{"action", "login"}, {"user", "ann"}, {"pass", password}}));
    server.send(c, {{"status", "ok"}});
    server.send(c, {{"action", "contact_list"}, {"contacts", Json::array()}});
    return c;
}

TEST(DirectoryFetch, SignsInReadsTheDirectoryAndLabelsItsUsers) {
    TestServer server;
    std::vector<std::string> console;
    auto sink = [&](const std::string& line) { console.push_back(line); };
    // The blanks around the name are deliberate: the label expected below is "Far", so the name
    // has to be trimmed.
    auto fetched = std::async(std::launch::async,
                              [&] { return fetch_directory_for_server(entry_for(server, " Far "), "ann", "pw", sink); });
    int c = accept_sign_in(server, "pw");
    server.wait_line(c, "user_directory");
    server.send(c, {{"action", "user_directory_response"}, {"users", {record("bo"), record("cy", "Elsewhere")}}});
    server.wait_line(c, "logout");
    auto users = fetched.get();
    ASSERT_EQ(users.size(), 2u);
    // The first record came without a server and takes the entry's name; the second keeps the
    // "Elsewhere" it arrived with.
    EXPECT_EQ(users[0].server, "Far");
    EXPECT_EQ(users[1].server, "Elsewhere");
    EXPECT_TRUE(console.empty());

    // Refused, or answered with something else: no users.
    struct Case {
        Json login_reply;
        Json directory_reply;  // null: not asked
        std::string console;
    } cases[] = {
        {{{"status", "error"}, {"reason", "Invalid username or password."}}, nullptr,
         "Directory fetch failed for Far: sign-in refused: Invalid username or password."},
        {{{"status", "ok"}}, {{"action", "error"}, {"users", {record("bo")}}}, ""},
    };
    // The first case stops after the refused login and reports the server's reason. The second
    // signs in, but gets an "error" action that still carries a user list; the list must be
    // ignored, and nothing is printed.
    for (const auto& k : cases) {
        console.clear();
        auto f = std::async(std::launch::async, [&] { return fetch_directory_for_server(entry_for(server), "ann", "pw", sink); });
        c = server.wait_connection();
        server.wait_line(c, "login");
        server.send(c, k.login_reply);
        if (!k.directory_reply.is_null()) {
            server.wait_line(c, "user_directory");
            server.send(c, k.directory_reply);
        }
        EXPECT_TRUE(f.get().empty());
        EXPECT_EQ(console, k.console.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.console});
    }
}

// A large server's directory is one line of several megabytes: read whole,
// not refused as an overlong reply.
TEST(DirectoryFetch, ALargeDirectoryArrivesWhole) {
    TestServer server;
    auto fetched = std::async(std::launch::async, [&] { return fetch_directory_for_server(entry_for(server), "ann", "pw", {}); });
    int c = accept_sign_in(server, "pw");
    server.wait_line(c, "user_directory");
    Json users = Json::array();
    const std::string padding(200, 'x');
    // The padding alone makes 10000 * 200 = 2,000,000 bytes, just short of the 2,097,152 checked
    // below; the names and other fields carry the line past it.
    for (int i = 0; i < 10000; ++i) users.push_back(record("user" + std::to_string(i) + padding));
    ASSERT_GT(users.dump().size(), 2u << 20);
    server.send(c, {{"action", "user_directory_response"}, {"users", users}});
    server.wait_line(c, "logout");
    EXPECT_EQ(fetched.get().size(), 10000u);
}

// A server that keeps pushing other lines instead of the directory: the
// fetch gives up after its time limit for the whole answer.
TEST(DirectoryFetch, PushedLinesCannotHoldTheFetchOpen) {
    TestServer server;
    std::vector<std::string> console;
    OneShotOptions options;
    // The pushes below come about 50 ms apart. A limit that restarted with each received line
    // would therefore never reach 600 ms; one for the whole answer does.
    options.reply_timeout = 600ms;
    auto fetched = std::async(std::launch::async, [&] {
        return fetch_directory_for_server(entry_for(server), "ann", "pw",
                                          [&](const std::string& line) { console.push_back(line); }, options);
    });
    int c = accept_sign_in(server, "pw");
    server.wait_line(c, "user_directory");
    const auto give_up = Clock::now() + 20s;
    bool held_open = false;
    while (fetched.wait_for(50ms) != std::future_status::ready) {
        if (Clock::now() >= give_up) {
            held_open = true;
            break;
        }
        // A plain command: the client may close between the check and the send.
        Json sent = server.command(
            {{"cmd", "send"}, {"conn", c}, {"obj", {{"action", "contact_status"}, {"user", "bo"}, {"online", true}}}});
        // A failed send means the client has already closed its connection, so the loop ends early
        // without counting as held open. The wait below then gives the fetch time to finish.
        if (!sent.value("ok", false)) break;
    }
    EXPECT_FALSE(held_open) << "20 s of pushed lines held the fetch open";
    ASSERT_EQ(fetched.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(fetched.get().empty());
    EXPECT_EQ(console,
              std::vector<std::string>{"Directory fetch failed for Far: The server did not answer within 600 ms"});
}

TEST(DirectoryDirectMessage, RefusalsAndDelivery) {
    TestServer server;
    ServerEntry far = entry_for(server);

    // msg_failed within the wait: its reason.
    auto refused = std::async(std::launch::async,
                              [&] { return send_directory_direct_message(far, "ann", "bo", "hi there", "pw", 5s); });
    int c = accept_sign_in(server, "pw");
    Json sent = server.wait_line(c, "msg")["obj"];
    // The pushed contact list came before this line, so the sender has to read past it before it
    // sends the message.
    EXPECT_EQ(sent["from"], "ann");
    EXPECT_EQ(sent["to"], "bo");
    EXPECT_EQ(sent["msg"], "hi there");
    server.send(c, {{"action", "msg_failed"}, {"to", "bo"}, {"reason", "User is offline."}});
    DirectMessageResult r = refused.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "User is offline.");
    server.wait_line(c, "logout");

    // A refused sign-in names the server and its reason.
    auto login_refused =
        std::async(std::launch::async, [&] { return send_directory_direct_message(far, "ann", "bo", "x", "bad"); });
    // Scripted by hand, because accept_sign_in would accept the login.
    c = server.wait_connection();
    server.wait_line(c, "login");
    server.send(c, {{"status", "error"}, {"reason", "Invalid username or password."}});
    r = login_refused.get();
    EXPECT_EQ(r.reason, "Login failed on Far: Invalid username or password.");

    // No answer within the wait: delivered, after about the wait.
    auto t0 = Clock::now();
    auto quiet = std::async(std::launch::async,
                            [&] { return send_directory_direct_message(far, "ann", "bo", "x", "pw", 300ms); });
    c = accept_sign_in(server, "pw");
    server.wait_line(c, "msg");
    r = quiet.get();
    EXPECT_TRUE(r.ok) << r.reason;
    // The clock starts before the sign-in, so the elapsed time includes more than the 300 ms wait.
    // That is why only a lower bound is checked.
    EXPECT_GE(Clock::now() - t0, 300ms);
    server.wait_line(c, "logout");

    // No password: nothing is sent anywhere.
    r = send_directory_direct_message(far, "ann", "bo", "x", "");
    // Called directly on the test thread with nobody playing the server, so the refusal has to
    // come before any exchange.
    EXPECT_EQ(r.reason, NO_DIRECT_MESSAGE_PASSWORD);
}

TEST(DirectoryDirectMessage, PasswordNeverReachesAnUnverifiedServer) {
    // Two failed handshakes are expected per certificate, one from the message and one from the
    // fetch, which shows that both really tried to connect.
    for (const char* cert : {"untrusted", "wronghost", "selfsigned"}) {
        TestServer server(cert);
        std::vector<std::string> console;
        auto sink = [&](const std::string& line) { console.push_back(line); };
        // No second thread is needed here: the handshake fails before the client would wait for a
        // scripted reply.
        DirectMessageResult r = send_directory_direct_message(entry_for(server), "ann", "bo", "x", "secret", 5s);
        EXPECT_FALSE(r.ok) << cert;
        EXPECT_TRUE(fetch_directory_for_server(entry_for(server), "ann", "secret", sink).empty());
        // One line for two calls: the message function returns its failure in the result, and only
        // the fetch writes to the sink. Just the prefix is compared, leaving the wording of the
        // cause open.
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0].rfind("Directory fetch failed for Far: ", 0), 0u) << console[0];
        // The handshake failed: the server never saw a line.
        EXPECT_EQ(server.command({{"cmd", "wait_handshake_failures"}, {"count", 2}, {"timeout", 5}}).value("ok", false),
                  true)
            << cert;
    }
}

}  // namespace
}  // namespace pellix

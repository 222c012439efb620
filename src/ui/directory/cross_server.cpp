/*
 * Opens a short-lived signed-in connection to one server, does a single job on it (reading its
 * user directory or writing one message) and closes it again. Both jobs take the same path:
 * normalise the entry, connect, send the login, check the reply, send the request, then read lines
 * against a fixed deadline while stepping over what the server pushes by itself. A ConnectionError
 * is caught inside and becomes an empty list or a result with a reason. Nothing is carried over
 * from one call to the next.
 */
#include "ui/directory/cross_server.h"

#include "protocol/connection.h"
#include "protocol/messages.h"
#include "ui/directory/directory_model.h"

#include <algorithm>
#include <set>

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

// Lines a server pushes on its own after a sign-in; they are passed over
// while the reply to a request is awaited.
bool pushed_by_server(const Json& line) {
    // A static local is built once even when several worker threads arrive together, and it is
    // only read afterwards.
    static const std::set<std::string> kinds = {"contact_list", "contact_status", "admin_status_change",
                                                "feature_caps", "server_alert", "typing"};
    if (!line.is_object()) return false;
    auto it = line.find("action");
    return it != line.end() && it->is_string() && kinds.contains(it->get<std::string>());
}

// Gives an empty string for a line that is no object or has no text action, so callers can compare
// the result without checking the line first.
std::string action_of(const Json& line) {
    if (!line.is_object()) return {};
    auto it = line.find("action");
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool accepted(const Json& reply) {
    // The object test guards the search, so an array or a bare value counts as refused, as does a
    // missing status.
    auto it = reply.is_object() ? reply.find("status") : reply.end();
    return reply.is_object() && it != reply.end() && *it == "ok";
}

std::string reason_of(const Json& reply, const char* fallback) {
    if (reply.is_object()) {
        auto it = reply.find("reason");
        // An empty reason is treated like a missing one, so the message shown does not end right
        // after its colon.
        if (it != reply.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    return fallback;
}

void sign_out(Connection& connection) {
    connection.send(msg::logout());  // a failed write changes nothing now
    connection.close();
}

}  // namespace

std::vector<DirectoryUser> fetch_directory_for_server(const ServerEntry& given, const std::string& user,
                                                      const std::string& password, const ConsoleSink& console,
                                                      const OneShotOptions& options) {
    const ServerEntry entry = normalize_server_entry(given);
    auto fail = [&](const std::string& error) {
        if (console) console("Directory fetch failed for " + entry.name + ": " + error);
        return std::vector<DirectoryUser>{};
    };
    try {
        // A large server's directory is one long line: allowed what a
        // session line is.
        ConnectOptions connect = options.connect;
        // Raises the limit where the caller's is smaller and keeps a larger one as it is.
        connect.max_line_bytes = std::max(connect.max_line_bytes, kMaxSessionLineBytes);
        auto connection = create_secure_socket(&entry, connect);
        connection->send(msg::login(user, password));
        ExchangeResult login = read_reply(*connection, options.reply_timeout);
        if (!login.ok) return fail(login.error);
        if (!accepted(login.reply)) {
            // No logout is sent here, because the sign-in was refused and there is no session to
            // end.
            connection->close();
            return fail("sign-in refused: " + reason_of(login.reply, "unknown error"));
        }
        connection->send(msg::user_directory());
        // Lines the server pushes meanwhile are passed over, within one
        // time limit for the whole answer: a server that keeps pushing
        // cannot hold the merge open.
        const auto deadline = std::chrono::steady_clock::now() + options.reply_timeout;
        ExchangeResult reply;
        do {
            // Rounded up, so that a read that runs out ends at the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // The last reply may be a pushed line that was read successfully. Clearing it
                // makes the checks below see a failure and not an answer.
                reply = ExchangeResult{};
                break;
            }
            reply = read_reply(*connection, left);
        } while (reply.ok && pushed_by_server(reply.reply));
        // Covers both ways of running out of time: the loop found nothing left, or the last read
        // lasted until the deadline. A failure before the deadline keeps its own error text.
        if (!reply.ok && std::chrono::steady_clock::now() >= deadline)
            reply.error = "The server did not answer within " + limit_text(options.reply_timeout);
        // Comes before the result is judged, so the session is ended whether or not an answer
        // arrived.
        sign_out(*connection);
        if (!reply.ok) return fail(reply.error);
        // An answer of another kind gives an empty list without a console line.
        if (action_of(reply.reply) != "user_directory_response") return {};
        return fetched_directory_users(reply.reply, entry);
    } catch (const ConnectionError& e) {
        return fail(e.what());
    }
}

DirectMessageResult send_directory_direct_message(const ServerEntry& given, const std::string& sender,
                                                  const std::string& recipient, const std::string& text,
                                                  const std::string& password, std::chrono::milliseconds refusal_wait,
                                                  const OneShotOptions& options) {
    const ServerEntry entry = normalize_server_entry(given);
    // Checked before connecting, so nothing is sent to the server without a password.
    if (password.empty()) return {false, NO_DIRECT_MESSAGE_PASSWORD};
    try {
        auto connection = create_secure_socket(&entry, options.connect);
        connection->send(msg::login(sender, password));
        ExchangeResult login = read_reply(*connection, options.reply_timeout);
        if (!login.ok) return {false, login.error};
        if (!accepted(login.reply)) {
            connection->close();
            return {false, "Login failed on " + entry.name + ": " + reason_of(login.reply, "unknown error")};
        }
        if (!connection->send(msg::chat_one_shot(sender, recipient, text, msg::message_time_now()))) {
            return {false, "Connection closed"};
        }
        // One deadline covers all lines. With 1200 ms, a pushed line after 500 ms leaves at most
        // 700 ms for the next read.
        const auto deadline = Clock::now() + refusal_wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            auto read = connection->read_line(left);
            // A timeout or a closed connection ends the wait without a refusal, and the message
            // counts as delivered. A line that cannot be parsed does the same.
            if (read.kind != Connection::ReadResult::Kind::Line) break;
            auto line = parse_json(read.text);
            if (!line) break;
            if (action_of(*line) == "msg_failed") {
                auto failed = read_message_failed(*line, true);
                sign_out(*connection);
                return {false, failed && !failed->reason.empty() ? failed->reason : "Message failed."};
            }
            // Only pushed lines keep the wait going; a line of another kind ends it as a success.
            if (!pushed_by_server(*line)) break;
        }
        sign_out(*connection);
        return {true, {}};
    } catch (const ConnectionError& e) {
        return {false, e.what()};
    }
}

}  // namespace pellix

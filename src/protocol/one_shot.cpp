/*
 * Runs short request and reply conversations, each on a connection of its own that is opened and
 * closed within the call. Both exchange functions get their reply through read_reply and report a
 * ConnectionError as a failed result, so callers look at `ok` and `error` and need not catch it.
 */
#include "protocol/one_shot.h"

namespace pellix {

// 15000 ms gives "15 seconds" and 1500 ms gives "1500 ms"; zero counts as whole seconds and gives
// "0 seconds".
std::string limit_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

ExchangeResult read_reply(Connection& connection, std::chrono::milliseconds timeout) {
    ExchangeResult result;
    auto read = connection.read_line(timeout);
    switch (read.kind) {
        case Connection::ReadResult::Kind::End:
            // The reply keeps its default empty object, so `ok` alone does not prove that the
            // server answered.
            result.ok = true;
            return result;
        case Connection::ReadResult::Kind::Timeout:
            result.error = "The server did not answer within " + limit_text(timeout);
            return result;
        case Connection::ReadResult::Kind::Error:
            result.error = read.text;
            return result;
        case Connection::ReadResult::Kind::Line: break;
    }
    std::string parse_error;
    auto value = parse_json(read.text, &parse_error);
    if (!value) {
        result.error = parse_error;
        return result;
    }
    result.ok = true;
    // Any valid JSON is accepted here, even a number or an array; callers must check the type
    // before they look up members.
    result.reply = std::move(*value);
    return result;
}

ExchangeResult one_shot_exchange(const ServerEntry* entry, const Json& request, const OneShotOptions& options) {
    ExchangeResult result;
    try {
        auto connection = create_secure_socket(entry, options.connect);
        if (!connection->send(request)) {
            result.error = "Connection closed";
            return result;
        }
        result = read_reply(*connection, options.reply_timeout);
        connection->close();
    } catch (const ConnectionError& e) {
        // Reset because the error may come after a reply was read; `reply` then keeps what
        // arrived.
        result.ok = false;
        result.error = e.what();
    }
    return result;
}

ExchangeResult signed_in_exchange(const ServerEntry* entry, const std::string& user, const std::string& password,
                                  const std::function<void(Connection&)>& body, const OneShotOptions& options) {
    ExchangeResult result;
    try {
        auto connection = create_secure_socket(entry, options.connect);
        Json login = Json::object();
        login["action"] = "login";
        login["user"] = user;
        login["pass"] = password;
        connection->send(login);
        result = read_reply(*connection, options.reply_timeout);
        if (result.ok && result.reply.is_object() && result.reply.value("status", Json()) == "ok") {
            // `body` may be empty, which leaves a plain sign-in check. The login reply has been
            // consumed by now, so `body` reads only what follows, and a ConnectionError it throws
            // skips the logout and fails the whole exchange.
            if (body) body(*connection);
            Json logout = Json::object();
            logout["action"] = "logout";
            connection->send(logout);
        }
        connection->close();
    } catch (const ConnectionError& e) {
        result.ok = false;
        result.error = e.what();
    }
    return result;
}

}  // namespace pellix

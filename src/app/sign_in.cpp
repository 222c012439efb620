/*
 * Turns credentials into a signed-in connection and keeps the password and server of the session.
 * Both sign-ins take the same path: make a given entry the active server, send one login line and
 * read one reply through exchange_login(), then finish in signed_in() or report the refusal.
 * Connection trouble travels as ConnectionError and becomes a failed SignInResult at the end of
 * each sign-in. After a success, begin_session() sends the first messages and starts the reader.
 */
#include "app/sign_in.h"

#include "config/values.h"
#include "diagnostics/event_log.h"
#include "protocol/active_server.h"
#include "protocol/messages.h"
#include "protocol/server_queries.h"

#include <utility>

namespace pellix {
namespace {

void record(const SignInServices& services, const char* level, const char* event, const char* key,
            const std::string& value) {
    Json extra = Json::object();
    extra[key] = value;
    if (services.log)
        services.log(level, event, extra);
    else
        log_event(level, event, extra);
}

// A missing or null reason becomes "Unknown error". Another value that is not a string is dumped
// as JSON, so the user and the log still see what the server sent.
std::string reply_reason(const Json& reply) {
    auto it = reply.find("reason");
    if (it == reply.end() || it->is_null()) return "Unknown error";
    return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// A reply that is not an object counts as a refusal; that test comes first because value() is
// meant for objects.
bool reply_ok(const Json& reply) { return reply.is_object() && reply.value("status", Json()) == "ok"; }

// Connects, writes the login line and reads the server's answer. A broken
// or silent connection throws ConnectionError.
std::pair<std::shared_ptr<Connection>, Json> exchange_login(const ServerEntry* entry, const Json& line,
                                                            const SignInServices& services) {
    std::shared_ptr<Connection> connection = create_secure_socket(entry, services.limits.connect);
    if (!connection->send(line)) throw ConnectionError("Connection closed");
    ExchangeResult reply = read_reply(*connection, services.limits.reply_timeout);
    if (!reply.ok) throw ConnectionError(reply.error);
    return {std::move(connection), std::move(reply.reply)};
}

// The shared tail of both sign-ins once the server said "ok".
SignInResult signed_in(SessionState& state, const std::string& password, const ServerEntry* entry,
                       std::shared_ptr<Connection> connection, const SignInServices& services, bool show_post_login) {
    ServerEntry server = entry ? normalize_server_entry(*entry) : active_server_as_entry();
    // Stored before the welcome is fetched, so the state already names the new server while that
    // request runs.
    state.set_session(password, server);
    // The welcome is fetched on every sign-in, shown only when asked for.
    WelcomeInfo welcome = fetch_server_welcome(&server, services.limits);
    // A text of blanks alone trims to nothing and brings up no notification.
    std::string post_login = trim_text(welcome.post_login);
    if (show_post_login && welcome.enabled && !post_login.empty() && services.notify) {
        services.notify("Server Message", post_login, 8);
    }
    return {true, std::move(connection), "Success"};
}

}  // namespace

std::string SessionState::session_password() const {
    std::lock_guard lock(mutex_);
    return session_password_;
}

ServerEntry SessionState::active_server_entry() const {
    std::lock_guard lock(mutex_);
    return active_server_entry_;
}

// Password and server are replaced under one lock. The getters return copies, so no caller keeps a
// reference into the guarded fields.
void SessionState::set_session(const std::string& password, const ServerEntry& entry) {
    std::lock_guard lock(mutex_);
    session_password_ = password;
    active_server_entry_ = entry;
}

void SessionState::set_active_server_entry(const ServerEntry& entry) {
    std::lock_guard lock(mutex_);
    active_server_entry_ = entry;
}

void set_active_server_config(const ServerEntry& entry) {
    ServerEntry e = normalize_server_entry(entry);
    // The active configuration expresses "no CA file" as nullopt, a ServerEntry as an empty
    // string; active_server_as_entry() maps it back.
    set_active_server_config_values(
        {e.host, e.port, e.cafile.empty() ? std::nullopt : std::optional<std::string>(e.cafile)});
}

ServerEntry active_server_as_entry() {
    ActiveServerConfig a = active_server_config();
    Json record = Json::object();
    record["host"] = a.host;
    record["port"] = a.port;
    record["cafile"] = a.cafile.value_or("");
    return normalize_server_entry(record);
}

SignInResult perform_login(SessionState& state, const std::string& user, const std::string& password,
                           const ServerEntry* entry, const SignInServices& services, bool suppress_errors,
                           bool show_post_login) {
    // Done before connecting and not undone when the sign-in fails, so later connections without
    // an entry go to this server.
    if (entry) set_active_server_config(*entry);
    std::string error;
    try {
        auto [connection, reply] = exchange_login(entry, msg::login(user, password), services);
        if (reply_ok(reply)) return signed_in(state, password, entry, std::move(connection), services, show_post_login);
        // The server answered but refused. The connection is closed here because the caller gets
        // none, and no diagnostic report is offered, unlike after a connection error.
        std::string reason = reply_reason(reply);
        record(services, "error", "login_failed", "reason", reason);
        connection->close();
        if (!suppress_errors && services.show_error) services.show_error("Login failed: " + reason, "Login Failed");
        return {false, nullptr, reason};
    } catch (const ConnectionError& e) {
        error = e.what();
    }
    // Logged even when errors are suppressed; that flag silences just the error box and the report
    // offer.
    record(services, "error", "login_connection_error", "error", error);
    if (!suppress_errors) {
        if (services.show_error) services.show_error("A connection error occurred: " + error, "Connection Error");
        if (services.offer_report) services.offer_report("login_connection_error");
    }
    return {false, nullptr, error};
}

SignInResult perform_passkey_login(SessionState& state, const std::string& user, const ServerEntry* entry,
                                   const SignInServices& services, bool suppress_errors, bool show_post_login) {
    if (entry) set_active_server_config(*entry);
    // Tokens are looked up by user and server, so the server has to be settled first: the given
    // entry, or else the active configuration.
    ServerEntry server = entry ? normalize_server_entry(*entry) : active_server_as_entry();
    std::string token = services.load_passkey_token ? services.load_passkey_token(user, server) : std::string();
    // Without a token there is nothing to send, so this returns before a connection is opened. An
    // unset load_passkey_token hook ends here too.
    if (token.empty()) {
        std::string reason = "No passkey is saved for this account on the selected server.";
        if (!suppress_errors && services.show_error) services.show_error(reason, "Passkey Login Failed");
        return {false, nullptr, reason};
    }
    std::string error;
    try {
        auto [connection, reply] = exchange_login(entry, msg::login_passkey(user, token), services);
        if (reply_ok(reply)) return signed_in(state, "", entry, std::move(connection), services, show_post_login);
        std::string reason = reply_reason(reply);
        record(services, "error", "passkey_login_failed", "reason", reason);
        connection->close();
        if (!suppress_errors && services.show_error)
            services.show_error("Passkey login failed: " + reason, "Login Failed");
        return {false, nullptr, reason};
    } catch (const ConnectionError& e) {
        error = e.what();
    }
    record(services, "error", "passkey_login_connection_error", "error", error);
    if (!suppress_errors && services.show_error)
        services.show_error("A connection error occurred: " + error, "Connection Error");
    return {false, nullptr, error};
}

// Once start_reader() has run, the reader may be reading while this function still writes. The
// feature request goes last so that a reader is there to route its `feature_caps` answer.
void begin_session(Connection& connection, const std::string& status, const std::function<void()>& start_reader) {
    if (status != "online") connection.send(msg::set_status(status));
    if (start_reader) start_reader();
    connection.send(msg::get_feature_caps());
}

std::string _current_server_label(const ServerEntry& entry) {
    ServerEntry e = normalize_server_entry(entry);
    // Trimming serves the test alone: a name of blanks falls through to the host, while another
    // name is returned as normalised.
    if (!trim_text(e.name).empty()) return e.name;
    if (!e.host.empty()) return e.host;
    return "Server";
}

}  // namespace pellix

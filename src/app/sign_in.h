// Signing in: open a session connection, send the credentials, read the one
// reply, and hand a signed-in connection to the caller.
//
// perform_login() and perform_passkey_login() block for the connect and the
// reply (each bounded), so windows run them off the GUI thread. The
// SignInServices hooks are called on the thread running the sign-in; a GUI
// caller makes them post to the GUI thread.
#pragma once

#include "config/server_entry.h"
#include "protocol/connection.h"
#include "protocol/json.h"
#include "protocol/one_shot.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

struct SignInResult {
    bool success = false;
    // The signed-in connection (it carries its own line reader); null on failure.
    std::shared_ptr<Connection> connection;
    // "Success", or the server's reason, or the error text.
    std::string reason;
};

// What sign-in shows and records. Empty hooks do nothing.
struct SignInServices {
    // A modal error box: message, title.
    std::function<void(const std::string& message, const std::string& title)> show_error;
    // The offer to send a diagnostic report, with its reason.
    std::function<void(const std::string& reason)> offer_report;
    // A desktop notification: title, text, seconds.
    std::function<void(const std::string& title, const std::string& text, int seconds)> notify;
    // The passkey token stored for a user on a server; empty when none.
    std::function<std::string(const std::string& user, const ServerEntry& server)> load_passkey_token;
    // The event log; log_event when empty.
    std::function<void(std::string_view level, std::string_view event, const Json& extra)> log;
    // Connect and reply limits.
    OneShotOptions limits;
};

// The application's sign-in state. Safe to use from the GUI thread and the
// reconnect worker.
class SessionState {
public:
    std::string session_password() const;
    ServerEntry active_server_entry() const;
    void set_session(const std::string& password, const ServerEntry& entry);
    void set_active_server_entry(const ServerEntry& entry);

private:
    mutable std::mutex mutex_;
    std::string session_password_;
    ServerEntry active_server_entry_;
};

// Makes the entry (normalised) the server that connections without an entry
// go to; an empty CA file means the system store.
void set_active_server_config(const ServerEntry& entry);

// The active server configuration as a (normalised) server entry.
ServerEntry active_server_as_entry();

SignInResult perform_login(SessionState& state, const std::string& user, const std::string& password,
                           const ServerEntry* entry, const SignInServices& services, bool suppress_errors = false,
                           bool show_post_login = true);

SignInResult perform_passkey_login(SessionState& state, const std::string& user, const ServerEntry* entry,
                                   const SignInServices& services, bool suppress_errors = false,
                                   bool show_post_login = true);

// The start of a session's traffic: the saved status when it is not
// "online", then the reader starts, then the feature request. Write
// failures are ignored (the reader notices a broken connection).
void begin_session(Connection& connection, const std::string& status, const std::function<void()>& start_reader);

// The name of the entry, else its host, else "Server".
std::string _current_server_label(const ServerEntry& entry);

}  // namespace pellix

// One-shot exchanges: connect, send one line, read one reply, close.
//
// These block the calling thread (up to the connect limit plus the reply
// limit), so windows run them on a worker and post the result back.
#pragma once

#include "config/server_entry.h"
#include "protocol/connection.h"
#include "protocol/json.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pellix {

struct OneShotOptions {
    ConnectOptions connect;
    // How long to wait for the reply line.
    std::chrono::milliseconds reply_timeout{15000};
};

struct ExchangeResult {
    bool ok = false;
    // The reply object; the empty object when the server closed the stream
    // without answering.
    Json reply = Json::object();
    // Why the exchange failed (network, TLS, time-out or parser message).
    std::string error;
};

// "5 seconds", or "1500 ms" for a limit that is no whole number of seconds.
std::string limit_text(std::chrono::milliseconds limit);

// Reads one reply on a connection that has no session reader. End of stream
// gives the empty object; a line that is not JSON is a failure carrying the
// parser's message; no line within `timeout` is a failure.
ExchangeResult read_reply(Connection& connection, std::chrono::milliseconds timeout);

// connect, send `request`, read one reply, close.
ExchangeResult one_shot_exchange(const ServerEntry* entry, const Json& request, const OneShotOptions& options = {});

// The signed-in variant: sends `login` first and reads its reply. When the
// server accepts (status "ok"), `body` runs with the open connection, then
// `logout` is sent and the connection closed. The result is the login reply
// (ok = the exchange worked; check the reply's status for acceptance).
ExchangeResult signed_in_exchange(const ServerEntry* entry, const std::string& user, const std::string& password,
                                  const std::function<void(Connection&)>& body, const OneShotOptions& options = {});

}  // namespace pellix

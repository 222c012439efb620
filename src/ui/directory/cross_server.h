// Reading the directory of another configured server and messaging one of
// its users, each over a signed-in one-shot connection of its own. Both
// block the calling thread (connect, sign-in, reply; the message also up to
// 1.2 seconds for a refusal), so the program runs them on worker threads.
//
// The password goes only to the entry given, over a verified TLS
// connection; callers take that entry from the user's configured servers,
// never from a host a directory record names.
#pragma once

#include "config/credentials.h"
#include "config/server_entry.h"
#include "protocol/message_readers.h"
#include "protocol/one_shot.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

// The users of the entry's directory, each labelled with the entry's name
// when the server gave no label. Empty on any failure (refused sign-in, a
// reply that is not a directory), which prints
// "Directory fetch failed for {entry}: {error}" when something broke.
std::vector<DirectoryUser> fetch_directory_for_server(const ServerEntry& entry, const std::string& user,
                                                      const std::string& password,
                                                      const ConsoleSink& console = print_console_line,
                                                      const OneShotOptions& options = {});

inline constexpr std::chrono::milliseconds kDirectMessageRefusalWait{1200};
inline constexpr const char* NO_DIRECT_MESSAGE_PASSWORD =
    "No saved session password is available for this server message.";

struct DirectMessageResult {
    bool ok = false;
    std::string reason;  // empty on success
};

// Signs in on the entry as `sender`, writes the message to `recipient` and
// waits up to `refusal_wait` for a `msg_failed`; anything else (no line, a
// line of another kind) counts as delivered.
DirectMessageResult send_directory_direct_message(const ServerEntry& entry, const std::string& sender,
                                                  const std::string& recipient, const std::string& text,
                                                  const std::string& password,
                                                  std::chrono::milliseconds refusal_wait = kDirectMessageRefusalWait,
                                                  const OneShotOptions& options = {});

}  // namespace pellix

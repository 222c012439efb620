// The directory's background work: the merging worker that reads the other
// configured servers' directories, and the worker that delivers one remote
// directory message. Both hold only the values handed to them, touch no
// window, and post their result onto the GUI thread, where it runs only
// while `owner` lives.
#pragma once

#include "config/server_entry.h"
#include "protocol/message_readers.h"
#include "protocol/one_shot.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellix {

// The merging worker of a directory just opened: reads the directory of
// every configured server (`server_entries`, the settings' list) other than
// the active one, in turn, signed in with the user's name and the session
// password; when any users came back, `deliver` gets them all on the GUI
// thread. Starts nothing (false) without a password (a passkey session lists
// its own server only) or without another server.
bool start_directory_merge(const Json& server_entries, const ServerEntry& active, std::string user,
                           std::string password, std::weak_ptr<void> owner,
                           std::function<void(std::vector<DirectoryUser>)> deliver, OneShotOptions options = {});

// Sends one message on the entry (signing in with the password that
// `password` returns on the worker) and gives `done` the outcome on the GUI
// thread.
void start_direct_message(ServerEntry entry, std::string sender, std::string recipient, std::string text,
                          std::function<std::string()> password, std::weak_ptr<void> owner,
                          std::function<void(bool ok, const std::string& reason)> done, OneShotOptions options = {});

}  // namespace pellix

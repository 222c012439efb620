/*
 * Moves slow server traffic off the GUI thread: one function reads the directories of several
 * servers, the other sends a single message. Each starts a detached thread that owns its arguments
 * by move, makes its one-shot calls there, and passes the outcome to post_to_gui with the owner's
 * weak token. The callback therefore runs later on the GUI thread, or is dropped if the owner has
 * gone.
 */
#include "app/directory_workers.h"

#include "app/gui_post.h"
#include "ui/directory/cross_server.h"
#include "ui/directory/directory_model.h"

#include <thread>

namespace pellix {

bool start_directory_merge(const Json& server_entries, const ServerEntry& active, std::string user,
                           std::string password, std::weak_ptr<void> owner,
                           std::function<void(std::vector<DirectoryUser>)> deliver, OneShotOptions options) {
    std::vector<ServerEntry> entries = directory_merge_entries(server_entries, active);
    // Checked before the thread exists, so after false `deliver` is not called. True is no promise
    // of a call either, since an empty merged list posts nothing.
    if (password.empty() || entries.empty()) return false;
    // Detached: the worker never keeps the program alive, and it ends by
    // itself once its last server has answered.
    std::thread([entries = std::move(entries), user = std::move(user), password = std::move(password),
                 owner = std::move(owner), deliver = std::move(deliver), options] {
        std::vector<DirectoryUser> all;
        for (const auto& entry : entries) {
            auto users = fetch_directory_for_server(entry, user, password, print_console_line, options);
            all.insert(all.end(), std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
        }
        if (all.empty()) return;
        // `mutable` lets the call move the list into `deliver` instead of copying it, which is
        // fine because a posted function runs once at most.
        post_to_gui(owner, [deliver, all = std::move(all)]() mutable { deliver(std::move(all)); });
    }).detach();
    return true;
}

void start_direct_message(ServerEntry entry, std::string sender, std::string recipient, std::string text,
                          std::function<std::string()> password, std::weak_ptr<void> owner,
                          std::function<void(bool ok, const std::string& reason)> done, OneShotOptions options) {
    std::thread([entry = std::move(entry), sender = std::move(sender), recipient = std::move(recipient),
                 text = std::move(text), password = std::move(password), owner = std::move(owner),
                 done = std::move(done), options] {
        // `password` is called here, on the worker, so a slow lookup does not hold up the GUI; it
        // must not touch windows. A null function means an empty password.
        DirectMessageResult result = send_directory_direct_message(
            entry, sender, recipient, text, password ? password() : std::string(), kDirectMessageRefusalWait, options);
        post_to_gui(owner, [done, result] { done(result.ok, result.reason); });
    }).detach();
}

}  // namespace pellix

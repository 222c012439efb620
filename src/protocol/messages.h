// Builders for the messages the client sends. Each returns the object with
// its members in the order the server receives them.
#pragma once

#include "protocol/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellix::msg {

struct OfferedFile {
    std::string filename;  // the name without folders
    std::int64_t size = 0;
};

struct FileDataItem {
    std::string filename;
    std::string data;  // standard Base64 of the whole file
};

// Sign-in and session.
Json login(const std::string& user, const std::string& password);
Json login_passkey(const std::string& user, const std::string& passkey_token);
Json logout();
Json get_feature_caps();

// Contacts.
Json add_contact(const std::string& to);
Json delete_contact(const std::string& to);
Json block_contact(const std::string& to);
Json unblock_contact(const std::string& to);

// Chat. The session form carries `to` before `from`; the signed-in one-shot
// form (messages to users of other servers) carries `from` first.
Json chat(const std::string& to, const std::string& from, const std::string& text, const std::string& time);
Json chat_one_shot(const std::string& from, const std::string& to, const std::string& text, const std::string& time);
Json typing(const std::string& to, bool typing);
// A voice call placed from a chat window; no answer is awaited.
Json voice_call_request(const std::string& to);

// Files.
Json file_offer(const std::string& to, const std::vector<OfferedFile>& files, const std::string& transfer_id);
Json file_accept(const std::string& transfer_id);
Json file_decline(const std::string& transfer_id);
Json file_data(const std::string& transfer_id, const std::string& to, const std::vector<FileDataItem>& files);

// Server information, accounts, directory and status.
Json get_welcome();
Json server_info();
Json user_directory();
Json set_status(const std::string& status_text);

// Local time without a zone, with microseconds ("2026-12-16T10:11:12.123456";
// the fraction is left out when the microseconds are zero).
std::string format_message_time(std::chrono::system_clock::time_point t);
std::string message_time_now();

// Administration: the server command console, bot rules and group policy.
// A group policy request for the global policy carries no `group` member:
// pass nullopt.
Json admin_cmd(const std::string& cmd);
Json get_bot_rules(const std::string& bot);
Json set_bot_rules(const std::string& bot, const std::string& rules);
Json reset_bot_rules(const std::string& bot);
Json get_group_policy(const std::optional<std::string>& group);
Json set_group_policy(const Json& updates, const std::optional<std::string>& group);
Json reset_group_policy(const std::optional<std::string>& group);
// Asks the server to restart after `seconds` (at least 1); no reply is awaited.
Json schedule_restart(std::int64_t seconds);

// Group calls.
Json group_call_list();
Json group_call_join(const std::string& group, const std::string& mode);
Json group_call_leave(const std::string& group);
// A test signal: `signal_type` "test" and `data` {"message": "ping"}.
Json group_call_test_signal(const std::string& group, const std::string& to);

}  // namespace pellix::msg

namespace pellix::msg {

// Accounts, invitations, passkeys and the directory.
Json validate_invite(const std::string& invite_token);
// `invite_token` is only sent for an account created from an invite.
Json create_account(const std::string& user, const std::string& password, const std::string& email,
                    const std::optional<std::string>& invite_token = std::nullopt);
Json verify_account(const std::string& user, const std::string& code);
Json request_reset(const std::string& identifier);
Json reset_password(const std::string& user, const std::string& code, const std::string& new_password);
Json change_password(const std::string& current_password, const std::string& new_password);
// The method is "email" when the target holds "@", else "sms".
Json invite_user(const std::string& username, const std::string& target, bool include_link);
Json register_passkey(const std::string& label, const std::string& passkey_token);
Json list_passkeys();
Json revoke_passkey(const Json& passkey_id);

}  // namespace pellix::msg

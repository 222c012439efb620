/*
 * Turns the arguments of client operations into the JSON requests the server expects. Each builder
 * starts from a helper that puts `action` in first and then adds its members one by one, so the
 * order of the statements decides the order of the members. The builders share no state and send
 * nothing; that is left to the caller. Invite tokens, codes, identifiers and invite targets are
 * trimmed on the way, while passwords and chat text go out exactly as given.
 */
#include "protocol/messages.h"

#include "config/values.h"
#include "protocol/time_text.h"


namespace pellix::msg {
namespace {

Json with_action(const char* action) {
    Json m = Json::object();
    m["action"] = action;
    return m;
}

// Requests that need only a recipient return this object unchanged; typing and file_offer append
// their own members, which therefore follow `to`.
Json to_only(const char* action, const std::string& to) {
    Json m = with_action(action);
    m["to"] = to;
    return m;
}

// file_data builds on this too, so its transfer id comes ahead of the recipient, whereas
// file_offer puts the id last.
Json transfer_only(const char* action, const std::string& transfer_id) {
    Json m = with_action(action);
    m["transfer_id"] = transfer_id;
    return m;
}

}  // namespace

// signed_in_exchange in one_shot.cpp writes the same three members by hand, so a change to the
// sign-in format has to be made in both places.
Json login(const std::string& user, const std::string& password) {
    Json m = with_action("login");
    m["user"] = user;
    m["pass"] = password;
    return m;
}

Json login_passkey(const std::string& user, const std::string& passkey_token) {
    Json m = with_action("login_passkey");
    m["user"] = user;
    m["passkey_token"] = passkey_token;
    return m;
}

Json logout() { return with_action("logout"); }
Json get_feature_caps() { return with_action("get_feature_caps"); }

Json add_contact(const std::string& to) { return to_only("add_contact", to); }
Json delete_contact(const std::string& to) { return to_only("delete_contact", to); }
Json block_contact(const std::string& to) { return to_only("block_contact", to); }
Json unblock_contact(const std::string& to) { return to_only("unblock_contact", to); }

Json chat(const std::string& to, const std::string& from, const std::string& text, const std::string& time) {
    Json m = with_action("msg");
    m["to"] = to;
    m["from"] = from;
    m["msg"] = text;
    m["time"] = time;
    return m;
}

// The parameters are swapped against chat() as well as the members. All four are strings, so the
// compiler accepts a call that mixes up sender and recipient.
Json chat_one_shot(const std::string& from, const std::string& to, const std::string& text,
                   const std::string& time) {
    Json m = with_action("msg");
    m["from"] = from;
    m["to"] = to;
    m["msg"] = text;
    m["time"] = time;
    return m;
}

Json typing(const std::string& to, bool typing) {
    Json m = to_only("typing", to);
    m["typing"] = typing;
    return m;
}

Json voice_call_request(const std::string& to) { return to_only("voice_call_request", to); }

// The value is copied as it comes; keeping it at 1 or more is up to the caller.
Json schedule_restart(std::int64_t seconds) {
    Json m = with_action("schedule_restart");
    m["seconds"] = seconds;
    return m;
}

Json admin_cmd(const std::string& cmd) {
    Json m = with_action("admin_cmd");
    m["cmd"] = cmd;
    return m;
}

Json get_bot_rules(const std::string& bot) {
    Json m = with_action("get_bot_rules");
    m["bot"] = bot;
    return m;
}

Json set_bot_rules(const std::string& bot, const std::string& rules) {
    Json m = get_bot_rules(bot);
    // Replaces the action set by get_bot_rules instead of adding a second one; `bot` is already in
    // place and `rules` follows it.
    m["action"] = "set_bot_rules";
    m["rules"] = rules;
    return m;
}

Json reset_bot_rules(const std::string& bot) {
    Json m = get_bot_rules(bot);
    m["action"] = "reset_bot_rules";
    return m;
}

namespace {
// Only nullopt leaves the member out. An optional holding an empty string still sends `group` with
// an empty text, which is a different request from one for the global policy.
Json with_group(Json m, const std::optional<std::string>& group) {
    if (group) m["group"] = *group;
    return m;
}
}  // namespace

Json get_group_policy(const std::optional<std::string>& group) {
    return with_group(with_action("get_group_policy"), group);
}

Json set_group_policy(const Json& updates, const std::optional<std::string>& group) {
    Json m = with_action("set_group_policy");
    // Anything but an object, such as null or an array, becomes an empty object, so `updates` is
    // present and an object in each request.
    m["updates"] = updates.is_object() ? updates : Json::object();
    return with_group(std::move(m), group);
}

Json reset_group_policy(const std::optional<std::string>& group) {
    return with_group(with_action("reset_group_policy"), group);
}

Json group_call_list() { return with_action("group_call_list"); }

// `mode` is passed through unchecked; the call records read back from the server use "voice" or
// "video".
Json group_call_join(const std::string& group, const std::string& mode) {
    Json m = with_action("group_call_join");
    m["group"] = group;
    m["mode"] = mode;
    return m;
}

Json group_call_leave(const std::string& group) {
    Json m = with_action("group_call_leave");
    m["group"] = group;
    return m;
}

Json group_call_test_signal(const std::string& group, const std::string& to) {
    Json m = with_action("group_call_signal");
    m["group"] = group;
    m["to"] = to;
    m["signal_type"] = "test";
    m["data"] = Json{{"message", "ping"}};
    return m;
}

Json file_offer(const std::string& to, const std::vector<OfferedFile>& files, const std::string& transfer_id) {
    Json m = to_only("file_offer", to);
    // Starting from an explicit array makes an offer without files carry an empty list and not
    // null. Only names and sizes travel here; the contents follow in file_data.
    Json list = Json::array();
    for (const auto& f : files) {
        Json item = Json::object();
        item["filename"] = f.filename;
        item["size"] = f.size;
        list.push_back(std::move(item));
    }
    m["files"] = std::move(list);
    m["transfer_id"] = transfer_id;
    return m;
}

Json file_accept(const std::string& transfer_id) { return transfer_only("file_accept", transfer_id); }
Json file_decline(const std::string& transfer_id) { return transfer_only("file_decline", transfer_id); }

// Puts the contents of all files into one message. `data` must already be Base64, since nothing is
// encoded here, and each text is copied, so memory use grows with the total size.
Json file_data(const std::string& transfer_id, const std::string& to, const std::vector<FileDataItem>& files) {
    Json m = transfer_only("file_data", transfer_id);
    m["to"] = to;
    Json list = Json::array();
    for (const auto& f : files) {
        Json item = Json::object();
        item["filename"] = f.filename;
        item["data"] = f.data;
        list.push_back(std::move(item));
    }
    m["files"] = std::move(list);
    return m;
}

Json get_welcome() { return with_action("get_welcome"); }
Json server_info() { return with_action("server_info"); }
Json user_directory() { return with_action("user_directory"); }

Json set_status(const std::string& status_text) {
    Json m = with_action("set_status");
    m["status_text"] = status_text;
    return m;
}

std::string format_message_time(std::chrono::system_clock::time_point t) { return iso_time_text(t, false); }

// Reads the clock on each call. Where one message needs its time in two places, keep the first
// result, as a second call can give a different text.
std::string message_time_now() { return format_message_time(std::chrono::system_clock::now()); }

}  // namespace pellix::msg

namespace pellix::msg {

Json validate_invite(const std::string& invite_token) {
    Json m = with_action("validate_invite");
    // Trimmed because a pasted token may bring stray blanks with it.
    m["invite_token"] = trim_text(invite_token);
    return m;
}

Json create_account(const std::string& user, const std::string& password, const std::string& email,
                    const std::optional<std::string>& invite_token) {
    Json m = with_action("create_account");
    m["user"] = user;
    m["pass"] = password;
    m["email"] = email;
    // An empty string inside the optional is still sent; pass nullopt for an account without an
    // invite.
    if (invite_token) m["invite_token"] = *invite_token;
    return m;
}

Json verify_account(const std::string& user, const std::string& code) {
    Json m = with_action("verify_account");
    m["user"] = user;
    m["code"] = trim_text(code);
    return m;
}

Json request_reset(const std::string& identifier) {
    Json m = with_action("request_reset");
    m["identifier"] = trim_text(identifier);
    return m;
}

Json reset_password(const std::string& user, const std::string& code, const std::string& new_password) {
    Json m = with_action("reset_password");
    m["user"] = user;
    m["code"] = trim_text(code);
    // The code above is trimmed but the password is not, as blanks at its ends may belong to it.
    m["new_pass"] = new_password;
    return m;
}

Json change_password(const std::string& current_password, const std::string& new_password) {
    Json m = with_action("change_password");
    m["current_pass"] = current_password;
    m["new_pass"] = new_password;
    return m;
}

Json invite_user(const std::string& username, const std::string& target, bool include_link) {
    Json m = with_action("invite_user");
    std::string trimmed = trim_text(target);
    m["username"] = username;
    // The choice rests on one character: "a@b" gives "email", while "555 0100" gives "sms", as
    // does an empty target. The trimmed text is used for both this test and `target`.
    m["method"] = trimmed.find('@') != std::string::npos ? "email" : "sms";
    m["target"] = trimmed;
    m["include_link"] = include_link;
    return m;
}

Json register_passkey(const std::string& label, const std::string& passkey_token) {
    Json m = with_action("register_passkey");
    m["label"] = label;
    m["passkey_token"] = passkey_token;
    return m;
}

Json list_passkeys() { return with_action("list_passkeys"); }

// Takes Json and not a string because a device id may be text or a number; passing on the id from
// the DeviceRecord keeps its type.
Json revoke_passkey(const Json& passkey_id) {
    Json m = with_action("revoke_passkey");
    m["passkey_id"] = passkey_id;
    return m;
}

}  // namespace pellix::msg

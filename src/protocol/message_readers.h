// Readers for the messages the server sends: each takes the decoded object
// and applies the defaults the client uses for missing members. Readers of
// messages with required members return nullopt when one is missing.
#pragma once

#include "protocol/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

struct ContactRecord {
    std::string user;
    bool online = false;
    std::int64_t blocked = 0;  // 1 when the user blocked this contact
    std::string status_text = "online";
    bool is_admin = false;
    std::optional<std::string> bot_auth_token;  // only in add_contact_success
};
std::optional<ContactRecord> read_contact_record(const Json& record);

struct Capability {
    bool enabled = false;
    bool ui_visible = true;
    bool can_use = false;
};
Capability read_capability(const Json& record);

struct AddContactFailed {
    std::string reason = "Add contact failed.";
    std::vector<std::string> invite_methods;
    bool suggest_invite = false;
};
AddContactFailed read_add_contact_failed(const Json& message);

struct IncomingChat {
    std::string from;
    std::string msg;
    Json time;  // a number, a digit text or an ISO text; shown as it came when unreadable
    std::optional<std::string> tts_audio_b64;
    std::string tts_voice = "bot";
};
std::optional<IncomingChat> read_incoming_chat(const Json& message);

struct MessageFailed {
    std::string to;
    std::string reason;
};
// On the session connection both members are required; on a one-shot
// connection `reason` defaults to "Message failed.".
std::optional<MessageFailed> read_message_failed(const Json& message, bool one_shot);

struct TypingNotice {
    std::string from;
    bool typing = false;
};
TypingNotice read_typing(const Json& message);

struct OfferedFileInfo {
    std::string filename;
    std::int64_t size = 0;
};
struct FileOffer {
    std::string from;
    std::vector<OfferedFileInfo> files;
    std::string transfer_id;
};
std::optional<FileOffer> read_file_offer(const Json& message);
// The transfer id of a file offer, even of one that read_file_offer refuses
// (an entry without a name): such an offer is declined, not left waiting.
// Empty when it names none.
std::string file_offer_id(const Json& message);

struct FileOfferFailed {
    std::string to;
    std::string reason = "Unknown error";
};
FileOfferFailed read_file_offer_failed(const Json& message);

// file_accepted and file_declined.
struct FileAnswer {
    std::string transfer_id;
    std::string to;
    Json files = Json::array();
    std::optional<std::string> client_transfer_id;
    // The id the sender filed its offer under.
    const std::string& offer_id() const { return client_transfer_id ? *client_transfer_id : transfer_id; }
};
std::optional<FileAnswer> read_file_answer(const Json& message);

struct ReceivedFile {
    std::string filename;
    std::string data;  // standard Base64
    bool complete = true;  // false: the entry named no file or carried no data
};
struct IncomingFiles {
    std::string from;
    std::vector<ReceivedFile> files;
};
std::optional<IncomingFiles> read_file_data(const Json& message);

// Replies read by `status` ("ok" is success) with a fallback reason.
struct StatusReply {
    bool ok = false;
    std::string reason;
};
StatusReply read_status_reply(const Json& reply, const std::string& default_reason);

// Replies read by a boolean `ok` with a fallback reason.
StatusReply read_ok_reply(const Json& reply, const std::string& default_reason);

struct ResetRequestReply {
    bool ok = false;
    std::string user;  // the identifier when the server names no user
    std::string reason = "Error";
};
ResetRequestReply read_request_reset_reply(const Json& reply, const std::string& identifier);

enum class CreateAccountOutcome { Created, VerifyPending, Failed };
CreateAccountOutcome read_create_account_reply(const Json& reply, std::string* reason);

struct InviteResult {
    bool ok = false;
    std::string method = "invite";
    std::string target;
    std::string reason;
};
InviteResult read_invite_result(const Json& message);

struct PasskeyRegistration {
    bool ok = false;
    std::string reason = "Unknown error";
    std::string passkey_id;  // as text; empty when absent
};
PasskeyRegistration read_register_passkey_reply(const Json& reply);

struct DeviceRecord {
    Json id = "";  // text or number
    std::string label = "Device";
    std::string created_at;
    bool revoked = false;
};
// The devices of a `passkey_list` reply; any other reply gives none.
std::vector<DeviceRecord> read_passkey_list(const Json& reply);

struct DirectoryUser {
    std::string user;
    std::string status_text;
    bool online = false;  // false whenever the status text begins with "offline"
    bool is_admin = false;
    bool is_contact = false;
    bool is_blocked = false;
    bool is_bot = false;
    std::optional<std::string> server;
};
std::optional<DirectoryUser> read_directory_user(const Json& record);
// The users of a `user_directory_response`; malformed records are left out.
std::vector<DirectoryUser> read_directory_users(const Json& message);

// Administration replies. Text members that are not texts read as their
// JSON form; null reads as absent.
struct BotRulesReply {
    bool ok = false;
    std::string reason;  // the fallback given when absent
    std::string bot;     // the requested bot when absent or empty
    std::string rules;
    bool editable = false;
    std::string scope = "global";
};
BotRulesReply read_bot_rules(const Json& message, const std::string& requested_bot,
                             const std::string& default_reason);

struct BotRulesUpdate {
    bool ok = false;
    std::string bot;  // the current bot when absent or empty
    std::string reason = "Bot rules update failed.";
};
BotRulesUpdate read_bot_rules_update(const Json& message, const std::string& current_bot);

inline constexpr const char* kGlobalPolicyGroup = "__global__";

struct GroupPolicyReply {
    bool ok = false;
    std::string reason;                 // the fallback given when absent
    std::string group = kGlobalPolicyGroup;
    Json policy = Json::object();       // always an object
    Json schema = Json::object();       // always an object
    bool editable = false;
};
GroupPolicyReply read_group_policy(const Json& message, const std::string& default_reason);

// Group calls.
struct CallRecord {
    std::string group;
    std::string mode = "voice";  // "voice" or "video"
    std::int64_t count = 0;
    std::vector<std::string> participants;
};
// The `calls` of a `group_call_list_response`; records that are not objects
// are left out.
std::vector<CallRecord> read_call_list(const Json& message);

struct CallEvent {
    std::string group;
    std::string event;
    std::string by;
    std::size_t participant_count = 0;
};
CallEvent read_call_event(const Json& message);

struct CallResult {
    bool ok = false;
    std::string group;
    std::string reason = "unknown error";
};
CallResult read_call_result(const Json& message);

struct CallSignal {
    std::string from;
    std::string group;
    std::string signal_type;
};
CallSignal read_call_signal(const Json& message);

struct SignalResult {
    bool ok = false;
    std::string to;
    std::string reason = "unknown error";
};
SignalResult read_signal_result(const Json& message);

}  // namespace pellix

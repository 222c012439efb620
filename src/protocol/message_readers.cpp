/*
 * Turns parsed JSON messages into typed records, with one reader for each kind of reply or event.
 * The readers share a few helpers that check a member's presence and type and supply a fallback.
 * Those returning an optional refuse a message that lacks what they require; the others fill in
 * what they find and leave defaults for the rest. Nothing is kept between calls. List readers
 * differ in how they treat a bad entry: it may be skipped, kept with a mark, or cost the whole
 * message.
 */
#include "protocol/message_readers.h"

#include "config/values.h"

namespace pellix {
namespace {

// Guards the m[key] reads in this code: on a const Json, operator[] requires the key to exist, so
// this test has to come first.
bool has(const Json& m, const char* key) { return m.is_object() && m.contains(key); }

// A member as text: strings as they are, other values as JSON text.
std::string text_of(const Json& m, const char* key, const std::string& fallback = {}) {
    // Missing and null both give the fallback, but an empty string is returned as it is. A number
    // 5 comes back as "5" and true as "true".
    if (!m.is_object()) return fallback;
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// A member that may be absent or null: nullopt then, else its text.
std::optional<std::string> optional_text(const Json& m, const char* key) {
    if (!has(m, key) || m[key].is_null()) return std::nullopt;
    return text_of(m, key);
}

// The fallback covers a missing member or a message that is no object. A null member does not take
// it; its truth is left to json_truth.
bool flag_of(const Json& m, const char* key, bool fallback) {
    if (!m.is_object()) return fallback;
    auto it = m.find(key);
    return it == m.end() ? fallback : json_truth(*it);
}

// Unlike flag_of, this also uses the fallback when the member is there but json_to_int yields no
// number.
std::int64_t int_of(const Json& m, const char* key, std::int64_t fallback) {
    if (!m.is_object()) return fallback;
    auto it = m.find(key);
    if (it == m.end()) return fallback;
    return json_to_int(*it).value_or(fallback);
}

// Tests presence, not content: a member set to null passes, and text_of then reads it as its
// fallback.
bool has_all(const Json& m, std::initializer_list<const char*> keys) {
    if (!m.is_object()) return false;
    for (const char* k : keys) {
        if (!m.contains(k)) return false;
    }
    return true;
}

}  // namespace

std::optional<ContactRecord> read_contact_record(const Json& r) {
    // These three members are required; the ones read further down are optional. A record without
    // status_text gets "online" as its text, whatever the online flag says.
    if (!has_all(r, {"user", "online", "blocked"})) return std::nullopt;
    ContactRecord c;
    c.user = text_of(r, "user");
    c.online = flag_of(r, "online", false);
    c.blocked = int_of(r, "blocked", 0);
    c.status_text = text_of(r, "status_text", "online");
    c.is_admin = flag_of(r, "is_admin", false);
    c.bot_auth_token = optional_text(r, "bot_auth_token");
    return c;
}

Capability read_capability(const Json& r) {
    Capability c;
    c.enabled = flag_of(r, "enabled", false);
    // Visibility defaults to true while the two permissions default to false, so an empty record
    // is shown but neither enabled nor usable.
    c.ui_visible = flag_of(r, "ui_visible", true);
    c.can_use = flag_of(r, "can_use", false);
    return c;
}

AddContactFailed read_add_contact_failed(const Json& m) {
    AddContactFailed f;
    // Passing f.reason as its own fallback keeps the record's initial text when the message gives
    // none. Other readers here use the same pattern.
    f.reason = text_of(m, "reason", f.reason);
    if (has(m, "invite_methods") && m["invite_methods"].is_array()) {
        for (const auto& v : m["invite_methods"]) {
            // Entries that are not strings are dropped, without turning them into JSON text.
            if (v.is_string()) f.invite_methods.push_back(v.get<std::string>());
        }
    }
    f.suggest_invite = flag_of(m, "suggest_invite", false);
    return f;
}

std::optional<IncomingChat> read_incoming_chat(const Json& m) {
    if (!has_all(m, {"from", "msg", "time"})) return std::nullopt;
    IncomingChat c;
    c.from = text_of(m, "from");
    c.msg = text_of(m, "msg");
    // The time is kept as raw Json, so its type, number or string, is left for the user of the
    // record to deal with.
    c.time = m["time"];
    c.tts_audio_b64 = optional_text(m, "tts_audio_b64");
    c.tts_voice = text_of(m, "tts_voice", "bot");
    return c;
}

std::optional<MessageFailed> read_message_failed(const Json& m, bool one_shot) {
    // With one_shot set, an object lacking "to" or "reason" is still accepted and gets an empty
    // recipient and the stock text. Otherwise both members must be present.
    if (!one_shot && !has_all(m, {"to", "reason"})) return std::nullopt;
    if (!m.is_object()) return std::nullopt;
    return MessageFailed{text_of(m, "to"), text_of(m, "reason", "Message failed.")};
}

TypingNotice read_typing(const Json& m) { return {text_of(m, "from"), flag_of(m, "typing", false)}; }

std::optional<FileOffer> read_file_offer(const Json& m) {
    if (!has_all(m, {"from", "files", "transfer_id"}) || !m["files"].is_array()) return std::nullopt;
    FileOffer o;
    o.from = text_of(m, "from");
    o.transfer_id = text_of(m, "transfer_id");
    for (const auto& f : m["files"]) {
        // One entry without a filename rejects the whole offer, while a missing size merely reads
        // as 0.
        if (!has(f, "filename")) return std::nullopt;
        o.files.push_back({text_of(f, "filename"), int_of(f, "size", 0)});
    }
    return o;
}

// Gets the id from a message that read_file_offer refuses, for example one whose files member is
// not an array. The result is empty when there is no id.
std::string file_offer_id(const Json& m) { return has(m, "transfer_id") ? text_of(m, "transfer_id") : std::string(); }

FileOfferFailed read_file_offer_failed(const Json& m) {
    FileOfferFailed f;
    f.to = text_of(m, "to");
    f.reason = text_of(m, "reason", f.reason);
    return f;
}

std::optional<FileAnswer> read_file_answer(const Json& m) {
    if (!has_all(m, {"transfer_id", "to", "files"})) return std::nullopt;
    FileAnswer a;
    a.transfer_id = text_of(m, "transfer_id");
    a.to = text_of(m, "to");
    // Copied as it stands with no check of its type, so whoever uses the answer must inspect it.
    a.files = m["files"];
    a.client_transfer_id = optional_text(m, "client_transfer_id");
    return a;
}

std::optional<IncomingFiles> read_file_data(const Json& m) {
    if (!has_all(m, {"from", "files"}) || !m["files"].is_array()) return std::nullopt;
    IncomingFiles in;
    in.from = text_of(m, "from");
    // An entry without its name or data is kept, to be reported with the
    // others, not to cost the whole line.
    for (const auto& f : m["files"])
        in.files.push_back({text_of(f, "filename"), text_of(f, "data"), has_all(f, {"filename", "data"})});
    return in;
}

StatusReply read_status_reply(const Json& reply, const std::string& default_reason) {
    // The object test must come first, because value() throws on any other type. A status that is
    // missing or not a string compares unequal to "ok" and counts as failure. The reason is filled
    // in even on success.
    bool ok = reply.is_object() && reply.value("status", Json()) == "ok";
    return {ok, text_of(reply, "reason", default_reason)};
}

// Differs from read_status_reply in where success is found: a member "ok" judged by its truth, not
// a "status" text.
StatusReply read_ok_reply(const Json& reply, const std::string& default_reason) {
    return {flag_of(reply, "ok", false), text_of(reply, "reason", default_reason)};
}

ResetRequestReply read_request_reset_reply(const Json& reply, const std::string& identifier) {
    ResetRequestReply r;
    r.ok = reply.is_object() && reply.value("status", Json()) == "ok";
    // If the reply names no user, the identifier the caller asked about stands in.
    r.user = text_of(reply, "user", identifier);
    r.reason = text_of(reply, "reason", r.reason);
    return r;
}

// An action other than the two known ones, or none at all, counts as Failed. reason may be null
// and is written on that path alone, so callers should not read it after the other outcomes.
CreateAccountOutcome read_create_account_reply(const Json& reply, std::string* reason) {
    std::string action = text_of(reply, "action");
    if (action == "create_account_success") return CreateAccountOutcome::Created;
    if (action == "verify_pending") return CreateAccountOutcome::VerifyPending;
    if (reason) *reason = text_of(reply, "reason", "Unknown error");
    return CreateAccountOutcome::Failed;
}

InviteResult read_invite_result(const Json& m) {
    InviteResult r;
    r.ok = flag_of(m, "ok", false);
    r.method = text_of(m, "method", r.method);
    r.target = text_of(m, "target");
    r.reason = text_of(m, "reason");
    return r;
}

PasskeyRegistration read_register_passkey_reply(const Json& reply) {
    PasskeyRegistration r;
    r.ok = flag_of(reply, "ok", false);
    r.reason = text_of(reply, "reason", r.reason);
    r.passkey_id = text_of(reply, "passkey_id");
    return r;
}

std::vector<DeviceRecord> read_passkey_list(const Json& reply) {
    std::vector<DeviceRecord> out;
    // A reply of another kind gives an empty list, which the caller cannot tell from an account
    // without passkeys.
    if (!reply.is_object() || reply.value("action", Json()) != "passkey_list") return out;
    auto it = reply.find("passkeys");
    if (it == reply.end() || !it->is_array()) return out;
    for (const auto& d : *it) {
        if (!d.is_object()) continue;
        DeviceRecord r;
        // The id stays in its JSON type; when it is missing or null, r.id keeps its initial value.
        if (d.contains("id") && !d["id"].is_null()) r.id = d["id"];
        r.label = text_of(d, "label", r.label);
        r.created_at = text_of(d, "created_at");
        r.revoked = flag_of(d, "revoked", false);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<DirectoryUser> read_directory_user(const Json& r) {
    if (!has_all(r, {"user", "status_text", "is_admin", "is_contact", "is_blocked"})) return std::nullopt;
    DirectoryUser u;
    u.user = text_of(r, "user");
    u.status_text = text_of(r, "status_text");
    // Both signs must agree: with online true and the status text "offline since noon" the user
    // counts as offline. rfind with position 0 matches at the start only, so "was offline" does
    // not.
    u.online = flag_of(r, "online", false) && lower_ascii(u.status_text).rfind("offline", 0) != 0;
    u.is_admin = flag_of(r, "is_admin", false);
    u.is_contact = flag_of(r, "is_contact", false);
    u.is_blocked = flag_of(r, "is_blocked", false);
    u.is_bot = flag_of(r, "is_bot", false);
    u.server = optional_text(r, "server");
    return u;
}

std::vector<DirectoryUser> read_directory_users(const Json& m) {
    std::vector<DirectoryUser> out;
    if (!has(m, "users") || !m["users"].is_array()) return out;
    for (const auto& r : m["users"]) {
        // A row lacking a required member is left out and the rest are kept, so the result may be
        // shorter than the list received.
        if (auto u = read_directory_user(r)) out.push_back(std::move(*u));
    }
    return out;
}

namespace {

// A text member that counts as absent when missing, null or empty.
std::string nonempty_text(const Json& m, const char* key, const std::string& fallback) {
    // text_of is called without a fallback here, so missing, null and empty all arrive as an empty
    // string and one test covers them.
    std::string t = text_of(m, key);
    return t.empty() ? fallback : t;
}

// The result is an object in every case, empty if need be, so callers can look up members without
// testing the type.
Json object_member(const Json& m, const char* key) {
    if (!m.is_object()) return Json::object();
    auto it = m.find(key);
    return it != m.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

BotRulesReply read_bot_rules(const Json& message, const std::string& requested_bot,
                             const std::string& default_reason) {
    BotRulesReply r;
    r.ok = flag_of(message, "ok", false);
    r.reason = text_of(message, "reason", default_reason);
    // An empty bot name in the reply also yields to the requested one, so the rules stay tied to
    // the bot that was asked for.
    r.bot = nonempty_text(message, "bot", requested_bot);
    r.rules = text_of(message, "rules");
    r.editable = flag_of(message, "editable", false);
    r.scope = nonempty_text(message, "scope", "global");
    return r;
}

BotRulesUpdate read_bot_rules_update(const Json& message, const std::string& current_bot) {
    BotRulesUpdate r;
    r.ok = flag_of(message, "ok", false);
    r.bot = nonempty_text(message, "bot", current_bot);
    r.reason = text_of(message, "reason", r.reason);
    return r;
}

GroupPolicyReply read_group_policy(const Json& message, const std::string& default_reason) {
    GroupPolicyReply r;
    r.ok = flag_of(message, "ok", false);
    r.reason = text_of(message, "reason", default_reason);
    r.group = nonempty_text(message, "group", kGlobalPolicyGroup);
    // A policy or schema of the wrong type becomes an empty object; ok is not changed by that.
    r.policy = object_member(message, "policy");
    r.schema = object_member(message, "schema");
    r.editable = flag_of(message, "editable", false);
    return r;
}

std::vector<CallRecord> read_call_list(const Json& message) {
    std::vector<CallRecord> calls;
    if (!has(message, "calls") || !message["calls"].is_array()) return calls;
    for (const Json& c : message["calls"]) {
        if (!c.is_object()) continue;
        CallRecord r;
        r.group = text_of(c, "group");
        std::string mode = text_of(c, "mode");
        // Any mode but the exact text "video" reads as "voice", so a record holds one of these two
        // values.
        r.mode = mode == "video" ? "video" : "voice";
        // The count is taken from its own member and is not compared with the number of
        // participants read below.
        r.count = int_of(c, "count", 0);
        if (c.contains("participants") && c["participants"].is_array()) {
            for (const Json& p : c["participants"]) {
                r.participants.push_back(p.is_string() ? p.get<std::string>() : dump_json(p));
            }
        }
        calls.push_back(std::move(r));
    }
    return calls;
}

CallEvent read_call_event(const Json& message) {
    CallEvent e;
    e.group = text_of(message, "group");
    e.event = text_of(message, "event");
    e.by = text_of(message, "by");
    if (has(message, "participants") && message["participants"].is_array()) {
        // Just the number of entries is kept, whatever their types; without an array the record
        // keeps its initial count.
        e.participant_count = message["participants"].size();
    }
    return e;
}

CallResult read_call_result(const Json& message) {
    CallResult r;
    r.ok = flag_of(message, "ok", false);
    r.group = text_of(message, "group");
    r.reason = text_of(message, "reason", r.reason);
    return r;
}

CallSignal read_call_signal(const Json& message) {
    // The values are matched to the fields by position, so this order has to follow the
    // declaration of CallSignal.
    return {text_of(message, "from"), text_of(message, "group"), text_of(message, "signal_type")};
}

SignalResult read_signal_result(const Json& message) {
    SignalResult r;
    r.ok = flag_of(message, "ok", false);
    r.to = text_of(message, "to");
    r.reason = text_of(message, "reason", r.reason);
    return r;
}

}  // namespace pellix

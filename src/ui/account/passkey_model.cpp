/*
 * Runs the passkey and device requests over the session connection and turns their replies into
 * outcomes and texts a window can show. The flows go through request_and_wait, which registers for
 * a reply, sends the line and blocks until an answer or the time limit. Its ok flag says only that
 * a reply arrived, so the register, list and single-revoke flows then read the reply itself. The
 * local token is saved only after the server accepts it. The remaining functions are plain text
 * and filtering helpers without shared state.
 */
#include "ui/account/passkey_model.h"

#include "config/values.h"
#include "platform/random_id.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

#include <openssl/crypto.h>

namespace pellix {
namespace {

// Whole seconds, cut down and never below one: 15000 ms gives "15 seconds", 1500 ms gives "1
// second", and 400 ms is raised from 0 to "1 second".
std::string seconds_text(std::chrono::milliseconds limit) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (s < 1) s = 1;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

}  // namespace

AwaitedReply request_and_wait(const SessionRequester& requester, AwaitedReplies::Kind kind, const Json& request) {
    AwaitedReply out;
    if (!requester.awaited || !requester.send) {
        out.error = "the connection is lost.";
        return out;
    }
    // Registered before the line goes out, so a quick reply is not dispatched.
    auto slot = requester.awaited->expect(kind);
    // No reply can come for a line that was not written, so the registration is withdrawn before
    // returning.
    if (!requester.send(request)) {
        requester.awaited->cancel(slot);
        out.error = "the connection is lost.";
        return out;
    }
    std::optional<Json> reply = slot->wait(requester.limit);
    if (!reply) {
        requester.awaited->cancel(slot);
        // It may have been filled between the time-out and the cancel.
        reply = slot->wait(std::chrono::milliseconds(0));
    }
    if (!reply) {
        out.error = "the server did not answer within " + seconds_text(requester.limit) + ".";
        return out;
    }
    out.ok = true;
    out.reply = std::move(*reply);
    return out;
}

std::string default_passkey_label(const std::string& user) { return "Pellix Messenger - " + user; }

std::string passkey_label(const std::string& entered, const std::string& user) {
    std::string label = trim_text(entered);
    return label.empty() ? default_passkey_label(user) : label;
}

PasskeyRegistrationOutcome register_passkey_flow(const SessionRequester& requester, const std::string& label,
                                                 const PasskeyStore& store) {
    using Kind = PasskeyRegistrationOutcome::Kind;
    PasskeyRegistrationOutcome out;
    std::string token = make_passkey_token();
    // An empty token stops the flow before anything is sent, so the server has no registration to
    // undo.
    if (token.empty()) {
        out.text = "Could not register passkey: no secure random source is available.";
        return out;
    }
    AwaitedReply reply = request_and_wait(requester, AwaitedReplies::Kind::OkReply, msg::register_passkey(label, token));
    if (!reply.ok) {
        out.text = "Could not register passkey: " + reply.error;
    } else if (PasskeyRegistration r = read_register_passkey_reply(reply.reply); !r.ok) {
        out.kind = Kind::Refused;
        out.text = r.reason;
    } else if (!store.save || !store.save(token)) {
        // The server has accepted the token here, but no local copy will remain once it is wiped
        // below. The separate kind lets the caller tell this from a refusal, where nothing was
        // registered.
        out.kind = Kind::NotStored;
        out.text = "Passkey was registered on server but could not be saved in keychain.";
    } else {
        out.kind = Kind::Registered;
        out.passkey_id = r.passkey_id;
    }
    // Every path that made a token comes through here, which is why the branches above set the
    // outcome instead of returning. OPENSSL_cleanse is used because a plain memset before
    // destruction may be optimised away.
    OPENSSL_cleanse(token.data(), token.size());
    return out;
}

DeviceListOutcome list_passkeys_flow(const SessionRequester& requester) {
    DeviceListOutcome out;
    AwaitedReply reply = request_and_wait(requester, AwaitedReplies::Kind::PasskeyList, msg::list_passkeys());
    if (!reply.ok) {
        out.error = reply.error;
        return out;
    }
    out.ok = true;
    out.devices = read_passkey_list(reply.reply);
    return out;
}

std::vector<DeviceRecord> active_devices(const std::vector<DeviceRecord>& devices) {
    std::vector<DeviceRecord> out;
    for (const auto& d : devices)
        if (!d.revoked) out.push_back(d);
    return out;
}

std::string devices_prompt(std::size_t active_count) {
    return "You are signed in on " + std::to_string(active_count) +
           " device(s). Choose one to sign out, or cancel to keep all.";
}

std::string device_line(const DeviceRecord& device) {
    // Server texts, bounded and with their control characters made visible.
    return shown_name(device.label, 120) + " | created " + shown_text(device.created_at, 60);
}

std::string passkey_id_text(const Json& id) {
    // Text is returned as it is, because dump() would put quotes round it. The number 42 and the
    // text "42" therefore both give 42 and compare equal.
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer() || id.is_number_unsigned() || id.is_number_float()) return id.dump();
    return {};
}

bool is_this_device(const DeviceRecord& device, const Json& passkey_ids, const std::string& map_key) {
    std::string stored;
    if (passkey_ids.is_object()) {
        // Looked up with find because operator[] on a const Json object requires the key to exist.
        auto it = passkey_ids.find(map_key);
        if (it != passkey_ids.end()) stored = passkey_id_text(*it);
    }
    return passkey_id_text(device.id) == stored;
}

RevokeOutcome revoke_device_flow(const SessionRequester& requester, const DeviceRecord& device, bool this_device,
                                 const PasskeyStore& store) {
    RevokeOutcome out;
    AwaitedReply reply = request_and_wait(requester, AwaitedReplies::Kind::OkReply, msg::revoke_passkey(device.id));
    if (!reply.ok) {
        out.text = "Could not revoke selected device: " + reply.error;
        return out;
    }
    StatusReply r = read_ok_reply(reply.reply, "Unknown revoke error");
    if (!r.ok) {
        out.text = r.reason;
        return out;
    }
    out.ok = true;
    // The local token goes only after the server has confirmed the revocation. A time-out or
    // refusal returns earlier and leaves it in place.
    if (this_device && store.remove) {
        store.remove();
        out.deleted_local_token = true;
    }
    return out;
}

void revoke_all_devices_flow(const SessionRequester& requester, const std::vector<DeviceRecord>& devices,
                             const PasskeyStore& store) {
    // The requests run one after another, each with its own limit: three devices at 15 seconds can
    // block the caller for up to 45 seconds. The local token is removed afterwards whatever the
    // replies were.
    for (const auto& device : devices)
        request_and_wait(requester, AwaitedReplies::Kind::OkReply, msg::revoke_passkey(device.id));
    if (store.remove) store.remove();
}

}  // namespace pellix

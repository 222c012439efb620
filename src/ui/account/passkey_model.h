// Passkeys and signed-in devices apart from the windows: the device label,
// the device list and its texts, and the three session requests, each sent
// and then waited for with a time limit while the session reader hands the
// reply over.
//
// Thread contract: the *_flow functions block their caller for up to the
// time limit per request, so the main window runs them on a worker; they
// hold only the values given to them and reach no window. Everything else is
// plain data.
#pragma once

#include "app/session_reader.h"
#include "protocol/json.h"
#include "protocol/message_readers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellix {

// How long a window waits for the reply to one session request.
inline constexpr std::chrono::milliseconds kSessionReplyLimit{15000};

// One request on the session connection and the wait for its reply.
struct SessionRequester {
    std::shared_ptr<AwaitedReplies> awaited;
    // Writes one line on the session connection; any thread; false when the
    // line could not be written.
    std::function<bool(const Json&)> send;
    std::chrono::milliseconds limit = kSessionReplyLimit;
};

struct AwaitedReply {
    bool ok = false;  // a reply came (the empty object when the session ended first)
    Json reply = Json::object();
    std::string error;  // why not: the line could not be written, or no reply in time
};
// Registers for the reply, writes `request`, waits. Blocks the caller.
AwaitedReply request_and_wait(const SessionRequester& requester, AwaitedReplies::Kind kind, const Json& request);

// The credential-store side of this device's passkey for the signed-in user
// and the session's server. Both functions may run on any thread.
struct PasskeyStore {
    std::string map_key;  // "{user}@{host}:{port}": also the key of `passkey_ids`
    std::function<bool(const std::string& token)> save;
    std::function<void()> remove;
};

// "Pellix Messenger - {user}".
std::string default_passkey_label(const std::string& user);
// The label typed in the registration prompt, trimmed; blank: the default.
std::string passkey_label(const std::string& entered, const std::string& user);

struct PasskeyRegistrationOutcome {
    enum class Kind { Failed, Refused, NotStored, Registered } kind = Kind::Failed;
    std::string text;        // the box to show (Failed, Refused, NotStored)
    std::string passkey_id;  // Registered: the server's id as text (may be empty)
};
// Makes a token, registers it under `label`, and saves it in the store when
// the server accepts it. The token goes nowhere else.
PasskeyRegistrationOutcome register_passkey_flow(const SessionRequester& requester, const std::string& label,
                                                 const PasskeyStore& store);

struct DeviceListOutcome {
    bool ok = false;  // false: the request failed (see error)
    std::string error;
    std::vector<DeviceRecord> devices;
};
// Asks for the account's devices; any reply other than `passkey_list` (or
// the session ending) gives none.
DeviceListOutcome list_passkeys_flow(const SessionRequester& requester);

// The devices not revoked, in the order received.
std::vector<DeviceRecord> active_devices(const std::vector<DeviceRecord>& devices);
// "You are signed in on {count} device(s). ..."
std::string devices_prompt(std::size_t active_count);
// "{label} | created {created_at}".
std::string device_line(const DeviceRecord& device);
// A device id (text or number) as text; empty for anything else.
std::string passkey_id_text(const Json& id);
// Whether `device` is the one registered from this device: its id equals the
// text stored in `passkey_ids` at `map_key` (empty when none is stored).
bool is_this_device(const DeviceRecord& device, const Json& passkey_ids, const std::string& map_key);

struct RevokeOutcome {
    bool ok = false;
    std::string text;  // the refusal shown when not ok
    bool deleted_local_token = false;
};
// Revokes one device; deletes the local token when it is this device's.
RevokeOutcome revoke_device_flow(const SessionRequester& requester, const DeviceRecord& device,
                                 bool this_device, const PasskeyStore& store);
// Revokes every device given, one request each; replies are not examined and
// failures ignored; then deletes the local token.
void revoke_all_devices_flow(const SessionRequester& requester, const std::vector<DeviceRecord>& devices,
                             const PasskeyStore& store);

}  // namespace pellix

/*
 * Runs the receiving side of a session: pieces read from the connection become decoded JSON, are
 * matched against a table of actions, and leave as calls posted to the GUI thread. listen_loop()
 * drives this on the reader thread until the connection ends, breaks or a ban arrives. Messages
 * the table does not know are offered to AwaitedReplies, where a worker may be blocked on a Slot.
 * A posted call carries a ticket from LinesInFlight, so a slow GUI thread makes the reader pause
 * instead of letting the queue grow.
 */
#include "app/session_reader.h"

#include <algorithm>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pellix {
namespace {

struct Route {
    SessionTarget target;
    std::vector<const char*> required;
};

const std::unordered_map<std::string, Route>& routes() {
    using T = SessionTarget;
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe. An action without a row here is not dispatched: `passkey_list`, for one, can
    // reach a waiting Slot because it is absent.
    static const std::unordered_map<std::string, Route> table = {
        {"contact_list", {T::MainWindow, {"contacts"}}},
        {"contact_status", {T::MainWindow, {"user", "online"}}},
        {"msg", {T::MainWindow, {}}},
        {"msg_failed", {T::MainWindow, {"to", "reason"}}},
        {"add_contact_failed", {T::MainWindow, {}}},
        {"add_contact_success", {T::MainWindow, {"contact"}}},
        {"admin_response", {T::MainWindow, {"response"}}},
        {"server_info_response", {T::MainWindow, {}}},
        {"user_directory_response", {T::MainWindow, {}}},
        {"admin_status_change", {T::MainWindow, {"user", "is_admin"}}},
        {"server_alert", {T::MainWindow, {"message"}}},
        {"typing", {T::MainWindow, {}}},
        {"file_offer", {T::Application, {}}},
        {"file_offer_failed", {T::Application, {}}},
        {"file_accepted", {T::Application, {}}},
        {"file_declined", {T::Application, {}}},
        {"file_data", {T::Application, {}}},
        {"invite_result", {T::MainWindow, {}}},
        {"change_password_result", {T::MainWindow, {}}},
        {"bot_token_revoked", {T::MainWindow, {}}},
        {"bot_rules", {T::MainWindow, {}}},
        {"bot_rules_update", {T::MainWindow, {}}},
        {"group_policy", {T::MainWindow, {}}},
        {"group_policy_update", {T::MainWindow, {}}},
        {"group_call_list_response", {T::MainWindow, {}}},
        {"group_call_event", {T::MainWindow, {}}},
        {"group_call_result", {T::MainWindow, {}}},
        {"group_call_signal", {T::MainWindow, {}}},
        {"group_call_signal_result", {T::MainWindow, {}}},
        {"feature_caps", {T::MainWindow, {}}},
        {"banned_kick", {T::Application, {}}},
    };
    return table;
}

// The lines posted to the GUI thread and not yet handled. Each posted call
// holds a ticket; the ticket gives its place back when the call is gone,
// whether it ran or was dropped, so the reader never waits for a call that
// will not come.
class LinesInFlight : public std::enable_shared_from_this<LinesInFlight> {
public:
    LinesInFlight(std::size_t max_lines, std::size_t max_bytes) : max_lines_(max_lines), max_bytes_(max_bytes) {}

    // One place in the count, given back by the destructor. Copying is deleted because a second
    // copy would give the same bytes back twice. The shared owner lets a call still queued after
    // listen_loop() has returned release its place.
    class Ticket {
    public:
        Ticket(std::shared_ptr<LinesInFlight> owner, std::size_t bytes) : owner_(std::move(owner)), bytes_(bytes) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { owner_->give_back(bytes_); }

    private:
        std::shared_ptr<LinesInFlight> owner_;
        std::size_t bytes_;
    };

    // Reader thread: waits for room, then holds a place for a line of `bytes`.
    std::shared_ptr<Ticket> take(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        // The limits are tested before the new line is added, so the last one let in may
        // overshoot: with a limit of 100 bytes and 90 held, a line of 50 gets in and makes 140,
        // and the next waits until fewer than 100 are held. With no line held the limits are not
        // consulted, so a limit of zero still lets lines through one at a time.
        room_.wait(lock, [&] { return lines_ == 0 || (lines_ < max_lines_ && bytes_ < max_bytes_); });
        ++lines_;
        bytes_ += bytes;
        lock.unlock();
        // shared_from_this() needs an object already owned by a shared_ptr, as listen_loop()
        // arranges. The ticket is shared because std::function requires a copyable callable; the
        // place comes back when the last copy of the closure is destroyed.
        return std::make_shared<Ticket>(shared_from_this(), bytes);
    }

private:
    void give_back(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            --lines_;
            bytes_ -= bytes;
        }
        room_.notify_one();
    }

    const std::size_t max_lines_, max_bytes_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t lines_ = 0, bytes_ = 0;
};

}  // namespace

// A `contact_status` with `user` but no `online` yields nullopt and "missing member 'online'"; a
// message without `action` yields nullopt and an empty problem. listen_loop() tells the two apart
// by that text: the first is logged, the second offered to a waiting request. Required members are
// checked for presence, so one holding null passes.
std::optional<SessionMessage> route_session_line(const Json& value, std::string* problem) {
    if (problem) problem->clear();
    if (!value.is_object()) {
        if (problem) *problem = "not a JSON object";
        return std::nullopt;
    }
    auto action_it = value.find("action");
    if (action_it == value.end() || !action_it->is_string()) return std::nullopt;
    const std::string& action = action_it->get_ref<const std::string&>();
    auto route = routes().find(action);
    if (route == routes().end()) return std::nullopt;
    for (const char* member : route->second.required) {
        if (!value.contains(member)) {
            if (problem) *problem = std::string("missing member '") + member + "'";
            return std::nullopt;
        }
    }
    SessionMessage out{action, route->second.target, value};
    // Optional members the handlers read, with their defaults.
    if (action == "contact_status" && !out.message.contains("status_text")) out.message["status_text"] = nullptr;
    if (action == "bot_token_revoked" && !out.message.contains("bot")) out.message["bot"] = "bot";
    if (action == "feature_caps" && !out.message.contains("caps")) out.message["caps"] = Json::object();
    return out;
}

// The predicate covers a reply that came before the wait began, as well as spurious wake-ups.
// After a timeout the slot is still queued in AwaitedReplies until cancel() removes it.
std::optional<Json> AwaitedReplies::Slot::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return reply_.has_value(); })) return std::nullopt;
    return reply_;
}

// `kind_` is set before the slot is queued, since offer() reads it on the reader thread. Within a
// kind the oldest slot is served first, so registration order has to match the order of the
// requests.
std::shared_ptr<AwaitedReplies::Slot> AwaitedReplies::expect(Kind kind) {
    auto slot = std::make_shared<Slot>();
    slot->kind_ = kind;
    std::lock_guard lock(mutex_);
    waiting_.push_back(slot);
    return slot;
}

// Does nothing when offer() or end_session() has already removed the slot, so a caller need not
// check first.
void AwaitedReplies::cancel(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mutex_);
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), slot), waiting_.end());
}

// The waiter sleeps on the slot's own mutex, not the queue's. Callers release the queue lock
// before coming here, so the two are not held together.
void AwaitedReplies::fill(Slot& slot, Json reply) {
    {
        std::lock_guard lock(slot.mutex_);
        slot.reply_ = std::move(reply);
    }
    slot.cv_.notify_all();
}

bool AwaitedReplies::offer(const Json& message) {
    if (!message.is_object()) return false;
    bool is_list = message.value("action", Json()) == "passkey_list";
    // A `passkey_list` that also has `ok` counts as a list. Otherwise the presence of `ok`
    // decides, not its value, so a refusal is handed over too.
    bool is_ok_reply = !is_list && message.contains("ok");
    if (!is_list && !is_ok_reply) return false;
    Kind wanted = is_list ? Kind::PasskeyList : Kind::OkReply;
    std::shared_ptr<Slot> taker;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& s) { return s->kind_ == wanted; });
        if (it == waiting_.end()) return false;
        taker = *it;
        waiting_.erase(it);
    }
    fill(*taker, message);
    return true;
}

void AwaitedReplies::end_session() {
    std::deque<std::shared_ptr<Slot>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(waiting_);
    }
    for (auto& slot : all) fill(*slot, Json::object());
}

void listen_loop(Connection& connection, const SessionReaderHooks& hooks) {
    auto report_loss = [&](const char* console_line) {
        // Done even when this connection is no longer the current one: a worker may still be
        // waiting on it and would otherwise sit out its whole time limit.
        if (hooks.awaited) hooks.awaited->end_session();
        if (hooks.still_current && hooks.still_current()) {
            if (console_line && hooks.console) hooks.console(console_line);
            if (hooks.post && hooks.on_server_disconnect) hooks.post(hooks.on_server_disconnect);
        }
    };
    auto warn = [&](const char* event, const Json& value, const std::string& problem) {
        if (!hooks.warn) return;
        Json extra = Json::object();
        extra["action"] = value.is_object() ? value.value("action", Json("")) : Json("");
        extra["problem"] = problem;
        hooks.warn(event, extra);
    };
    auto in_flight = std::make_shared<LinesInFlight>(hooks.max_lines_in_flight, hooks.max_bytes_in_flight);
    for (;;) {
        auto read = connection.read_piece();
        if (read.kind == Connection::ReadResult::Kind::End) {
            report_loss("Server closed connection.");
            return;
        }
        std::optional<Json> value;
        std::shared_ptr<DivertedTextSink> streamed;
        // Counts the text received for the line, diverted file data included, so the in-flight
        // limit is charged for more than what stays in memory.
        std::size_t line_bytes = read.text.size();
        if (read.kind == Connection::ReadResult::Kind::Line && !read.last) {
            // A long line: its file data goes to disk as it arrives, the rest
            // is kept up to the bound.
            streamed = hooks.new_streamed_sink ? hooks.new_streamed_sink() : nullptr;
            StreamedLine line(streamed.get(), kMaxSessionLineBytes);
            line.feed(read.text);
            for (;;) {
                read = connection.read_piece();
                if (read.kind != Connection::ReadResult::Kind::Line) break;
                line.feed(read.text);
                line_bytes += read.text.size();
                if (read.last) break;
            }
            if (read.kind == Connection::ReadResult::Kind::End) {
                report_loss("Server closed connection.");
                return;
            }
            if (read.kind == Connection::ReadResult::Kind::Line) {
                std::string problem;
                value = line.finish(&problem);
                // An overlong line has been read to its end, so the next read starts on a new line
                // and the session can go on. Other failures of finish() leave `value` empty and
                // end the session below.
                if (!value && line.too_long()) {
                    warn("session_line_skipped", Json(), "longer than " + std::to_string(kMaxSessionLineBytes) + " bytes");
                    continue;
                }
            }
        } else if (read.kind == Connection::ReadResult::Kind::Line) {
            value = parse_json(read.text);
        }
        if (!value) {
            // A broken connection, a blank or malformed line, or bytes that
            // are not text: the stream can no longer be trusted.
            if (hooks.console) hooks.console("Disconnected from server.");
            report_loss(nullptr);
            return;
        }
        std::string problem;
        auto routed = route_session_line(*value, &problem);
        if (!routed) {
            if (!problem.empty()) {
                warn("session_message_skipped", *value, problem);
            } else if (hooks.awaited) {
                hooks.awaited->offer(*value);
            }
            continue;
        }
        if (routed->action == "banned_kick") {
            // A ban leaves the loop without report_loss(), so no disconnect is posted after
            // on_banned. The waiting requests therefore have to be released here.
            if (hooks.awaited) hooks.awaited->end_session();
            if (hooks.post && hooks.on_banned) hooks.post(hooks.on_banned);
            return;
        }
        routed->streamed = std::move(streamed);
        if (hooks.post && hooks.dispatch) {
            // May block the reader until the GUI thread has caught up. The closure copies the
            // hooks it uses because it may run after listen_loop() has returned, when the `hooks`
            // reference may no longer be valid.
            auto ticket = in_flight->take(line_bytes);
            hooks.post([dispatch = hooks.dispatch, warn = hooks.warn, message = std::move(*routed), ticket] {
                // A message of an odd shape never ends the session or leaves
                // the event loop.
                try {
                    dispatch(message);
                } catch (const std::exception& e) {
                    if (warn) warn("session_message_failed", Json{{"action", message.action}, {"problem", e.what()}});
                }
            });
        }
    }
}

}  // namespace pellix

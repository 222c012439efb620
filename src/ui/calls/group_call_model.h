// The logic of the group calls window without the window: the list of
// active calls as shown, the group and mode a selection puts in the fields,
// what Join, Leave and Send Test Signal do, and the log line (and whether
// the list is asked for again) of each report from the server. The window
// carries signalling only: no audio or video. No window code here.
#pragma once

#include "protocol/json.h"
#include "protocol/message_readers.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

inline constexpr const char* kNoActiveCallsRow = "(No active group calls)";

// "{group} | {mode} | participants: {count}".
std::string call_row(const CallRecord& call);

// What a button asks of the window.
struct CallAction {
    enum class Kind { Nothing, Box, Log, Send } kind = Kind::Nothing;
    std::string text;  // Box: the message box's text; Log: the log line
    Json message;      // Send: the line to write
};

// A report from the server: its log line, and whether the list is asked for.
struct CallReport {
    std::string line;
    bool refresh = false;
};
CallReport report_call_event(const CallEvent& event);
CallReport report_call_result(const CallResult& result);
CallReport report_call_signal(const CallSignal& signal);
CallReport report_signal_result(const SignalResult& result);

// The list requests that server reports ask for: one is on its way at a
// time; those asked for meanwhile become one more when its answer comes, or
// when none came within kWait. A flood of reports costs two requests.
class ListRefreshGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWait = std::chrono::seconds(5);

    // A report asks for the list: true when the request goes now.
    bool ask(Clock::time_point now);
    // The user asked (Refresh): the request goes now whatever is on its way.
    void sent(Clock::time_point now);
    // The list arrived: true when a request asked for meanwhile goes now.
    bool answered(Clock::time_point now);

private:
    std::optional<Clock::time_point> on_its_way_;
    bool wanted_ = false;
};

class GroupCallModel {
public:
    explicit GroupCallModel(std::string username) : username_(std::move(username)) {}

    void set_calls(std::vector<CallRecord> calls) { calls_ = std::move(calls); }
    const std::vector<CallRecord>& calls() const { return calls_; }
    // The list's rows: one per call, or the one "no calls" row.
    std::vector<std::string> rows() const;

    // A selected row: the group and mode to show, nullopt for the "no calls"
    // row (nothing changes). A real call becomes the current group.
    struct Selection {
        std::string group;
        std::string mode;  // "voice" or "video"
    };
    std::optional<Selection> select(int row);

    // `entry` is the group field's text; `mode` the mode choice's ("voice"
    // when nothing is chosen).
    CallAction join(std::string_view entry, const std::string& mode);
    CallAction leave(std::string_view entry) const;
    CallAction ping(std::string_view entry) const;

    const std::string& current_group() const { return current_group_; }
    const std::string& username() const { return username_; }

private:
    std::string group_for(std::string_view entry) const;

    std::string username_;
    std::vector<CallRecord> calls_;
    std::string current_group_;
};

}  // namespace pellix

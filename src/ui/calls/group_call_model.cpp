/*
 * Turns call records and server reports into list rows and log lines, and button presses into
 * actions the window carries out. Rows keep the order of calls_, so a row number is also an index
 * into it. select() and join() set current_group_, which leave() and ping() fall back on when the
 * group field is empty after trimming.
 */
#include "ui/calls/group_call_model.h"

#include "config/values.h"
#include "protocol/messages.h"

namespace pellix {

std::string call_row(const CallRecord& call) {
    return call.group + " | " + call.mode + " | participants: " + std::to_string(call.count);
}

CallReport report_call_event(const CallEvent& e) {
    return {e.group + ": " + e.by + " " + e.event + " (" + std::to_string(e.participant_count) + " participants)",
            true};
}

CallReport report_call_result(const CallResult& r) {
    if (r.ok) return {"Call action OK for group " + r.group + ".", true};
    return {"Call action failed: " + r.reason, false};
}

CallReport report_call_signal(const CallSignal& s) {
    return {"Signal from " + s.from + " in " + s.group + ": " + s.signal_type, false};
}

CallReport report_signal_result(const SignalResult& r) {
    if (r.ok) return {"Signal sent to " + r.to + ".", false};
    return {"Signal failed: " + r.reason, false};
}

std::vector<std::string> GroupCallModel::rows() const {
    std::vector<std::string> rows;
    rows.reserve(calls_.size());
    for (const CallRecord& call : calls_) rows.push_back(call_row(call));
    if (rows.empty()) rows.emplace_back(kNoActiveCallsRow);
    return rows;
}

std::optional<GroupCallModel::Selection> GroupCallModel::select(int row) {
    // With no calls the list still shows one row, but row 0 is not below size 0, so the
    // placeholder can't be selected as a call. A negative row (no selection) ends here too, before
    // the cast.
    if (row < 0 || static_cast<std::size_t>(row) >= calls_.size()) return std::nullopt;
    const CallRecord& call = calls_[static_cast<std::size_t>(row)];
    current_group_ = call.group;
    return Selection{call.group, call.mode == "video" ? "video" : "voice"};
}

std::string GroupCallModel::group_for(std::string_view entry) const {
    std::string group = trim_text(entry);
    return group.empty() ? current_group_ : group;
}

CallAction GroupCallModel::join(std::string_view entry, const std::string& mode) {
    std::string group = trim_text(entry);
    // Unlike leave() and ping(), a join needs a name in the field itself; the current group is not
    // used instead.
    if (group.empty()) return {CallAction::Kind::Box, "Enter a group name first.", {}};
    current_group_ = group;
    return {CallAction::Kind::Send, {}, msg::group_call_join(group, mode.empty() ? "voice" : mode)};
}

CallAction GroupCallModel::leave(std::string_view entry) const {
    std::string group = group_for(entry);
    if (group.empty()) return {};
    return {CallAction::Kind::Send, {}, msg::group_call_leave(group)};
}

CallAction GroupCallModel::ping(std::string_view entry) const {
    std::string group = group_for(entry);
    if (group.empty()) return {CallAction::Kind::Box, "Join/select a group call first.", {}};
    for (const CallRecord& call : calls_) {
        if (call.group != group) continue;
        // Only the first call of that name is looked at.
        for (const std::string& p : call.participants) {
            // The signal goes to the first participant who isn't this user: for user "ann" and
            // participants ann, bob, cy it goes to bob.
            if (p != username_) return {CallAction::Kind::Send, {}, msg::group_call_test_signal(group, p)};
        }
        break;
    }
    return {CallAction::Kind::Log, "No other participant available for test signal.", {}};
}

bool ListRefreshGate::ask(Clock::time_point now) {
    // Asked at 0 s, the request goes. Asked again at 2 s, it is only noted, and answered() at 3 s
    // sends one more. Asked at 5 s with no answer yet, it goes at once.
    if (on_its_way_ && now - *on_its_way_ < kWait) {
        wanted_ = true;
        return false;
    }
    sent(now);
    return true;
}

void ListRefreshGate::sent(Clock::time_point now) {
    on_its_way_ = now;
    wanted_ = false;
}

bool ListRefreshGate::answered(Clock::time_point now) {
    on_its_way_.reset();
    if (!wanted_) return false;
    sent(now);
    return true;
}

}  // namespace pellix

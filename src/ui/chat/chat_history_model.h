// The history of one chat window without the window: its rows and lines,
// the selection, what goes to the chat history file, and the context-menu
// commands Edit Message, Remove Message and Undo Delete.
//
// The window keeps its list box in step with the results: each call says
// which line text to add, insert or take out.
#pragma once

#include "config/user_settings.h"
#include "protocol/json.h"
#include "ui/chat/chat_history_file.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

inline constexpr const char* kSystemSender = "System";

struct HistoryRow {
    std::string sender;  // the signed-in user, the other party or "System"
    std::string text;
    Json time;           // exactly as given: ISO text, digit text or number
    bool error = false;

    bool operator==(const HistoryRow&) const = default;
};

// The most characters of one message that its line in the window shows; the
// row keeps the text (history file, links, reading aloud, editing) up to
// kKeptMessageBytes: beyond that it is cut in memory, and says so (the whole
// text goes to the history file when logging is on).
inline constexpr std::size_t kShownMessageLimit = 4000;
inline constexpr std::size_t kKeptMessageBytes = 64 * 1024;
inline constexpr std::size_t kShownSenderLimit = 200;

// "[{time}] {prefix}: {text}" as the window shows it: the time by
// format_timestamp, the prefix "Error" for an error row, else the sender;
// sender and text bounded and with control characters made visible.
std::string history_line_text(const HistoryRow& row);

// How long lines stay editable and removals undoable; absent or empty
// settings count as the defaults 300 and 15 seconds, 0 (or less) as off.
std::int64_t message_edit_window_seconds(const UserSettings& settings);
std::int64_t message_undo_window_seconds(const UserSettings& settings);

class ChatHistoryModel {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // `logging_enabled`: the logging rule's result for `contact` when the
    // window was made; used only when no settings can be read. `files`:
    // where lines are written (nullptr: nowhere).
    ChatHistoryModel(std::string contact, std::string user, bool logging_enabled = false,
                     const ChatHistoryFiles* files = nullptr, WallClock clock = std::chrono::system_clock::now);

    const std::string& contact() const { return contact_; }
    const std::string& user() const { return user_; }
    const std::vector<HistoryRow>& rows() const { return rows_; }

    bool logging_enabled() const { return logging_enabled_; }
    void set_logging_enabled(bool on) { logging_enabled_ = on; }

    // The selected row: the list's selection when it is a row's index.
    std::optional<std::size_t> selection() const;
    void select(std::optional<std::size_t> index) { selection_ = index; }

    enum class LineKind { Logged, ShownOnly };  // ShownOnly: the bot token line

    // Adds a row at the end and selects it; returns its line text. The line
    // goes to the chat history file when logging is on for the contact at
    // this moment: by the rule over `settings`, or by logging_enabled() when
    // `settings` is null (they could not be read).
    std::string append(std::string text, std::string sender, Json time, bool error,
                       const UserSettings* settings, LineKind kind = LineKind::Logged);
    // A System line at the time now (epoch seconds).
    std::string append_system(std::string text, const UserSettings* settings, LineKind kind = LineKind::Logged);
    // An error line: sender "System", the time now as epoch seconds.
    std::string append_error(std::string reason, const UserSettings* settings);

    // ---- edit, remove, undo ----

    // An own line that is not an error, at most the edit window old.
    bool editable(std::size_t index, const UserSettings& settings) const;
    bool undo_possible(const UserSettings& settings) const;

    // Edit Message: the text to put into the message box, when the selected
    // row is (still) editable.
    std::optional<std::string> edit_text(const UserSettings& settings) const;

    // Remove Message: takes the selected row out (any row), keeps it for
    // undo and selects the line before it (the first when it was the
    // first; none when no line is left). The removed index, or nullopt when
    // nothing is selected.
    std::optional<std::size_t> remove_selected();

    struct Restored {
        std::size_t index;
        std::string line_text;
    };
    // Undo Delete: puts the last removed row back at its old index (limited
    // to the current length), selects it and empties the slot. Nothing is
    // written to the chat history file.
    std::optional<Restored> undo(const UserSettings& settings);

private:
    double now_seconds() const;
    double row_seconds(const HistoryRow& row) const;

    struct UndoSlot {
        HistoryRow row;
        std::size_t index;
        double deleted_at;
    };

    std::string contact_;
    std::string user_;
    bool logging_enabled_;
    const ChatHistoryFiles* files_;
    WallClock clock_;
    std::vector<HistoryRow> rows_;
    std::optional<std::size_t> selection_;
    std::optional<UndoSlot> undo_;
};

}  // namespace pellix

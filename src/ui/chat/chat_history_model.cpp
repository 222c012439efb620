/*
 * Keeps the rows of one conversation, its selection and a single undo slot, and returns the line
 * text or index the window needs to update its list. New rows go through append, which stores and
 * selects them, logs them if wanted and then shortens huge ones. Removing moves the selected row
 * into the undo slot, and undo moves it back while its time window is open. Ages are compared in
 * epoch seconds from the injected clock.
 */
#include "ui/chat/chat_history_model.h"

#include "protocol/utf8.h"
#include "ui/chat/timestamps.h"
#include "ui/shown_text.h"

#include <algorithm>

namespace pellix {

std::string history_line_text(const HistoryRow& row) {
    // The sender as the window's title and the contact list show it: its
    // direction controls visible, so a name cannot turn the row around.
    return "[" + format_timestamp(row.time) + "] " +
           (row.error ? std::string("Error") : shown_inline(row.sender, kShownSenderLimit)) + ": " +
           shown_text(row.text, kShownMessageLimit);
}

std::int64_t message_edit_window_seconds(const UserSettings& settings) {
    return settings.integer("message_edit_window_seconds", 300);
}

std::int64_t message_undo_window_seconds(const UserSettings& settings) {
    return settings.integer("message_undo_window_seconds", 15);
}

ChatHistoryModel::ChatHistoryModel(std::string contact, std::string user, bool logging_enabled,
                                   const ChatHistoryFiles* files, WallClock clock)
    : contact_(std::move(contact)),
      user_(std::move(user)),
      logging_enabled_(logging_enabled),
      files_(files),
      clock_(std::move(clock)) {}

std::optional<std::size_t> ChatHistoryModel::selection() const {
    // select() stores an index unchecked, so the range is tested here at each read; a stale index
    // counts as no selection.
    if (selection_ && *selection_ < rows_.size()) return selection_;
    return std::nullopt;
}

double ChatHistoryModel::now_seconds() const {
    using namespace std::chrono;
    return duration<double>(clock_().time_since_epoch()).count();
}

double ChatHistoryModel::row_seconds(const HistoryRow& row) const {
    // A time that cannot be read counts as now, which gives the row an age of about zero in
    // editable().
    return time_value_seconds(row.time).value_or(now_seconds());
}

std::string ChatHistoryModel::append(std::string text, std::string sender, Json time, bool error,
                                     const UserSettings* settings, LineKind kind) {
    rows_.push_back(HistoryRow{std::move(sender), std::move(text), std::move(time), error});
    const HistoryRow& row = rows_.back();
    selection_ = rows_.size() - 1;
    const bool logging = settings ? is_chat_logging_enabled(*settings, contact_) : logging_enabled_;
    // This must come before the cut below, so that the file gets the full text. The file line uses
    // row.sender, so a row from append_error reads "System" there but "Error" in the window.
    if (logging && kind == LineKind::Logged && files_)
        files_->save_message_to_log(contact_, chat_log_line(format_timestamp(row.time), row.sender, row.text));
    if (row.text.size() > kKeptMessageBytes) {
        // A flood of huge messages must not fill memory: the conversation
        // keeps the start of this one.
        std::string& text = rows_.back().text;
        // Rounds up to whole KB: 70000 bytes exceed the 65536 kept by 4464, which is reported as 5
        // KB.
        const std::size_t cut_kb = (text.size() - kKeptMessageBytes + 1023) / 1024;
        text = cut_utf8(text, kKeptMessageBytes) + " [message cut: " + std::to_string(cut_kb) + " KB not kept" +
               (logging && kind == LineKind::Logged && files_ ? "; the whole message is in the chat history file]"
                                                              : "]");
    }
    return history_line_text(row);
}

std::string ChatHistoryModel::append_system(std::string text, const UserSettings* settings, LineKind kind) {
    return append(std::move(text), kSystemSender, now_seconds(), false, settings, kind);
}

std::string ChatHistoryModel::append_error(std::string reason, const UserSettings* settings) {
    return append(std::move(reason), kSystemSender, now_seconds(), true, settings);
}

bool ChatHistoryModel::editable(std::size_t index, const UserSettings& settings) const {
    if (index >= rows_.size()) return false;
    const HistoryRow& row = rows_[index];
    const std::int64_t window = message_edit_window_seconds(settings);
    if (row.sender != user_ || row.error || window <= 0) return false;
    // A time ahead of the local clock gives age 0 instead of a negative one. The limit is
    // inclusive: with a window of 300, a row exactly 300 seconds old is still editable.
    const double age = std::max(0.0, now_seconds() - row_seconds(row));
    return age <= static_cast<double>(window);
}

bool ChatHistoryModel::undo_possible(const UserSettings& settings) const {
    const std::int64_t window = message_undo_window_seconds(settings);
    return undo_ && window > 0 && now_seconds() - undo_->deleted_at <= static_cast<double>(window);
}

std::optional<std::string> ChatHistoryModel::edit_text(const UserSettings& settings) const {
    auto index = selection();
    if (!index || !editable(*index, settings)) return std::nullopt;
    return rows_[*index].text;
}

std::optional<std::size_t> ChatHistoryModel::remove_selected() {
    auto index = selection();
    if (!index) return std::nullopt;
    // Overwrites an earlier slot, so only the latest removal can be undone. The row is moved out
    // before erase drops its emptied place.
    undo_ = UndoSlot{std::move(rows_[*index]), *index, now_seconds()};
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*index));
    if (rows_.empty())
        selection_.reset();
    else
        selection_ = *index == 0 ? 0 : *index - 1;
    return index;
}

std::optional<ChatHistoryModel::Restored> ChatHistoryModel::undo(const UserSettings& settings) {
    if (!undo_possible(settings)) return std::nullopt;
    // In rows a, b, c, removing b stores index 1; if d is appended meanwhile, undo gives a, b, c,
    // d. The min keeps the insert position within the list.
    const std::size_t index = std::min(undo_->index, rows_.size());
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), std::move(undo_->row));
    undo_.reset();
    selection_ = index;
    return Restored{index, history_line_text(rows_[index])};
}

}  // namespace pellix

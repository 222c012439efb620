// Chat history files: every line a chat window adds, copied into a plain
// UTF-8 text file per contact and day under the chats folder. The files are
// only ever appended to; nothing reads them back.
#pragma once

#include "config/credentials.h"
#include "config/user_settings.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pellix {

// The text line end of this platform: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

// Whether lines with `user` are written: the user's own entry in the
// `chat_logging` map when it has one (its truth value), else
// `save_chat_history_default`. A `chat_logging` that is not a map counts as
// empty.
bool is_chat_logging_enabled(const UserSettings& settings, std::string_view user);

// Switches `user` by hand: stores the opposite of the rule's present result
// as the user's own entry (a `chat_logging` that is missing or not a map
// becomes an empty map first) and returns the new value. The caller saves
// the settings and tells the user's chat window.
bool toggle_chat_logging(UserSettings& settings, std::string_view user);

// The notification after a switch, titled "Chat history", shown 5 seconds:
// "Chat history enabled for bob." / "Chat history disabled for bob."
inline constexpr const char* kChatLoggingNoticeTitle = "Chat history";
std::string chat_logging_notice_text(std::string_view user, bool enabled);

// The folder name for a contact text: always one path component that every
// platform can store and that never points elsewhere.
//
// A name made only of safe characters is used as it is. Any other name
// (empty, "." or "..", a name Windows reserves such as "CON" or "lpt1.txt",
// a name ending in a dot or a space, starting with a space, longer than 120
// bytes, not UTF-8, or holding a control character or one of < > : " / \ | ? * ~)
// becomes "{stem}~{hash}": {stem} the name's first 48 characters with
// everything but ASCII letters, digits, '-', '_' and '@' turned into '_',
// {hash} the first 16 hex digits of the SHA-256 of the whole name. The '~'
// never appears in a name used as it is, so a mapped name cannot meet a
// real one, and different names meet only when their hashes do.
std::string chat_folder_name(std::string_view contact);

// chats_dir / folder name / "YYYY-MM-DD.txt", the local date of `when`.
std::filesystem::path chat_history_file_path(const std::filesystem::path& chats_dir, std::string_view contact,
                                             std::chrono::system_clock::time_point when);

// "[{formatted_time}] {sender}: {text}" and a line end, every line break
// inside the text (LF, CR LF or CR) written as `line_end` too.
std::string chat_log_line(std::string_view formatted_time, std::string_view sender, std::string_view text,
                          std::string_view line_end = kTextLineEnd);

// Appends lines to the day's file of a contact.
class ChatHistoryFiles {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit ChatHistoryFiles(std::filesystem::path chats_dir, Clock clock = std::chrono::system_clock::now,
                              ConsoleSink console = print_console_line);

    // Writes the complete line (line end included) to today's file of
    // `contact`, creating the folders; a NUL in it is written as U+2400 (␀).
    // A failure prints "Error: Could not save chat history to '{path}'.
    // Reason: {error}" and returns false.
    bool save_message_to_log(std::string_view contact, std::string_view line) const;

    const std::filesystem::path& chats_dir() const { return chats_dir_; }

private:
    std::filesystem::path chats_dir_;
    Clock clock_;
    ConsoleSink console_;
};

}  // namespace pellix

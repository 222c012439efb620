/*
 * Turns chat lines into appends to a text file per contact and day. A save first resolves the
 * path: the contact becomes a folder name, either kept or replaced by a stem and hash, and the
 * clock's local date names the file. The line is built separately by chat_log_line and handed over
 * complete, with its line ends in place. Whether a user's lines are logged is worked out from the
 * settings by separate functions; the save itself does not consult them.
 */
#include "ui/chat/chat_history_file.h"

#include "config/paths.h"
#include "config/values.h"
#include "protocol/utf8.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace pellix {
namespace {

constexpr size_t kMaxPlainBytes = 120;
constexpr size_t kStemChars = 48;

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The control range is tested first because strchr would also find the terminating NUL. Bytes from
// 0x80 up pass, so non-ASCII names can keep their own spelling.
bool is_forbidden_byte(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*~", c) != nullptr;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits
// 1-3), whatever the letter case and whatever follows a first dot.
bool is_reserved_on_windows(std::string_view name) {
    // Only the part before the first dot counts, and spaces at its end are dropped, so "Con .txt"
    // is reduced to "con" and refused.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = lower_ascii(base);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    if (base.size() >= 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0)) {
        // Exactly one digit may follow the prefix: "com1" is reserved, "com10" is not. A
        // superscript digit takes two bytes in UTF-8, hence the comparisons of the whole rest.
        std::string_view digit = std::string_view(base).substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
    }
    return false;
}

bool usable_as_is(std::string_view name) {
    if (name.empty() || name.size() > kMaxPlainBytes || !is_valid_utf8(name)) return false;
    for (unsigned char c : name)
        if (is_forbidden_byte(c)) return false;
    if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;  // also "." and ".."
    return !is_reserved_on_windows(name);
}

std::string sha256_hex_prefix(std::string_view data, size_t hex_digits) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each digest byte gives two digits, so 16 digits use the first 8 bytes. For an odd count the
    // loop runs one digit over and resize trims it.
    for (unsigned int i = 0; i < length && out.size() < hex_digits; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    out.resize(hex_digits);
    return out;
}

std::string local_date_text(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// A NUL (a peer can send one as \u0000) would make the file binary to
// every text tool: it is written as U+2400 SYMBOL FOR NULL instead.
std::string without_nul(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == '\0') {
            out += "\xE2\x90\x80";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool is_chat_logging_enabled(const UserSettings& settings, std::string_view user) {
    const Json& data = settings.data();
    auto map = data.find("chat_logging");
    if (map != data.end() && map->is_object()) {
        auto entry = map->find(std::string(user));
        if (entry != map->end()) return json_truth(*entry);
    }
    return settings.flag("save_chat_history_default", false);
}

bool toggle_chat_logging(UserSettings& settings, std::string_view user) {
    // The effective value is inverted, not just a stored one: with no entry and a default of true,
    // the first toggle stores false. From then on the entry decides, not the default.
    const bool enabled = !is_chat_logging_enabled(settings, user);
    Json& data = settings.data();
    if (!data.contains("chat_logging") || !data["chat_logging"].is_object()) data["chat_logging"] = Json::object();
    data["chat_logging"][std::string(user)] = enabled;
    return enabled;
}

std::string chat_logging_notice_text(std::string_view user, bool enabled) {
    return std::string("Chat history ") + (enabled ? "enabled" : "disabled") + " for " + std::string(user) + ".";
}

std::string chat_folder_name(std::string_view contact) {
    if (usable_as_is(contact)) return std::string(contact);
    std::string stem;
    // One '_' per character: continuation bytes of UTF-8 add nothing.
    for (unsigned char c : contact) {
        if (stem.size() >= kStemChars) break;
        if ((c & 0xC0) == 0x80) continue;
        stem += (is_ascii_alnum(c) || c == '-' || c == '_' || c == '@') ? static_cast<char>(c) : '_';
    }
    // Reached for an empty name, or one holding nothing but continuation bytes.
    if (stem.empty()) stem = "contact";
    // The hash covers the original name, so "a/b" and "a:b" share the stem "a_b" but get different
    // folders. The result has at most 48 + 1 + 16 = 65 bytes.
    return stem + "~" + sha256_hex_prefix(contact, 16);
}

std::filesystem::path chat_history_file_path(const std::filesystem::path& chats_dir, std::string_view contact,
                                             std::chrono::system_clock::time_point when) {
    // u8path reads the name as UTF-8 whatever the platform's narrow encoding is. The name holds no
    // separator, so the join adds exactly one folder level.
    return chats_dir / std::filesystem::u8path(chat_folder_name(contact)) / (local_date_text(when) + ".txt");
}

std::string chat_log_line(std::string_view formatted_time, std::string_view sender, std::string_view text,
                          std::string_view line_end) {
    std::string out;
    // The brackets, colon and spaces take 5 bytes and the platform line end at most 2, which fits
    // the 8 spare ones. Breaks that grow from LF to CR LF can still force a reallocation.
    out.reserve(formatted_time.size() + sender.size() + text.size() + 8);
    out += '[';
    out += formatted_time;
    out += "] ";
    out += sender;
    out += ": ";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // Steps over the LF of a CR LF pair, so the pair yields one line end instead of two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += line_end;
        } else if (text[i] == '\n') {
            out += line_end;
        } else {
            out += text[i];
        }
    }
    out += line_end;
    return out;
}

ChatHistoryFiles::ChatHistoryFiles(std::filesystem::path chats_dir, Clock clock, ConsoleSink console)
    : chats_dir_(std::move(chats_dir)), clock_(std::move(clock)), console_(std::move(console)) {}

bool ChatHistoryFiles::save_message_to_log(std::string_view contact, std::string_view line) const {
    // Declared outside the try so that the report below can name the path; it stays empty when
    // building the path throws.
    std::filesystem::path path;
    std::string error;
    try {
        path = chat_history_file_path(chats_dir_, contact, clock_());
        if (ensure_dir(path.parent_path(), &error)) {
            const std::string text = without_nul(line);
            // Binary mode keeps the given line ends; text mode on Windows would turn CR LF into CR
            // CR LF. The path and stream are made anew for each line, so the first line after
            // midnight starts the next day's file.
            std::ofstream out(path, std::ios::binary | std::ios::app);
            if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closing flushes the buffer, so a late write error such as a full disk reaches the
            // stream state before success is returned.
            if (out) out.close();
            if (out) return true;
            error = std::strerror(errno);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (console_) console_("Error: Could not save chat history to '" + path.string() + "'. Reason: " + error);
    return false;
}

}  // namespace pellix

// Saving files that a peer sent: one safe name inside the received-files
// folder, created exclusively, written from Base64 as it arrives, removed
// again when anything goes wrong.
#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace pellix {

// The one file name a name from the peer becomes, the same on every system:
// the part after the last slash or backslash, without a drive prefix ("D:")
// or a stream suffix (":name"), control characters (C0 and C1), direction
// controls and reserved characters replaced by "_", white space and format
// characters of any script dropped at both ends and dots at the end,
// reserved device names (CON, NUL, COM1, ...) prefixed with "_", "", "." and
// ".." replaced by "file", at most 200 bytes (the extension kept, the cut
// trimmed again). Damaged UTF-8 is repaired. So "evil.jar" followed by a
// no-break space is saved as "evil.jar", and what is checked before opening
// is the name it has on disk.
std::string safe_received_name(std::string_view offered);

// `name` (UTF-8) without white space, controls or format characters of any
// script at either end, nor dots at the end.
std::string trim_name_edges(std::string_view name);

// Stem and extension split at the last dot; a dot that begins the name does
// not start an extension.
std::pair<std::string, std::string> split_extension(const std::string& name);

// "{stem} ({k}){ext}"; the name itself for k = 0.
std::string numbered_name(const std::string& name, int k);

// Incremental standard Base64 (padded); refuses characters outside the
// alphabet and data after the padding.
class Base64Decoder {
public:
    // Appends the decoded bytes of `chunk` to `out`; false on bad input.
    bool feed(std::string_view chunk, std::string& out);
    // False when the text ended in the middle of a group.
    bool finish() const { return pending_ == 0; }

private:
    unsigned char quad_[4] = {};
    int pending_ = 0;
    bool ended_ = false;
};

// One received file on its way to disk. The file is created exclusively,
// never through a link, as the first free "{stem} ({k}){ext}" of its safe
// name; until finish() succeeds, destruction or abort() removes it.
class ReceivedFileWriter {
public:
    ReceivedFileWriter() = default;
    ReceivedFileWriter(const ReceivedFileWriter&) = delete;
    ReceivedFileWriter& operator=(const ReceivedFileWriter&) = delete;
    ~ReceivedFileWriter() { abort(); }

    // `max_bytes` is the size the sender offered; more is refused.
    bool open(const std::filesystem::path& dir, std::string_view offered_name, std::int64_t max_bytes,
              std::string* error);
    bool write_base64(std::string_view chunk, std::string* error);
    bool finish(std::string* error);
    void abort();

    const std::string& saved_name() const { return saved_name_; }
    const std::filesystem::path& saved_path() const { return saved_path_; }
    // Bytes written to the file so far.
    std::int64_t written() const { return written_; }

private:
    bool flush(std::string* error);
    int fd_ = -1;
    std::string saved_name_;
    std::filesystem::path saved_path_;
    std::int64_t max_bytes_ = 0;
    std::int64_t written_ = 0;
    std::string buffer_;
    Base64Decoder decoder_;
};

// A received file that streams in before it is known to be wanted: written
// under a hidden temporary name in the folder (".pellix-{random}.part"), and
// moved to its own name by commit() once the accepted offer claims it.
// Removed unless committed.
class ReceivedPart {
public:
    ReceivedPart() = default;
    ReceivedPart(const ReceivedPart&) = delete;
    ReceivedPart& operator=(const ReceivedPart&) = delete;
    ~ReceivedPart();

    bool open(const std::filesystem::path& dir, std::int64_t max_bytes, std::string* error);
    bool write_base64(std::string_view chunk, std::string* error) { return writer_.write_base64(chunk, error); }
    // All data arrived and decoded.
    bool finish(std::string* error);
    std::int64_t size() const { return writer_.written(); }
    // Gives the finished part the first free "{stem} ({k}){ext}" of the safe
    // form of `offered_name` in `dir`, never replacing a file.
    bool commit(const std::filesystem::path& dir, std::string_view offered_name, std::int64_t max_bytes,
                std::string* saved_name, std::filesystem::path* saved_path, std::string* error);

private:
    ReceivedFileWriter writer_;
    bool finished_ = false;
    bool committed_ = false;
};

// Removes the hidden part files a program that ended mid-transfer left in
// `dir`: only files named as ReceivedPart names them (never a link) and not
// written for `idle` (a transfer still streaming keeps its part fresh).
// Returns how many were removed. Any thread.
std::size_t remove_stale_parts(const std::filesystem::path& dir, std::chrono::minutes idle);

// Saves one whole Base64 text; the saved name, or false with `error`.
bool save_received_file(const std::filesystem::path& dir, std::string_view offered_name, std::string_view base64,
                        std::int64_t max_bytes, std::string* saved_name, std::filesystem::path* saved_path,
                        std::string* error);

}  // namespace pellix

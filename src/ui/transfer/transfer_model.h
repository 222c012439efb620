// File transfer without windows: the offers waiting for an answer, the
// accepted incoming offers, the transfer history, the texts of the prompt and
// the chat lines, and the rule for opening a received file.
#pragma once

#include "protocol/message_readers.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// A new client transfer id: a random version-4 UUID in its 36-character
// text form (8-4-4-4-12 lower-case hexadecimal digits).
std::string new_client_transfer_id();

// One entry of the transfer history.
struct TransferRecord {
    std::string time;       // local ISO 8601 with microseconds
    std::string direction;  // "sent" or "received"
    std::string user;
    std::string filename;
    std::string path;
    std::string status;  // "sent", "received" or "ok"
};

// Every file that went through since the program started, oldest first.
class TransferHistory {
public:
    void add(const std::string& direction, const std::string& user, const std::string& filename,
             const std::string& path = {}, const std::string& status = "ok",
             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    const std::vector<TransferRecord>& records() const { return records_; }

private:
    std::vector<TransferRecord> records_;
};

// The offers this client made and that wait for the recipient's answer:
// client transfer id -> the local paths, in the order they were chosen.
class PendingOffers {
public:
    void add(const std::string& id, std::vector<std::filesystem::path> paths);
    // Removes and returns the entry (empty when there was none).
    std::vector<std::filesystem::path> take(const std::string& id);
    bool contains(const std::string& id) const { return offers_.count(id) != 0; }
    void clear() { offers_.clear(); }

private:
    std::map<std::string, std::vector<std::filesystem::path>> offers_;
};

// Incoming offers the user accepted and whose data has not arrived, per
// sender. Each remembers its names and sizes, so only what was offered, and
// no more of it than offered, is saved.
//
// Changed on the GUI thread; largest_offered() may be asked from the session
// reader while data streams in.
class AcceptedOffers {
public:
    void accept(const std::string& sender, std::vector<OfferedFileInfo> files);
    // Number of that sender's offers still waiting for data.
    std::size_t count(const std::string& sender) const;
    // Takes the sender's offer that the arriving names fit best (the oldest
    // one in which every name finds an entry, else the oldest); nullopt when
    // the sender has none outstanding.
    std::optional<std::vector<OfferedFileInfo>> take(const std::string& sender,
                                                     const std::vector<std::string>& arriving_names);
    void clear();
    // The largest size offered among the outstanding accepted entries of
    // `sender` named `filename` (any sender or name when not given);
    // nullopt when there is none.
    std::optional<std::int64_t> largest_offered(const std::optional<std::string>& sender,
                                                const std::optional<std::string>& filename) const;
    // The most entries named `filename` (any name when not given) that one
    // outstanding accepted offer of `sender` (any sender when not given)
    // holds: what one file_data line can have claimed of that name.
    std::size_t most_entries(const std::optional<std::string>& sender,
                             const std::optional<std::string>& filename) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::vector<OfferedFileInfo>>> offers_;
};

// Claims the offered entry a data entry named `filename` belongs to and
// returns its size limit; nullopt when the offer has no (unclaimed) entry of
// that name. Claimed entries are removed from `offered`.
std::optional<std::int64_t> claim_offered_entry(std::vector<OfferedFileInfo>& offered, std::string_view filename);

// The accept prompt. Names show their control and direction characters.
std::string offer_prompt_text(const std::string& sender, const std::vector<OfferedFileInfo>& files);

// Names joined by ", ".
std::string joined_names(const std::vector<std::string>& names);

// Whether a saved file may be opened with the desktop's default
// application: never a program or script (by its name, its execute bits or
// its first bytes), and only a regular file.
bool may_auto_open(const std::filesystem::path& path);

// The File Transfers window's buttons for the path of the selected row
// (trimmed; empty without a selection).
struct TransferOpenState {
    bool open_file = false;    // the path names an existing regular file
    bool open_folder = false;  // the path names anything that exists
};
TransferOpenState transfer_open_state(std::string_view path);
// What "Open Folder" opens: the folder holding a file, a folder itself;
// nullopt when the path does not exist.
std::optional<std::filesystem::path> folder_to_open(std::string_view path);

}  // namespace pellix

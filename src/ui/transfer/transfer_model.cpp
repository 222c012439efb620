/*
 * Keeps what a transfer must remember between its steps, and the rules for prompting and opening.
 * Outgoing paths wait under an id until taken; accepted offers wait per sender until arriving data
 * takes the one that fits, whose entries are then claimed one by one. The accepted offers sit
 * behind a mutex because the session reader asks about sizes and counts while the GUI thread adds
 * and takes offers. The remaining functions build the prompt text and judge which saved files or
 * folders may be opened.
 */
#include "ui/transfer/transfer_model.h"

#include "config/values.h"
#include "platform/random_id.h"
#include "protocol/time_text.h"
#include "protocol/utf8.h"
#include "ui/main/server_info_model.h"
#include "ui/transfer/received_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace pellix {
namespace {

// Names in the prompt are cut here; the prompt must stay readable.
constexpr std::size_t kPromptNameChars = 120;
// A box taller than the screen helps nobody: the rest are counted.
constexpr std::size_t kPromptFilesListed = 50;

std::string prompt_name(std::string_view name) { return shown_name(decode_utf8_replace(name), kPromptNameChars); }

}  // namespace

std::string new_client_transfer_id() {
    // 32 hex digits become 36 characters in groups of 8, 4, 4, 4 and 12. Fewer than 20 digits
    // would make substr throw.
    std::string hex = random_uuid4_hex();
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

void TransferHistory::add(const std::string& direction, const std::string& user, const std::string& filename,
                          const std::string& path, const std::string& status,
                          std::chrono::system_clock::time_point now) {
    records_.push_back({iso_time_text(now, false), direction, user, filename, path, status});
}

// Adding under an id already in use replaces its paths.
void PendingOffers::add(const std::string& id, std::vector<std::filesystem::path> paths) {
    offers_[id] = std::move(paths);
}

// Hands the paths over once. An unknown or already taken id gives an empty list, which the flow
// treats as files no longer available.
std::vector<std::filesystem::path> PendingOffers::take(const std::string& id) {
    auto it = offers_.find(id);
    if (it == offers_.end()) return {};
    auto paths = std::move(it->second);
    offers_.erase(it);
    return paths;
}

// New offers go to the back, so each sender's queue runs from oldest to newest; take() relies on
// that order.
void AcceptedOffers::accept(const std::string& sender, std::vector<OfferedFileInfo> files) {
    std::lock_guard lock(mutex_);
    offers_[sender].push_back(std::move(files));
}

void AcceptedOffers::clear() {
    std::lock_guard lock(mutex_);
    offers_.clear();
}

// A missing sender or name matches everything, since a streamed line may not have named it yet. If
// "a" was offered with 10 and with 30 bytes, the answer is 30. No match gives nullopt, which
// differs from 0, the limit for an offered empty file; negative sizes also count as 0.
std::optional<std::int64_t> AcceptedOffers::largest_offered(const std::optional<std::string>& sender,
                                                            const std::optional<std::string>& filename) const {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> largest;
    for (const auto& [who, queue] : offers_) {
        if (sender && who != *sender) continue;
        for (const auto& offer : queue)
            for (const auto& f : offer)
                if (!filename || f.filename == *filename)
                    largest = std::max(largest.value_or(0), std::max<std::int64_t>(f.size, 0));
    }
    return largest;
}

// Matches are counted within each offer and the largest count wins, not the sum, because one line
// is settled against one offer. Offers holding "a" twice and once give 2.
std::size_t AcceptedOffers::most_entries(const std::optional<std::string>& sender,
                                         const std::optional<std::string>& filename) const {
    std::lock_guard lock(mutex_);
    std::size_t most = 0;
    for (const auto& [who, queue] : offers_) {
        if (sender && who != *sender) continue;
        for (const auto& offer : queue) {
            auto named = std::count_if(offer.begin(), offer.end(),
                                       [&](const OfferedFileInfo& f) { return !filename || f.filename == *filename; });
            most = std::max(most, static_cast<std::size_t>(named));
        }
    }
    return most;
}

// Counts waiting offers, not the files in them.
std::size_t AcceptedOffers::count(const std::string& sender) const {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(sender);
    return it == offers_.end() ? 0 : it->second.size();
}

std::optional<std::vector<OfferedFileInfo>> AcceptedOffers::take(const std::string& sender,
                                                                 const std::vector<std::string>& arriving_names) {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(sender);
    if (it == offers_.end() || it->second.empty()) return std::nullopt;
    auto& queue = it->second;
    // The offer is passed by value on purpose: claiming erases entries, and a trial must leave the
    // queued offer whole. It also makes repeated names need as many offered entries.
    auto fits = [&](std::vector<OfferedFileInfo> offered) {
        for (const auto& name : arriving_names)
            if (!claim_offered_entry(offered, name)) return false;
        return true;
    };
    auto chosen = std::find_if(queue.begin(), queue.end(), fits);
    // When no offer covers all the names, the oldest is used up, and the caller refuses the
    // entries it lacks. With {a} and {b, c} waiting, "b" takes the second offer, while "a" with
    // "b" takes the first.
    if (chosen == queue.end()) chosen = queue.begin();
    // Moved out before the erase, which destroys the queued element.
    auto files = std::move(*chosen);
    queue.erase(chosen);
    // Erasing an empty queue keeps senders without offers out of the map.
    if (queue.empty()) offers_.erase(it);
    return files;
}

// Removes only the first entry of that name and returns its size as the limit, so duplicates can
// be claimed one at a time. Negative sizes become 0.
std::optional<std::int64_t> claim_offered_entry(std::vector<OfferedFileInfo>& offered, std::string_view filename) {
    auto it = std::find_if(offered.begin(), offered.end(), [&](const auto& f) { return f.filename == filename; });
    if (it == offered.end()) return std::nullopt;
    std::int64_t limit = std::max<std::int64_t>(it->size, 0);
    offered.erase(it);
    return limit;
}

std::string offer_prompt_text(const std::string& sender, const std::vector<OfferedFileInfo>& files) {
    std::string who = prompt_name(sender);
    if (files.size() == 1)
        return who + " wants to send you a file:\n\n" + prompt_name(files[0].filename) + " (" +
               format_size(files[0].size) + ")\n\nDo you want to accept?";
    std::int64_t total = 0;
    std::string list;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        // Sizes are the sender's word: a total past 64 bits stays at the largest.
        const std::int64_t size = std::max<std::int64_t>(f.size, 0);
        // Comparing with the room left avoids the signed overflow that adding first would cause.
        total = size > INT64_MAX - total ? INT64_MAX : total + size;
        // The loop goes on past the listed names so that the total still covers every file.
        if (i > kPromptFilesListed) continue;
        if (!list.empty()) list += '\n';
        // Reached once, at index 50: with 53 files, 50 are listed and this line says 3 more.
        if (i == kPromptFilesListed)
            list += "  \u2026 and " + std::to_string(files.size() - kPromptFilesListed) + " more";
        else
            list += "  " + prompt_name(f.filename) + " (" + format_size(f.size) + ")";
    }
    return who + " wants to send you " + std::to_string(files.size()) + " files (" + format_size(total) +
           " total):\n\n" + list + "\n\nDo you want to accept?";
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

bool may_auto_open(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Looks at the link itself, so a symbolic link is refused whatever it points to.
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    using P = fs::perms;
    // One execute bit, for anyone, is enough to refuse.
    if ((st.permissions() & (P::owner_exec | P::group_exec | P::others_exec)) != P::none) return false;

    static const char* const kPrograms[] = {
        ".desktop", ".sh",   ".bash", ".zsh",  ".csh",  ".ksh",   ".fish",    ".command", ".tool", ".run",
        ".bin",     ".exe",  ".com",  ".bat",  ".cmd",  ".msi",   ".msp",     ".scr",     ".pif",  ".cpl",
        ".ps1",     ".psm1", ".vbs",  ".vbe",  ".js",   ".jse",   ".mjs",     ".wsf",     ".wsh",  ".hta",
        ".lnk",     ".reg",  ".jar",  ".jnlp", ".py",   ".pyw",   ".pl",      ".rb",      ".php",  ".lua",
        ".tcl",     ".appimage", ".app", ".apk", ".deb", ".rpm", ".flatpakref", ".snap", ".dmg", ".pkg",
        ".so",      ".dll",  ".elf",  ".out",  ".action", ".workflow", ".scpt", ".applescript", ".url",
        ".xbap",    ".application", ".gadget", ".inf", ".sys", ".drv", ".msc", ".ade", ".adp", ".xsl",
    };
    // "a.sh.", "a.sh " or "a.sh" with a no-break space may behave as "a.sh".
    std::string name = lower_ascii(trim_name_edges(path.filename().string()));
    for (const char* ext : kPrograms) {
        std::string_view e(ext);
        // Compares the end of the name only, so "photo.jpg.exe" is refused; the length check keeps
        // the start position from wrapping below zero.
        if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return false;
    }
    // Programs and scripts without a telling name: "#!", ELF, PE and Mach-O.
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    // Covers only the bytes read, so a file shorter than four bytes is not compared by its zero
    // filling.
    std::string_view h(head, static_cast<std::size_t>(in.gcount()));
    if (h.substr(0, 2) == "#!" || h == "\x7f" "ELF" || h.substr(0, 2) == "MZ" || h == "\xcf\xfa\xed\xfe" ||
        h == "\xce\xfa\xed\xfe" || h == "\xca\xfe\xba\xbe")
        return false;
    return true;
}

namespace {

// Trims only the ends; a blank text gives an empty path, which callers treat as nothing to open.
std::filesystem::path trimmed_path(std::string_view path) {
    auto first = path.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = path.find_last_not_of(" \t\r\n");
    return std::filesystem::path(std::string(path.substr(first, last - first + 1)));
}

}  // namespace

// Here links are followed, so a link to a missing target counts as absent. An existing directory
// gives false for the file and true for the folder.
TransferOpenState transfer_open_state(std::string_view path) {
    auto p = trimmed_path(path);
    if (p.empty()) return {};
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(st)) return {};
    return {std::filesystem::is_regular_file(st), true};
}

// A directory is opened itself, and for other existing paths the folder holding them. A path that
// is gone gives nullopt even if its folder remains.
std::optional<std::filesystem::path> folder_to_open(std::string_view path) {
    auto p = trimmed_path(path);
    if (!transfer_open_state(path).open_folder) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p;
    return p.parent_path();
}

}  // namespace pellix

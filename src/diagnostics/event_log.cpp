/*
 * Appends events to a log file as one JSON object per line and keeps the file near a size limit.
 * `EventLog::log` builds the line first, then appends it and trims the file under a process-wide
 * lock. Failures are swallowed, so callers get no sign that an event was lost. `read_log_tail`
 * reads the end of such a file back as text.
 */
#include "diagnostics/event_log.h"

#include "config/paths.h"
#include "protocol/time_text.h"
#include "protocol/utf8.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <vector>

namespace pellix {
namespace {

// One lock for every writer in the process: a trim must never run while
// another thread appends.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // `std::tolower` is undefined for negative values, hence the `unsigned char` parameter.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Keeps the last `cap` bytes. The new content is written beside the log and
// renamed over it, so a crash mid-trim leaves either the old or the new file.
void trim_to(const fs::path& path, std::uintmax_t cap) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size <= cap) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    // With 1050 bytes and a cap of 1000, reading starts at byte 50. The cut ignores line ends, so
    // the first line kept may be only a fragment.
    in.seekg(static_cast<std::streamoff>(size - cap));
    std::vector<char> tail(static_cast<size_t>(cap));
    in.read(tail.data(), static_cast<std::streamsize>(cap));
    tail.resize(static_cast<size_t>(in.gcount()));
    in.close();
    fs::path tmp = path;
    tmp += ".trim";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        // Flushing brings out write errors, such as a full disk, before the rename. The log then
        // stays as it was and the partial copy is removed.
        if (!out.flush()) {
            out.close();
            fs::remove(tmp, ec);
            return;
        }
    }
    fs::rename(tmp, path, ec);
    // The log is still over the cap after a failed rename; the next event tries again.
    if (ec) fs::remove(tmp, ec);
}

}  // namespace

std::string format_log_timestamp(std::chrono::system_clock::time_point t) { return iso_time_text(t, true) + 'Z'; }

// `path` is a function called anew for every event, so the location is not fixed at construction.
// An empty `now` means the system clock.
EventLog::EventLog(std::function<fs::path()> path, TimeSource now, std::uintmax_t cap)
    : path_(std::move(path)), now_(now ? std::move(now) : TimeSource([] { return std::chrono::system_clock::now(); })),
      cap_(cap) {}

void EventLog::log(std::string_view level, std::string_view message, const std::optional<Json>& extra) const {
    try {
        Json entry = Json::object();
        entry["ts"] = format_log_timestamp(now_());
        entry["level"] = lower(level);
        entry["message"] = std::string(message);
        if (extra) entry["extra"] = *extra;
        std::string line = dump_json(entry);
        line += '\n';

        // Taken only after the line is built, so other threads wait just for the file work.
        std::lock_guard lock(log_mutex());
        fs::path path = path_();
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            if (!out) return;
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            if (!out) return;
        }
        // The stream above is closed by now, so its buffer is written out and the size measured
        // includes the new line.
        trim_to(path, cap_);
    } catch (...) {
        // The event is lost; logging never disturbs its caller.
    }
}

void log_event(std::string_view level, std::string_view message, const std::optional<Json>& extra) {
    static const EventLog log([] { return app_paths().log_path(); });
    log.log(level, message, extra);
}

std::string read_log_tail(const fs::path& path, std::size_t limit) {
    try {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec) return {};
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        // A file of 5000 bytes with a limit of 1000 is read from byte 4000; one within the limit
        // is read whole.
        std::uintmax_t start = size > limit ? size - limit : 0;
        in.seekg(static_cast<std::streamoff>(start));
        std::string bytes(static_cast<size_t>(size - start), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Fewer bytes arrive if the file shrank after its size was taken, and the unread rest must
        // not show up as zero bytes.
        bytes.resize(static_cast<size_t>(in.gcount()));
        // Starting at a byte offset can split a multi-byte character, so the text may begin with
        // invalid UTF-8.
        return decode_utf8_replace(bytes);
    } catch (...) {
        return {};
    }
}

}  // namespace pellix

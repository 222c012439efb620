/*
 * Decodes Base64 text chunk by chunk into a newly created file with a cleaned-up name. The calls
 * go open, write_base64 any number of times, then finish; text passes through Base64Decoder into
 * buffer_, is checked against the size limit and reaches the disk through flush. An open
 * descriptor in ReceivedFileWriter means the file is incomplete and abort will delete it.
 * ReceivedPart wraps a writer under a temporary name and adds commit, which moves the finished
 * file to its final name, while remove_stale_parts clears leftover temporaries by name and age.
 */
#include "ui/transfer/received_files.h"

#include "platform/random_id.h"
#include "protocol/utf8.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

namespace pellix {
namespace {

// numbered_name adds at most " (99999)", 8 bytes, so a 200-byte name stays within the 255 bytes
// that common Linux file systems allow.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 32;
// A multiple of 4, so that save_received_file hands over whole Base64 groups: 262144 characters
// decode to 196608 bytes, which stay buffered, and the second slice brings them to 393216 and
// triggers a flush.
constexpr std::size_t kWriteChunk = 256 * 1024;
constexpr int kMaxNumberedNames = 100000;

// Both marks have the two top bits set, while the digit values 0 to 63 have them clear, so one
// mask of 0xC0 over four ORed values finds either.
constexpr unsigned char kBad = 0xFF, kPad = 0xFE;

constexpr std::array<unsigned char, 256> make_base64_table() {
    std::array<unsigned char, 256> t{};
    for (auto& x : t) x = kBad;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    t['='] = kPad;
    return t;
}
constexpr auto kBase64 = make_base64_table();

// The part before the first dot decides, without trailing spaces and in any letter case: "NUL.txt"
// and "con .log" are device names, "com10" is not, since its stem has five characters.
bool is_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (auto& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

namespace {

bool is_direction_control(gunichar c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// White space, controls and format characters of any script: what cannot be
// seen at either end of a name.
bool is_invisible(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_FORMAT:
        case G_UNICODE_CONTROL:
            return true;
        default:
            return g_unichar_isspace(c);
    }
}

}  // namespace

// Mixed runs of dots and blanks at the end go in one loop: "a. . " becomes "a" and ".." becomes
// empty, whereas a leading dot as in ".profile" stays.
std::string trim_name_edges(std::string_view name) {
    // Only valid UTF-8 is walked; anything else is left as it is.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::string(name);
    const char* begin = name.data();
    const char* end = begin + name.size();
    while (begin < end && is_invisible(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev) break;
        gunichar c = g_utf8_get_char(prev);
        if (c != '.' && !is_invisible(c)) break;
        end = prev;
    }
    return std::string(begin, end);
}

std::string safe_received_name(std::string_view offered) {
    // Repaired first, because the walk below steps by the length the lead byte announces and could
    // run past the end on a truncated character.
    std::string decoded = decode_utf8_replace(offered);
    if (auto slash = decoded.find_last_of("/\\"); slash != std::string::npos) decoded.erase(0, slash + 1);
    // The drive prefix goes before the cut at the colon; the other way round "C:a.txt" would
    // shrink to "C" instead of "a.txt".
    if (decoded.size() >= 2 && std::isalpha(static_cast<unsigned char>(decoded[0])) && decoded[1] == ':')
        decoded.erase(0, 2);
    if (auto colon = decoded.find(':'); colon != std::string::npos) decoded.resize(colon);
    // Controls (C0 and C1), direction controls and what some systems refuse
    // in a name show as "_".
    std::string name;
    name.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size();) {
        const char* at = decoded.data() + i;
        std::size_t len = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(*at)]);
        gunichar c = g_utf8_get_char(at);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || is_direction_control(c) ||
            (c < 0x80 && std::strchr("<>\"|?*", static_cast<int>(c)) != nullptr)) {
            name += '_';
        } else {
            name.append(at, len);
        }
        i += len;
    }
    name = trim_name_edges(name);
    if (name.empty()) name = "file";
    if (is_device_name(name)) name = "_" + name;
    if (name.size() > kMaxNameBytes) {
        auto [stem, ext] = split_extension(name);
        if (ext.size() > kMaxExtensionBytes) ext.clear();
        // A cut stem may end in a space: the name is trimmed again.
        name = trim_name_edges(trim_name_edges(cut_utf8(stem, kMaxNameBytes - ext.size())) + ext);
        // A stem of nothing but dots trims away and leaves just ".pdf", which becomes "file.pdf".
        if (name.empty() || name.front() == '.') name = "file" + name;
    }
    return name;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string numbered_name(const std::string& name, int k) {
    if (k == 0) return name;
    auto [stem, ext] = split_extension(name);
    return stem + " (" + std::to_string(k) + ")" + ext;
}

// Chunks may end anywhere: up to three characters wait in quad_ for the next call. On false, out
// may already hold bytes from this chunk, so the caller has to discard it, as write_base64 does
// through abort.
bool Base64Decoder::feed(std::string_view chunk, std::string& out) {
    // Whole groups without padding, the bulk of any file, are decoded
    // straight into place; the rest, and any group that needs a closer
    // look, go one character at a time below.
    if (pending_ == 0 && !ended_ && chunk.size() >= 4) {
        std::size_t groups = chunk.size() / 4;
        std::size_t base = out.size();
        // Sized for the best case and cut back after the loop: "TWFuTWE=" makes room for 6 bytes,
        // decodes "Man" from the first group, stops at the padding, shrinks to 3 and leaves "TWE="
        // to the loop below.
        out.resize(base + groups * 3);
        auto* o = reinterpret_cast<unsigned char*>(out.data() + base);
        const auto* in = reinterpret_cast<const unsigned char*>(chunk.data());
        std::size_t done = 0;
        for (; done < groups; ++done, in += 4, o += 3) {
            unsigned a = kBase64[in[0]], b = kBase64[in[1]], c = kBase64[in[2]], d = kBase64[in[3]];
            if ((a | b | c | d) & 0xC0) break;
            // "TWFu" gives 19, 22, 5 and 46, which pack into 0x4D616E, the bytes of "Man".
            unsigned v = a << 18 | b << 12 | c << 6 | d;
            o[0] = static_cast<unsigned char>(v >> 16);
            o[1] = static_cast<unsigned char>(v >> 8);
            o[2] = static_cast<unsigned char>(v);
        }
        out.resize(base + done * 3);
        chunk.remove_prefix(done * 4);
    }
    for (char ch : chunk) {
        unsigned char v = kBase64[static_cast<unsigned char>(ch)];
        if (v == kBad || ended_) return false;
        quad_[pending_++] = v;
        if (pending_ < 4) continue;
        pending_ = 0;
        // Padding fits only the last place or the last two: "TQ==" and "TWE=" pass, "T===" and
        // "TQ=E" are refused.
        if (quad_[0] == kPad || quad_[1] == kPad || (quad_[2] == kPad && quad_[3] != kPad)) return false;
        out += static_cast<char>((quad_[0] << 2) | (quad_[1] >> 4));
        if (quad_[2] == kPad) {
            // The loop goes on, and ended_ outlives the call, so a character after the padding is
            // refused even when it comes in a later chunk.
            ended_ = true;
            continue;
        }
        out += static_cast<char>(((quad_[1] & 0x0F) << 4) | (quad_[2] >> 2));
        if (quad_[3] == kPad) {
            ended_ = true;
            continue;
        }
        out += static_cast<char>(((quad_[2] & 0x03) << 6) | quad_[3]);
    }
    return true;
}

bool ReceivedFileWriter::open(const std::filesystem::path& dir, std::string_view offered_name,
                              std::int64_t max_bytes, std::string* error) {
    // A file still being written by an earlier open is deleted; one that finish completed stays,
    // as fd_ is then -1.
    abort();
    std::string safe = safe_received_name(offered_name);
    for (int k = 0; k < kMaxNumberedNames; ++k) {
        std::string candidate = numbered_name(safe, k);
        auto path = dir / candidate;
        // O_EXCL refuses any existing name, a dangling link included;
        // O_NOFOLLOW keeps a link from being written through in any case.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            fd_ = fd;
            saved_name_ = std::move(candidate);
            saved_path_ = std::move(path);
            max_bytes_ = max_bytes;
            written_ = 0;
            buffer_.clear();
            decoder_ = Base64Decoder{};
            return true;
        }
        if (errno != EEXIST) {
            if (error) *error = errno_text(errno);
            return false;
        }
    }
    if (error) *error = "no free file name";
    return false;
}

bool ReceivedFileWriter::write_base64(std::string_view chunk, std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "the file is not open";
        return false;
    }
    if (!decoder_.feed(chunk, buffer_)) {
        if (error) *error = "the data is not valid Base64";
        abort();
        return false;
    }
    // Checked before flush with the buffered bytes included, so no byte beyond max_bytes_ reaches
    // the disk; exactly max_bytes_ is accepted.
    if (written_ + static_cast<std::int64_t>(buffer_.size()) > max_bytes_) {
        if (error) *error = "the file is larger than offered";
        abort();
        return false;
    }
    return buffer_.size() < kWriteChunk || flush(error);
}

bool ReceivedFileWriter::flush(std::string* error) {
    std::size_t done = 0;
    // write may take part of the buffer or be interrupted by a signal, so the loop goes on from
    // done. A result of 0 counts as EIO, which keeps the loop from spinning.
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is taken before abort, whose close and unlink can change errno.
            if (error) *error = errno_text(n < 0 ? errno : EIO);
            abort();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    return true;
}

bool ReceivedFileWriter::finish(std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "the file is not open";
        return false;
    }
    if (!decoder_.finish()) {
        if (error) *error = "the data is not valid Base64";
        abort();
        return false;
    }
    if (!flush(error)) return false;
    // close can be the first to report a failed write, on network file systems for instance. Linux
    // releases the descriptor even then, so fd_ is cleared and not closed again, and the file is
    // unlinked here because abort would now do nothing.
    if (::close(fd_) != 0) {
        fd_ = -1;
        if (error) *error = errno_text(errno);
        ::unlink(saved_path_.c_str());
        return false;
    }
    fd_ = -1;
    // A line may carry thousands of files: a finished one gives its write
    // buffer back at once instead of when the whole line is handled.
    std::string().swap(buffer_);
    return true;
}

void ReceivedFileWriter::abort() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(saved_path_.c_str());
    std::string().swap(buffer_);
}

bool save_received_file(const std::filesystem::path& dir, std::string_view offered_name, std::string_view base64,
                        std::int64_t max_bytes, std::string* saved_name, std::filesystem::path* saved_path,
                        std::string* error) {
    ReceivedFileWriter writer;
    if (!writer.open(dir, offered_name, max_bytes, error)) return false;
    for (std::size_t at = 0; at < base64.size(); at += kWriteChunk)
        if (!writer.write_base64(base64.substr(at, kWriteChunk), error)) return false;
    if (!writer.finish(error)) return false;
    if (saved_name) *saved_name = writer.saved_name();
    if (saved_path) *saved_path = writer.saved_path();
    return true;
}

namespace {

// ".pellix-" + 16 lower-case hex digits + ".part"
bool part_file_name(const std::string& name) {
    constexpr std::string_view head = ".pellix-", tail = ".part";
    if (name.size() != head.size() + 16 + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 16; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

std::size_t remove_stale_parts(const std::filesystem::path& dir, std::chrono::minutes idle) {
    namespace fs = std::filesystem;
    std::size_t removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!part_file_name(it->path().filename().string())) continue;
        std::error_code e;
        // symlink_status looks at the link itself, so a link with a matching name is skipped, as
        // is a file that vanished since the listing.
        if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
        const auto written = fs::last_write_time(it->path(), e);
        if (e || now - written < idle) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

ReceivedPart::~ReceivedPart() {
    // After finish the writer no longer owns the file, so it is removed here unless commit
    // succeeded; an unfinished one is left to the writer's own destructor.
    if (finished_ && !committed_) ::unlink(writer_.saved_path().c_str());
}

bool ReceivedPart::open(const std::filesystem::path& dir, std::int64_t max_bytes, std::string* error) {
    // The name must match part_file_name, or remove_stale_parts will not find it.
    // safe_received_name leaves this form unchanged, its leading dot included.
    return writer_.open(dir, ".pellix-" + random_uuid4_hex().substr(0, 16) + ".part", max_bytes, error);
}

bool ReceivedPart::finish(std::string* error) {
    finished_ = writer_.finish(error);
    return finished_;
}

bool ReceivedPart::commit(const std::filesystem::path& dir, std::string_view offered_name, std::int64_t max_bytes,
                          std::string* saved_name, std::filesystem::path* saved_path, std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    if (!finished_ || committed_) return fail("the file did not arrive whole");
    // The limit given to open may differ from the one passed here, so the size is tested again.
    if (size() > max_bytes) return fail("the file is larger than offered");
    std::string safe = safe_received_name(offered_name);
    const auto& from = writer_.saved_path();
    for (int k = 0; k < kMaxNumberedNames; ++k) {
        std::string candidate = numbered_name(safe, k);
        // dir has to be on the part's file system, since neither renames nor hard links cross to
        // another. A failure other than a taken name ends the attempt and leaves the part for its
        // destructor or another commit.
        auto path = dir / candidate;
        // Never replaces a name that exists, a link included.
        int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without it: a hard link is just as exclusive.
            r = ::link(from.c_str(), path.c_str());
            if (r == 0) {
                ::unlink(from.c_str());
            } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
                // Without hard links either (vfat, exFAT): the name is taken
                // with O_EXCL, then the part is renamed over that empty file.
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                // If this open fails, r is still -1 and errno comes from open, so a taken name
                // moves on to the next number.
                if (fd >= 0) {
                    ::close(fd);
                    r = ::rename(from.c_str(), path.c_str());
                    if (r != 0) {
                        // unlink may overwrite errno, which the test after this block reads.
                        int why = errno;
                        ::unlink(path.c_str());
                        errno = why;
                    }
                }
            }
        }
        if (r == 0) {
            committed_ = true;
            if (saved_name) *saved_name = std::move(candidate);
            if (saved_path) *saved_path = std::move(path);
            return true;
        }
        if (errno != EEXIST) return fail(errno_text(errno));
    }
    return fail("no free file name");
}

}  // namespace pellix

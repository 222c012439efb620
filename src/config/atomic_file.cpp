/*
 * Replaces a file's content by preparing a complete copy beside it and renaming that copy over the
 * target. The order matters: write, fsync, close, rename, then fsync the folder, so the name never
 * points at half-written data. A failure after the copy exists, up to and including the rename,
 * removes it and returns the reason.
 */
#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace pellix {
namespace fs = std::filesystem;
namespace {

std::string os_error(const std::string& what, const fs::path& path, int err) {
    return what + " '" + path.string() + "': " + std::strerror(err);
}

// The file creation mask, read without changing it (umask() itself can only
// be read by setting it, which races with other threads creating files).
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number after the six characters of "Umask:" is octal, and strtoul() skips the white
        // space before it.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

}  // namespace

std::optional<std::string> replace_file_contents(const fs::path& path, std::string_view bytes) {
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::read_symlink(target, ec);
        // A relative link counts from the folder that holds it: conf/a pointing to "b" gives
        // conf/b.
        if (!ec) target = resolved.is_absolute() ? resolved : target.parent_path() / resolved;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    // The copy must be in the target's own folder, because rename() cannot move a file between
    // file systems.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return os_error("Cannot create a temporary file in", folder, errno);
    fs::path temp = pattern;
    auto fail = [&](const std::string& what, int err) {
        ::close(fd);
        std::error_code ignored;
        fs::remove(temp, ignored);
        return os_error(what, temp, err);
    };

    struct stat old_stat {};
    // mkstemp() creates files with mode 0600, so the mode is set explicitly. A new file gets, for
    // example, 0666 & ~022 = 0644.
    mode_t mode = ::stat(target.c_str(), &old_stat) == 0 ? (old_stat.st_mode & 07777) : (0666 & ~process_umask());
    if (::fchmod(fd, mode) != 0) return fail("Cannot set the permissions of", errno);

    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Cannot write", errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("Cannot flush", errno);
    // The descriptor must not be closed a second time, so this path cleans up without fail().
    if (::close(fd) != 0) {
        int err = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return os_error("Cannot write", temp, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return os_error("Cannot replace", target, err);
    }
    // Make the rename itself durable.
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

}  // namespace pellix

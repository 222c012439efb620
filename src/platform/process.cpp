/*
 * Starts programs without a shell and looks executables up on PATH. spawn_detached sets up the
 * child's standard streams and signals, spawns it, and hands the rest to a detached thread that
 * feeds the input, if there is any, and then reaps the child. The caller learns only whether the
 * start worked, not how the child ended.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace pellix {
namespace {

void write_all_and_close(int fd, const std::string& data) {
    // A child that does not read would raise SIGPIPE; blocked here it stays
    // pending on this short-lived thread and dies with it.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // The reader is gone or the pipe failed; the rest of the data is dropped without a report.
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv, std::string* error,
                    const std::optional<std::string>& stdin_data, bool discard_output) {
    if (argv.empty()) {
        if (error) *error = "nothing to start";
        return false;
    }
    std::vector<char*> args;
    // posix_spawnp wants mutable char pointers. They point into `copy`, which must stay unchanged
    // until the spawn; the closing null ends the list.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);

    int in_pipe[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open and never see its end. The copy dup2 makes on descriptor 0 stays open.
    if (stdin_data && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_data) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (discard_output) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with default signal handling, whatever this program
    // changed for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // The spawn functions return the error number itself and do not set errno, hence strerror(rc)
    // below.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Only the child may keep the read end: if this process held it too, writing to a child that
    // has exited could block instead of failing.
    if (stdin_data) ::close(in_pipe[0]);
    if (rc != 0) {
        if (stdin_data) ::close(in_pipe[1]);
        if (error) *error = std::strerror(rc);
        return false;
    }
    std::optional<std::string> data = stdin_data;
    int feed = stdin_data ? in_pipe[1] : -1;
    // The thread outlives this call, so it captures everything by value. It writes and closes the
    // pipe before waiting, since a child reading to the end of its input would otherwise never
    // exit.
    std::thread([pid, feed, data = std::move(data)]() mutable {
        if (feed >= 0) write_all_and_close(feed, *data);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto usable = [](const std::string& p) {
        // Directories can carry the execute bit too, so the regular-file check is needed; stat
        // follows symbolic links.
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return usable(name) ? std::optional(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the working folder: with "/usr/bin::/bin", "ls" is tried as
        // /usr/bin/ls, ./ls and /bin/ls, and the first usable one is returned.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (usable(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace pellix

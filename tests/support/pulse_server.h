// A private PulseAudio server with a null sink for tests that check what
// reaches the desktop's sound server. Sets PULSE_SERVER for this process
// while it lives; available() is false where PulseAudio is not installed.
#pragma once

#include "platform/process.h"
#include "support/http_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pellix::test {

// A private PulseAudio server with a null sink, and what it played.
class PulseServer {
public:
    PulseServer() {
        using namespace std::chrono_literals;
        pulseaudio_ = find_program("pulseaudio").value_or("");
        pactl_ = find_program("pactl").value_or("");
        parec_ = find_program("parec").value_or("");
        // Without all three programs no server is started: pid_ stays -1 and available() is false.
        if (pulseaudio_.empty() || pactl_.empty() || parec_.empty()) return;
        socket_ = (run_.path() / "native").string();
        std::string protocol = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        // With -n the default startup script is not run, so just these two modules are loaded.
        // Staying in the foreground keeps pid_ the server's own process, which stop() needs, and
        // the idle time of -1 keeps it from quitting while no client is connected.
        pid_ = spawn({pulseaudio_, "-n", "--daemonize=no", "--exit-idle-time=-1", "--load", protocol, "--load",
                      "module-null-sink sink_name=nullsink"},
                     "/dev/null");
        // The socket file is the sign that the server is up. Running out of time is not reported
        // here; available() shows it.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        // Has to be read before the next line overwrites it.
        if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    }
    ~PulseServer() {
        if (saved_) {
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
        // A pid of -1 would make kill() signal every process it may reach.
        if (pid_ > 0) stop(pid_);
    }
    bool available() const { return pid_ > 0 && std::filesystem::exists(socket_); }

    // Records the null sink while `play` runs and its stream plays to the
    // end; returns the loudest sample heard.
    int peak_while(const std::function<bool()>& play) {
        using namespace std::chrono_literals;
        auto raw = run_.path() / "recorded.raw";
        pid_t rec = spawn({parec_, "-d", "nullsink.monitor", "--latency-msec=20", "--format=s16le", "--rate=8000",
                           "--channels=1", "--raw"},
                          raw.string());
        // One deadline of 15 seconds covers all three waits. The first lasts until the recorder is
        // attached, or the start of the sound would be missed.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (lines("source-outputs") == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        bool started = play();
        // The stream must be seen to appear before its end is awaited; otherwise the next loop
        // could find no stream yet and stop at once.
        while (started && lines("sink-inputs") == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        while (started && lines("sink-inputs") > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        // stop() returns after the recorder has exited, so the file no longer grows when it is
        // read.
        stop(rec);
        std::string bytes;
        std::ifstream in(raw, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        int peak = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // The low byte comes first: 0x48 0xF4 is 0xF448, which is -3000 as 16 bits and counts
            // as 3000. A single byte left at the end is ignored.
            auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        // 0 means that the sink stayed silent, -1 that `play` reported failure.
        return started ? peak : -1;
    }

private:
    // Starts args[0], which must be a full path as PATH is not searched, with its standard output
    // going to `out`. The child gets only the environment built here, with the temporary folder as
    // its home. Returns -1 on failure.
    pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + run_.path().string(), "HOME=" + run_.path().string(),
                                        "PATH=/usr/bin:/bin", "PULSE_SERVER=unix:" + socket_};
        std::vector<char*> argv, envp;
        // argv needs writable strings; this copy owns them and must outlive the call.
        std::vector<std::string> a = args;
        for (auto& x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        for (auto& x : env) envp.push_back(x.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawn returns an error number rather than setting errno, so anything but 0 is a
        // failure.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // The pid must be a child of this process. waitpid blocks until it has ended and clears its
    // process entry.
    static void stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
    }
    // pactl prints one line per object, so the newlines are the count. It finds the private server
    // through PULSE_SERVER, which the constructor has set. If pactl fails and prints nothing, the
    // count is 0 as well.
    size_t lines(const std::string& what) {
        std::string cmd = "'" + pactl_ + "' list short " + what + " 2>/dev/null";
        size_t n = 0;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            int ch;
            while ((ch = std::fgetc(p)) != EOF) n += ch == '\n';
            ::pclose(p);
        }
        return n;
    }

    // Holds the socket and the recording; it is removed after the destructor's body has stopped
    // the server.
    TempDir run_;
    std::string pulseaudio_, pactl_, parec_, socket_;
    pid_t pid_ = -1;
    // Empty when PULSE_SERVER was not set before; the destructor then removes the variable.
    std::optional<std::string> saved_;
};

}  // namespace pellix::test

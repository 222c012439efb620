// Bringing the running instance forward: a loopback listener that waits for
// the word "restore", and the request a second launch sends to it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pellix {

inline constexpr int kRestorePort = 48951;
// How long the listener waits for a connected client to say something.
inline constexpr std::chrono::milliseconds kRestoreReadLimit{1000};

// Thread contract: `on_restore` runs on the listener's own thread; the
// application posts from there to the GUI thread.
class RestoreListener {
public:
    // Binds 127.0.0.1:`port` (0 picks a free port) with address reuse and
    // starts the thread. Returns null when the port cannot be bound.
    static std::unique_ptr<RestoreListener> start(int port, std::function<void()> on_restore);
    ~RestoreListener();  // stops and joins the thread

    int port() const { return port_; }
    // Connections read so far (whatever they said).
    int handled() const { return handled_; }

private:
    RestoreListener() = default;
    void run();

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> handled_{0};
    std::function<void()> on_restore_;
    std::thread thread_;
};

// Connects to 127.0.0.1:`port`, sends "restore" and closes. False when
// nothing answers within `limit` or anything fails.
bool send_restore_request(int port = kRestorePort,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// The name of the per-user instance check: "PellixMessenger-{login name}".
std::string single_instance_name(const std::string& login_name);

}  // namespace pellix

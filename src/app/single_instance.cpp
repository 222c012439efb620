/*
 * Lets a second launch ask the first to come forward over a loopback TCP connection.
 * RestoreListener::start() opens the port and starts a thread in run(), which serves one client at
 * a time; send_restore_request() is the client end. The destructor stops that thread and waits for
 * it.
 */
#include "app/single_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellix {

std::unique_ptr<RestoreListener> RestoreListener::start(int port, std::function<void()> on_restore) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Needed for port 0, where the system picks the number at bind time.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::unique_ptr<RestoreListener> listener(new RestoreListener());
    listener->fd_ = fd;
    listener->port_ = ntohs(addr.sin_port);
    listener->on_restore_ = std::move(on_restore);
    // Started last, since run() reads the fields without a lock. The raw pointer stays valid
    // because the destructor joins the thread; for the same reason on_restore must not destroy the
    // listener.
    listener->thread_ = std::thread([l = listener.get()] { l->run(); });
    return listener;
}

RestoreListener::~RestoreListener() {
    stopping_ = true;
    // Wakes the blocked accept().
    ::shutdown(fd_, SHUT_RDWR);
    // Joining before closing keeps the descriptor number from being reused while run() still needs
    // it. A silent client can delay this by up to the read limit.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void RestoreListener::run() {
    while (!stopping_) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;  // the listening endpoint went away
        }
        // One read of at most 1024 bytes, with a short limit so a silent
        // client cannot hold the listener (and a real request behind it).
        char buf[1024];
        ssize_t n = 0;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kRestoreReadLimit.count())) > 0) n = ::recv(client, buf, sizeof buf, 0);
        ::close(client);
        if (stopping_) return;
        // The match is exact: "restore" plus a newline is 8 bytes and is ignored. After a timeout
        // `n` is still 0.
        if (n == 7 && std::memcmp(buf, "restore", 7) == 0 && on_restore_) on_restore_();
        ++handled_;
    }
}

bool send_restore_request(int port, std::chrono::milliseconds limit) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // poll() also wakes for a refused connection, so SO_ERROR decides. On timeout `r` stays -1 and
    // nothing is sent.
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
    }
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
    if (r == 0) ok = ::send(fd, "restore", 7, MSG_NOSIGNAL) == 7;
    ::close(fd);
    return ok;
}

std::string single_instance_name(const std::string& login_name) { return "PellixMessenger-" + login_name; }

}  // namespace pellix

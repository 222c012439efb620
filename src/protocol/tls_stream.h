// A verified TLS client stream over a non-blocking TCP socket.
//
// Not thread-safe: one TlsStream is used by one thread at a time. The
// connection class hands it to its own I/O thread after the handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace pellix {

// A failure to reach or verify a server, or a broken connection. The text is
// the network or TLS library's message and is shown to the user.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConnectTarget {
    std::string host;
    std::int64_t port = 2005;
    // PEM file of CA certificates; when set and present it is the only trust
    // anchor, otherwise the system's store is used.
    std::string cafile;
};

class TlsStream {
public:
    // Connects, performs the handshake and verifies certificate and host name.
    // Each of the TCP connect and the handshake must finish within `limit`.
    // Throws ConnectionError; no socket is left open on failure.
    static std::unique_ptr<TlsStream> open(const ConnectTarget& target, std::chrono::milliseconds limit);

    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    enum class Io { Done, WantRead, WantWrite, Eof, Error };

    // Non-blocking read/write; `count` receives the bytes moved on Done.
    Io read(char* buf, size_t cap, size_t& count);
    Io write(const char* data, size_t n, size_t& count);

    // Ends the connection for the peer at once: a close_notify when it can
    // be sent without waiting, then the TCP shutdown. Later reads and
    // writes fail.
    void shutdown();

    int fd() const { return fd_; }
    // Text of the last Error result.
    const std::string& error_text() const { return error_; }

private:
    TlsStream(int fd, SSL_CTX* ctx, SSL* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}
    Io classify(int ret);

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string error_;
};

// True when `host` is an IPv4 or IPv6 address literal.
bool is_ip_literal(const std::string& host);

}  // namespace pellix

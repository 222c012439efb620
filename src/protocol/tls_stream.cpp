/*
 * Connects over TCP, runs a verifying OpenSSL handshake on the socket and turns the result of each
 * later read or write into one of a few outcomes. The socket is non-blocking throughout: open()
 * polls within its own time limits, while after it a WantRead or WantWrite result leaves the
 * polling and the repeat to the caller. OpenSSL's error queue and errno carry the cause of a
 * failure, so they are cleared before a read or write and examined right after it. The stream
 * object owns the descriptor and both OpenSSL objects.
 */
#include "protocol/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;
// OpenSSL's read buffer with read-ahead on: several 16 KiB records a read.
constexpr std::size_t kReadAheadBytes = 128u << 10;

std::string errno_text(int err) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

// Reports the oldest queued error and empties the queue, so that leftovers are not blamed on a
// later call; a second call for the same failure has just "TLS error" to give.
std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text = buf;
    }
    ERR_clear_error();
    return text.empty() ? "TLS error" : text;
}

// Waits for `events` on fd until the deadline; false on time-out.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out anew each round, so an interrupted poll does not extend the
        // deadline. Less than a millisecond rounds to zero and counts as time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let the caller's next call report it
    }
}

std::string seconds_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

// Tries the resolved addresses in order under one shared deadline and returns the first connected
// socket, which the caller must close. When the list runs out, the last error is thrown.
int connect_tcp(const ConnectTarget& t, Clock::time_point deadline, std::chrono::milliseconds limit) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(t.port);
    int gai = ::getaddrinfo(t.host.c_str(), port.c_str(), &hints, &list);
    if (gai != 0) {
        throw ConnectionError("[Errno " + std::to_string(gai) + "] " + ::gai_strerror(gai));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
    std::string last_error = "no address found for " + t.host;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            last_error = errno_text(errno);
            continue;
        }
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno != EINPROGRESS) {
            last_error = errno_text(errno);
            ::close(fd);
            continue;
        }
        if (r != 0) {
            if (!wait_fd(fd, POLLOUT, deadline)) {
                ::close(fd);
                throw ConnectionError("Timed out connecting to " + t.host + ":" + port + " after " +
                                      seconds_text(limit));
            }
            // A writable socket just means the attempt is over; SO_ERROR tells whether it
            // succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last_error = errno_text(err);
                ::close(fd);
                continue;
            }
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    throw ConnectionError(last_error);
}

}  // namespace

// An IPv6 address in square brackets does not parse and so counts as a name. The buffer has room
// for the larger of the two forms.
bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::unique_ptr<TlsStream> TlsStream::open(const ConnectTarget& target, std::chrono::milliseconds limit) {
    // A peer that goes away while we write must give an error, not kill the process.
    static std::once_flag sigpipe_once;
    std::call_once(sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });

    if (target.port < 1 || target.port > 65535) {
        throw ConnectionError("Port " + std::to_string(target.port) + " is out of range (1-65535)");
    }
    if (target.host.empty()) throw ConnectionError("No server host is set");

    int fd = connect_tcp(target, Clock::now() + limit, limit);

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        ::close(fd);
        throw ConnectionError(openssl_error_text());
    }
    // From here the stream owns fd and ctx, so a throw below releases them through its destructor;
    // before this line fd must be closed by hand.
    std::unique_ptr<TlsStream> stream(new TlsStream(fd, ctx, nullptr));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A peer that closes TCP without a close_notify is then reported as an ordinary end, not as a
    // protocol error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write may take just part of the data, and a repeated write may pass the same bytes from
    // another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Read what the socket holds, several records at a time, instead of
    // each record's header and then its body: far fewer system calls on a
    // busy connection. The one reader drains SSL_read before it polls, so bytes
    // kept in OpenSSL's buffer are never left waiting.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadAheadBytes);
    std::error_code ec;
    bool use_cafile = !target.cafile.empty() && std::filesystem::is_regular_file(target.cafile, ec);
    if (use_cafile) {
        if (SSL_CTX_load_verify_locations(ctx, target.cafile.c_str(), nullptr) != 1) {
            throw ConnectionError("Cannot load CA file " + target.cafile + ": " + openssl_error_text());
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        throw ConnectionError(openssl_error_text());
    }

    SSL* ssl = SSL_new(ctx);
    if (!ssl) throw ConnectionError(openssl_error_text());
    stream->ssl_ = ssl;
    SSL_set_fd(ssl, fd);
    // An address is matched against the certificate's IP entries; the server name extension is for
    // host names and is sent just for those.
    if (is_ip_literal(target.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, target.host.c_str());
        SSL_set1_host(ssl, target.host.c_str());
        // Only the alternative names count, as in browsers: a certificate
        // naming its host in the subject's common name alone is refused.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    }

    // The handshake gets a fresh time limit; what the connect used is not deducted.
    auto deadline = Clock::now() + limit;
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int err = SSL_get_error(ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            if (!wait_fd(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                throw ConnectionError("Timed out during the TLS handshake with " + target.host + " after " +
                                      seconds_text(limit));
            }
            continue;
        }
        long verify = SSL_get_verify_result(ssl);
        // Asked first, because the verification result names the reason, such as an expired
        // certificate, where the error queue has just a general failure.
        if (verify != X509_V_OK) {
            ERR_clear_error();
            throw ConnectionError(std::string("certificate verify failed: ") +
                                  X509_verify_cert_error_string(verify));
        }
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            throw ConnectionError(errno != 0 ? errno_text(errno)
                                             : "The server closed the connection during the TLS handshake");
        }
        throw ConnectionError(openssl_error_text());
    }
    return stream;
}

// SSL_free leaves the socket open because SSL_set_fd does not hand over the descriptor, so it is
// closed here, last.
TlsStream::~TlsStream() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
}

// Makes one SSL_shutdown call, without waiting for the peer's answer. The descriptor stays open
// until the destructor, so its number cannot be reused while fd() still returns it.
void TlsStream::shutdown() {
    if (ssl_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Must follow the failed SSL call directly, since ret, the error queue and errno describe just the
// latest one.
TlsStream::Io TlsStream::classify(int ret) {
    int err = SSL_get_error(ssl_, ret);
    switch (err) {
        case SSL_ERROR_WANT_READ: return Io::WantRead;
        case SSL_ERROR_WANT_WRITE: return Io::WantWrite;
        case SSL_ERROR_ZERO_RETURN: return Io::Eof;
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_error() == 0) {
                if (errno == 0) return Io::Eof;
                error_ = errno_text(errno);
                return Io::Error;
            }
            [[fallthrough]];
        default: error_ = openssl_error_text(); return Io::Error;
    }
}

TlsStream::Io TlsStream::read(char* buf, size_t cap, size_t& count) {
    count = 0;
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(ssl_, buf, static_cast<int>(cap));
    if (r > 0) {
        count = static_cast<size_t>(r);
        return Io::Done;
    }
    return classify(r);
}

TlsStream::Io TlsStream::write(const char* data, size_t n, size_t& count) {
    count = 0;
    ERR_clear_error();
    errno = 0;
    int r = SSL_write(ssl_, data, static_cast<int>(n));
    if (r > 0) {
        count = static_cast<size_t>(r);
        return Io::Done;
    }
    Io io = classify(r);
    // A connection the peer has ended cannot take the data, so for a writer the end is an error.
    return io == Io::Eof ? Io::Error : io;
}

}  // namespace pellix

// A line-oriented, full-duplex connection to a chat server.
//
// After the handshake one I/O thread owns the TLS stream: it reads whenever
// the server sends and writes whenever lines are queued, so a long outgoing
// line never stops incoming lines and never deadlocks against a server that
// writes while we write. No other thread touches the TLS object.
//
// Thread contract:
//  - send(), send_line(), send_and_wait(), close() and is_broken() may be
//    called from any thread. send() and send_line() never block on the
//    network: they queue the whole line and return.
//  - read_line() is called by one thread at a time (the session reader, or
//    the thread running a one-shot exchange).
//  - The destructor closes the connection and joins the I/O thread; it must
//    not run on a thread that read_line() is blocked in.
#pragma once

#include "protocol/json.h"
#include "protocol/tls_stream.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pellix {

// What is kept of one session line at most (file data streamed to disk
// aside); the session reader skips a longer line as it arrives. A build
// setting.
#ifndef PELLIX_MAX_LINE_BYTES
#define PELLIX_MAX_LINE_BYTES (32u << 20)
#endif
inline constexpr std::size_t kMaxSessionLineBytes = PELLIX_MAX_LINE_BYTES;

struct ConnectOptions {
    // Limit for the TCP connect and, separately, for the TLS handshake.
    std::chrono::milliseconds connect_timeout{10000};
    // Stop reading from the socket while this many bytes of complete lines wait
    // for the reader (a single larger line is still taken whole).
    size_t max_queued_bytes = 64u << 20;
    // How long close() keeps writing lines queued before it.
    std::chrono::milliseconds close_flush_limit{2000};
    // A line longer than this is handed to read_piece() in pieces as it
    // arrives, and only so many bytes of pieces wait for the reader.
    size_t long_line_piece = 256u << 10;
    size_t max_queued_piece_bytes = 4u << 20;
    // What read_line() holds of one line at most (sign-in and one-shot
    // replies are short); a longer line is dropped as it arrives.
    size_t max_line_bytes = 1u << 20;
};

class Connection {
public:
    // Opens a verified TLS connection. Throws ConnectionError.
    static std::shared_ptr<Connection> open(const ConnectTarget& target, const ConnectOptions& options = {});

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues the message as one wire line. False when the connection is
    // already closed or known to be broken (the line is then dropped).
    bool send(const Json& message);
    bool send_line(std::string line);
    // Queues the line and waits until it has been written to the TLS layer.
    // False when the connection fails or closes first. For worker threads.
    bool send_and_wait(std::string line);

    // One long line written in parts by a worker thread, in bounded memory.
    // Lines queued before begin_line() go out before it; lines queued while
    // it streams wait until it ends, so nothing is written inside it. Only
    // one streamed line at a time: begin_line() waits for an earlier one.
    // For worker threads; every call may block.
    //   begin_line(): false when the connection is closed or broken.
    //   write_part(): queues a part, waiting while more than a window of
    //     parts waits to be written; false when the connection failed.
    //   end_line(): the last part ended with the line feed; waits until the
    //     whole line has been written. Also ends a line given up half way
    //     (the caller then finishes the text so that it fails to decode).
    bool begin_line();
    bool write_part(std::string part);
    bool end_line();

    struct ReadResult {
        enum class Kind { Line, End, Error, Timeout };
        Kind kind;
        // The line (UTF-8, no terminator) for Line; the error text for Error.
        std::string text;
        // From read_piece(): whether this Line is the first and the last
        // piece of its line (both for a whole line).
        bool first = true;
        bool last = true;
    };
    // Waits for the next line. End: the server closed the connection (an
    // unterminated last line is returned as a Line first). Error: the
    // connection broke, the line was not valid UTF-8 or longer than
    // max_line_bytes (the next call reads the line after it), or close() was
    // called.
    ReadResult read_line(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Like read_line(), but a line longer than `long_line_piece` comes in
    // pieces as it arrives, so it is never held whole. A whole line is
    // checked to be UTF-8; pieces are not (the caller checks what it keeps).
    ReadResult read_piece(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Closes the connection: lines already queued are still written (within
    // close_flush_limit), a blocked read_line() returns Error at once, later
    // sends fail. Safe to call more than once.
    void close();

    bool is_broken() const;

private:
    Connection(std::unique_ptr<TlsStream> stream, const ConnectOptions& options);
    void run();
    void wake();
    bool enqueue(std::string line, std::uint64_t* seq);
    void fail(std::string text);

    std::unique_ptr<TlsStream> stream_;
    ConnectOptions options_;
    int wake_fd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable read_cv_;
    std::condition_variable sent_cv_;
    // Written under mutex_.
    std::deque<std::string> outgoing_;
    struct Incoming {
        std::string text;
        bool first;
        bool last;
    };
    std::deque<Incoming> incoming_;
    bool reading_throttled() const;  // mutex_ held
    // The streamed line, under mutex_.
    bool stream_open_ = false;     // begun and not yet fully written
    bool stream_ended_ = false;    // its last part is queued
    size_t stream_gate_ = 0;       // queued lines that go before it
    std::deque<std::string> stream_parts_;
    size_t stream_bytes_ = 0;
    std::uint64_t streams_done_ = 0;  // streamed lines fully written
    std::condition_variable stream_cv_;
    size_t incoming_bytes_ = 0;
    size_t incoming_piece_bytes_ = 0;
    std::uint64_t queued_seq_ = 0;   // lines queued so far
    std::uint64_t written_seq_ = 0;  // lines fully written so far
    bool closing_ = false;           // close() was called
    bool eof_ = false;               // the server ended the stream
    bool broken_ = false;            // a read or write failed, or the I/O thread ended
    bool io_done_ = false;           // the I/O thread has finished
    std::string error_;

    std::thread io_thread_;
};

// The connection target for a server entry, or for the active server
// configuration when no entry is given.
struct ServerEntry;
ConnectTarget connect_target_for(const ServerEntry* entry);

// Opens a verified connection to the entry's server (normalised first), or to
// the active server configuration when `entry` is null. Throws ConnectionError.
std::shared_ptr<Connection> create_secure_socket(const ServerEntry* entry, const ConnectOptions& options = {});

}  // namespace pellix

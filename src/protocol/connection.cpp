/*
 * Runs a TLS connection with one I/O thread between two queues. Senders put whole lines, or the
 * parts of one streamed line, into the outgoing side and wake the thread through an eventfd; it
 * writes them in order, splits what it reads into lines or pieces and queues those for the reader.
 * One mutex guards the queues, counters and state flags, and is not held during socket calls.
 * Three condition variables serve the reader, senders waiting for a written line, and the
 * streaming worker. Closing first flushes queued lines for a limited time, then the thread marks
 * itself finished and releases every waiter.
 */
#include "protocol/connection.h"

#include "config/server_entry.h"
#include "protocol/active_server.h"
#include "protocol/line_splitter.h"
#include "protocol/utf8.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;
using Io = TlsStream::Io;

// Work done per turn of the I/O loop before the other direction gets its turn.
constexpr size_t kReadBurst = 1u << 20;
constexpr size_t kWriteBurst = 1u << 20;
// Both the most bytes offered to one TLS write and the size up to which small lines are joined.
constexpr size_t kWriteChunk = 256u << 10;
// Parts of a streamed line waiting to be written at most (one more may be
// in the writer's hands).
constexpr size_t kStreamWindow = 4u << 20;

}  // namespace

std::shared_ptr<Connection> Connection::open(const ConnectTarget& target, const ConnectOptions& options) {
    auto stream = TlsStream::open(target, options.connect_timeout);
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<Connection>(new Connection(std::move(stream), options));
}

Connection::Connection(std::unique_ptr<TlsStream> stream, const ConnectOptions& options)
    : stream_(std::move(stream)), options_(options) {
    // An eventfd adds up its writes, so several wakes before the next poll are cleared by one
    // read.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw ConnectionError("Cannot create an event descriptor");
    // Started last, since run() uses the descriptor and the other members at once.
    io_thread_ = std::thread([this] { run(); });
}

Connection::~Connection() {
    // The order matters: close() makes the loop end, the join waits for that, and only then may
    // the descriptor it polls be closed. The join can last as long as the flush of queued lines.
    close();
    if (io_thread_.joinable()) io_thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Connection::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake_fd_, &one, sizeof one);
}

// Numbers each accepted line, starting at 1. Lines leave in queue order, so a line is written once
// written_seq_ has reached its number, which is what send_and_wait() waits for.
bool Connection::enqueue(std::string line, std::uint64_t* seq) {
    bool was_empty;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || broken_) return false;
        was_empty = outgoing_.empty();
        outgoing_.push_back(std::move(line));
        *seq = ++queued_seq_;
    }
    // The I/O thread only sleeps without watching the queue when it found the
    // queue empty; otherwise it picks this line up after the ones before it.
    if (was_empty) wake();
    return true;
}

bool Connection::send(const Json& message) { return send_line(to_wire_line(message)); }

bool Connection::send_line(std::string line) {
    std::uint64_t seq;
    return enqueue(std::move(line), &seq);
}

bool Connection::send_and_wait(std::string line) {
    std::uint64_t seq;
    if (!enqueue(std::move(line), &seq)) return false;
    std::unique_lock lock(mutex_);
    // After close() queued lines are still flushed, so wait for the I/O
    // thread's verdict rather than for the close itself.
    sent_cv_.wait(lock, [&] { return written_seq_ >= seq || io_done_; });
    return written_seq_ >= seq;
}

bool Connection::begin_line() {
    std::unique_lock lock(mutex_);
    stream_cv_.wait(lock, [&] { return !stream_open_ || closing_ || broken_; });
    if (closing_ || broken_) return false;
    stream_open_ = true;
    stream_ended_ = false;
    // Counts the lines that still go first. With three queued the gate is 3, and it falls by one
    // as the I/O thread takes each; parts go out once it is 0.
    stream_gate_ = outgoing_.size();
    return true;
}

bool Connection::write_part(std::string part) {
    bool was_empty;
    {
        std::unique_lock lock(mutex_);
        // The window is tested before the part is added, so one part may overshoot it: with one
        // byte of room left, a part of any size is still accepted.
        stream_cv_.wait(lock, [&] { return stream_bytes_ < kStreamWindow || closing_ || broken_; });
        if (closing_ || broken_ || !stream_open_) return false;
        was_empty = stream_parts_.empty();
        stream_bytes_ += part.size();
        stream_parts_.push_back(std::move(part));
    }
    if (was_empty) wake();
    return true;
}

bool Connection::end_line() {
    std::unique_lock lock(mutex_);
    if (!stream_open_) return false;
    stream_ended_ = true;
    // A counter is compared rather than stream_open_, because another worker may begin the next
    // streamed line before this thread wakes up.
    std::uint64_t done_before = streams_done_;
    // Needed even when no part is waiting: the I/O thread may be asleep after finding the stream
    // open but without parts.
    wake();
    stream_cv_.wait(lock, [&] { return streams_done_ != done_before || io_done_ || broken_; });
    return streams_done_ != done_before;
}

void Connection::close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        // Only marks the state and wakes the waiters. The I/O thread sees the flag, flushes and
        // shuts the stream down, so this call does not wait for the network.
        closing_ = true;
    }
    read_cv_.notify_all();
    sent_cv_.notify_all();
    stream_cv_.notify_all();
    wake();
}

bool Connection::is_broken() const {
    std::lock_guard lock(mutex_);
    return broken_ || closing_;
}

void Connection::fail(std::string text) {
    {
        std::lock_guard lock(mutex_);
        // The first failure keeps its text; later ones do not replace it.
        if (!broken_) {
            broken_ = true;
            error_ = std::move(text);
        }
    }
    read_cv_.notify_all();
    sent_cv_.notify_all();
    stream_cv_.notify_all();
}

bool Connection::reading_throttled() const {
    // Pieces of long lines count against both limits, whole lines only against the first. With the
    // defaults, reading pauses at 4 MiB of pieces or 64 MiB in total.
    return incoming_bytes_ >= options_.max_queued_bytes || incoming_piece_bytes_ >= options_.max_queued_piece_bytes;
}

Connection::ReadResult Connection::read_piece(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closing_ || !incoming_.empty() || broken_ || eof_; };
    if (timeout) {
        if (!read_cv_.wait_for(lock, *timeout, ready)) return {ReadResult::Kind::Timeout, {}};
    } else {
        read_cv_.wait(lock, ready);
    }
    // The order of these tests decides what the reader sees: a local close hides lines still
    // queued, whereas after a failure or the server's end the queued lines are handed out first.
    if (closing_) return {ReadResult::Kind::Error, "Connection closed"};
    if (!incoming_.empty()) {
        bool was_throttled = reading_throttled();
        Incoming item = std::move(incoming_.front());
        incoming_.pop_front();
        incoming_bytes_ -= item.text.size();
        if (!(item.first && item.last)) incoming_piece_bytes_ -= item.text.size();
        // A throttled I/O thread does not poll the socket for reading, so it must be woken when
        // this removal brings the queue back under its limits. Other removals need no wake.
        bool resume = was_throttled && !reading_throttled();
        lock.unlock();
        if (resume) wake();
        // The bad line has already left the queue, so the next call goes on with the one after it.
        if (item.first && item.last && !is_valid_utf8(item.text)) {
            return {ReadResult::Kind::Error, "The server sent a line that is not valid UTF-8 text"};
        }
        return {ReadResult::Kind::Line, std::move(item.text), item.first, item.last};
    }
    if (broken_) return {ReadResult::Kind::Error, error_};
    return {ReadResult::Kind::End, {}};
}

Connection::ReadResult Connection::read_line(std::optional<std::chrono::milliseconds> timeout) {
    auto first = read_piece(timeout);
    if (first.kind != ReadResult::Kind::Line || first.last) return first;
    // A long line, joined again up to the bound; the time limit applies to
    // each piece.
    std::string line = std::move(first.text);
    bool too_long = line.size() > options_.max_line_bytes;
    for (;;) {
        auto next = read_piece(timeout);
        if (next.kind != ReadResult::Kind::Line) return next;
        too_long = too_long || line.size() + next.text.size() > options_.max_line_bytes;
        // Frees what was joined but keeps taking pieces up to the last one, so the next call
        // starts at a new line. With the default limit of 1,048,576 bytes, 1,000,000 held plus a
        // piece of 100,000 is too long.
        if (too_long)
            std::string().swap(line);
        else
            line += next.text;
        if (next.last) break;
    }
    if (too_long)
        return {ReadResult::Kind::Error,
                "The server sent a line longer than " + std::to_string(options_.max_line_bytes) + " bytes"};
    if (!is_valid_utf8(line)) return {ReadResult::Kind::Error, "The server sent a line that is not valid UTF-8 text"};
    return {ReadResult::Kind::Line, std::move(line)};
}

void Connection::run() {
    std::vector<char> rbuf(256u << 10);
    LineSplitter splitter;
    std::string current;
    size_t offset = 0;
    bool have_current = false;
    std::uint64_t current_lines = 0;  // queued lines that `current` holds

    // Takes the next line, joining small lines into one write so a burst of
    // chat lines goes out in a few TLS records; once the lines queued before
    // a streamed line are out, takes its parts until it ends. Called with
    // mutex_ held.
    auto take_next = [&] {
        if (stream_open_ && stream_gate_ == 0) {
            if (!stream_parts_.empty()) {
                current = std::move(stream_parts_.front());
                stream_parts_.pop_front();
                stream_bytes_ -= current.size();
                offset = 0;
                have_current = true;
                // Parts are not numbered lines, so writing one must not advance written_seq_.
                current_lines = 0;
                stream_cv_.notify_all();
                return;
            }
            if (!stream_ended_) return;  // the worker is still producing
            // Reached only when the previous buffer is fully written and no part is left, so
            // raising streams_done_ tells end_line() that the whole line is out. Ordinary lines
            // may follow in the same call.
            stream_open_ = false;
            ++streams_done_;
            stream_cv_.notify_all();
        }
        if (outgoing_.empty()) return;
        auto take_one = [&] {
            outgoing_.pop_front();
            ++current_lines;
            if (stream_open_) --stream_gate_;
        };
        current = std::move(outgoing_.front());
        current_lines = 0;
        take_one();
        offset = 0;
        have_current = true;
        // With 200 KiB held, a 50 KiB line is joined, but a further 10 KiB line would pass 256 KiB
        // and waits. A single larger line is still taken alone. Joining also stops at the gate, so
        // that no later line slips in ahead of the streamed one.
        while (!outgoing_.empty() && (!stream_open_ || stream_gate_ > 0) && current.size() < kWriteChunk &&
               current.size() + outgoing_.front().size() <= kWriteChunk) {
            current += outgoing_.front();
            take_one();
        }
    };
    bool read_done = false;
    // TLS may need the opposite direction to make progress, so each side remembers which readiness
    // it last asked for, and poll waits for that.
    Io read_want = Io::WantRead;
    Io write_want = Io::WantWrite;
    std::optional<Clock::time_point> flush_deadline;

    // Splits without the mutex, then queues everything under one lock. The end flag is set under
    // the same lock, so the reader cannot see the end before the last lines.
    auto deliver_lines = [&](bool at_end) {
        std::deque<Incoming> lines;
        while (auto piece = splitter.next_piece(options_.long_line_piece))
            lines.push_back({std::move(piece->text), piece->first, piece->last});
        if (at_end) {
            if (auto rest = splitter.take_rest_piece()) lines.push_back({std::move(rest->text), rest->first, rest->last});
        }
        if (lines.empty() && !at_end) return;
        {
            std::lock_guard lock(mutex_);
            for (auto& l : lines) {
                incoming_bytes_ += l.text.size();
                if (!(l.first && l.last)) incoming_piece_bytes_ += l.text.size();
                incoming_.push_back(std::move(l));
            }
            if (at_end) eof_ = true;
        }
        read_cv_.notify_all();
    };

    for (;;) {
        bool closing, throttled;
        {
            std::lock_guard lock(mutex_);
            closing = closing_;
            throttled = reading_throttled();
            if (!have_current) take_next();
        }
        if (closing) {
            // The deadline is fixed on the first turn that sees the close; later turns do not
            // extend it. The loop ends when nothing is left to write or the time is up.
            if (!flush_deadline) flush_deadline = Clock::now() + options_.close_flush_limit;
            if (!have_current || Clock::now() >= *flush_deadline) break;
        }

        bool more_now = false;  // a burst was cut short: come back without waiting

        bool reading = !read_done && !closing && !throttled;
        if (reading) {
            size_t total = 0;
            for (;;) {
                size_t n = 0;
                Io io = stream_->read(rbuf.data(), rbuf.size(), n);
                if (io == Io::Done) {
                    splitter.feed(std::string_view(rbuf.data(), n));
                    // A long line goes on in pieces of about one read.
                    if (splitter.buffered() >= options_.long_line_piece) deliver_lines(false);
                    total += n;
                    if (total >= kReadBurst) {
                        more_now = true;
                        break;
                    }
                    continue;
                }
                if (io == Io::WantRead || io == Io::WantWrite) {
                    read_want = io;
                    break;
                }
                if (io == Io::Eof) {
                    // Only reading ends here. The connection is not marked broken, so queued lines
                    // can still be written.
                    read_done = true;
                    deliver_lines(true);
                    break;
                }
                // Lines that arrived before the error are queued first, so the reader gets them
                // before the error text.
                deliver_lines(false);
                fail(stream_->error_text());
                goto done;
            }
            if (!read_done) deliver_lines(false);
        }

        if (have_current) {
            size_t total = 0;
            while (have_current) {
                size_t n = 0;
                // A write may take fewer bytes than offered; offset then moves on by n. When the
                // stream asks to wait, neither offset nor the buffer changes, so the retry offers
                // the same bytes.
                size_t len = std::min(current.size() - offset, kWriteChunk);
                Io io = stream_->write(current.data() + offset, len, n);
                if (io == Io::Done) {
                    offset += n;
                    total += n;
                    if (offset == current.size()) {
                        current.clear();
                        current.shrink_to_fit();
                        have_current = false;
                        {
                            std::lock_guard lock(mutex_);
                            // Moves on only when the whole buffer is out: three joined lines raise
                            // it by three at once, which releases the senders waiting for any of
                            // them.
                            written_seq_ += current_lines;
                            take_next();
                        }
                        sent_cv_.notify_all();
                    }
                    if (total >= kWriteBurst) {
                        more_now = true;
                        break;
                    }
                    continue;
                }
                if (io == Io::WantRead || io == Io::WantWrite) {
                    write_want = io;
                    break;
                }
                fail(stream_->error_text());
                goto done;
            }
        }

        short events = 0;
        if (reading && !read_done) events |= read_want == Io::WantRead ? POLLIN : POLLOUT;
        if (have_current) events |= write_want == Io::WantRead ? POLLIN : POLLOUT;
        // poll ignores a negative descriptor. With nothing to read or write, only the eventfd can
        // wake the thread, so unread data on a throttled connection does not make the loop spin.
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {events ? stream_->fd() : -1, events, 0}};
        int timeout_ms = -1;
        // No wait after a cut-short burst, the time left while flushing, and otherwise no limit,
        // since enqueued work and close() both arrive through the eventfd.
        if (more_now) {
            timeout_ms = 0;
        } else if (flush_deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*flush_deadline - Clock::now());
            timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
        }
        int r = ::poll(fds, 2, timeout_ms);
        // A signal is no failure: revents stays zero as set above, and the loop simply takes
        // another turn.
        if (r < 0 && errno != EINTR) {
            fail("poll failed");
            break;
        }
        // Resets the counter; left unread, it would make every later poll return at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto rr = ::read(wake_fd_, &v, sizeof v);
        }
    }
done:
    // The peer learns at once that we are gone, even while this object lives on.
    stream_->shutdown();
    {
        std::lock_guard lock(mutex_);
        // Gives send_and_wait() and end_line() their final answer, since nothing more will be
        // written. Setting broken_ as well makes later sends fail, and an earlier error text is
        // kept.
        io_done_ = true;
        if (!broken_) {
            broken_ = true;
            if (error_.empty()) error_ = "Connection closed";
        }
    }
    read_cv_.notify_all();
    sent_cv_.notify_all();
    stream_cv_.notify_all();
}

ConnectTarget connect_target_for(const ServerEntry* entry) {
    if (entry) {
        // Works on a normalised copy, so the caller's entry stays as it was.
        ServerEntry e = normalize_server_entry(*entry);
        return {e.host, e.port, e.cafile};
    }
    ActiveServerConfig active = active_server_config();
    return {active.host, active.port, active.cafile.value_or("")};
}

std::shared_ptr<Connection> create_secure_socket(const ServerEntry* entry, const ConnectOptions& options) {
    return Connection::open(connect_target_for(entry), options);
}

}  // namespace pellix

// The session reader: the one thread that reads the session connection. It
// decodes each line, checks the members its handler needs, and posts the
// handler call onto the GUI thread; it never touches a window itself.
#pragma once

#include "protocol/connection.h"
#include "protocol/json.h"
#include "protocol/streamed_line.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// Who handles a dispatched message.
enum class SessionTarget { MainWindow, Application };

struct SessionMessage {
    std::string action;
    SessionTarget target = SessionTarget::MainWindow;
    Json message;  // the whole decoded object, with optional members defaulted
    // For a line too long to hold whole: where its file data went.
    std::shared_ptr<DivertedTextSink> streamed = nullptr;
};


// Checks a decoded line against the dispatch table. Returns the message to
// dispatch; nullopt with `problem` empty for lines that are ignored without a
// trace (no or unknown action), or with `problem` set for malformed ones.
std::optional<SessionMessage> route_session_line(const Json& value, std::string* problem);

// Replies that a request on the session connection waits for. The waiting
// side registers before it writes its request; the reader hands the reply
// over instead of dispatching it.
//
// Thread contract: expect() and Slot::wait() on any thread (usually a worker
// acting for a window); offer() and end_session() on the reader thread.
class AwaitedReplies {
public:
    enum class Kind {
        PasskeyList,  // a `passkey_list` message
        OkReply,      // a reply read by its `ok` member (register/revoke)
    };

    class Slot {
    public:
        // The reply; the empty object when the session ended first; nullopt
        // when nothing came within `limit`.
        std::optional<Json> wait(std::chrono::milliseconds limit);

    private:
        friend class AwaitedReplies;
        Kind kind_;
        std::mutex mutex_;
        std::condition_variable cv_;
        std::optional<Json> reply_;
    };

    std::shared_ptr<Slot> expect(Kind kind);
    // Stops waiting for a slot that timed out, so a late reply is not taken
    // by it.
    void cancel(const std::shared_ptr<Slot>& slot);
    // True when a waiting slot took the message.
    bool offer(const Json& message);
    // The session ended: every waiting slot gets the empty object.
    void end_session();

private:
    static void fill(Slot& slot, Json reply);
    std::mutex mutex_;
    std::deque<std::shared_ptr<Slot>> waiting_;
};

struct SessionReaderHooks {
    // Any thread: runs a function on the GUI thread.
    std::function<void(std::function<void()>)> post;
    // Reader thread: whether the connection this reader serves is still the
    // application's current one and nobody closed it on purpose.
    std::function<bool()> still_current;
    // Reader thread: a console line ("Disconnected from server.").
    std::function<void(const std::string&)> console;
    // Reader thread, and the GUI thread for a dispatch that threw: a
    // warning for the event log (malformed lines, failed handlers).
    std::function<void(const std::string& event, const Json& extra)> warn;
    // GUI thread (posted). A handler that throws skips its message: the
    // problem goes to `warn` ("session_message_failed") and the session
    // goes on.
    std::function<void(const SessionMessage&)> dispatch;
    std::function<void()> on_banned;
    std::function<void()> on_server_disconnect;
    // Optional: where awaited replies go.
    AwaitedReplies* awaited = nullptr;
    // Optional, reader thread: a sink for the file data of a line too long
    // to hold whole (without one that data is dropped).
    std::function<std::shared_ptr<DivertedTextSink>()> new_streamed_sink;
    // The reader waits while this many lines, or lines of this many bytes,
    // are posted and not yet handled (or dropped) on the GUI thread: a
    // server that writes faster than the windows keep up leaves the rest in
    // the connection. One line is always let through, however long.
    std::size_t max_lines_in_flight = 4096;
    std::size_t max_bytes_in_flight = 16u << 20;
};

// The body of the reader thread. Returns when the connection ends, breaks,
// or after a ban.
void listen_loop(Connection& connection, const SessionReaderHooks& hooks);

}  // namespace pellix

// Reading text aloud through the desktop's speech service.
//
// The text travels to the speech server as data over its own connection: it
// never appears on a command line, where other users could read it in the
// process list and where its length would be limited.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pellix {

class SpeechService {
public:
    virtual ~SpeechService() = default;
    // Queues `text` to be spoken and returns at once; never fails.
    virtual void speak(const std::string& text) = 0;
};

// The text as the speech server must receive it to speak it whole: every
// line break (LF, CR LF or CR) as CR LF, the protocol's own line end, so
// that a line holding a lone "." is escaped rather than taken as the end of
// the text; NUL, which would end the text early, as a space.
std::string speech_protocol_text(std::string_view text);

// speech-dispatcher through its client library (libspeechd), which finds
// the server as the desktop configures it (SPEECHD_ADDRESS included) and
// starts it when needed. One worker thread keeps one connection, opened on
// the first text and opened again after a failure, and speaks the queued
// texts in order; the caller never waits for the server.
//
// A failure prints "TTS speak failed: {error}" to `console` once; further
// failures stay quiet until a text was spoken again.
class SpeechDispatcherService : public SpeechService {
public:
    using Console = std::function<void(const std::string&)>;

    // Texts queued while the server is slow beyond this many are dropped,
    // oldest first: they are stale by the time they could be spoken.
    static constexpr size_t kMaxQueued = 32;

    explicit SpeechDispatcherService(Console console);
    ~SpeechDispatcherService() override;  // stops the worker and closes the connection
    SpeechDispatcherService(const SpeechDispatcherService&) = delete;
    SpeechDispatcherService& operator=(const SpeechDispatcherService&) = delete;

    void speak(const std::string& text) override;

    // Waits until every queued text was handed to the server (or failed);
    // false when that took longer than `limit`.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    struct Connection;

    void run();
    // Hands one text to the server, connecting first when needed; false
    // with the reason when it was not accepted.
    bool say(const std::string& text, std::string& error);

    Console console_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    bool failure_reported_ = false;
    std::unique_ptr<Connection> connection_;  // used by the worker only
    std::thread worker_;
};

// The program's speech service (speech-dispatcher, failures on standard
// error). Created on first use and kept until the process ends.
SpeechService& system_speech();

}  // namespace pellix

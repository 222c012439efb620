/*
 * Speaks queued texts through speech-dispatcher on one worker thread. Callers put text into a
 * bounded queue under a mutex; the worker takes one text at a time, releases the mutex, converts
 * the line breaks and sends the text over a connection it keeps between texts. The queue and the
 * flags are shared under that mutex, while the connection belongs to the worker alone.
 */
#include "platform/speech.h"

#include <libspeechd.h>

#include <cstdio>
#include <cstdlib>

namespace pellix {

std::string speech_protocol_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // Steps over the LF of a CR LF pair so that it yields one break, not two: "a\r\n\rb"
            // becomes "a\r\n\r\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else if (c == '\0') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

struct SpeechDispatcherService::Connection {
    SPDConnection* spd = nullptr;
    ~Connection() {
        if (spd) spd_close(spd);
    }
};

SpeechDispatcherService::SpeechDispatcherService(Console console) : console_(std::move(console)) {}

SpeechDispatcherService::~SpeechDispatcherService() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the worker cannot miss it between testing its wait condition and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a text already being sent; texts still queued are dropped.
    if (worker_.joinable()) worker_.join();
}

void SpeechDispatcherService::speak(const std::string& text) {
    if (text.empty()) return;
    try {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Making room first keeps the queue within the limit. The text being sent has already left
        // the queue and does not count.
        if (queue_.size() >= kMaxQueued) queue_.pop_front();
        queue_.push_back(text);
        // Started by the first text. Holding the mutex keeps two callers from both starting a
        // worker.
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        wake_.notify_one();
    } catch (const std::exception& e) {
        if (console_) console_(std::string("TTS speak failed: ") + e.what());
    }
}

bool SpeechDispatcherService::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, because the worker removes a text before sending it; busy_
    // covers that gap.
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

void SpeechDispatcherService::run() {
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue, so stopping wins over waiting texts.
            if (stopping_) break;
            text = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        std::string error;
        // Runs without the mutex, so speak() can go on queuing while the server is slow.
        bool spoken = say(text, error);
        bool report = false;
        {
            std::lock_guard lock(mutex_);
            // For the results failed, failed, spoken, failed, only the first and the last are
            // reported.
            report = !spoken && !failure_reported_;
            failure_reported_ = !spoken;
        }
        if (report && console_) console_("TTS speak failed: " + error);
    }
    connection_.reset();
    std::lock_guard lock(mutex_);
    busy_ = false;
    idle_.notify_all();
}

bool SpeechDispatcherService::say(const std::string& text, std::string& error) {
    const std::string data = speech_protocol_text(text);
    // A kept connection may have died with its server: then one fresh try.
    for (;;) {
        // Limits the loop to two passes: a kept connection that fails is dropped and the next pass
        // opens a fresh one, whose failure is final.
        const bool fresh = !connection_;
        if (fresh) {
            char* reason = nullptr;
            SPDConnection* spd = spd_open2("pellix-messenger", "main", nullptr, SPD_MODE_SINGLE, nullptr,
                                           /*autospawn=*/1, &reason);
            if (!spd) {
                error = reason ? reason : "cannot connect to speech-dispatcher";
                std::free(reason);
                return false;
            }
            std::free(reason);
            connection_ = std::make_unique<Connection>();
            connection_->spd = spd;
        }
        if (spd_say(connection_->spd, SPD_TEXT, data.c_str()) >= 0) return true;
        connection_.reset();
        if (fresh) {
            error = "speech-dispatcher did not accept the text";
            return false;
        }
    }
}

SpeechService& system_speech() {
    // Never destroyed: its worker may be talking to the server at exit.
    static auto* service = new SpeechDispatcherService(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    return *service;
}

}  // namespace pellix

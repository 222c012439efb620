/*
 * Turns the speech carried in a chat message into a short-lived WAV file and hands it to the sound
 * player. The message is checked and decoded first, so one without usable audio touches no disk.
 * The clip is then written under a random name, played, and given to a timer that deletes it; when
 * playing fails, it is deleted at once instead. The timer is one shared object whose thread starts
 * with the first deletion.
 */
#include "media/bot_speech.h"

#include "config/values.h"
#include "config/paths.h"
#include "platform/random_id.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <queue>
#include <thread>

namespace pellix {
namespace {

bool is_safe_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ' ' || c == '-';
}

// One timer thread for every pending deletion, earliest first.
class Deleter {
public:
    void add(std::filesystem::path path, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        // The flag is set after the thread exists, so a failed start throws with nothing queued
        // and the next call tries again. The new thread blocks on mutex_ until this call returns.
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        pending_.push({std::chrono::steady_clock::now() + delay, std::move(path)});
        cv_.notify_one();
    }

private:
    struct Item {
        std::chrono::steady_clock::time_point when;
        std::filesystem::path path;
        bool operator>(const Item& o) const { return when > o.when; }
    };

    // Each wait goes back to the top of the loop, because a wake-up may be spurious or may mean
    // that a newly added item is now due first.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto when = pending_.top().when;
            if (std::chrono::steady_clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            std::filesystem::path path = pending_.top().path;
            pending_.pop();
            lock.unlock();
            // An exception leaving this detached thread would end the program, so remove reports
            // through ec, which is ignored.
            std::error_code ec;
            std::filesystem::remove(path, ec);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> pending_;
    bool started_ = false;
};

Deleter& deleter() {
    static auto* d = new Deleter;  // the thread may still wait on it at exit
    return *d;
}

}  // namespace

std::string bot_clip_file_name(std::string_view voice, std::string_view hex) {
    std::string name = trim_text(voice);
    if (name.empty()) name = "bot";
    // Works on bytes, so a two-byte UTF-8 letter becomes two underscores.
    for (auto& ch : name) {
        if (!is_safe_char(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name + "-" + std::string(hex) + ".wav";
}

std::string decode_base64_lenient(std::string_view text) {
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else continue;
        // At most 12 bits are pending, so older ones may shift out of buf. For "TWFu", T (19) and
        // W (22) give 1238; shifting right by 4 yields 77, "M", and 4 bits stay for the next
        // character.
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buf >> bits) & 0xFF);
        }
    }
    return out;
}

bool play_bot_speech(const Json& message, const std::filesystem::path& cache_dir, SoundPlayer& player,
                     std::chrono::milliseconds lifetime) {
    std::filesystem::path clip;
    try {
        if (!message.is_object()) return false;
        auto audio_it = message.find("tts_audio_b64");
        if (audio_it == message.end() || !audio_it->is_string()) return false;
        std::string b64 = trim_text(audio_it->get<std::string>());
        if (b64.empty()) return false;
        std::string audio = decode_base64_lenient(b64);
        if (audio.empty()) return false;

        std::string voice = "bot";
        auto voice_it = message.find("tts_voice");
        if (voice_it != message.end() && voice_it->is_string()) voice = voice_it->get<std::string>();

        std::filesystem::create_directories(cache_dir);
        clip = cache_dir / bot_clip_file_name(voice, random_uuid4_hex());
        {
            // The block closes the stream before the player opens the file. The flush brings a
            // failed open or write to light here, as an exception.
            std::ofstream out(clip, std::ios::binary | std::ios::trunc);
            out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
            if (!out.flush()) throw std::runtime_error("could not write " + clip.string());
        }
        if (is_playable_wav(audio) && player.play(clip, 100)) {
            delete_file_later(clip, lifetime);
            return true;
        }
        std::error_code ec;
        std::filesystem::remove(clip, ec);
        return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Bot TTS playback failed: %s\n", e.what());
        if (!clip.empty()) {
            std::error_code ec;
            std::filesystem::remove(clip, ec);
        }
        return false;
    }
}

bool play_bot_speech(const Json& message) {
    try {
        return play_bot_speech(message, app_paths().tts_cache_dir(), system_sound_player());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Bot TTS playback failed: %s\n", e.what());
        return false;
    }
}

// Must not throw: play_bot_speech calls it once the clip is playing, and its handler would delete
// the clip and return false.
void delete_file_later(const std::filesystem::path& path, std::chrono::milliseconds delay) {
    try {
        deleter().add(path, delay);
    } catch (...) {
        // The clip stays in the cache folder; nothing else is harmed.
    }
}

}  // namespace pellix

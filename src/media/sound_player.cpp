#include "media/sound_player.h"

#include "media/bot_speech.h"
#include "platform/random_id.h"

#include <canberra.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace pellix {
namespace {

std::uint32_t le32(std::string_view b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Where the chunks of a playable WAV file are.
struct WavLayout {
    std::uint16_t format = 0;
    std::uint16_t bits = 0;
    size_t data_start = 0;
    size_t data_size = 0;
};

std::optional<WavLayout> wav_layout(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    WavLayout layout;
    bool format_ok = false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        std::string_view id = b.substr(pos, 4);
        std::uint32_t size = le32(b, pos + 4);
        size_t body = pos + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size()) return std::nullopt;
            std::uint16_t format = le16(b, body);
            std::uint16_t channels = le16(b, body + 2);
            std::uint32_t rate = le32(b, body + 4);
            std::uint16_t bits = le16(b, body + 14);
            bool pcm = (format == 1 || format == 0xFFFE) && (bits == 8 || bits == 16);
            bool flt = format == 3 && bits == 32;
            format_ok = (pcm || flt) && channels >= 1 && channels <= 8 && rate > 0;
            if (!format_ok) return std::nullopt;
            layout.format = format;
            layout.bits = bits;
        } else if (id == "data") {
            if (!format_ok || size == 0 || body >= b.size()) return std::nullopt;
            layout.data_start = body;
            layout.data_size = std::min<size_t>(size, b.size() - body);
            return layout;
        }
        if (size > b.size() - body) return std::nullopt;
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CanberraPlayer : public SoundPlayer {
public:
    bool play(const std::filesystem::path& wav, int volume) override {
        if (volume <= 0) return false;
        std::lock_guard lock(mutex_);
        // However many events ask for sounds, only a few play at once; the
        // rest are skipped rather than piled onto the sound server.
        if (!room_to_play()) return false;
        std::filesystem::path source = wav;
        if (volume < 100) {
            auto copy = scaled_copy(wav, volume);
            if (!copy) return false;
            source = *copy;
        }
        return start(source);
    }

private:
    static constexpr int kMaxPlaying = 8;
    // A scaled copy is played again while it is younger than this, and
    // removed a minute after it was written, when its last playback of a
    // short event sound is long over.
    static constexpr auto kCopyReused = std::chrono::seconds(45);
    static constexpr auto kCopyRemoved = std::chrono::seconds(60);
    static constexpr std::size_t kMaxCopies = 64;
    static constexpr auto kLongestSound = std::chrono::seconds(30);

    struct Copy {
        std::filesystem::path path;
        std::chrono::steady_clock::time_point written;
    };

    // The file at `volume`, written once and played from the same copy for
    // a while, so a burst of sounds writes one file rather than one each.
    std::optional<std::filesystem::path> scaled_copy(const std::filesystem::path& wav, int volume) {
        std::error_code ec;
        auto size = std::filesystem::file_size(wav, ec);
        if (ec) return std::nullopt;
        auto stamp = std::filesystem::last_write_time(wav, ec).time_since_epoch().count();
        std::string key = wav.string() + '\n' + std::to_string(size) + '\n' + std::to_string(stamp) + '\n' +
                          std::to_string(volume);
        auto now = std::chrono::steady_clock::now();
        if (auto it = copies_.find(key); it != copies_.end() && now - it->second.written < kCopyReused)
            return it->second.path;
        auto scaled = scale_wav_samples(read_all(wav), volume / 100.0);
        if (!scaled) return std::nullopt;
        auto path = std::filesystem::temp_directory_path() / ("pellix-sound-" + random_uuid4_hex() + ".wav");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(scaled->data(), static_cast<std::streamsize>(scaled->size()));
            if (!out.flush()) {
                out.close();
                std::filesystem::remove(path, ec);
                return std::nullopt;
            }
        }
        delete_file_later(path, kCopyRemoved);
        std::erase_if(copies_, [&](const auto& entry) { return now - entry.second.written >= kCopyReused; });
        if (copies_.size() >= kMaxCopies) copies_.clear();
        copies_[key] = Copy{path, now};
        return path;
    }

    // Called by libcanberra's thread when a sound has ended or was cut off.
    static void finished(ca_context*, std::uint32_t, int, void* self) {
        auto* player = static_cast<CanberraPlayer*>(self);
        std::lock_guard lock(player->count_mutex_);
        if (player->playing_ > 0) --player->playing_;
    }

    bool room_to_play() {
        std::lock_guard lock(count_mutex_);
        if (playing_ < kMaxPlaying) return true;
        // Event sounds last a few seconds: when none has started for a long
        // while, the ends were not reported (a sound server gone, say), and
        // the count starts afresh rather than silence the program for good.
        if (std::chrono::steady_clock::now() - last_start_ < kLongestSound) return false;
        playing_ = 0;
        return true;
    }

    bool start(const std::filesystem::path& file) {
        if (!ctx_) {
            if (ca_context_create(&ctx_) != CA_SUCCESS) {
                ctx_ = nullptr;
                return false;
            }
            ca_context_change_props(ctx_, CA_PROP_APPLICATION_NAME, "Pellix Messenger", CA_PROP_APPLICATION_ID,
                                    "pellix-messenger", nullptr);
            if (ca_context_open(ctx_) != CA_SUCCESS) {
                // No sound device or server now; try afresh next time.
                drop_context();
                return false;
            }
        }
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS) return false;
        // No event id: with one, canberra would play the theme's sound.
        ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, file.c_str());
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "never");
        {
            std::lock_guard count(count_mutex_);
            ++playing_;
            last_start_ = std::chrono::steady_clock::now();
        }
        int rc = ca_context_play_full(ctx_, 0, props, &CanberraPlayer::finished, this);
        ca_proplist_destroy(props);
        if (rc != CA_SUCCESS) {
            {
                // Not started, so never finished.
                std::lock_guard count(count_mutex_);
                if (playing_ > 0) --playing_;
            }
            // A failure may mean the sound server went away: connect anew
            // on the next sound. (Destroying the context reports the sounds
            // it cuts off, which takes the count's lock.)
            drop_context();
        }
        return rc == CA_SUCCESS;
    }

    void drop_context() {
        ca_context_destroy(ctx_);
        ctx_ = nullptr;
    }

    std::mutex mutex_;  // the context and the copies
    ca_context* ctx_ = nullptr;
    std::map<std::string, Copy> copies_;
    std::mutex count_mutex_;  // the count, also taken on libcanberra's thread
    int playing_ = 0;
    std::chrono::steady_clock::time_point last_start_{};
};

}  // namespace

SoundPlayer& system_sound_player() {
    static auto* player = new CanberraPlayer;  // lives until the process ends
    return *player;
}

bool is_playable_wav(std::string_view b) { return wav_layout(b).has_value(); }

std::optional<std::string> scale_wav_samples(std::string_view wav, double factor) {
    auto layout = wav_layout(wav);
    if (!layout) return std::nullopt;
    factor = std::clamp(factor, 0.0, 1.0);
    std::string out(wav);
    char* data = out.data() + layout->data_start;
    size_t n = layout->data_size;
    if (layout->bits == 8) {
        for (size_t i = 0; i < n; ++i) {
            int centred = static_cast<unsigned char>(data[i]) - 128;
            data[i] = static_cast<char>(static_cast<int>(std::lround(centred * factor)) + 128);
        }
    } else if (layout->bits == 16) {
        for (size_t i = 0; i + 1 < n; i += 2) {
            auto sample = static_cast<std::int16_t>(le16(std::string_view(data + i, 2), 0));
            auto scaled = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * factor)));
            data[i] = static_cast<char>(scaled & 0xFF);
            data[i + 1] = static_cast<char>(scaled >> 8);
        }
    } else {
        for (size_t i = 0; i + 3 < n; i += 4) {
            float sample;
            std::memcpy(&sample, data + i, 4);  // little-endian, as on every supported system
            sample = static_cast<float>(sample * factor);
            std::memcpy(data + i, &sample, 4);
        }
    }
    return out;
}

bool is_playable_wav_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The headers are at the front; a few kilobytes hold them.
    std::string head(65536, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return is_playable_wav(head);
}

}  // namespace pellix

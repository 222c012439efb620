#include "media/sound_player.h"

#include "media/bot_speech.h"
#include "platform/random_id.h"

#include <canberra.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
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
        std::filesystem::path source = wav;
        bool temporary = false;
        if (volume < 100) {
            auto scaled = scale_wav_samples(read_all(wav), volume / 100.0);
            if (!scaled) return false;
            source = std::filesystem::temp_directory_path() / ("pellix-sound-" + random_uuid4_hex() + ".wav");
            std::ofstream out(source, std::ios::binary | std::ios::trunc);
            out.write(scaled->data(), static_cast<std::streamsize>(scaled->size()));
            if (!out.flush()) return false;
            temporary = true;
        }
        bool started = start(source);
        if (temporary) {
            // Event sounds are short; the copy outlives its playback.
            delete_file_later(source, std::chrono::seconds(60));
        }
        return started;
    }

private:
    bool start(const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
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
        int rc = ca_context_play_full(ctx_, 0, props, nullptr, nullptr);
        ca_proplist_destroy(props);
        // A failure may mean the sound server went away: connect anew on
        // the next sound.
        if (rc != CA_SUCCESS) drop_context();
        return rc == CA_SUCCESS;
    }

    void drop_context() {
        ca_context_destroy(ctx_);
        ctx_ = nullptr;
    }

    std::mutex mutex_;
    ca_context* ctx_ = nullptr;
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

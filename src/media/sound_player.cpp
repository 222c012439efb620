#include "media/sound_player.h"

#include <canberra.h>

#include <cmath>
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

class CanberraPlayer : public SoundPlayer {
public:
    bool play(const std::filesystem::path& wav, int volume) override {
        std::lock_guard lock(mutex_);
        if (!ctx_ && ca_context_create(&ctx_) != CA_SUCCESS) {
            ctx_ = nullptr;
            return false;
        }
        ca_context_change_props(ctx_, CA_PROP_APPLICATION_NAME, "Pellix Messenger", CA_PROP_APPLICATION_ID,
                                "pellix-messenger", nullptr);
        if (ca_context_open(ctx_) != CA_SUCCESS) {
            // No sound server now; try afresh next time.
            ca_context_destroy(ctx_);
            ctx_ = nullptr;
            return false;
        }
        char db[32];
        std::snprintf(db, sizeof db, "%.2f", volume_to_decibels(volume));
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS) return false;
        // No event id: with one, canberra would play the theme's sound.
        ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, wav.c_str());
        ca_proplist_sets(props, CA_PROP_CANBERRA_VOLUME, db);
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "never");
        int rc = ca_context_play_full(ctx_, 0, props, nullptr, nullptr);
        ca_proplist_destroy(props);
        return rc == CA_SUCCESS;
    }

private:
    std::mutex mutex_;
    ca_context* ctx_ = nullptr;
};

}  // namespace

SoundPlayer& system_sound_player() {
    static auto* player = new CanberraPlayer;  // lives until the process ends
    return *player;
}

double volume_to_decibels(int volume) {
    if (volume <= 0) return -96.0;
    if (volume >= 100) return 0.0;
    return 20.0 * std::log10(volume / 100.0);
}

bool is_playable_wav(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return false;
    bool format_ok = false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        std::string_view id = b.substr(pos, 4);
        std::uint32_t size = le32(b, pos + 4);
        size_t body = pos + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size()) return false;
            std::uint16_t format = le16(b, body);
            std::uint16_t channels = le16(b, body + 2);
            std::uint32_t rate = le32(b, body + 4);
            std::uint16_t bits = le16(b, body + 14);
            bool pcm = format == 1 && (bits == 8 || bits == 16);
            bool flt = format == 3 && bits == 32;
            bool extensible = format == 0xFFFE && (bits == 8 || bits == 16);
            format_ok = (pcm || flt || extensible) && channels >= 1 && channels <= 8 && rate > 0;
            if (!format_ok) return false;
        } else if (id == "data") {
            return format_ok && size > 0 && body < b.size();
        }
        if (size > b.size() - body) return false;
        pos = body + size + (size & 1);
    }
    return false;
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

// Playing WAV files with a volume.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the file at `volume` percent (1 to 100) and returns at
    // once; false when playback could not be started.
    virtual bool play(const std::filesystem::path& wav, int volume) = 0;
};

// The desktop's sound server through libcanberra. Below 100 the volume
// scales the samples of a temporary copy that is played instead, so it
// works whichever backend libcanberra uses; the copy serves the sounds of
// the next 45 seconds too. At most eight sounds play at once: play() is
// false for the ones past that. Safe to call from any thread.
SoundPlayer& system_sound_player();

// The WAV file with every sample multiplied by `factor` (0 to 1); nothing
// when the bytes are not a WAV file these players can play.
std::optional<std::string> scale_wav_samples(std::string_view wav, double factor);

// True when the bytes are a RIFF/WAVE file with a PCM (8 or 16 bit) or float
// format chunk and a non-empty data chunk: what the players here can play.
bool is_playable_wav(std::string_view bytes);
bool is_playable_wav_file(const std::filesystem::path& path);

}  // namespace pellix

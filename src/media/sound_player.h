// Playing WAV files with a volume.
#pragma once

#include <filesystem>
#include <string_view>

namespace pellix {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the file at `volume` percent (1 to 100) and returns at
    // once; false when playback could not be started.
    virtual bool play(const std::filesystem::path& wav, int volume) = 0;
};

// The desktop's sound server through libcanberra; the volume scales the
// samples (in decibels, 100 is unchanged).
SoundPlayer& system_sound_player();

// The gain that `volume` percent stands for, in decibels (100 gives 0).
double volume_to_decibels(int volume);

// True when the bytes are a RIFF/WAVE file with a PCM (8 or 16 bit) or float
// format chunk and a non-empty data chunk: what the players here can play.
bool is_playable_wav(std::string_view bytes);
bool is_playable_wav_file(const std::filesystem::path& path);

}  // namespace pellix

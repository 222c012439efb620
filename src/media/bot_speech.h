// Speech audio that a bot sends inside a chat message: written to the
// speech cache, played, and removed again a while after playback starts.
#pragma once

#include "media/sound_player.h"
#include "protocol/json.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellix {

inline constexpr std::chrono::seconds kBotClipLifetime{25};

// "{voice}-{hex}.wav": the voice trimmed ("bot" when absent or blank) with
// every character outside the safe-name set (letters, digits, dot,
// underscore, space, hyphen) turned into "_", so the name never leaves the
// cache folder.
std::string bot_clip_file_name(std::string_view voice, std::string_view hex);

// Standard Base64, skipping characters outside the alphabet; stops at the
// first "=". Whatever whole bytes the text holds come out.
std::string decode_base64_lenient(std::string_view text);

// Plays the `tts_audio_b64` of a chat message. True when the message
// carried speech audio that started playing; the clip file is deleted
// `lifetime` after that. A clip that cannot be played leaves no file.
bool play_bot_speech(const Json& message, const std::filesystem::path& cache_dir, SoundPlayer& player,
                     std::chrono::milliseconds lifetime = kBotClipLifetime);

// The same with the speech cache folder and the system's player.
bool play_bot_speech(const Json& message);

// Removes `path` after `delay` (when it still exists) on a background
// timer thread.
void delete_file_later(const std::filesystem::path& path, std::chrono::milliseconds delay);

}  // namespace pellix

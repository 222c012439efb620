/*
 * Tests the checks and the volume scaling applied to WAV bytes, then the system player as a whole.
 * The first tests alter single header bytes of a generated file to reach each format case. The
 * last two play through a PulseAudio server started for the test, and are skipped where none can
 * be started.
 */
#include "media/sound_player.h"

#include "platform/process.h"
#include "support/http_test_server.h"
#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <filesystem>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace pellix {
namespace {

using namespace std::chrono_literals;

TEST(SoundPlayer, PlayableWavTable) {
    const std::string wav = test::make_wav();
    std::string float_wav = wav;
    float_wav[20] = 3;   // format: IEEE float
    float_wav[34] = 32;  // bits per sample
    std::string adpcm = wav;
    // Only the format tag changes, so the file is refused for its encoding while everything else
    // in it is the same as in the playable one.
    adpcm[20] = 2;
    // The RIFF header takes 12 bytes and the fmt chunk 24, so a cut at 36 ends just before the
    // data chunk.
    std::string no_data = wav.substr(0, 36);
    // The length is given because the literal contains zero bytes, at which a plain conversion
    // from char* would stop.
    std::string riff_only("RIFF\x10\0\0\0WAVEjunk", 16);
    struct Case {
        const char* what;
        std::string bytes;
        bool playable;
    } cases[] = {
        {"pcm 16 bit", wav, true},
        {"float", float_wav, true},
        {"adpcm", adpcm, false},
        {"no data chunk", no_data, false},
        {"riff without fmt", riff_only, false},
        {"text", "hello", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_playable_wav(c.bytes), c.playable) << c.what;
}

// Reads the i-th little-endian 16-bit sample after the 44-byte header. The low byte must be taken
// as unsigned, or its sign bits would overwrite the high byte: 0x38 0xFF gives 0xFF38, which is
// -200.
std::int16_t sample_at(const std::string& wav, size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                     static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
}

TEST(SoundPlayer, ScalingTheSamples) {
    const std::string wav = test::make_wav(100);
    auto half = scale_wav_samples(wav, 0.5);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->size(), wav.size());
    EXPECT_EQ(half->substr(0, 44), wav.substr(0, 44));  // headers untouched
    // Halving an odd sample ends in .5, and rounding it either way is off by 0.5, which the
    // tolerance just allows.
    for (size_t i = 0; i < 100; ++i) EXPECT_NEAR(sample_at(*half, i), sample_at(wav, i) * 0.5, 0.51) << i;
    EXPECT_EQ(scale_wav_samples(wav, 1.0), wav);

    // 8-bit samples are unsigned around 128.
    std::string eight = wav;
    // Offset 34 holds the bits per sample and offset 32 the bytes per frame; both have to change
    // for the header to describe 8-bit mono.
    eight[34] = 8;
    eight[32] = 1;
    // Even offsets get 128 - 100 = 28 and odd ones 128 + 100 = 228. At half volume the distance
    // from 128 becomes 50, hence 78 and 178.
    for (size_t i = 44; i < eight.size(); ++i) eight[i] = static_cast<char>(i % 2 ? 228 : 28);
    auto quiet = scale_wav_samples(eight, 0.5);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(static_cast<unsigned char>((*quiet)[44]), 78);
    EXPECT_EQ(static_cast<unsigned char>((*quiet)[45]), 178);

    EXPECT_FALSE(scale_wav_samples("not a wav", 0.5));
}


// The system player through a real sound server: what the server plays is
// as loud as the volume says.
TEST(SoundPlayer, VolumeReachesTheSoundServer) {
    test::PulseServer pulse;
    if (!pulse.available()) GTEST_SKIP() << "no PulseAudio server could be started";
    test::TempDir dir;
    auto wav = dir.write("tone.wav", test::make_wav(4000));  // half a second, peak 3000
    int full = pulse.peak_while([&] { return system_sound_player().play(wav, 100); });
    int half = pulse.peak_while([&] { return system_sound_player().play(wav, 50); });
    // Must stop the test here, because full is the divisor below.
    ASSERT_GT(full, 0) << "nothing was heard";
    EXPECT_NEAR(full, 3000, 300);
    EXPECT_NEAR(static_cast<double>(half) / full, 0.5, 0.08) << half << " against " << full;
}

// A burst of event sounds, as a flood of server lines asks for: a few play
// at once, all from one scaled copy, and sounds play again once they end.
TEST(SoundPlayer, ABurstPlaysAFewSoundsFromOneCopy) {
    test::PulseServer pulse;
    if (!pulse.available()) GTEST_SKIP() << "no PulseAudio server could be started";
    test::TempDir dir, temp;
    auto wav = dir.write("tone.wav", test::make_wav(4000));  // half a second
    // Copied into a string because setenv() may invalidate the pointer from getenv(). The optional
    // keeps "not set" apart from "set but empty", so the variable can be put back exactly.
    std::optional<std::string> saved_tmpdir;
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir = old;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    int started = 0;
    // play() returns whether the sound was started, so the sum is the number of sounds that got
    // through out of 200.
    for (int i = 0; i < 200; ++i) started += system_sound_player().play(wav, 80);
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        copies += entry.path().filename().string().starts_with("pellix-sound-");
    bool again = false;
    // Tries again every 50 ms, as the pause is the loop's step, until a play is accepted or ten
    // seconds have passed.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !again && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms))
        again = system_sound_player().play(wav, 80);
    if (saved_tmpdir)
        ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_GE(started, 1);
    EXPECT_LE(started, 8);
    EXPECT_EQ(copies, 1u);
    EXPECT_TRUE(again) << "no sound played after the burst had ended";
}

}  // namespace
}  // namespace pellix

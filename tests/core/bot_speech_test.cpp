/*
 * Follows a bot's spoken reply from the message JSON to the player. play_bot_speech decodes the
 * base64 audio, turns down what is not a complete WAV, writes the clip into the cache folder under
 * a name made from the voice, and passes the path to a SoundPlayer. The clip is deleted some time
 * after playing, or at once if the player fails. RecordingPlayer stands in for real sound output,
 * so the tests need none.
 */
#include "media/bot_speech.h"

#include "support/http_test_server.h"
#include "support/signing_key.h"

#include <gtest/gtest.h>

#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;
using test::base64;

// Records what it was asked to play; can be told to fail like a player with
// no sound server.
class RecordingPlayer : public SoundPlayer {
public:
    bool play(const std::filesystem::path& wav, int volume) override {
        played.push_back(wav);
        volumes.push_back(volume);
        // Checked during the call, because the clip may be gone by the time the test looks.
        existed_when_played.push_back(std::filesystem::exists(wav));
        return works;
    }
    bool works = true;
    std::vector<std::filesystem::path> played;
    std::vector<int> volumes;
    std::vector<bool> existed_when_played;
};

// A missing folder counts as empty; directory_iterator would throw on it, and rejected audio may
// leave the folder uncreated.
size_t files_in(const std::filesystem::path& dir) {
    if (!std::filesystem::exists(dir)) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(BotSpeech, ClipFileNameKeepsOnlySafeCharacters) {
    struct Case {
        const char* voice;
        const char* want;
    } cases[] = {
        {"alloy", "alloy-abc.wav"},
        {"  en-GB voice_2.1  ", "en-GB voice_2.1-abc.wav"},
        {"../../etc/x", ".._.._etc_x-abc.wav"},
        {"a\\b:c*d", "a_b_c_d-abc.wav"},
        {"   ", "bot-abc.wav"},
        {"Zo\xc3\xab", "Zo__-abc.wav"},
    };
    // Replacement goes byte by byte, so the two-byte ë becomes "__". Dots survive but separators
    // do not, which leaves a single path component. Blank voices become "bot".
    for (const auto& c : cases) EXPECT_EQ(bot_clip_file_name(c.voice, "abc"), c.want) << c.voice;
}

TEST(BotSpeech, LenientBase64) {
    EXPECT_EQ(decode_base64_lenient("aGVs\nbG8="), "hello");
    EXPECT_EQ(decode_base64_lenient("aGVsbG8"), "hello");
    // Characters outside the alphabet are skipped and decoding ends at the first '=', so "ignored"
    // adds nothing. Missing padding is accepted too, as the line above shows.
    EXPECT_EQ(decode_base64_lenient(" a G V s * b G 8 = ignored"), "hello");
    EXPECT_EQ(decode_base64_lenient("!!!"), "");
}

TEST(BotSpeech, PlayableClipStaysInCacheAndIsDeletedLater) {
    test::TempDir dir;
    // The folder does not exist yet; playing has to create it.
    auto cache = dir.path() / "tts_cache";
    RecordingPlayer player;
    Json msg = {{"action", "msg"}, {"tts_audio_b64", base64(test::make_wav())}, {"tts_voice", "../up\\and/out"}};
    ASSERT_TRUE(play_bot_speech(msg, cache, player, 50ms));
    ASSERT_EQ(player.played.size(), 1u);
    auto clip = player.played[0];
    EXPECT_TRUE(player.existed_when_played[0]);
    EXPECT_EQ(clip.parent_path(), cache);
    std::string name = clip.filename().string();
    EXPECT_EQ(name.rfind(".._up_and_out-", 0), 0u) << name;
    // Behind the cleaned voice come 32 characters that vary per clip, then the 4 of ".wav".
    EXPECT_EQ(name.size(), std::string(".._up_and_out-").size() + 32 + 4) << name;

    // Polling ends as soon as the clip disappears, and the long deadline gives a slow machine
    // time.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(clip) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(clip));
}

TEST(BotSpeech, NothingPlayableLeavesNoFile) {
    test::TempDir dir;
    auto cache = dir.path() / "tts_cache";
    RecordingPlayer player;
    struct Case {
        const char* what;
        Json msg;
    } cases[] = {
        {"no audio", {{"action", "msg"}}},
        {"blank audio", {{"tts_audio_b64", "   "}}},
        {"nothing decodable", {{"tts_audio_b64", "!!!"}}},
        {"not a wav", {{"tts_audio_b64", base64("definitely not a RIFF file")}}},
        {"truncated wav", {{"tts_audio_b64", base64(test::make_wav().substr(0, 30))}}},
        {"audio not text", {{"tts_audio_b64", 42}}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(play_bot_speech(c.msg, cache, player)) << c.what;
        // The cases share one cache folder, so a file left by an earlier one would show up here as
        // well.
        EXPECT_EQ(files_in(cache), 0u) << c.what;
    }
    EXPECT_TRUE(player.played.empty());

    player.works = false;  // a player that cannot start: the clip goes again
    EXPECT_FALSE(play_bot_speech({{"tts_audio_b64", base64(test::make_wav())}}, cache, player));
    // The player was reached this time, so the file had been written and was then removed before
    // the call returned.
    EXPECT_EQ(player.played.size(), 1u);
    EXPECT_EQ(files_in(cache), 0u);
}

}  // namespace
}  // namespace pellix

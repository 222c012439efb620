#include "media/sound_player.h"

#include "platform/process.h"
#include "support/http_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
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
    adpcm[20] = 2;
    std::string no_data = wav.substr(0, 36);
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
    for (size_t i = 0; i < 100; ++i) EXPECT_NEAR(sample_at(*half, i), sample_at(wav, i) * 0.5, 0.51) << i;
    EXPECT_EQ(scale_wav_samples(wav, 1.0), wav);

    // 8-bit samples are unsigned around 128.
    std::string eight = wav;
    eight[34] = 8;
    eight[32] = 1;
    for (size_t i = 44; i < eight.size(); ++i) eight[i] = static_cast<char>(i % 2 ? 228 : 28);
    auto quiet = scale_wav_samples(eight, 0.5);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(static_cast<unsigned char>((*quiet)[44]), 78);
    EXPECT_EQ(static_cast<unsigned char>((*quiet)[45]), 178);

    EXPECT_FALSE(scale_wav_samples("not a wav", 0.5));
}

// A private PulseAudio server with a null sink, and what it played.
class PulseServer {
public:
    PulseServer() {
        pulseaudio_ = find_program("pulseaudio").value_or("");
        pactl_ = find_program("pactl").value_or("");
        parec_ = find_program("parec").value_or("");
        if (pulseaudio_.empty() || pactl_.empty() || parec_.empty()) return;
        socket_ = (run_.path() / "native").string();
        std::string protocol = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        pid_ = spawn({pulseaudio_, "-n", "--daemonize=no", "--exit-idle-time=-1", "--load", protocol, "--load",
                      "module-null-sink sink_name=nullsink"},
                     "/dev/null");
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    }
    ~PulseServer() {
        if (saved_) {
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
        if (pid_ > 0) stop(pid_);
    }
    bool available() const { return pid_ > 0 && std::filesystem::exists(socket_); }

    // Records the null sink while `play` runs and its stream plays to the
    // end; returns the loudest sample heard.
    int peak_while(const std::function<bool()>& play) {
        auto raw = run_.path() / "recorded.raw";
        pid_t rec = spawn({parec_, "-d", "nullsink.monitor", "--latency-msec=20", "--format=s16le", "--rate=8000",
                           "--channels=1", "--raw"},
                          raw.string());
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (lines("source-outputs") == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        bool started = play();
        while (started && lines("sink-inputs") == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        while (started && lines("sink-inputs") > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        stop(rec);
        std::string bytes;
        std::ifstream in(raw, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        int peak = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        return started ? peak : -1;
    }

private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + run_.path().string(), "HOME=" + run_.path().string(),
                                        "PATH=/usr/bin:/bin", "PULSE_SERVER=unix:" + socket_};
        std::vector<char*> argv, envp;
        std::vector<std::string> a = args;
        for (auto& x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        for (auto& x : env) envp.push_back(x.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static void stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
    }
    size_t lines(const std::string& what) {
        std::string cmd = "'" + pactl_ + "' list short " + what + " 2>/dev/null";
        size_t n = 0;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            int ch;
            while ((ch = std::fgetc(p)) != EOF) n += ch == '\n';
            ::pclose(p);
        }
        return n;
    }

    test::TempDir run_;
    std::string pulseaudio_, pactl_, parec_, socket_;
    pid_t pid_ = -1;
    std::optional<std::string> saved_;
};

// The system player through a real sound server: what the server plays is
// as loud as the volume says.
TEST(SoundPlayer, VolumeReachesTheSoundServer) {
    PulseServer pulse;
    if (!pulse.available()) GTEST_SKIP() << "no PulseAudio server could be started";
    test::TempDir dir;
    auto wav = dir.write("tone.wav", test::make_wav(4000));  // half a second, peak 3000
    int full = pulse.peak_while([&] { return system_sound_player().play(wav, 100); });
    int half = pulse.peak_while([&] { return system_sound_player().play(wav, 50); });
    ASSERT_GT(full, 0) << "nothing was heard";
    EXPECT_NEAR(full, 3000, 300);
    EXPECT_NEAR(static_cast<double>(half) / full, 0.5, 0.08) << half << " against " << full;
}

}  // namespace
}  // namespace pellix

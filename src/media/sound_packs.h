// Event sounds: sound packs, fetching missing sounds from the sound-pack
// server, and playing them with the user's volume.
#pragma once

#include "media/sound_player.h"
#include "platform/http_client.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// The user settings that decide what plays.
struct SoundSettings {
    std::string soundpack = "default";  // `soundpack`
    std::string default_soundpack;      // `default_soundpack`
    std::string soundpack_base_url;     // `soundpack_base_url`; empty: the built-in one
    int sound_volume = 80;              // `sound_volume`
};

struct SoundDirs {
    std::filesystem::path shipped;
    std::filesystem::path downloaded;
};

// Pack name to the pack's sound file names.
using SoundManifest = std::map<std::string, std::vector<std::string>>;

// One or more of A-Z a-z 0-9 . _ space -, and not "." or "..". Only such
// names are joined into a path or a URL.
bool is_safe_name(std::string_view name);

// The pack to play from; nothing for "none".
std::optional<std::string> choose_sound_pack(const SoundSettings& settings);

// The setting (or the built-in URL when it is blank), trimmed, without
// trailing slashes.
std::string sound_pack_base_url(const SoundSettings& settings);

// Every value written exactly as href="..." in an HTML text.
std::vector<std::string> html_href_values(std::string_view html);

// The volume setting clamped to 0-100.
int effective_volume(int setting);

// What a sample of `pack` at `volume` plays with (the settings dialog's
// preview, before anything is saved): the other settings as they are.
SoundSettings preview_sound_settings(SoundSettings settings, const std::string& pack, int volume);

// The macOS player command for a file at a volume: afplay -v 0.80 PATH.
std::vector<std::string> afplay_command(int volume, const std::string& path);

class SoundService : public std::enable_shared_from_this<SoundService> {
public:
    // Shows a desktop notice (title, text, seconds); must be callable from
    // any thread.
    using Notifier = std::function<void(const std::string&, const std::string&, int)>;
    // The time sounds are measured against; any thread.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A sound that cannot start this long after its event (a slow download)
    // is not played at all: late, it would belong to some other event.
    static constexpr std::chrono::seconds kLatePlayLimit{2};

    static std::shared_ptr<SoundService> create(SoundDirs dirs, SoundPlayer& player, Notifier notify,
                                                std::string ca_file = {}, Clock clock = {});
    // The program's service: its sound folders, the system player and
    // desktop notifications.
    static const std::shared_ptr<SoundService>& instance();

    // Plays a sound of the chosen pack, falling back to the pack "default".
    // Returns at once: a sound that first has to be fetched plays on a
    // background thread when the download finishes, unless that is more
    // than kLatePlayLimit after this call. Plays of a sound that is being
    // fetched wait for that download rather than start another.
    void play_sound(const SoundSettings& settings, const std::string& sound);
    // A random loose WAV file of the shipped sounds folder, else "login.wav".
    void play_startup_sound(const SoundSettings& settings);
    // Plays a file with the user's volume; nothing at volume 0.
    void play_file(const SoundSettings& settings, const std::filesystem::path& path);

    std::optional<std::filesystem::path> find_local_sound(const std::string& pack, const std::string& sound) const;
    // Blocks for up to the download time limit; shows the notices. Joins a
    // download of the same sound that is already running.
    std::optional<std::filesystem::path> download_sound_if_missing(const SoundSettings& settings, const std::string& pack,
                                                                  const std::string& sound);
    // From "index.json", else from directory listings; empty when neither
    // answers. Blocks (a few seconds at most per request).
    SoundManifest remote_manifest(const SoundSettings& settings) const;
    // "none", "default", the local pack folders and the server's safe pack
    // names, sorted, each once.
    std::vector<std::string> list_available_packs(const SoundSettings& settings) const;
    // The same without asking the server: quick, for a list shown at once.
    std::vector<std::string> list_local_packs() const;

    // Waits until no background download is running (for tests and the end
    // of the program).
    void wait_idle();

private:
    // Gets the path of a found or fetched sound, or nothing.
    using Waiter = std::function<void(const std::optional<std::filesystem::path>&)>;

    SoundService(SoundDirs dirs, SoundPlayer& player, Notifier notify, std::string ca_file, Clock clock);
    // Calls `then` with the local file when there is one (on this thread);
    // otherwise once the download of pack/sound ends (on its worker thread),
    // starting that download unless one is running already.
    void when_fetched(const SoundSettings& settings, const std::string& pack, const std::string& sound,
                      Waiter then);
    // The download itself, on the calling thread.
    std::optional<std::filesystem::path> fetch_now(const SoundSettings& settings, const std::string& pack,
                                                  const std::string& sound);
    void play_if_in_time(const SoundSettings& settings, const std::optional<std::filesystem::path>& path,
                         std::chrono::steady_clock::time_point event);
    HttpOptions request_options(std::chrono::seconds limit) const;
    void notify(const std::string& text, int seconds) const;

    SoundDirs dirs_;
    SoundPlayer& player_;
    Notifier notify_;
    std::string ca_file_;
    Clock clock_;

    std::mutex mutex_;  // guards the notice sets, the running downloads and the worker count
    std::condition_variable idle_;
    int workers_ = 0;
    std::set<std::string> download_notices_;
    std::set<std::string> failure_notices_;
    // "{pack}/{sound}" of each running download and who waits for it: one
    // download per sound, so one writer of its ".part" file.
    std::map<std::string, std::vector<Waiter>> fetches_;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace pellix

/*
 * Chooses, finds, downloads and plays the sounds of the selected pack, and lists the packs on
 * offer. play_sound plays a file already on disk at once; otherwise when_fetched downloads it on a
 * detached thread and calls back, with the default pack as second choice. Requests for a sound
 * already being fetched join that download. mutex_ guards the fetch table, the worker count, the
 * notice sets and the random generator, and is not held during callbacks or network calls.
 * Fetching needs the service to be owned by a shared_ptr, through which running threads keep it
 * alive.
 */
#include "media/sound_packs.h"

#include "config/values.h"
#include "build_config.h"
#include "config/paths.h"
#include "media/notifications.h"
#include "platform/process.h"
#include "protocol/json.h"
#include "protocol/utf8.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

namespace pellix {
namespace {

namespace fs = std::filesystem;

const char* const kAccept = "application/json, audio/wav, application/octet-stream, */*";

// The length check keeps the subtraction from wrapping around on names shorter than four
// characters.
bool ends_with_wav(std::string_view s) {
    return s.size() >= 4 && lower_ascii(std::string(s.substr(s.size() - 4))) == ".wav";
}

std::string strip_chars(std::string_view s, char c) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == c) ++b;
    while (e > b && s[e - 1] == c) --e;
    return std::string(s.substr(b, e - b));
}

// std::unique removes only neighbouring duplicates, hence the sort first.
std::vector<std::string> sorted_unique(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

}  // namespace

// Names that pass are joined into file paths and URLs. Slashes are outside the set, which leaves
// "." and ".." as the names to refuse because they point at a folder other than their own.
bool is_safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == ' ' || c == '-';
    });
}

// No value means silence. " Retro " gives "retro"; an empty soundpack with a default_soundpack of
// "Chimes" gives "chimes". A default_soundpack of "none" gives the pack "default", because only
// soundpack itself can switch sounds off.
std::optional<std::string> choose_sound_pack(const SoundSettings& settings) {
    std::string pack = lower_ascii(trim_text(settings.soundpack));
    if (pack.empty()) pack = "default";
    if (pack == "none") return std::nullopt;
    if (pack == "default") {
        std::string preferred = lower_ascii(trim_text(settings.default_soundpack));
        if (preferred.empty() || preferred == "none") return std::string("default");
        return preferred;
    }
    return pack;
}

// An empty result turns fetching off. Trailing slashes are cut because the callers add their own.
std::string sound_pack_base_url(const SoundSettings& settings) {
    std::string base = trim_text(settings.soundpack_base_url);
    if (base.empty()) base = trim_text(build::kSoundPackBaseUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// A plain text search, not an HTML parser: it finds only lower-case href with double quotes and
// returns the values as written. An unclosed quote ends the scan and keeps what was found before
// it.
std::vector<std::string> html_href_values(std::string_view html) {
    std::vector<std::string> out;
    const std::string_view marker = "href=\"";
    size_t pos = 0;
    while ((pos = html.find(marker, pos)) != std::string_view::npos) {
        size_t start = pos + marker.size();
        size_t end = html.find('"', start);
        if (end == std::string_view::npos) break;
        out.emplace_back(html.substr(start, end - start));
        pos = end + 1;
    }
    return out;
}

int effective_volume(int setting) { return std::clamp(setting, 0, 100); }

SoundSettings preview_sound_settings(SoundSettings settings, const std::string& pack, int volume) {
    settings.soundpack = pack;
    settings.sound_volume = effective_volume(volume);
    return settings;
}

std::vector<std::string> afplay_command(int volume, const std::string& path) {
    // After the clamp the text lies between "0.00" and "1.00", so 16 bytes are enough; a volume of
    // 35 gives "0.35".
    char v[16];
    std::snprintf(v, sizeof v, "%.2f", effective_volume(volume) / 100.0);
    return {"afplay", "-v", v, path};
}

SoundService::SoundService(SoundDirs dirs, SoundPlayer& player, Notifier notify, std::string ca_file, Clock clock)
    : dirs_(std::move(dirs)),
      player_(player),
      notify_(std::move(notify)),
      ca_file_(std::move(ca_file)),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

// shared_from_this, which the fetching methods call, needs an object already owned by a
// shared_ptr.
std::shared_ptr<SoundService> SoundService::create(SoundDirs dirs, SoundPlayer& player, Notifier notify,
                                                   std::string ca_file, Clock clock) {
    return std::shared_ptr<SoundService>(
        new SoundService(std::move(dirs), player, std::move(notify), std::move(ca_file), std::move(clock)));
}

const std::shared_ptr<SoundService>& SoundService::instance() {
    static const std::shared_ptr<SoundService> service = [] {
        const Paths& paths = app_paths();
        return create({paths.shipped_sounds_dir(), paths.downloaded_sounds_dir()}, system_sound_player(),
                      [](const std::string& title, const std::string& text, int seconds) {
                          show_notification(title, text, seconds);
                      });
    }();
    return service;
}

// Swallows everything, because an exception after a finished download would make fetch_now lose
// the path it is about to return.
void SoundService::notify(const std::string& text, int seconds) const {
    try {
        if (notify_) notify_("Sound pack", text, seconds);
    } catch (...) {
    }
}

HttpOptions SoundService::request_options(std::chrono::seconds limit) const {
    HttpOptions opt;
    opt.headers = {{"User-Agent", pellix_user_agent()},
                   {"X-Pellix-Client", "desktop"},
                   {"Accept", kAccept}};
    opt.timeout = limit;
    opt.ca_file = ca_file_;
    return opt;
}

std::optional<fs::path> SoundService::find_local_sound(const std::string& pack, const std::string& sound) const {
    if (!is_safe_name(pack) || !is_safe_name(sound)) return std::nullopt;
    std::error_code ec;
    // The shipped copy wins when both folders hold the sound. An empty root is skipped, as it
    // would make the candidate relative to the working directory.
    for (const fs::path& root : {dirs_.shipped, dirs_.downloaded}) {
        if (root.empty()) continue;
        fs::path candidate = root / pack / sound;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// Blocks the caller until the sound is found, downloaded or given up.
std::optional<fs::path> SoundService::download_sound_if_missing(const SoundSettings& settings, const std::string& pack,
                                                                const std::string& sound) {
    // The promise lives with the waiter: the downloading thread may still
    // hold it when this one has its answer.
    auto done = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto result = done->get_future();
    when_fetched(settings, pack, sound, [done](const std::optional<fs::path>& path) { done->set_value(path); });
    return result.get();
}

void SoundService::when_fetched(const SoundSettings& settings, const std::string& pack, const std::string& sound,
                                Waiter then) {
    // For a bad name or a file on disk the waiter runs right here, on the caller's thread; after a
    // download it runs on the downloading thread. A waiter has to cope with both.
    if (!is_safe_name(pack) || !is_safe_name(sound)) return then(std::nullopt);
    if (auto local = find_local_sound(pack, sound)) return then(local);
    const std::string key = pack + "/" + sound;
    {
        std::lock_guard lock(mutex_);
        // An entry in fetches_ means that a download of this sound is running, and its list holds
        // everyone to be told. Only the request that creates the entry goes on to start a thread.
        auto [running, fresh] = fetches_.try_emplace(key);
        running->second.push_back(std::move(then));
        if (!fresh) return;  // that download answers this request too
        ++workers_;
    }
    auto self = shared_from_this();
    auto finish = [self, key](const std::optional<fs::path>& path) {
        std::vector<Waiter> waiters;
        {
            // The list is taken and the entry erased under one lock, so a later request starts
            // afresh instead of joining a list that nobody will answer.
            std::lock_guard lock(self->mutex_);
            auto running = self->fetches_.find(key);
            waiters = std::move(running->second);
            self->fetches_.erase(running);
        }
        // Called without the lock, because the waiter from play_sound may call when_fetched again,
        // which takes mutex_ itself.
        for (auto& waiter : waiters) {
            try {
                waiter(path);
            } catch (...) {
            }
        }
        // Counted down after the waiters have run. A fallback download started by one of them is
        // already counted, so workers_ goes from 1 to 2 and back to 1, and wait_idle does not wake
        // in between.
        std::lock_guard lock(self->mutex_);
        if (--self->workers_ == 0) self->idle_.notify_all();
    };
    try {
        // Everything is captured by copy, since the caller's references may be gone while the
        // detached thread still runs.
        std::thread([self, settings, pack, sound, finish] {
            std::optional<fs::path> path;
            try {
                path = self->fetch_now(settings, pack, sound);
            } catch (...) {
            }
            finish(path);
        }).detach();
    } catch (...) {
        finish(std::nullopt);  // no thread: nothing is fetched this time
    }
}

std::optional<fs::path> SoundService::fetch_now(const SoundSettings& settings, const std::string& pack,
                                                const std::string& sound) {
    // Looks again, because an earlier download of the same sound may have finished between the
    // check in when_fetched and its lock.
    if (auto local = find_local_sound(pack, sound)) return local;
    std::string base = sound_pack_base_url(settings);
    if (base.empty()) return std::nullopt;  // this build fetches no sounds

    const std::string key = pack + "/" + sound;
    bool first_try;
    {
        std::lock_guard lock(mutex_);
        // insert reports true only when the key is new, so repeated attempts at a missing sound
        // announce themselves once. failure_notices_ does the same for failures.
        first_try = download_notices_.insert(key).second;
    }
    if (first_try) notify("Downloading sound: " + key, 3);

    std::string url = base + "/" + percent_encode(pack) + "/" + percent_encode(sound);
    fs::path folder = dirs_.downloaded / pack;
    // Downloaded under another name, so find_local_sound on another thread cannot pick up a
    // half-written file. The rename within the same folder then makes the finished sound visible
    // in one step.
    fs::path part = folder / (sound + ".part");
    fs::path target = folder / sound;
    std::error_code ec;
    bool failed = false;
    try {
        if (!ensure_dir(folder)) throw std::runtime_error("cannot create " + folder.string());
        HttpResult r = http_download(url, part, request_options(std::chrono::seconds(8)));
        if (!r.ok()) {
            failed = true;
        } else if (fs::file_size(part, ec) == 0 || ec) {
            // On an error file_size returns its largest value and sets ec, so comparing with 0
            // alone would miss it.
            fs::remove(part, ec);
            return std::nullopt;  // an empty answer: given up without a notice
        } else {
            fs::rename(part, target);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        fs::remove(part, ec);
        bool first_failure;
        {
            std::lock_guard lock(mutex_);
            first_failure = failure_notices_.insert(key).second;
        }
        if (first_failure) notify("Could not download sound: " + key, 4);
        return std::nullopt;
    }
    notify("Downloaded sound: " + key, 3);
    return target;
}

void SoundService::play_file(const SoundSettings& settings, const fs::path& path) {
    try {
        int volume = effective_volume(settings.sound_volume);
        if (volume == 0) return;
#if defined(__APPLE__)
        if (find_program("afplay")) {
            spawn_detached(afplay_command(volume, path.string()), nullptr, std::nullopt, /*discard_output=*/true);
            return;
        }
#endif
        player_.play(path, volume);
    } catch (...) {
        // A sound that cannot be played is skipped.
    }
}

void SoundService::play_sound(const SoundSettings& settings, const std::string& sound) {
    try {
        auto pack = choose_sound_pack(settings);
        if (!pack) return;
        // The usual case, a sound already on disk, plays at once.
        if (auto local = find_local_sound(*pack, sound)) {
            play_file(settings, *local);
            return;
        }
        // Missing: fetch it (or fall back to the default pack) off this
        // thread, and play it when it is there in time.
        const auto event = clock_();
        auto self = shared_from_this();
        // Both attempts carry the same event time, so the fallback gets no fresh allowance. When
        // the chosen pack is already "default", there is no second attempt.
        when_fetched(settings, *pack, sound,
                     [self, settings, chosen = *pack, sound, event](const std::optional<fs::path>& path) {
                         if (path || chosen == "default") return self->play_if_in_time(settings, path, event);
                         self->when_fetched(settings, "default", sound,
                                            [self, settings, event](const std::optional<fs::path>& fallback) {
                                                self->play_if_in_time(settings, fallback, event);
                                            });
                     });
    } catch (...) {
    }
}

void SoundService::play_if_in_time(const SoundSettings& settings, const std::optional<fs::path>& path,
                                   std::chrono::steady_clock::time_point event) {
    // A sound that arrives too late stays silent this time, but its file is on disk for the next
    // event.
    if (!path || clock_() - event > kLatePlayLimit) return;
    play_file(settings, *path);
}

void SoundService::play_startup_sound(const SoundSettings& settings) {
    try {
        // Here the choice only decides between sound and silence. WAV files lying directly in the
        // shipped folder come before the chosen pack, whose login.wav is used when there are none.
        if (!choose_sound_pack(settings)) return;
        std::vector<fs::path> loose;
        std::error_code ec;
        if (fs::is_directory(dirs_.shipped, ec)) {
            for (const auto& entry : fs::directory_iterator(dirs_.shipped, ec)) {
                if (entry.is_regular_file(ec) && ends_with_wav(entry.path().filename().string())) {
                    loose.push_back(entry.path());
                }
            }
        }
        if (!loose.empty()) {
            fs::path pick;
            {
                std::lock_guard lock(mutex_);
                // Both ends of the distribution are included, hence size() - 1, which the check
                // for an empty list keeps from wrapping. Drawing changes random_, so it needs the
                // lock.
                pick = loose[std::uniform_int_distribution<size_t>(0, loose.size() - 1)(random_)];
            }
            play_file(settings, pick);
            return;
        }
        play_sound(settings, "login.wav");
    } catch (...) {
    }
}

// The two sources fill the result differently: the index gives pack names with empty sound lists,
// the directory listings give names with their sounds. Callers should not read an empty list as a
// pack without sounds.
SoundManifest SoundService::remote_manifest(const SoundSettings& settings) const {
    SoundManifest manifest;
    try {
        std::string base = sound_pack_base_url(settings);
        if (base.empty()) return manifest;

        HttpResult index = http_get(base + "/index.json", request_options(std::chrono::seconds(4)));
        if (index.ok()) {
            auto doc = parse_json(decode_utf8_replace(index.body));
            if (doc && doc->is_object()) {
                auto packs = doc->find("packs");
                if (packs != doc->end() && packs->is_object()) {
                    for (const auto& item : packs->items()) manifest[item.key()] = {};
                }
                // Any JSON object counts as the index, even one without "packs"; the listings are
                // read only when the request or the parsing fails or the document is no object.
                return manifest;
            }
        }

        // No usable index: read the plain directory listings.
        HttpResult root = http_get(base + "/", request_options(std::chrono::seconds(5)));
        if (!root.ok()) return manifest;
        std::vector<std::string> packs;
        for (const auto& href : html_href_values(root.body)) {
            if (href == "../" || href == "/") continue;
            std::string name = trim_text(strip_chars(href, '/'));
            // "retro/" was stripped to "retro" and passes. Sorting links with a "?" and links with
            // a slash left inside are dropped here.
            if (is_safe_name(name)) packs.push_back(name);
        }
        for (const auto& pack : sorted_unique(packs)) {
            HttpResult listing = http_get(base + "/" + percent_encode(pack) + "/", request_options(std::chrono::seconds(5)));
            if (!listing.ok()) continue;
            std::vector<std::string> sounds;
            for (const auto& href : html_href_values(listing.body)) {
                // Without a "?" find returns npos and substr keeps the whole link.
                // "/packs/retro/ping.wav?v=2" becomes "/packs/retro/ping.wav", and the part after
                // the last slash is "ping.wav".
                std::string link = trim_text(href.substr(0, href.find('?')));
                if (!ends_with_wav(link)) continue;
                std::string last = link.substr(link.rfind('/') == std::string::npos ? 0 : link.rfind('/') + 1);
                if (is_safe_name(last)) sounds.push_back(last);
            }
            if (!sounds.empty()) manifest[pack] = sorted_unique(sounds);
        }
    } catch (...) {
    }
    // After an exception this still returns the packs gathered up to then.
    return manifest;
}

std::vector<std::string> SoundService::list_available_packs(const SoundSettings& settings) const {
    std::vector<std::string> packs = list_local_packs();
    for (const auto& [name, sounds] : remote_manifest(settings)) {
        // The index keys were taken over unchecked, so they are filtered here before being
        // offered.
        if (is_safe_name(name)) packs.push_back(name);
    }
    return sorted_unique(packs);
}

std::vector<std::string> SoundService::list_local_packs() const {
    // Both are valid settings without needing a folder, so they are listed even when nothing is on
    // disk. The final sort places them among the folder names and merges a real "default" folder.
    std::vector<std::string> packs = {"none", "default"};
    std::error_code ec;
    for (const fs::path& root : {dirs_.shipped, dirs_.downloaded}) {
        if (root.empty() || !fs::is_directory(root, ec)) continue;
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            if (entry.is_directory(ec)) packs.push_back(entry.path().filename().string());
        }
    }
    return sorted_unique(packs);
}

// Returns once the downloads and their waiters are done. A waiter must not call this: its own
// download is still counted, so the wait would not end.
void SoundService::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return workers_ == 0; });
}

}  // namespace pellix

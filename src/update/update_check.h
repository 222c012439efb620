// Finding a newer release of the program: the version key of a tag, the
// update feed and the release repositories, asked in that order. Blocking
// and free of windows; the main window runs a check on a worker thread and
// gets its result posted back (see update_ui.h).
#pragma once

#include "config/paths.h"
#include "protocol/json.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// The running version, "v{year}-alpha{release}[.{patch}]".
extern const char* const VERSION_TAG;

inline constexpr const char* kBuiltInUpdateRepo = "Kestrune/PellixMessenger";

// Year minus 2000, 0, release, patch (0 when absent); compared element by
// element. Nothing for a text that is not a whole version tag.
using VersionKey = std::array<long long, 4>;
std::optional<VersionKey> parse_github_tag(std::string_view tag);

// Where a check and a download look, and how. Every value has the
// program's own default (build settings); tests point the same code at a
// local server and a test key.
struct UpdateEnvironment {
    OsKind os = OsKind::Linux;
    std::string local_tag;     // VERSION_TAG
    std::string api_base;      // the release API, "https://api.github.com"
    std::string ca_file;       // trusted CAs for https; empty: the system store
    std::string public_key;    // Base64 of the raw 32-byte Ed25519 key releases are signed with
    std::filesystem::path client_conf;  // read again at the start of every check
    std::chrono::milliseconds request_timeout{15000};
    std::chrono::seconds download_stall_timeout{120};
    // The diagnostic lines of a check ("Update feed check failed: ...").
    std::function<void(const std::string&)> console;
};

// The program's own environment: this system, the build settings,
// "client.conf" in the working folder, standard output for the console.
UpdateEnvironment default_update_environment();

// What a check found, kept with that check's result only: a later or
// overlapping check never sees or changes it.
struct UpdateContext {
    std::string source;  // "feed" or "repo"
    std::string feed_url;
    std::string tag;
    std::string zip_url;  // the feed's archive preferred for this system
    std::string mac_zip_url, win_zip_url, installer_url;
    std::string repo;  // the feed's `repo`, or the repository of the release
    // The feed's signatures (member "X_sig" beside "X_url", Base64) by the
    // address they sign.
    std::map<std::string, std::string> feed_signatures;
    // The release's web page (https only), for systems without installation.
    std::string release_page;
};

struct UpdateCheckResult {
    std::optional<std::string> tag;    // a newer release
    std::optional<std::string> error;  // the check itself failed
    UpdateContext context;             // filled when `tag` is set
};

// The first non-empty of the feed's archives in this system's order: macOS
// mac, any, windows; Windows windows, any, mac; elsewhere the any archive.
std::string preferred_archive(const UpdateContext& context, OsKind os);

// True for an absolute https address (letter case of the scheme ignored).
bool is_https_url(std::string_view url);

// One JSON object from the release API at `path` ("/repos/..."); throws
// with the reason on any failure.
Json fetch_release_json(const UpdateEnvironment& env, const std::string& path);

// The whole check; never throws. At most one of `tag` and `error` is set.
UpdateCheckResult run_update_check(const UpdateEnvironment& env);

// "https://github.com/{repo}/releases/tag/{tag}".
std::string release_page_url(const std::string& repo, const std::string& tag);

}  // namespace pellix

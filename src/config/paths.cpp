/*
 * Works out where the program's files live from a PlatformEnv record: the kind of system, home,
 * executable, working folder and environment lookup. current_platform_env fills the record from
 * the running process, and app_paths keeps one shared Paths built on it. Settings, logs and caches
 * hang off config_dir, shipped files are looked for around the executable, and received files and
 * chats go under the home folder. Several getters create the folder they return, so asking for a
 * path can change the disk.
 */
#include "config/paths.h"

#include "config/credentials.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pellix {
namespace {

constexpr const char* kAppFolder = "PellixMessenger";

// The error_code form makes a missing or unreadable path count as no folder instead of throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool ends_with_app(const fs::path& p) {
    std::string name = p.filename().string();
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // Ignores letter case, so "X.APP" matches too. The unsigned char parameter matters because
    // tolower is undefined for negative char values.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".app";
}

// The value of an environment variable, nothing when it is unset or empty.
std::optional<std::string> non_empty_env(const PlatformEnv& env, const std::string& name) {
    // A record without a lookup function behaves as if no variable were set.
    auto value = env.getenv ? env.getenv(name) : std::nullopt;
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// An XDG base directory variable: the XDG rules say a relative path is
// invalid and is ignored like an unset one.
std::optional<fs::path> xdg_base_dir(const PlatformEnv& env, const std::string& name) {
    auto value = non_empty_env(env, name);
    if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

}  // namespace

bool ensure_dir(const fs::path& dir, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An error counts only if the folder is still not there afterwards, for example not when
    // another process created it in the meantime.
    if (ec && !is_dir(dir)) {
        if (error) *error = ec.message();
        return false;
    }
    return true;
}

PlatformEnv current_platform_env() {
    PlatformEnv env;
#if defined(_WIN32)
    env.os = OsKind::Windows;
#elif defined(__APPLE__)
    env.os = OsKind::MacOS;
#else
    env.os = OsKind::Linux;
#endif
    env.getenv = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    const char* home = std::getenv(env.os == OsKind::Windows ? "USERPROFILE" : "HOME");
    env.home = home ? fs::path(home) : fs::path("/");
    std::error_code ec;
    env.executable = fs::read_symlink("/proc/self/exe", ec);
    // The file name only fills the last place: program_dir() drops it and so yields the working
    // folder of this moment.
    if (ec) env.executable = fs::current_path(ec) / "pellix-messenger";
    env.cwd = [] {
        std::error_code e;
        return fs::current_path(e);
    };
    // The call resets ec, so an error left from the executable lookup does not trigger the
    // fallback below.
    env.temp = fs::temp_directory_path(ec);
    if (ec) env.temp = "/tmp";
    return env;
}

fs::path Paths::config_dir() const {
    fs::path base;
    switch (env_.os) {
        case OsKind::Windows: {
            auto appdata = non_empty_env(env_, "APPDATA");
            base = appdata ? fs::path(*appdata) : env_.home;
            break;
        }
        case OsKind::MacOS: base = env_.home / "Library" / "Application Support"; break;
        case OsKind::Linux: base = xdg_base_dir(env_, "XDG_CONFIG_HOME").value_or(env_.home / ".config"); break;
    }
    fs::path dir = base / kAppFolder;
    std::string error;
    // exchange returns the old flag, so only the first failure prints, even with several threads.
    // The flag is touched only after a failure; a successful call does not use up the message.
    if (!ensure_dir(dir, &error) && !config_dir_reported_.exchange(true)) {
        const std::string line =
            "Error: Could not create the configuration folder '" + dir.string() + "'. Reason: " + error;
        if (console_) {
            console_(line);
        } else {
            print_console_line(line);
        }
    }
    // Returned even when it could not be created; the caller then meets the failure on using the
    // path.
    return dir;
}

fs::path Paths::settings_path() const { return config_dir() / "user_settings.json"; }

fs::path Paths::legacy_settings_path() const { return program_dir() / "user_settings.json"; }

fs::path Paths::logs_dir() const {
    fs::path dir = config_dir() / "logs";
    // The result is dropped: the path is returned whether or not the folder could be made. The
    // sound, speech cache and help folders below do the same.
    ensure_dir(dir);
    return dir;
}

// Asking for this path also creates the configuration and logs folders.
fs::path Paths::log_path() const { return logs_dir() / "pellix_client.log"; }

fs::path Paths::program_dir() const { return env_.executable.parent_path(); }

// Climbs from the executable to the nearest enclosing folder named *.app.
// "/Applications/X.app/Contents/MacOS/x" reaches "/Applications/X.app" after three steps.
std::optional<fs::path> Paths::macos_bundle_path() const {
    if (env_.os != OsKind::MacOS) return std::nullopt;
    fs::path p = env_.executable.is_absolute() ? env_.executable : cwd() / env_.executable;
    p = p.lexically_normal();
    for (;;) {
        if (ends_with_app(p) && is_dir(p)) return p;
        fs::path parent = p.parent_path();
        // The root is its own parent, and a relative path runs out into an empty one; without both
        // tests the loop would not end.
        if (parent == p || parent.empty()) return std::nullopt;
        p = parent;
    }
}

fs::path Paths::bundle_resources_dir() const {
    fs::path exe_dir = program_dir();
    if (env_.os == OsKind::MacOS) {
        // For an executable in X.app/Contents/MacOS this is X.app/Contents/Resources.
        fs::path resources = exe_dir.parent_path() / "Resources";
        if (is_dir(resources)) return resources;
    }
    return exe_dir;
}

bool Paths::installed_by_installer() const {
    std::error_code ec;
    // Judged only by a file of this name beside the program; an error while looking counts as no.
    return fs::exists(program_dir() / "unins000.exe", ec);
}

fs::path Paths::shipped_sounds_dir() const {
    for (const fs::path& base : {bundle_resources_dir(), program_dir()}) {
        if (is_dir(base / "sounds")) return base / "sounds";
    }
    return cwd() / "sounds";
}

fs::path Paths::downloaded_sounds_dir() const {
    fs::path dir = config_dir() / "sounds";
    ensure_dir(dir);
    return dir;
}

fs::path Paths::tts_cache_dir() const {
    fs::path dir = config_dir() / "tts_cache";
    ensure_dir(dir);
    return dir;
}

fs::path Paths::help_docs_dir() const {
    fs::path dir = config_dir() / "help_docs";
    ensure_dir(dir);
    return dir;
}

std::vector<fs::path> Paths::help_templates_candidates() const {
    std::vector<fs::path> out;
    for (const fs::path& base : {bundle_resources_dir(), program_dir(), cwd()}) {
        fs::path p = base / "assets" / "help" / "help_docs.json";
        // Away from macOS, or without a Resources folder, the first two bases are the same folder,
        // so its path is listed once. Existence is not checked here.
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    out.push_back(config_dir() / "help_docs.json");
    return out;
}

fs::path Paths::demo_videos_dir() const {
    for (const fs::path& base : {bundle_resources_dir(), program_dir()}) {
        fs::path p = base / "assets" / "videos";
        if (is_dir(p)) return p;
    }
    fs::path p = cwd() / "assets" / "videos";
    ensure_dir(p);
    return p;
}

fs::path Paths::documents_dir() const { return env_.home / "Documents"; }

// Only builds the path; unlike logs_dir(), neither this nor chats_dir() creates anything.
fs::path Paths::received_files_dir() const { return documents_dir() / kAppFolder / "files"; }

fs::path Paths::chats_dir() const { return documents_dir() / kAppFolder / "chats"; }

const Paths& app_paths() {
    // Built on the first call, once even with several threads. Home, executable and temp folder
    // stay as they were then, while variables and the working folder are looked up at each use.
    static const Paths paths(current_platform_env());
    return paths;
}

}  // namespace pellix

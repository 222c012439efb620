// Where every file of the program lives.
//
// The rules for Windows and macOS are plain path logic over a given
// environment, so they can be exercised on any system.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

namespace fs = std::filesystem;

enum class OsKind { Windows, MacOS, Linux };

struct PlatformEnv {
    OsKind os = OsKind::Linux;
    // Environment lookup; nullopt when the variable is not set.
    std::function<std::optional<std::string>(const std::string&)> getenv;
    fs::path home;
    fs::path executable;  // absolute path of the running program
    std::function<fs::path()> cwd;  // the current working directory at the time of use
    fs::path temp;
};

// The environment of this process.
PlatformEnv current_platform_env();

class Paths {
public:
    // `console` takes the one line that says the configuration folder cannot
    // be created; standard output when empty.
    explicit Paths(PlatformEnv env, std::function<void(const std::string&)> console = {})
        : env_(std::move(env)), console_(std::move(console)) {}

    // Per-user configuration folder ("PellixMessenger" under APPDATA,
    // Library/Application Support or XDG_CONFIG_HOME); created on every call.
    // APPDATA counts only when it is not empty, XDG_CONFIG_HOME only when it
    // is an absolute path (the XDG rule), so neither can put the files in the
    // working folder. When the folder cannot be created, the first call says
    // so on the console; later calls stay quiet.
    fs::path config_dir() const;
    fs::path settings_path() const;
    // The settings file's old place in the program folder.
    fs::path legacy_settings_path() const;
    fs::path logs_dir() const;  // created
    fs::path log_path() const;
    fs::path program_dir() const;
    std::optional<fs::path> macos_bundle_path() const;
    fs::path bundle_resources_dir() const;
    bool installed_by_installer() const;
    // Sound packs that ship with the program: the first existing `sounds`
    // folder of resources, program and working folder (the last even when
    // missing; never created).
    fs::path shipped_sounds_dir() const;
    fs::path downloaded_sounds_dir() const;  // created
    fs::path tts_cache_dir() const;          // created
    fs::path help_docs_dir() const;          // created
    // Candidate help template files, in the order they are tried.
    std::vector<fs::path> help_templates_candidates() const;
    // Demo videos: assets/videos of resources or program folder when one
    // exists, else of the working folder, which is then created.
    fs::path demo_videos_dir() const;
    fs::path documents_dir() const;
    fs::path received_files_dir() const;
    fs::path chats_dir() const;
    fs::path temp_dir() const { return env_.temp; }
    // client.conf in the working folder, as the relative name it is opened by.
    fs::path client_conf_path() const { return "client.conf"; }

    const PlatformEnv& env() const { return env_; }

private:
    fs::path cwd() const { return env_.cwd ? env_.cwd() : fs::current_path(); }
    PlatformEnv env_;
    std::function<void(const std::string&)> console_;
    mutable std::atomic<bool> config_dir_reported_{false};
};

// The paths of this process.
const Paths& app_paths();

// Creates `dir` and its parents when missing; false (with the reason) when
// it cannot be created. Existing folders are fine.
bool ensure_dir(const fs::path& dir, std::string* error = nullptr);

}  // namespace pellix

// Downloading, verifying and installing an offered release, without
// windows: which file fits this installation, the progress texts, the
// signature check and the installation scripts. The download runs on a
// worker thread (see update_ui.h); everything here blocks or is pure.
#pragma once

#include "platform/detached_launch.h"
#include "protocol/json.h"
#include "update/update_check.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// Asset names searched in a release, best first.
std::vector<std::string> update_asset_names(OsKind os, bool installer);

struct ChosenAsset {
    std::string name;
    std::string url;
    std::string signature_url;  // the asset "{name}.sig"; empty when the release has none
};

// The asset of `release` (GitHub release data) that fits: the first name of
// update_asset_names() present, else on macOS the first ".zip" asset whose
// name holds "mac". Odd shapes in the data are passed over.
std::optional<ChosenAsset> choose_release_asset(const Json& release, OsKind os, bool installer);

// What to download, and the signature that must verify for it.
struct UpdateDownloadPlan {
    std::string url;
    std::string signature;      // Base64 or raw, given by the feed
    std::string signature_url;  // else fetched from here
    std::filesystem::path file_name;  // "pellix_update.exe" or "pellix_update.zip"
    std::string asset_name;           // the release's name for the file, which its signature covers
};

// The feed's address for this installation (empty when it gives none):
// macOS mac, else any archive; Windows installer the installer; otherwise
// windows, else any archive.
std::string feed_download_url(const UpdateContext& context, OsKind os, bool installer);

// Progress of a download with a known total, as the dialog shows it.
struct DownloadProgress {
    int percent = 0;
    std::string message;  // "Downloaded {kb} KB of {total_kb} KB"
    bool operator==(const DownloadProgress&) const = default;
};
// Nothing when the total is unknown (0).
std::optional<DownloadProgress> download_progress(std::uint64_t downloaded, std::uint64_t total);

// What a release signs for each of its files: the tag it is released under,
// the file's name and its SHA-256 (lower-case hex), one per line:
//   "pellix-update-manifest-1\ntag {tag}\nasset {name}\nsha256 {hex}\n"
// so that a genuinely signed file cannot be offered as another release (an
// old build announced as "v2099") or as another file.
std::string update_manifest(std::string_view tag, std::string_view asset_name, std::string_view sha256_hex);

// The last segment of an address's path: the name a download URL gives its
// file ("" when it has none).
std::string url_file_name(std::string_view url);

// Checks `file`, offered as release `tag` under `asset_name`, against a
// detached Ed25519 signature of its manifest (64 bytes, raw or in Base64)
// with the public key (Base64 of its raw 32 bytes). Nothing when it
// verifies, else the reason for the user.
std::optional<std::string> verify_update_signature(const std::filesystem::path& file, std::string_view signature,
                                                   std::string_view public_key_base64, std::string_view tag,
                                                   std::string_view asset_name);

// A new folder for one update under `temp`, readable by this user only
// (0700 where modes exist), or nothing with the reason in `error`.
std::optional<std::filesystem::path> make_private_update_dir(const std::filesystem::path& temp, std::string* error);

// The downloaded, verified file, in its private folder.
struct DownloadedUpdate {
    bool ok = false;
    // Which box tells of a failure: the release data, no asset, the download
    // or its verification (all texts as the user sees them, without title).
    enum class Failure { None, ReleaseInfo, NoAsset, Download, Cancelled } failure = Failure::None;
    std::string error;
    std::filesystem::path dir;   // the private folder (removed on failure)
    std::filesystem::path file;  // the verified download
};

struct DownloadRequest {
    UpdateContext context;
    std::string tag;
    bool installer = false;
    std::filesystem::path temp_dir;  // the system's temporary folder
};

// The whole way from an accepted offer to a verified file: the release
// lookup when the feed gives no address, the download, the signature. On
// every failure and on cancel the private folder and everything in it are
// removed; nothing unverified is left for anyone to run. `progress` gets
// each change of the shown progress (never without a total); `cancelled`
// is asked while the download runs.
DownloadedUpdate download_and_verify_update(const DownloadRequest& request, const UpdateEnvironment& env,
                                            const std::function<void(const DownloadProgress&)>& progress,
                                            const std::function<bool()>& cancelled);

// Installation scripts, whole texts. Paths are quoted for their interpreter
// (see the .cpp); nothing returned for a path that no quoting can carry (a
// line break, a NUL, a double quote on Windows).
struct WindowsPaths {
    std::string download;      // the installer or archive
    std::string exe;           // program folder + "pellix_messenger.exe"
    std::string temp_extract;  // the unpacking folder (archive)
    std::string program_dir;
};
std::optional<std::string> windows_installer_script(const WindowsPaths& paths);
std::optional<std::string> windows_archive_script(long pid, const WindowsPaths& paths);

struct MacPaths {
    std::string zip;
    std::string temp_extract;
    std::string target_app;
    std::string target_parent;
    std::string work_dir;  // the private folder, removed at the end
};
// The tools the script calls; tests put stand-ins in their place.
struct MacTools {
    std::string rm = "/bin/rm", mkdir = "/bin/mkdir", mv = "/bin/mv", ditto = "/usr/bin/ditto",
                find = "/usr/bin/find", head = "/usr/bin/head", open = "/usr/bin/open";
};
std::optional<std::string> macos_update_script(long pid, const MacPaths& paths, const MacTools& tools = {});

// Quoting for the scripts' interpreters.
std::string sh_single_quote(std::string_view text);
// Inside double quotes of a batch file: "%" doubled; nothing for a text
// holding a double quote, a line break or a NUL.
std::optional<std::string> cmd_quoted_text(std::string_view text);
// Inside a single-quoted PowerShell string (itself inside cmd's double
// quotes): the single quotes PowerShell knows doubled, "%" doubled.
std::optional<std::string> powershell_single_quoted_text(std::string_view text);

// Writes the script for this system next to the download in its private
// folder and starts it detached; nothing when started, else the reason.
// macOS: the installed bundle must be known ("Could not determine installed
// app bundle path for macOS update."). Other systems have no installation.
// The Windows scripts are started through `launcher` (this system's when
// none is given; see platform/detached_launch.h).
struct InstallRequest {
    OsKind os = OsKind::Linux;
    bool installer = false;
    DownloadedUpdate download;
    std::filesystem::path program_dir;
    std::optional<std::filesystem::path> macos_bundle;
    long pid = 0;
    DetachedLauncher* launcher = nullptr;
};
std::optional<std::string> install_update(const InstallRequest& request);

}  // namespace pellix

/*
 * Finds, downloads, verifies and installs a new release of the program.
 * download_and_verify_update() takes the address from the feed or from a GitHub release's assets,
 * saves the file in a private folder and passes it on only when an Ed25519 signature matches its
 * manifest. install_update() takes that DownloadedUpdate, writes a shell or batch script into the
 * same folder and starts it detached, so that files can be replaced after the program has ended.
 * The result's ok flag links the two steps. After a successful start the caller has to end the
 * program, because the archive and macOS scripts wait for its process to go.
 */
#include "update/update_install.h"

#include "config/values.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/random_id.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Update files are tens of megabytes; the signature check reads the whole
// file, so a larger answer is refused.
constexpr std::uint64_t kUpdateFileLimit = 512ull * 1024 * 1024;
// A 64-byte signature takes 88 characters in Base64, so this leaves ample room for line breaks and
// still keeps a wrong answer small.
constexpr std::uint64_t kSignatureFileLimit = 4096;

// Standard Base64 with padding, white space ignored; nothing when invalid.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string clean;
    for (char ch : text) {
        if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') clean += ch;
    }
    // Padded Base64 comes in groups of four, so any other length means cut or damaged text.
    // Refusing empty text here also makes clean.back() below valid.
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    for (char ch : clean) {
        // The cast matters: a byte of 0x80 or more can be a negative char, for which std::isalnum
        // is undefined.
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '/' && ch != '=') return std::nullopt;
    }
    // Four characters give at most three bytes: the 44 characters of a 32-byte key reserve 33.
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so they are taken off here. 44 characters with
    // one "=" give 33 - 1 = 32 bytes, and 88 with two give 66 - 2 = 64.
    std::size_t pad = 0;
    if (clean.back() == '=') ++pad;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// A line break would split a batch command in two and a NUL cannot stand in a shell word, so the
// callers give up on such a text instead of altering it.
bool has_unquotable(std::string_view text) {
    for (char ch : text) {
        if (ch == '\0' || ch == '\n' || ch == '\r') return true;
    }
    return false;
}

// A program path as one sh word: as it is when it holds only safe
// characters, else quoted.
std::string sh_word(const std::string& text) {
    // One character outside letters, digits and the four listed is enough to quote the whole word:
    // "/usr/bin/ditto" stays bare, "/opt/my tools/rm" is quoted for its space.
    for (char ch : text) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && std::strchr("/_.-", ch) == nullptr) {
            return sh_single_quote(text);
        }
    }
    return text;
}

// u8string() gives UTF-8 whatever the platform's narrow encoding is. Its char8_t elements have to
// be copied one by one, as the two string types do not convert into each other.
std::string utf8_path(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The error_code overload keeps a failed removal from throwing a filesystem_error, so the failure
// that led here is still the one reported. The path is empty when no folder had been made yet.
void remove_quietly(const fs::path& dir) {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
}

}  // namespace

// The order is a preference, since choose_release_asset() takes the first name it finds. On macOS
// the installer flag has no effect, and the universal build comes before those for one processor
// type.
std::vector<std::string> update_asset_names(OsKind os, bool installer) {
    if (os == OsKind::MacOS) {
        return {"pellix_messenger-macos-universal2.zip", "pellix_messenger-macos-arm64.zip",
                "pellix_messenger-macos-x86_64.zip", "pellix_messenger-macos.zip", "PellixMessenger-macOS.zip",
                "pellix_messenger.zip"};
    }
    if (installer) return {"pellix_messenger_installer.exe"};
    return {"pellix_messenger.zip"};
}

std::optional<ChosenAsset> choose_release_asset(const Json& release, OsKind os, bool installer) {
    if (!release.is_object()) return std::nullopt;
    auto it = release.find("assets");
    if (it == release.end() || !it->is_array()) return std::nullopt;
    const Json& assets = *it;
    // Pairs files by exact name, "x.zip" with "x.zip.sig". A missing signature is no error at this
    // point: the empty address leads verify_update_signature() to refuse the file later.
    auto signature_of = [&](const std::string& name) {
        for (const Json& a : assets) {
            if (json_text(a, "name") == name + ".sig") return json_text(a, "browser_download_url");
        }
        return std::string();
    };
    // The wanted names form the outer loop, so preference beats the order in the release: with
    // "pellix_messenger.zip" listed first and the universal2 archive second, macOS still gets
    // universal2.
    for (const std::string& wanted : update_asset_names(os, installer)) {
        for (const Json& a : assets) {
            if (json_text(a, "name") != wanted) continue;
            std::string url = json_text(a, "browser_download_url");
            // An asset without an address cannot be fetched; going on lets a later asset or the
            // next name still fit.
            if (url.empty()) continue;
            return ChosenAsset{wanted, url, signature_of(wanted)};
        }
    }
    if (os == OsKind::MacOS) {
        for (const Json& a : assets) {
            std::string name = json_text(a, "name");
            std::string lower = lower_ascii(name);
            std::string url = json_text(a, "browser_download_url");
            // The test runs on a lower-case copy, so "Pellix-Mac.ZIP" fits too. The name is
            // returned as the release spells it, because the ".sig" lookup and the signed manifest
            // depend on the exact spelling.
            if (lower.size() >= 4 && lower.ends_with(".zip") && lower.find("mac") != std::string::npos && !url.empty()) {
                return ChosenAsset{name, url, signature_of(name)};
            }
        }
    }
    return std::nullopt;
}

std::string feed_download_url(const UpdateContext& c, OsKind os, bool installer) {
    // An empty answer sends download_and_verify_update() to the release lookup, so a context from
    // another source takes that way even if it holds addresses.
    if (c.source != "feed") return {};
    if (os == OsKind::MacOS) return !c.mac_zip_url.empty() ? c.mac_zip_url : c.zip_url;
    if (installer) return c.installer_url;
    return !c.win_zip_url.empty() ? c.win_zip_url : c.zip_url;
}

std::optional<DownloadProgress> download_progress(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    DownloadProgress p;
    // The first case covers a server that sends more than it announced and rules out a result
    // above 100. Otherwise the division rounds down, so 100 appears only once everything is there:
    // 1536 of 4096 bytes gives 37 and "Downloaded 1 KB of 4 KB".
    std::uint64_t percent = downloaded >= total ? 100 : downloaded * 100 / total;
    p.percent = static_cast<int>(percent > 100 ? 100 : percent);
    p.message = "Downloaded " + std::to_string(downloaded / 1024) + " KB of " + std::to_string(total / 1024) + " KB";
    return p;
}

std::string update_manifest(std::string_view tag, std::string_view asset_name, std::string_view sha256_hex) {
    // Signatures are made over exactly these bytes. Another order, other spacing or a missing last
    // line break would make each existing signature fail.
    return "pellix-update-manifest-1\ntag " + std::string(tag) + "\nasset " + std::string(asset_name) + "\nsha256 " +
           std::string(sha256_hex) + "\n";
}

std::string url_file_name(std::string_view url) {
    // Query and fragment go first because they may hold slashes of their own: "a/b.zip?x=c/d"
    // gives "b.zip". Escapes are left alone, so for "b%20c.zip" the signed manifest has to hold
    // that same spelling.
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Checks the key, the form of the signature, the file and then the signature itself, so that the
// cheap tests can end the call before a large file is read. Nothing is returned in one place only,
// after OpenSSL has confirmed the signature; each other outcome, including a failure inside
// OpenSSL, gives a reason.
std::optional<std::string> verify_update_signature(const fs::path& file, std::string_view signature,
                                                   std::string_view public_key_base64, std::string_view tag,
                                                   std::string_view asset_name) {
    const std::string refused = ", so it was not installed.";
    std::optional<std::string> key = decode_base64(public_key_base64);
    if (!key || key->size() != 32) return "This build has no valid key to verify updates with" + refused;
    std::string sig;
    // The length tells the two forms apart. Base64 text of 64 characters would decode to at most
    // 48 bytes, which is no signature, so taking 64 bytes as raw loses no valid input.
    if (signature.size() == 64) {
        sig = std::string(signature);
    } else if (auto decoded = decode_base64(signature); decoded && decoded->size() == 64) {
        // The test for blank text comes after the decoding, so that the user is told whether a
        // signature is missing or merely damaged.
        sig = *decoded;
    } else if (trim_text(signature).empty()) {
        return "The update is not signed" + refused;
    } else {
        return "The update's signature is not readable" + refused;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return "The downloaded file cannot be read" + refused;
    // The whole file is held in memory for hashing; kUpdateFileLimit bounds that for a download.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return "The downloaded file cannot be read" + refused;

    // The smart pointer takes OpenSSL's own free function as its deleter, so each early return
    // below releases the key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        &EVP_PKEY_free);
    if (!pkey) return "This build has no valid key to verify updates with" + refused;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    // The digest is computed from the bytes on disk, never taken from the feed or the release,
    // which ties the manifest to this very file.
    if (EVP_Digest(data.data(), data.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
        return "The update's signature could not be checked" + refused;
    }
    // The tag and the name come from the offer. A file signed for "v1" but offered as "v2" gives a
    // different manifest here, and its signature fails.
    const std::string manifest = update_manifest(tag, asset_name, hex_lower(digest, digest_len));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so OpenSSL requires the digest argument to be null and the
    // message to be passed in one EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return "The update's signature could not be checked" + refused;
    }
    int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                              reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size());
    // Compare with 1 and not for truth: 0 means a mismatch, and an error may give a negative
    // number, which would count as true.
    if (rc != 1) return "The update's signature does not match; the file may have been altered" + refused;
    return std::nullopt;
}

std::optional<fs::path> make_private_update_dir(const fs::path& temp, std::string* error) {
#if defined(_WIN32)
    // The user's own temporary folder is private to the user already.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process id, tick count and attempt number make a clash unlikely. If the folder exists
        // all the same, create_directory returns false and the next attempt uses another name, so
        // an existing folder is not taken over.
        fs::path dir = temp / ("pellix_update_" + std::to_string(GetCurrentProcessId()) + "_" +
                               std::to_string(GetTickCount64()) + "_" + std::to_string(attempt));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return dir;
    }
    if (error) *error = "could not create a folder for the update in " + temp.string();
    return std::nullopt;
#else
    // mkdtemp replaces the six X in place, so it needs a writable string; afterwards the pattern
    // holds the path of the folder that was made.
    std::string pattern = (temp / "pellix_update_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {  // mode 0700
        if (error) *error = "could not create a folder for the update in " + temp.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return fs::path(pattern);
#endif
}

DownloadedUpdate download_and_verify_update(const DownloadRequest& request, const UpdateEnvironment& env,
                                            const std::function<void(const DownloadProgress&)>& progress,
                                            const std::function<bool()>& cancelled) {
    DownloadedUpdate out;
    // Removes the folder and builds a fresh result instead of returning out, so that a failed
    // result carries neither ok nor a path into the removed folder. It may be called before the
    // folder exists, as out.dir is empty until then.
    auto fail = [&out](DownloadedUpdate::Failure kind, std::string text) {
        remove_quietly(out.dir);
        DownloadedUpdate failed;
        failed.failure = kind;
        failed.error = std::move(text);
        return failed;
    };
    try {
        OsKind os = env.os;
        UpdateDownloadPlan plan;
        // The name on disk is one of two fixed texts, so a name chosen by the server never becomes
        // part of a local path. The release's name goes into asset_name and is used for the
        // manifest.
        plan.file_name = request.installer ? "pellix_update.exe" : "pellix_update.zip";
        plan.url = feed_download_url(request.context, os, request.installer);
        if (!plan.url.empty()) {
            plan.asset_name = url_file_name(plan.url);
            // Signatures of the feed are looked up by the full download address. On this route
            // signature_url stays empty, so an address without an entry ends as an unsigned
            // update.
            auto sig = request.context.feed_signatures.find(plan.url);
            if (sig != request.context.feed_signatures.end()) plan.signature = sig->second;
        } else {
            std::string repo = request.context.repo.empty() ? kBuiltInUpdateRepo : request.context.repo;
            Json release;
            // The lookup has its own handler so that its failure is told as ReleaseInfo; the outer
            // handler would call it a failed download.
            try {
                release = fetch_release_json(
                    env, "/repos/" + percent_encode(repo) + "/releases/tags/" + percent_encode(request.tag, ""));
            } catch (const std::exception& e) {
                return fail(DownloadedUpdate::Failure::ReleaseInfo, std::string("Failed to fetch release info:\n") + e.what());
            }
            std::optional<ChosenAsset> asset = choose_release_asset(release, os, request.installer);
            if (!asset) {
                return fail(DownloadedUpdate::Failure::NoAsset,
                            "Could not find a matching update archive in release assets.");
            }
            plan.url = asset->url;
            plan.asset_name = asset->name;
            plan.signature_url = asset->signature_url;
        }
        // The lookup can take a while. A cancel during it takes effect here, before a folder is
        // made or the file is requested.
        if (cancelled && cancelled()) return fail(DownloadedUpdate::Failure::Cancelled, "cancelled");
        auto download_failed = [&](const std::string& why) {
            return fail(DownloadedUpdate::Failure::Download, "Download failed:\n" + why);
        };
        // Both routes meet here, so the rule holds for addresses from the feed and from the
        // release alike.
        if (!is_https_url(plan.url)) return download_failed("only https addresses are used: " + plan.url);

        std::string why;
        std::optional<fs::path> dir = make_private_update_dir(request.temp_dir, &why);
        if (!dir) return download_failed(why);
        // Stored as soon as the folder exists: from here on fail() can remove it, also when an
        // exception leads there.
        out.dir = *dir;
        out.file = out.dir / plan.file_name;

        HttpOptions opt;
        opt.headers = {{"User-Agent", pellix_user_agent()}};
        opt.timeout = std::chrono::milliseconds(0);
        opt.connect_timeout = env.request_timeout;
        opt.stall_timeout = env.download_stall_timeout;
        opt.ca_file = env.ca_file;
        opt.https_only = true;
        opt.max_body_bytes = kUpdateFileLimit;
        std::optional<DownloadProgress> last;
        HttpProgress on_progress = [&](std::uint64_t received, std::uint64_t total) {
            if (cancelled && cancelled()) return false;
            std::optional<DownloadProgress> now = download_progress(received, total);
            // Repeated figures are dropped. The comparison includes the text, so a new KB count is
            // passed on even while the percentage stays the same.
            if (now && now != last) {
                last = now;
                if (progress) progress(*now);
            }
            return true;
        };
        HttpResult r = http_download(plan.url, out.file, opt, on_progress);
        // Asked before the error is looked at: a transfer stopped by the callback may report one
        // too, and a user who cancelled should not be told of a failed download.
        if (cancelled && cancelled()) return fail(DownloadedUpdate::Failure::Cancelled, "cancelled");
        if (!r.error.empty()) return download_failed(r.error);

        // The signature: given by the feed, else the release's ".sig" asset.
        std::string signature = plan.signature;
        // A signature from the feed takes precedence; the ".sig" asset is fetched only when there
        // is none.
        if (signature.empty() && !plan.signature_url.empty()) {
            if (!is_https_url(plan.signature_url)) {
                return download_failed("The update's signature is not at an https address, so it was not installed.");
            }
            HttpOptions sig_opt;
            sig_opt.headers = opt.headers;
            sig_opt.timeout = env.request_timeout;
            sig_opt.ca_file = env.ca_file;
            sig_opt.https_only = true;
            sig_opt.max_body_bytes = kSignatureFileLimit;
            HttpResult s = http_get(plan.signature_url, sig_opt);
            if (!s.ok()) {
                // Separates a server that answered with a bad status from a request that got no
                // answer, which has only an error text.
                std::string reason = s.answered ? "HTTP Error " + std::to_string(s.status) : s.error;
                return download_failed("The update's signature could not be downloaded (" + reason +
                                       "), so it was not installed.");
            }
            signature = s.body;
        }
        // The signature covers the release's tag and the file's name as well
        // as its bytes: it must be the release that was offered.
        if (std::optional<std::string> bad =
                verify_update_signature(out.file, signature, env.public_key, request.tag, plan.asset_name)) {
            return download_failed(*bad);
        }
        // The one place where ok becomes true, reached only after the signature has been verified;
        // install_update() relies on it.
        out.ok = true;
        return out;
    } catch (const std::exception& e) {
        return fail(DownloadedUpdate::Failure::Download, std::string("Download failed:\n") + e.what());
    }
}

std::string sh_single_quote(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        // Nothing can be escaped inside single quotes in sh, so the quote is closed, an escaped
        // one is added and a new quote opened: it's becomes 'it'\''s'.
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

std::optional<std::string> cmd_quoted_text(std::string_view text) {
    if (has_unquotable(text) || text.find('"') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (char ch : text) {
        // In a batch file a single "%" can start a variable, while "%%" is read back as one: "50%
        // off" is written as "50%% off".
        if (ch == '%') out += '%';
        out += ch;
    }
    return out;
}

std::optional<std::string> powershell_single_quoted_text(std::string_view text) {
    // The text passes through two interpreters, first cmd and then PowerShell, so it needs both
    // treatments: "it's 50%" becomes "it''s 50%%".
    std::optional<std::string> cmd = cmd_quoted_text(text);
    if (!cmd) return std::nullopt;
    // PowerShell ends a single-quoted string at ' and at the typographic
    // single quotes U+2018 to U+201B; each is doubled to stand for itself.
    std::string out;
    const std::string& s = *cmd;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\'') {
            // In UTF-8 these quotes are the bytes E2 80 98 to E2 80 9B. The length test keeps the
            // look-ahead inside the text, and i += 2 with the loop's own step passes over all
            // three bytes.
            out += "''";
        } else if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
                   static_cast<unsigned char>(s[i + 1]) == 0x80 && static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
                   static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
            out += s.substr(i, 3) + s.substr(i, 3);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

// Batch files get CR LF line ends, which cmd expects, notably when it searches for a label such as
// ":waitloop".
std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

}  // namespace

std::optional<std::string> windows_installer_script(const WindowsPaths& p) {
    auto installer = cmd_quoted_text(p.download);
    auto exe = cmd_quoted_text(p.exe);
    if (!installer || !exe) return std::nullopt;
    // With /wait the script pauses until the installer has ended, so the program starts anew and
    // the installer is deleted only afterwards. The empty "" is the window title; without it start
    // would take the quoted path for one. The script deletes itself last, as cmd reads a batch
    // file from disk while running it.
    return crlf_lines({
        "@echo off",
        "chcp 65001 >NUL",
        "setlocal DisableDelayedExpansion",
        "start /wait \"\" \"" + *installer + "\" /VERYSILENT /CLOSEAPPLICATIONS /NORESTART",
        "start \"\" \"" + *exe + "\"",
        "del \"" + *installer + "\"",
        "del \"%~f0\"",
    });
}

std::optional<std::string> windows_archive_script(long pid, const WindowsPaths& p) {
    auto zip = cmd_quoted_text(p.download);
    auto exe = cmd_quoted_text(p.exe);
    auto extract = cmd_quoted_text(p.temp_extract);
    auto program = cmd_quoted_text(p.program_dir);
    // These two paths are needed in both forms: for cmd in the rmdir, xcopy and del lines, and for
    // PowerShell inside the Expand-Archive command.
    auto ps_zip = powershell_single_quoted_text(p.download);
    auto ps_extract = powershell_single_quoted_text(p.temp_extract);
    if (!zip || !exe || !extract || !program || !ps_zip || !ps_extract) return std::nullopt;
    std::string id = std::to_string(pid);
    // The loop runs until tasklist no longer shows the process, because Windows does not let the
    // files of a running program be overwritten. An old extraction folder is removed first so that
    // no leftovers are copied. xcopy reads from "pellix_messenger" inside the archive, so the
    // archive must have that top folder.
    return crlf_lines({
        "@echo off",
        "chcp 65001 >NUL",
        "setlocal DisableDelayedExpansion",
        ":waitloop",
        "tasklist /fi \"PID eq " + id + "\" 2>NUL | find /i \"" + id + "\" >NUL",
        "if not errorlevel 1 (",
        "    timeout /t 1 /nobreak >NUL",
        "    goto waitloop",
        ")",
        "if exist \"" + *extract + "\" rmdir /s /q \"" + *extract + "\"",
        "powershell -NoProfile -Command \"Expand-Archive -LiteralPath '" + *ps_zip + "' -DestinationPath '" +
            *ps_extract + "' -Force\"",
        "xcopy /s /e /y /q \"" + *extract + "\\pellix_messenger\\*\" \"" + *program + "\\\"",
        "rmdir /s /q \"" + *extract + "\"",
        "del \"" + *zip + "\"",
        "start \"\" \"" + *exe + "\"",
        "del \"%~f0\"",
    });
}

std::optional<std::string> macos_update_script(long pid, const MacPaths& p, const MacTools& t) {
    for (const std::string* s : {&p.zip, &p.temp_extract, &p.target_app, &p.target_parent, &p.work_dir}) {
        if (has_unquotable(*s)) return std::nullopt;
    }
    const std::string rm = sh_word(t.rm), mkdir = sh_word(t.mkdir), mv = sh_word(t.mv), ditto = sh_word(t.ditto),
                      find = sh_word(t.find), head = sh_word(t.head), open = sh_word(t.open);
    // With set -e a failing command ends the script, except where "if !" handles the failure
    // itself. The paths are assigned once in single quotes and then used as quoted variables, so
    // spaces and "$" in them do no harm. Both copies lie beside the installed bundle, which lets
    // the swap be done by renaming. WORK_DIR holds this script as well as the download, so it is
    // removed in the last line.
    std::vector<std::string> lines = {
        "#!/bin/sh",
        "set -e",
        "PID=" + sh_single_quote(std::to_string(pid)),
        "ZIP=" + sh_single_quote(p.zip),
        "TEMP_EXTRACT=" + sh_single_quote(p.temp_extract),
        "TARGET_APP=" + sh_single_quote(p.target_app),
        "TARGET_PARENT=" + sh_single_quote(p.target_parent),
        "WORK_DIR=" + sh_single_quote(p.work_dir),
        "NEW_COPY=\"$TARGET_APP.pellix-new\"",
        "OLD_COPY=\"$TARGET_APP.pellix-old\"",
        "while kill -0 \"$PID\" 2>/dev/null; do sleep 1; done",
        rm + " -rf \"$TEMP_EXTRACT\"",
        mkdir + " -p \"$TEMP_EXTRACT\"",
        ditto + " -x -k \"$ZIP\" \"$TEMP_EXTRACT\"",
        "NEW_APP=$(" + find + " \"$TEMP_EXTRACT\" -maxdepth 4 -type d -name '*.app' | " + head + " -n 1)",
        "if [ -z \"$NEW_APP\" ]; then exit 1; fi",
        // The installed bundle stays until the new one is copied whole beside
        // it; it comes back when the swap fails.
        rm + " -rf \"$NEW_COPY\" \"$OLD_COPY\"",
        "if ! " + ditto + " \"$NEW_APP\" \"$NEW_COPY\"; then " + rm + " -rf \"$NEW_COPY\"; exit 1; fi",
        mv + " \"$TARGET_APP\" \"$OLD_COPY\"",
        "if ! " + mv + " \"$NEW_COPY\" \"$TARGET_APP\"; then " + mv + " \"$OLD_COPY\" \"$TARGET_APP\"; exit 1; fi",
        rm + " -rf \"$OLD_COPY\"",
        open + " -a \"$TARGET_APP\"",
        rm + " -rf \"$WORK_DIR\"",
    };
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::optional<std::string> install_update(const InstallRequest& r) {
    try {
        // A default or failed DownloadedUpdate has ok false, so it ends here before a script is
        // written.
        if (!r.download.ok) return std::string("the update was not verified");
        const fs::path& dir = r.download.dir;
        if (r.os == OsKind::Linux) {
            return std::string("Updates are not installed on this system; the new version is on its release page.");
        }
        if (r.os == OsKind::MacOS) {
            if (!r.macos_bundle) return std::string("Could not determine installed app bundle path for macOS update.");
            MacPaths p;
            p.zip = r.download.file.string();
            p.temp_extract = (dir / "pellix_update_extract").string();
            p.target_app = r.macos_bundle->string();
            p.target_parent = r.macos_bundle->parent_path().string();
            p.work_dir = dir.string();
            std::optional<std::string> text = macos_update_script(r.pid, p);
            if (!text) return std::string("The update cannot be installed from this folder.");
            fs::path script = dir / "pellix_update.sh";
            {
                // The inner block closes the file before the script is started. The flush test
                // also catches a file that could not be opened, since a failed stream stays
                // failed.
                std::ofstream out(script, std::ios::binary | std::ios::trunc);
                out << *text;
                if (!out.flush()) return "could not write " + script.string();
            }
            // This overload throws when the mode cannot be set; the handler at the end turns that
            // into the returned reason.
            fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
            std::string error;
            if (!spawn_detached({"/bin/sh", script.string()}, &error, std::nullopt, true)) return error;
            return std::nullopt;
        }
        WindowsPaths p;
        p.download = r.download.file.string();
        p.exe = (r.program_dir / "pellix_messenger.exe").string();
        p.temp_extract = (dir / "pellix_update_extract").string();
        p.program_dir = r.program_dir.string();
        // Only the archive script gets the process id and waits for it; the installer is started
        // at once, with its /CLOSEAPPLICATIONS option.
        std::optional<std::string> text = r.installer ? windows_installer_script(p) : windows_archive_script(r.pid, p);
        if (!text) return std::string("The update cannot be installed from this folder.");
        fs::path script = dir / "pellix_update.cmd";
        {
            std::ofstream out(script, std::ios::binary | std::ios::trunc);
            out << *text;
            if (!out.flush()) return "could not write " + script.string();
        }
        std::optional<DetachedCommand> command = windows_script_command(utf8_path(script));
        if (!command) return std::string("The update cannot be installed from this folder.");
        DetachedLauncher& launcher = r.launcher ? *r.launcher : system_detached_launcher();
        return launcher.launch(*command);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace pellix

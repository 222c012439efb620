/*
 * Turns help texts into HTML pages on disk, judges the links followed from them, and supplies the
 * wording for demo videos. The context table drives the help part: its names decide which template
 * entries count and which page files are written. Template texts are loaded first, the pages are
 * written from them or from the built-in texts, and the resulting map of context to path then
 * serves both page lookup and link checks. A local link is shown only if it leads to a path in
 * that map. The video functions work on their own table and share nothing with the pages.
 */
#include "ui/help/help_docs.h"

#include "config/paths.h"
#include "config/values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pellix {

namespace fs = std::filesystem;

// Each name is at once the key looked up in a template file and the stem of the page file, so it
// must be unique and usable as a file name.
const std::vector<HelpContext> HELP_CONTEXTS = {
    {"general",
     "<h1>Pellix Messenger Help</h1><p>Press F1 in each window for contextual help. Press Escape or Command+W to "
     "close this help window and return.</p>"},
    {"login",
     "<h1>Login Help</h1><p>Use Server dropdown to pick a server. Use Manage Servers to add/edit endpoints. Use Set "
     "as Primary to choose your default server. Then enter username and password and sign in.</p><p>Server host "
     "supports normal DNS and Web3-style domains (including Freename/ENS/Unstoppable-style names).</p>"},
    {"main",
     "<h1>Contacts Window Help</h1><p>Manage contacts, statuses, files, and chats. Default action is Start Chat for "
     "the focused contact. User actions are available from User and context menus. File Transfers window shows "
     "sent/received files and their saved locations.</p>"},
    {"chat",
     "<h1>Chat Window Help</h1><p>Enter sends message, Ctrl+Enter sends file, and Cmd+Enter inserts a new line. "
     "Message history is keyboard navigable and links can be activated from selected items. Typing indicators and "
     "readout can be toggled in Settings.</p>"},
    {"directory",
     "<h1>User Directory Help</h1><p>Shows users from current and configured servers with server labels. Use Sort "
     "and Filter options for contacts. If a selected server does not support a feature, the related action is "
     "dimmed and explains why.</p>"},
    {"admin",
     "<h1>Admin Commands Help</h1><p>Commands start with '/'. Example: /alert message, /create username password, "
     "/admin username.</p><p>To get more help in the command text box, type ? or help (with or without a leading "
     "slash).</p>"},
    {"settings",
     "<h1>Settings Help</h1><p>Configure sound pack, default sound pack selection, sound volume, call input/output "
     "levels, and chat accessibility options. Settings are remembered by the app.</p><p>Administration server host "
     "supports standard DNS hostnames and Web3-style domains.</p>"},
    {"server_info",
     "<h1>Server Info Help</h1><p>Shows active server host, port, encryption state, user counts, and file policy "
     "limits.</p>"},
    {"bot_rules",
     "<h1>Bot Rules Help</h1><p>Admins can load, edit, save, and reset bot rules. Non-admin users can view active "
     "rules but cannot edit.</p>"},
};

namespace {

// A fixed ASCII set keeps the result independent of the locale and never treats bytes of a
// multi-byte UTF-8 character as blanks.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so that text must outlive it. All-blank input gives
// an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_context(std::string_view name) {
    return std::any_of(HELP_CONTEXTS.begin(), HELP_CONTEXTS.end(),
                       [&](const HelpContext& c) { return c.name == name; });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; nullopt for a broken escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two digits must follow the percent sign: "%4" at the end of the text is refused, while
        // "%41" just fits.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        // For "%41" this is 4 * 16 + 1 = 65, the letter A.
        out += static_cast<char>(hi * 16 + lo);
        // Skips the digits so that decoded output is never decoded again: "%2541" becomes "%41",
        // not "A".
        i += 2;
    }
    return out;
}

}  // namespace

// The first candidate that parses to a JSON object wins outright, even if it yields no usable
// text; later candidates are not merged in. A file that can't be read or parsed is reported and
// the next one is tried.
std::map<std::string, std::string> load_help_templates(const std::vector<fs::path>& candidates,
                                                       const std::function<void(const std::string&)>& out) {
    auto say = [&](const std::string& line) {
        if (out) {
            out(line);
        } else {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    };
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        // With the error code overload, a missing or unreachable candidate is passed over silently
        // instead of throwing.
        if (!fs::is_regular_file(candidate, ec)) continue;
        nlohmann::json doc;
        try {
            std::ifstream in(candidate, std::ios::binary);
            if (!in) throw std::runtime_error(std::error_code(errno, std::generic_category()).message());
            std::ostringstream bytes;
            // An empty file leaves an empty string here, which the parser rejects, so it is
            // reported like broken JSON.
            bytes << in.rdbuf();
            if (in.bad()) throw std::runtime_error("read error");
            doc = nlohmann::json::parse(bytes.str());
        } catch (const std::exception& e) {
            say("Could not load help templates from " + candidate.string() + ": " + e.what());
            continue;
        }
        if (!doc.is_object()) continue;
        std::map<std::string, std::string> texts;
        for (const auto& [name, value] : doc.items()) {
            if (!is_context(name) || !value.is_string()) continue;
            std::string_view text = trim(value.get_ref<const std::string&>());
            // A blank text is left out, so the page writer falls back to the built-in text for
            // that context.
            if (!text.empty()) texts[name] = std::string(text);
        }
        return texts;
    }
    return {};
}

// Text with "<html" anywhere, in any letter case, counts as a complete page and is only trimmed.
// Anything else is treated as a body fragment and gets a frame that declares UTF-8.
std::string wrap_help_page(std::string_view text) {
    std::string_view body = trim(text);
    if (lower_ascii(body).find("<html") != std::string::npos) return std::string(body);
    return "<!doctype html><html><head><meta charset='utf-8'><title>Help</title></head><body>" + std::string(body) +
           "</body></html>";
}

// Rewrites the page of every context on each call. The first failure throws, leaving the pages
// already written on disk.
std::map<std::string, fs::path> write_help_pages(const fs::path& dir,
                                                 const std::map<std::string, std::string>& templates) {
    std::error_code ec;
    // An error here is not examined: if the folder is unusable, opening the first page fails and
    // is reported below.
    fs::create_directories(dir, ec);
    std::map<std::string, fs::path> pages;
    for (const HelpContext& context : HELP_CONTEXTS) {
        const std::string name(context.name);
        auto custom = templates.find(name);
        std::string page = wrap_help_page(custom != templates.end() ? std::string_view(custom->second)
                                                                     : context.builtin_text);
        fs::path path = dir / (name + ".html");
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << page;
        file.close();
        // Tested after closing because buffered data may reach the disk only then, so a full disk
        // can first show up at that point.
        if (!file) {
            // Saved before building the message, which could change errno. Zero is replaced by EIO
            // so the text never reports success.
            const int err = errno;
            throw std::runtime_error("Could not write help page " + path.string() + ": " +
                                     std::error_code(err ? err : EIO, std::generic_category()).message());
        }
        pages[name] = path;
    }
    return pages;
}

// Template problems only produce a message, but a page that can't be written throws through to the
// caller.
std::map<std::string, fs::path> ensure_help_docs(const Paths& paths,
                                                 const std::function<void(const std::string&)>& out) {
    auto templates = load_help_templates(paths.help_templates_candidates(), out);
    return write_help_pages(paths.help_docs_dir(), templates);
}

// An unknown context falls back to the general page; the path is empty if that is absent too, so
// callers must check.
fs::path help_page_for(const std::map<std::string, fs::path>& pages, std::string_view context) {
    auto it = pages.find(std::string(context));
    if (it != pages.end()) return it->second;
    it = pages.find(std::string(kGeneralHelpContext));
    return it != pages.end() ? it->second : fs::path();
}

std::string help_page_url(const fs::path& page) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // Unsigned, because a negative char would be invalid for isalnum and would index before the
    // start of the digit table.
    for (unsigned char c : page.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

HelpNavigation decide_help_navigation(std::string_view url, const std::map<std::string, fs::path>& pages) {
    const size_t colon = url.find(':');
    // A bare relative link or "#section" has no scheme and is refused, so links must arrive here
    // as full URLs.
    if (colon == std::string_view::npos) return HelpNavigation::Refuse;
    const std::string scheme = lower_ascii(url.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return HelpNavigation::Browser;
    if (scheme != "file") return HelpNavigation::Refuse;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return HelpNavigation::Refuse;
    rest.remove_prefix(2);
    // An empty host or "localhost" only: a file on another machine is not a page of ours.
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return HelpNavigation::Refuse;
    const std::string host = lower_ascii(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return HelpNavigation::Refuse;
    rest.remove_prefix(slash);
    // Query and fragment are cut before decoding, so an escaped "%23" stays part of the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path = percent_decode(rest);
    if (!path) return HelpNavigation::Refuse;
    // Normalising resolves ".." by text alone: "/h/x/../chat.html" equals "/h/chat.html". The disk
    // is not consulted, so symbolic links are not followed.
    const fs::path wanted = fs::path(*path).lexically_normal();
    for (const auto& [name, page] : pages) {
        if (page.lexically_normal() == wanted) return HelpNavigation::Show;
    }
    return HelpNavigation::Refuse;
}

// --- Demo videos ---------------------------------------------------------------

const std::vector<DemoVideo> DEMO_VIDEOS = {
    {"onboarding", "promo-onboarding.mp4", "Onboarding Demo",
     "Shows the first-run experience: launching the app, signing in, and landing on the contact list."},
    {"chat_files", "promo-chat-files.mp4", "Chat and File Demo",
     "Shows selecting a contact, sending a message, and sending files with transfer confirmation."},
    {"admin_tools", "promo-admin-tools.mp4", "Admin Tools Demo",
     "Shows opening Server Manager, reviewing multiple servers, and updating primary server settings."},
};

// The match is exact, including letter case. The pointer refers into the table and is null for an
// unknown key.
const DemoVideo* find_demo_video(std::string_view key) {
    for (const DemoVideo& video : DEMO_VIDEOS) {
        if (video.key == key) return &video;
    }
    return nullptr;
}

std::string demo_video_speech(const DemoVideo& video) {
    return std::string(video.title) + ". " + std::string(video.description);
}

std::string demo_video_missing_text(const DemoVideo& video, const fs::path& clip) {
    return std::string(video.title) + " is not available yet.\n\nExpected file:\n" + clip.string() +
           "\n\nDescription:\n" + std::string(video.description);
}

std::string demo_video_offer_text(const DemoVideo& video) {
    return std::string(video.title) + "\n\nDescription:\n" + std::string(video.description) +
           "\n\nOpen this video now?";
}

}  // namespace pellix

#include "ui/chat/links.h"

#include "platform/process.h"
#include "protocol/utf8.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace pellix {
namespace {

// A compiled pattern with Unicode meaning of \d, \s, \w and \b.
class Pattern {
public:
    static constexpr uint32_t kHeapLimitKiB = 16 * 1024;

    explicit Pattern(const char* pattern, uint32_t options = 0) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | options, &err, &offset, nullptr);
        if (!code_) throw std::logic_error("bad link pattern");
        // A bound on the backtracking memory of one attempt: a hostile
        // text gets no link where it would have needed more.
        context_ = pcre2_match_context_create(nullptr);
        if (!context_) throw std::bad_alloc();
        pcre2_set_heap_limit(context_, kHeapLimitKiB);
    }
    ~Pattern() {
        pcre2_match_context_free(context_);
        pcre2_code_free(code_);
    }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    struct Match {
        size_t start, end;              // whole match
        size_t group_start, group_end;  // group 1
    };

    // Space for the offsets of one match, reused from attempt to attempt.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match_data() const {
        return {pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free};
    }

    // Every non-overlapping match, in text order. `text` must be valid UTF-8.
    std::vector<Match> find_all(std::string_view text) const {
        std::vector<Match> out;
        auto md = match_data();
        size_t pos = 0;
        while (pos <= text.size()) {
            int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                                 PCRE2_NO_UTF_CHECK, md.get(), context_);
            if (rc < 0) break;
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
            out.push_back({ov[0], ov[1], ov[2], ov[3]});
            if (ov[1] > ov[0]) {
                pos = ov[1];
            } else {
                // An empty match: step over one whole character.
                pos = ov[1] + 1;
                while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
            }
        }
        return out;
    }

    // The match that starts exactly at `pos`, if any (an attempt that ran
    // out of its memory bound counts as none).
    std::optional<Match> match_at(std::string_view text, size_t pos, pcre2_match_data* md) const {
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                             PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, md, context_);
        if (rc < 0) return std::nullopt;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        return Match{ov[0], ov[1], ov[2], ov[3]};
    }

    bool full_match(std::string_view text) const {
        auto md = match_data();
        return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                           PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_NO_UTF_CHECK, md.get(), context_) >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_context* context_ = nullptr;
};

const Pattern& url_pattern() {
    static const Pattern p(URL_REGEX);
    return p;
}

// Only ever tried at one place at a time (see find_bare_domains), where a
// look ahead through the rest of the text for a point it needs would make
// each attempt cost the length of the text.
const Pattern& bare_domain_pattern() {
    static const Pattern p(BARE_DOMAIN_REGEX, PCRE2_NO_START_OPTIMIZE);
    return p;
}

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length in bytes of the letter or digit of a label at `i`, or 0. To a
// case-insensitive match, the Kelvin sign is a "k" and the long s an "s".
size_t label_letter(std::string_view text, size_t i) {
    if (ascii_alnum(text[i])) return 1;
    if (text.substr(i, 3) == "\xe2\x84\xaa") return 3;
    if (text.substr(i, 2) == "\xc5\xbf") return 2;
    return 0;
}

// Where the run of whole labels ("label.label.") that starts at `pos`
// ends: the position after its last point, or `pos` when there is none. A
// label is a letter or digit, then up to 62 letters, digits and hyphens
// ending with a letter or digit.
size_t end_of_label_run(std::string_view text, size_t pos) {
    size_t end = pos;
    for (size_t start = pos; start < text.size() && label_letter(text, start);) {
        size_t i = start, characters = 0;
        bool last_is_letter = false;
        while (i < text.size() && characters < 64) {
            size_t n = label_letter(text, i);
            if (n == 0 && text[i] != '-') break;
            last_is_letter = n != 0;
            i += n ? n : 1;
            ++characters;
        }
        if (i >= text.size() || text[i] != '.' || characters > 63 || !last_is_letter) break;
        end = start = i + 1;
    }
    return end;
}

const Pattern& scheme_pattern() {
    static const Pattern p(R"([a-z][a-z0-9+.\-]*://.*)");
    return p;
}

std::string lower_unicode(std::string_view s) {
    gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out = low ? low : "";
    g_free(low);
    return out;
}

// White space (in the Unicode sense) removed from both ends of valid UTF-8.
std::string strip_space(std::string_view s) {
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return std::string(begin, end);
}

std::string strip_trailing_punct(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && std::string_view(".,;:!?").find(s[end - 1]) != std::string_view::npos) --end;
    return std::string(s.substr(0, end));
}

}  // namespace

// A plain search tries every label of a long run of labels ("a.a.a...")
// as a start and runs to the end of the run from each. But the labels that
// follow a start inside such a run are the same whichever label it starts
// at, so when an attempt fails, every later start inside the run fails as
// well: the attempts here skip them.
std::vector<std::pair<size_t, size_t>> find_bare_domains(std::string_view text) {
    const Pattern& pattern = bare_domain_pattern();
    auto md = pattern.match_data();
    std::vector<std::pair<size_t, size_t>> out;
    size_t failed_run_end = 0;
    size_t next_point = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // The first label ends with a point within 63 characters (of at
        // most 4 bytes each); with no point ahead there is nothing more.
        if (next_point < pos) next_point = text.find('.', pos);
        if (next_point == std::string_view::npos) break;
        // A match begins with a letter or digit after a word boundary. Past
        // ASCII (a letter such as the Kelvin sign, or a word character
        // before), the pattern decides.
        const auto c = static_cast<unsigned char>(text[pos]);
        const auto before = pos == 0 ? ' ' : static_cast<unsigned char>(text[pos - 1]);
        const bool plain_boundary_before = before < 0x80 && !(ascii_alnum(static_cast<char>(before)) || before == '_');
        const bool may_start = c >= 0x80 || (ascii_alnum(text[pos]) && (plain_boundary_before || before >= 0x80));
        if (may_start && pos >= failed_run_end && next_point - pos <= 63 * 4) {
            if (auto m = pattern.match_at(text, pos, md.get())) {
                out.emplace_back(m->group_start, m->group_end);
                pos = std::max(m->end, pos + 1);
                continue;
            }
            // That holds only for a start where the labels were tried: one
            // after a plain word boundary.
            if (plain_boundary_before) failed_run_end = end_of_label_run(text, pos);
        }
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return out;
}

std::vector<std::string> extract_urls(std::string_view raw) {
    std::vector<std::string> result;
    if (raw.empty()) return result;
    const std::string text = decode_utf8_replace(raw);
    std::set<std::string> seen;
    std::vector<std::pair<size_t, size_t>> taken;

    for (const auto& m : url_pattern().find_all(text)) {
        taken.emplace_back(m.group_start, m.group_end);
        std::string url = strip_trailing_punct(strip_space(std::string_view(text).substr(m.group_start, m.group_end - m.group_start)));
        if (url.empty()) continue;
        if (seen.insert(lower_unicode(url)).second) result.push_back(std::move(url));
    }
    // Both lists are in text order and the links do not overlap, so one
    // pass over the links tells which domains lie inside one.
    auto link = taken.begin();
    for (const auto& [begin, end_of_domain] : find_bare_domains(text)) {
        std::string domain = strip_trailing_punct(std::string_view(text).substr(begin, end_of_domain - begin));
        if (domain.empty()) continue;
        while (link != taken.end() && link->second <= begin) ++link;
        if (link != taken.end() && link->first <= begin) continue;
        std::string url = "https://" + domain;
        if (seen.insert(lower_unicode(url)).second) result.push_back(std::move(url));
    }
    return result;
}

std::string _normalize_url_target(std::string_view raw) {
    std::string target = strip_space(decode_utf8_replace(raw));
    if (target.empty()) return target;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(target), ec)) return target;
    if (scheme_pattern().full_match(target)) return target;
    if (bare_domain_pattern().full_match(target)) return "https://" + target;
    return target;
}

std::vector<std::string> opener_command(OsKind os, const std::string& target) {
    switch (os) {
        case OsKind::MacOS:
            return {"open", target};
        case OsKind::Linux:
            return {"xdg-open", target};
        case OsKind::Windows:
            break;
    }
    return {};
}

namespace {

// Starts the desktop's opener on `target` exactly as given; false (and one
// console line) when that failed or `error` already says why not.
bool launch_opener(const std::string& target, std::string error) {
    try {
        if (target.empty() && error.empty()) error = "nothing to open";
        if (error.empty()) {
#ifdef _WIN32
            int len = MultiByteToWideChar(CP_UTF8, 0, target.c_str(), -1, nullptr, 0);
            std::wstring wide(static_cast<size_t>(len > 0 ? len : 1), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, target.c_str(), -1, wide.data(), len);
            auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            if (rc <= 32) error = "the shell could not open it";
#elif defined(__APPLE__)
            spawn_detached(opener_command(OsKind::MacOS, target), &error);
#else
            spawn_detached(opener_command(OsKind::Linux, target), &error);
#endif
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        std::fprintf(stderr, "Could not open target '%s': %s\n", target.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool open_path_or_url(std::string_view raw) {
    std::string target = _normalize_url_target(raw);
    std::string error;
    try {
        // An opener would read a leading hyphen as one of its options: a
        // local path is handed over in its absolute form, anything else
        // that looks like an option is refused.
        std::error_code ec;
        if (!target.empty() && target[0] == '-') {
            if (std::filesystem::exists(target, ec)) {
                target = std::filesystem::absolute(target).string();
            } else {
                error = "not a path or link";
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    return launch_opener(target, error);
}

bool open_local_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return launch_opener(ec ? std::string() : absolute.string(), ec ? ec.message() : std::string());
}

}  // namespace pellix

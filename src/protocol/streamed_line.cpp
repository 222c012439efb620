/*
 * Scans JSON text as it arrives, tracking just enough nesting to recognise the strings that go to
 * the sink. feed() hands bytes to the reader for the current state: structure, an ordinary string
 * or a diverted one. A piece may end anywhere, even inside an escape, so the position in the
 * grammar lives in members between calls. The scan does not check the syntax; finish(), called
 * after the last piece, leaves that to the JSON parser, which sees the kept text.
 */
#include "protocol/streamed_line.h"

#include "protocol/utf8.h"

#include <cstring>

namespace pellix {
namespace {

// Deeper structures are kept but not followed: no data text lies there.
constexpr std::size_t kTrackedDepth = 64;
// A captured key or name longer than this is not needed to route the data.
constexpr std::size_t kMaxCaptured = 64u << 10;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first '"' or '\\' in [p, p + n), or null.
const char* find_quote_or_backslash(const char* p, std::size_t n) {
    // The backslash search stops at the quote found, so the earlier of the two wins: in ab\"c the
    // backslash at 2 beats the quote at 3.
    const char* quote = static_cast<const char*>(std::memchr(p, '"', n));
    std::size_t upto = quote ? static_cast<std::size_t>(quote - p) : n;
    const char* backslash = static_cast<const char*>(std::memchr(p, '\\', upto));
    return backslash ? backslash : quote;
}

}  // namespace

StreamedLine::StreamedLine(DivertedTextSink* sink, std::size_t max_kept) : sink_(sink), max_kept_(max_kept) {}

// Exactly max_kept_ bytes still fit. Past that the swap releases the buffer's memory, which
// clear() would keep, and too_long_ stays set for good.
void StreamedLine::keep(std::string_view bytes) {
    if (too_long_) return;
    if (kept_.size() + bytes.size() > max_kept_) {
        too_long_ = true;
        std::string().swap(kept_);
        return;
    }
    kept_.append(bytes);
}

// Puts the raw text back between quotes and lets the JSON parser undo its escapes; nullopt when it
// is over the bound or does not parse.
std::optional<std::string> StreamedLine::captured_text() const {
    if (raw_.size() > kMaxCaptured) return std::nullopt;
    auto value = parse_json("\"" + raw_ + "\"");
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Decides at the opening quote what the string is. In {"files":[{"data":"QUJD"}]} the quote before
// QUJD finds three frames: the line's object at key files, the array at index 0 and the entry at
// key data, so the text is diverted.
void StreamedLine::begin_string() {
    escape_ = 0;
    raw_.clear();
    bool tracked = !deep_ && !stack_.empty();
    string_is_key_ = tracked && stack_.back().object && stack_.back().expect_key;
    bool in_entry = tracked && stack_.size() == 3 && stack_[0].object && stack_[0].key == "files" &&
                    !stack_[1].object && stack_[2].object;
    if (string_is_key_) {
        in_ = In::String;
        // Keys deeper than an entry are not compared with anything, so they are not captured.
        capture_ = stack_.size() <= 3;
        keep("\"");
        return;
    }
    if (in_entry && stack_[2].key == "data") {
        in_ = In::Diverted;
        keep("\"\"");
        // Keeping the two quotes may itself have passed the bound; then the sink hears nothing of
        // this text.
        if (sink_ && !too_long_) sink_->begin(stack_[1].index, from_, filename_);
        return;
    }
    in_ = In::String;
    capture_ = (tracked && stack_.size() == 1 && stack_[0].object && stack_[0].key == "from") ||
               (in_entry && stack_[2].key == "filename");
    keep("\"");
}

void StreamedLine::end_string() {
    in_ = In::Nothing;
    if (!capture_) return;
    capture_ = false;
    auto text = captured_text();
    if (string_is_key_) {
        // A key that cannot be decoded becomes empty and so matches no member name.
        stack_.back().key = text.value_or(std::string());
    } else if (stack_.size() == 1) {
        from_ = std::move(text);
    } else {
        filename_ = std::move(text);
    }
}

std::size_t StreamedLine::feed_string(std::string_view piece, std::size_t at) {
    while (at < piece.size()) {
        if (escape_) {
            // The character after a backslash never ends the string.
            if (capture_) raw_ += piece[at];
            keep(piece.substr(at, 1));
            escape_ = 0;
            ++at;
            continue;
        }
        const char* p = piece.data() + at;
        const char* hit = find_quote_or_backslash(p, piece.size() - at);
        std::size_t run = hit ? static_cast<std::size_t>(hit - p) : piece.size() - at;
        if (capture_ && raw_.size() <= kMaxCaptured) raw_.append(p, run);
        keep(std::string_view(p, run));
        at += run;
        if (!hit) break;
        ++at;
        if (*hit == '\\') {
            if (capture_) raw_ += '\\';
            keep("\\");
            escape_ = 1;
            continue;
        }
        keep("\"");
        end_string();
        break;
    }
    return at;
}

std::size_t StreamedLine::feed_diverted(std::string_view piece, std::size_t at) {
    // The line may have become too long earlier in this same piece; the text is then still scanned
    // to its end but not delivered.
    DivertedTextSink* sink = too_long_ ? nullptr : sink_;
    while (at < piece.size()) {
        if (escape_ == 1) {
            char c = piece[at++];
            if (c == 'u') {
                escape_ = 2;
                code_ = 0;
                continue;
            }
            escape_ = 0;
            if (sink) sink->data(c == '/' ? "/" : "!");
            continue;
        }
        if (escape_ >= 2) {
            int v = hex_value(piece[at]);
            if (v < 0) {
                // Not an escape after all; the character is read normally.
                escape_ = 0;
                if (sink) sink->data("!");
                continue;
            }
            ++at;
            code_ = code_ * 16 + static_cast<unsigned>(v);
            if (++escape_ == 6) {
                escape_ = 0;
                char c = code_ < 0x80 ? static_cast<char>(code_) : '!';
                if (sink) sink->data(std::string_view(&c, 1));
            }
            continue;
        }
        const char* p = piece.data() + at;
        const char* hit = find_quote_or_backslash(p, piece.size() - at);
        std::size_t run = hit ? static_cast<std::size_t>(hit - p) : piece.size() - at;
        if (sink && run) sink->data(std::string_view(p, run));
        at += run;
        if (!hit) break;
        ++at;
        if (*hit == '\\') {
            escape_ = 1;
            continue;
        }
        in_ = In::Nothing;
        if (sink) sink->end();
        break;
    }
    return at;
}

void StreamedLine::feed(std::string_view piece) {
    // A line that is too long is skipped: nothing more is kept or written.
    if (too_long_) return;
    std::size_t at = 0;
    while (at < piece.size()) {
        if (in_ == In::Diverted) {
            at = feed_diverted(piece, at);
            continue;
        }
        if (in_ == In::String) {
            at = feed_string(piece, at);
            continue;
        }
        char c = piece[at++];
        switch (c) {
            case '"':
                begin_string();
                continue;
            case '{':
            case '[':
                keep(std::string_view(&c, 1));
                // Levels past the tracked depth are just counted, so stack_ stays as it was and is
                // right again when they close.
                if (deep_ || stack_.size() >= kTrackedDepth) {
                    deep_ = true;
                    ++untracked_;
                } else {
                    stack_.push_back({c == '{', c == '{', {}, 0});
                }
                continue;
            case '}':
            case ']':
                keep(std::string_view(&c, 1));
                if (untracked_ > 0) {
                    if (--untracked_ == 0) deep_ = false;
                } else if (!stack_.empty()) {
                    stack_.pop_back();
                    // When an entry closes, two frames are left; the next entry must not inherit
                    // its name.
                    if (stack_.size() == 2) filename_.reset();
                }
                continue;
            case ':':
                keep(":");
                if (!deep_ && !stack_.empty() && stack_.back().object) stack_.back().expect_key = false;
                continue;
            case ',':
                keep(",");
                if (!deep_ && !stack_.empty()) {
                    Frame& top = stack_.back();
                    if (top.object) {
                        top.expect_key = true;
                        top.key.clear();
                    } else {
                        ++top.index;
                    }
                }
                continue;
            default:
                keep(std::string_view(&c, 1));
        }
    }
}

std::optional<Json> StreamedLine::finish(std::string* problem) {
    auto fail = [&](const char* text) -> std::optional<Json> {
        if (problem) *problem = text;
        return std::nullopt;
    };
    if (too_long_) return fail("too long");
    // An open string means the line ended inside it, even though a diverted one already left a
    // complete "" in the kept text.
    if (in_ != In::Nothing || !is_valid_utf8(kept_)) return fail("not valid JSON text");
    auto value = parse_json(kept_);
    if (!value) return fail("not valid JSON text");
    return value;
}

}  // namespace pellix

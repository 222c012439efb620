#include "ui/shown_text.h"

#include "protocol/utf8.h"

#include <cstdio>

namespace pellix {
namespace {

// Characters that are invisible on one line or steer the direction of text,
// beyond the C0 controls and DEL (those show as their control pictures).
bool hidden_format_character(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F)               // C1 controls
           || cp == 0x061C                          // Arabic letter mark
           || cp == 0x200E || cp == 0x200F          // left-to-right and right-to-left marks
           || (cp >= 0x2028 && cp <= 0x202E)        // line/paragraph separators, embeddings, overrides
           || (cp >= 0x2066 && cp <= 0x2069);       // isolates
}

// Letters written right to left (Hebrew, Arabic, Syriac, Thaana, NKo and
// their presentation forms; the historic scripts of the higher planes).
bool right_to_left(char32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFE) ||
           (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

}  // namespace

std::string shown_inline(std::string_view text) {
    if (plain_ascii(text)) return std::string(text);
    const std::string valid = decode_utf8_replace(text);
    std::string body;
    body.reserve(valid.size() + 8);
    bool isolate = false;
    for (std::size_t i = 0; i < valid.size();) {
        const char32_t cp = next_code_point(valid, i);
        if (cp < 0x20 || cp == 0x7F) {
            append_utf8(body, cp == 0x7F ? 0x2421 : 0x2400 + cp);  // ␀ ... ␟, ␡
        } else if (hidden_format_character(cp)) {
            char token[16];
            std::snprintf(token, sizeof token, "<U+%04X>", static_cast<unsigned>(cp));
            body += token;
        } else {
            append_utf8(body, cp);
            isolate = isolate || right_to_left(cp);
        }
    }
    if (!isolate) return body;
    // First-strong isolate ... pop directional isolate.
    return "\u2068" + body + "\u2069";
}

std::string shown_inline(std::string_view text, std::size_t max_chars) {
    // Cut first (the controls become pictures there, one character each),
    // then make the rest safe to show.
    return shown_inline(shown_wire_text(text, max_chars));
}

}  // namespace pellix

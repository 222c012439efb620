#include "ui/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace pellix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and moves past it; a malformed sequence
// yields U+FFFD and moves one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Characters that are invisible on one line or steer the direction of text.
bool hidden_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)  // C0, DEL, C1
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
    std::string body;
    body.reserve(text.size() + 8);
    bool isolate = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        if (hidden_control(cp)) {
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

}  // namespace pellix

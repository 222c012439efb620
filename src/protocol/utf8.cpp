/*
 * Checks, repairs, cuts, encodes and decodes UTF-8 text and makes it fit to display. Validation
 * and repair share one strict sequence check. The display functions build on each other: raw bytes
 * are repaired, and names have direction controls spelled out, before both go through the same
 * step, which replaces control characters and limits the length.
 */
#include "protocol/utf8.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pellix {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; in the
// invalid case `consumed` holds the length of the maximal invalid prefix (at
// least 1), which is what one replacement character stands for.
size_t valid_sequence_at(std::string_view s, size_t i, size_t& consumed) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    consumed = 1;
    if (c < 0x80) return 1;
    size_t need;
    // The second byte's range is narrowed after some lead bytes: E0 and F0 to refuse overlong
    // forms, ED to refuse surrogates, F4 to refuse code points above U+10FFFF. C0 and C1 could
    // only start overlong forms and fall to the final else.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char cc = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) return 0;
        // For E2 82 41 this reaches 2, so one replacement stands for E2 82 and the 41 is read
        // afresh as 'A'.
        consumed = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0, consumed = 0;
    while (i < bytes.size()) {
        // ASCII eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // The mask tests the top bit of each of the eight bytes; one non-ASCII byte leaves the
            // rest to the sequence check, which takes one character before the fast loop is tried
            // again.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        size_t n = valid_sequence_at(bytes, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string cut_utf8(std::string s, std::size_t n) {
    // Past this test s[n] exists and is the first byte to go; while it is a continuation byte the
    // cut would split a character. With 61 C3 A9 and n = 2, the cut moves to 1 and leaves "a".
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Needs i inside text and valid UTF-8, which it does not check; i ends up after the character. E2
// 82 AC gives 2, then 0x82, then 0x20AC.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = more == 0 ? lead : lead & (0x3F >> more);
    for (; more > 0 && i < text.size(); --more) cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return cp;
}

std::string decode_utf8_replace(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, consumed = 0;
    while (i < bytes.size()) {
        size_t n = valid_sequence_at(bytes, i, consumed);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += consumed;
        }
    }
    return out;
}

std::string shown_wire_text(std::string_view bytes, std::size_t max_chars) {
    // A character takes at most four bytes: the first max_chars + 1
    // characters lie within this prefix.
    bytes = bytes.substr(0, std::min(bytes.size(), (max_chars + 1) * 4));
    // The one character beyond the limit lets shown_text() see that text was left out and add the
    // ellipsis.
    return shown_text(decode_utf8_replace(bytes), max_chars);
}

std::string shown_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4 + 3));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) {  // continuation byte of the character before
            out += static_cast<char>(c);
            continue;
        }
        // Tested at the start of a character, so the last one allowed still gets its continuation
        // bytes, and a text of exactly max_chars gets no ellipsis.
        if (chars == max_chars) {
            out += "\xE2\x80\xA6";  // …
            return out;
        }
        ++chars;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            // U+2400..U+241F, U+2421 for DEL: three bytes E2 90 xx.
            out += "\xE2\x90";
            out += static_cast<char>(c == 0x7F ? 0xA1 : 0x80 + c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// The code point of a direction control at `text[i]`, or 0.
char32_t bidi_control_at(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (i + 1 < text.size() && byte(0) == 0xD8 && byte(1) == 0x9C) return 0x061C;  // ALM
    if (i + 2 >= text.size() || byte(0) != 0xE2) return 0;
    // The lead byte E2 stands for 0x2000: E2 80 AE gives 0x2000 + 0 + 0x2E = 0x202E.
    char32_t cp = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
    if (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        return cp;
    return 0;
}

}  // namespace

// The controls are spelled out first, since they could reorder the text shown around them. The
// spelling counts toward max_chars: one U+202E takes eight characters.
std::string shown_name(std::string_view text, std::size_t max_chars) {
    std::string marked;
    marked.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (char32_t cp = bidi_control_at(text, i)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
            marked += buf;
            i += cp == 0x061C ? 2 : 3;
        } else {
            marked += text[i++];
        }
    }
    return shown_text(marked, max_chars);
}

}  // namespace pellix

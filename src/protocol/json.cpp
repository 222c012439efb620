/*
 * Turns Json values into text and text back into Json values. Going out, dump_json passes one
 * growing string to write_value, which walks the tree recursively and leaves strings to
 * write_string and doubles to write_float. Coming in, parse_json runs a Reader once over the text:
 * a recursive descent whose methods share the cursor p_, and a method that succeeds leaves it just
 * past what it read. A failure is recorded by fail() and travels up as false, and parse_json then
 * drops the partly built value.
 */
#include "protocol/json.h"

#include "protocol/utf8.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace pellix {
namespace {

void append_u_escape(std::string& out, unsigned code) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(code >> 12) & 0xF];
    out += hex[(code >> 8) & 0xF];
    out += hex[(code >> 4) & 0xF];
    out += hex[code & 0xF];
}

// Decodes one UTF-8 sequence starting at s[i]; returns the code point and
// advances i. Invalid bytes come back as U+FFFD one byte at a time (the values
// we serialise were validated when they were parsed, so this is a safety net
// for strings built in code).
unsigned next_code_point(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // This byte is read without a bounds check, so i must be below s.size(); write_string calls
    // from inside its loop, where that holds.
    unsigned c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = 0;
    unsigned cp = 0;
    // The lead byte tells how many continuation bytes follow and supplies the top bits. For E2 82
    // AC, extra is 2 and cp starts as 2; the loop then makes it 0x82 and 0x20AC, six bits a step.
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        // The bounds test comes first, so a sequence cut off by the end of s is not read past it.
        // i moves one byte however much had matched: E2 82 41 gives U+FFFD for E2, U+FFFD for the
        // stray 82, and then the letter A intact.
        if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// Each turn of the loop copies a plain run, then handles the one byte or sequence that stopped it.
// Every branch has to advance i, or the loop would not end.
void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Copy runs of characters that need no escape in one go.
        size_t run = i;
        while (run < s.size()) {
            unsigned char r = static_cast<unsigned char>(s[run]);
            if (r < 0x20 || r >= 0x7F || r == '"' || r == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
            append_u_escape(out, c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (!ensure_ascii) {
            // Here next_code_point serves to find where the sequence ends; the bytes themselves
            // are copied from s.
            size_t start = i;
            next_code_point(s, i);
            out.append(s.substr(start, i - start));
            continue;
        }
        unsigned cp = next_code_point(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_u_escape(out, 0xD800 + (cp >> 10));
            append_u_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

// Python's repr() of a float: the shortest digits that read back, fixed
// notation for exponents from -4 to 15, otherwise d.ddde+XX.
void write_float(std::string& out, double v) {
    // NaN and the infinities leave first, because the code below counts on finding digits and an
    // 'e' in the text.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[64];
    // Without a precision, to_chars picks the fewest digits that read back to v, at most 17, so
    // the buffer has ample room. It writes no terminating zero, hence the string built from buf
    // and res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.erase(0, 1);
    // Splits the text into digits and exponent: 1234.5 arrives as 1.2345e+03 and becomes "12345"
    // with exponent 3. The sign is already gone, so digits[0] is a real digit.
    size_t epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    int exponent = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char ch : mantissa)
        if (ch != '.') digits += ch;
    if (negative) out += '-';
    if (exponent >= -4 && exponent < 16) {
        // Exponent -1 puts the first digit right after the point, so -exponent - 1 zeros go
        // between. 0.00012 has digits "12" and exponent -4, which needs three zeros.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // int_len is the number of digits before the point. For 1234.5 it is 4, giving 1234
            // and 5. For 100.0 the digits are just "1" and int_len is 3, so two zeros are added,
            // and the ".0" makes it read back as a float.
            size_t int_len = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exp_buf[16];
    // Two digits are the minimum, not the limit: 1e-05 is padded, while 1e+100 keeps all three.
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
}

void write_value(std::string& out, const Json& v, const JsonStyle& style, int depth) {
    // Called with depth + 1 before an item and with depth before the closing bracket, which lines
    // the bracket up with the line that opened it. An indent of 0 still breaks lines, with no
    // spaces.
    auto newline_indent = [&](int level) {
        out += '\n';
        out.append(static_cast<size_t>(level * style.indent), ' ');
    };
    switch (v.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case Json::value_t::number_float: write_float(out, v.get<double>()); return;
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), style.ensure_ascii); return;
        // Binary data has no JSON form; writing null keeps the text around it well formed.
        case Json::value_t::binary: out += "null"; return;
        case Json::value_t::discarded: return;
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += style.item_separator;
                first = false;
                if (style.indent >= 0) newline_indent(depth + 1);
                write_value(out, item, style, depth + 1);
            }
            if (style.indent >= 0) newline_indent(depth);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            // Explicit iterators are used because a plain range loop over a Json object yields the
            // values without their keys.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += style.item_separator;
                first = false;
                if (style.indent >= 0) newline_indent(depth + 1);
                write_string(out, it.key(), style.ensure_ascii);
                out += style.key_separator;
                write_value(out, it.value(), style, depth + 1);
            }
            if (style.indent >= 0) newline_indent(depth);
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string dump_json(const Json& value, const JsonStyle& style) {
    std::string out;
    write_value(out, value, style, 0);
    return out;
}

std::string to_wire_line(const Json& message) {
    // write_string escapes a line feed inside a string and the default style breaks no lines, so
    // the one appended here is the only raw line feed in the result.
    std::string line = dump_json(message);
    line += '\n';
    return line;
}

namespace {

// A JSON reader for incoming lines. Lines can be very long (a file travels
// inside one), so strings are scanned eight bytes at a time and appended in
// runs; nesting is limited so a hostile line cannot exhaust the stack.
class Reader {
public:
    // Keeps pointers into text and copies nothing, so the text must outlive the Reader. An
    // instance serves one parse(): the cursor, depth and error are not reset.
    explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    bool parse(Json& out) {
        skip_ws();
        if (!value(out)) return false;
        skip_ws();
        // value() stops after one complete value, so leftovers are caught here: "1 2" fails at
        // byte 2, and "01" at byte 1, because number() ends after a leading zero.
        if (p_ != end_) return fail("unexpected text after the value");
        return true;
    }

    // Call it after parse() has returned false; until a failure is recorded, error_at_ is null.
    // The position counts bytes from 0.
    std::string error() const {
        return "parse error at byte " + std::to_string(error_at_ - begin_) + ": " + error_;
    }

private:
    static constexpr int kMaxDepth = 512;

    // The first failure is kept and later ones are ignored. The current p_ becomes the reported
    // position, so callers must not move it back or on before the call.
    bool fail(const char* what) {
        if (error_.empty()) {
            error_ = what;
            error_at_ = p_;
        }
        return false;
    }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool literal(const char* word, Json value, Json& out) {
        size_t n = std::strlen(word);
        // The length test keeps memcmp inside the text. What follows the word is not looked at
        // here: for "truex" the word is accepted and the caller then refuses the x.
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail("invalid literal");
        p_ += n;
        out = std::move(value);
        return true;
    }

    // Picks the reader by the first byte, so whitespace must already be skipped. A byte that
    // starts no other kind goes to number(), which reports it as an invalid value.
    bool value(Json& out) {
        if (p_ >= end_) return fail("unexpected end of input");
        switch (*p_) {
            case '{': return object(out);
            case '[': return array(out);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': return literal("true", true, out);
            case 'f': return literal("false", false, out);
            case 'n': return literal("null", nullptr, out);
            default: return number(out);
        }
    }

    // Where each member name of a wide object sits. The object's own lookup
    // walks its members, which would make reading an object of n members
    // cost n * n; past a few members the names are looked up here instead.
    using MemberIndex = std::unordered_map<std::string, std::size_t>;
    static constexpr std::size_t kWalkedMembers = 16;

    // A repeated name keeps its place and takes the last value.
    static void place(Json::object_t& members, MemberIndex& index, std::string&& key, Json&& member) {
        if (members.size() < kWalkedMembers) {
            for (auto& m : members) {
                if (m.first == key) {
                    m.second = std::move(member);
                    return;
                }
            }
            members.emplace_back(std::move(key), std::move(member));
            return;
        }
        // Built by the first call that finds 16 members in place, then kept in step by
        // try_emplace. It stores positions rather than pointers, because emplace_back may move the
        // members; the positions hold as long as nothing is removed.
        if (index.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members.begin()[i].first, i);
        }
        // members.size() is the place a new member is about to take. The key is passed without a
        // move, so the index gets its own copy and the key can still be moved into members below.
        auto [at, fresh] = index.try_emplace(key, members.size());
        if (!fresh) {
            members.begin()[at->second].second = std::move(member);
            return;
        }
        members.emplace_back(std::move(key), std::move(member));
    }

    bool object(Json& out) {
        // Objects and arrays share this counter, so level 512 is accepted and level 513 refused,
        // however they are mixed. Only the success paths lower it again, since a failure ends the
        // whole parse.
        if (++depth_ > kMaxDepth) return fail("nesting too deep");
        ++p_;
        out = Json::object();
        Json::object_t& members = out.get_ref<Json::object_t&>();
        MemberIndex index;
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            skip_ws();
            // After a comma the loop comes back to this test, so a trailing comma as in {"a":1,}
            // is refused.
            if (p_ >= end_ || *p_ != '"') return fail("expected a member name");
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (p_ >= end_ || *p_ != ':') return fail("expected ':'");
            ++p_;
            skip_ws();
            Json member;
            if (!value(member)) return false;
            place(members, index, std::move(key), std::move(member));
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                --depth_;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool array(Json& out) {
        if (++depth_ > kMaxDepth) return fail("nesting too deep");
        ++p_;
        out = Json::array();
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            skip_ws();
            Json item;
            // For [1,] this call meets the bracket, which number() refuses, so a trailing comma
            // fails here too.
            if (!value(item)) return false;
            out.push_back(std::move(item));
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                --depth_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    static bool plain_word(std::uint64_t v) {
        // True when none of the eight bytes is '"', '\\' or below 0x20.
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        // Subtracting one sets the high bit of a zero byte, and ~x discards bytes that had it set
        // already. A borrow can mark a byte above a real zero but not without one, so the
        // yes-or-no answer is exact.
        auto has_zero = [&](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
        // XOR with a word of eight quotes turns each quote byte into zero, which has_zero then
        // finds.
        bool quote = has_zero(v ^ (ones * '"'));
        bool backslash = has_zero(v ^ (ones * '\\'));
        // The same idea with 0x20: a line feed, 0x0A, wraps to 0xEA and is flagged, while UTF-8
        // bytes from 0x80 up are ruled out by ~v.
        bool control = ((v - ones * 0x20) & ~v & highs) != 0;
        return !(quote || backslash || control);
    }

    static int hex_value(char c) {
        return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    }

    bool hex4(unsigned& out) {
        if (end_ - p_ < 4) return fail("truncated \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            int d = hex_value(c);
            if (d < 0) return fail("invalid \\u escape");
            out = out * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    // A lone surrogate escape is valid JSON and peers relay it, but it is no
    // character: it reads as U+FFFD so the rest of the line survives.
    static constexpr unsigned kReplacement = 0xFFFD;

    // True (with the value) when the next six bytes are a \u escape of a
    // low surrogate; nothing is consumed.
    bool peek_low_surrogate(unsigned& low) const {
        // Looking without consuming matters: if another escape follows, such as a second high
        // surrogate, string() must still read it on its own.
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
        low = 0;
        for (int i = 2; i < 6; ++i) {
            char c = p_[i];
            int d = hex_value(c);
            if (d < 0) return false;
            low = low * 16 + static_cast<unsigned>(d);
        }
        return low >= 0xDC00 && low <= 0xDFFF;
    }

    static void append_utf8(std::string& s, unsigned cp) {
        // Surrogates must have been joined or replaced by the caller. U+20AC takes the three-byte
        // branch and gives E2 82 AC.
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            const char* run = p_;
            // Skips eight bytes at a time until a word holds a byte that needs attention; the loop
            // after it finds which one and also covers a tail shorter than eight. memcpy is used
            // because p_ need not be aligned.
            while (end_ - p_ >= 8) {
                std::uint64_t v;
                std::memcpy(&v, p_, 8);
                if (!plain_word(v)) break;
                p_ += 8;
            }
            while (p_ < end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            if (p_ > run) {
                std::string_view piece(run, static_cast<size_t>(p_ - run));
                // The run is checked as a whole, because an eight-byte step may end inside a
                // character. Runs stop at ASCII bytes or the end of input, so a valid character is
                // not split between two checks.
                if (!is_valid_utf8(piece)) return fail("invalid UTF-8 in a string");
                out.append(piece);
            }
            if (p_ >= end_) return fail("unterminated string");
            char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            ++p_;  // backslash
            if (p_ >= end_) return fail("unterminated string");
            char e = *p_++;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A pair when a low surrogate escape follows; anything
                        // else after it is read on its own.
                        unsigned low = 0;
                        if (peek_low_surrogate(low)) {
                            p_ += 6;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            cp = kReplacement;
                        }
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        cp = kReplacement;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return fail("invalid escape");
            }
        }
    }

    bool number(Json& out) {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return fail("invalid value");
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return fail("invalid number");
            while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return fail("invalid number");
            while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        if (integral) {
            // Whole numbers try signed, then unsigned, then double: 9223372036854775807 stays
            // signed, 9223372036854775808 becomes unsigned and 18446744073709551616 a double. One
            // below the signed range also ends as a double, since from_chars takes no minus sign
            // for an unsigned type.
            std::int64_t i;
            auto r = std::from_chars(start, p_, i);
            if (r.ec == std::errc() && r.ptr == p_) {
                out = i;
                return true;
            }
            std::uint64_t u;
            r = std::from_chars(start, p_, u);
            if (r.ec == std::errc() && r.ptr == p_) {
                out = u;
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);  // not locale-dependent, unlike strtod
        if (r.ec == std::errc::result_out_of_range) d = (*start == '-') ? -HUGE_VAL : HUGE_VAL;
        out = d;
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* error_at_ = nullptr;
    std::string error_;
    int depth_ = 0;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string* error) {
    Reader reader(text);
    Json out;
    if (!reader.parse(out)) {
        // error is written on failure alone; after a success it still holds whatever the caller
        // had in it.
        if (error) *error = reader.error();
        return std::nullopt;
    }
    return out;
}

}  // namespace pellix

// UTF-8 checks and the lenient decoding used where damaged text is shown
// rather than refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellix {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the usual "replace" error handling).
std::string decode_utf8_replace(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// `s` cut to at most `n` bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string s, std::size_t n);

// The code point that starts at `text[i]` in valid UTF-8, moving `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i);

// A text from the wire as a list row, label or box shows it: control
// characters other than tab and line feed become their visible symbols
// (NUL shows as U+2400, which a window would otherwise take as the end of
// the text), and a text longer than `max_chars` characters is cut there at a
// character boundary and ends with "…". The input is valid UTF-8.
std::string shown_text(std::string_view text, std::size_t max_chars);

// As shown_text, for any bytes (not UTF-8 reads as U+FFFD); only the part
// that can be shown is decoded, so a long text is never copied whole.
std::string shown_wire_text(std::string_view bytes, std::size_t max_chars);

// As shown_text, and the invisible characters that change the direction of
// the text after them (the embeddings, overrides and isolates, the marks
// LRM, RLM and ALM) show as "<U+XXXX>", so a name such as "txt.exe" written
// backwards behind U+202E reads as what it is. The input is valid UTF-8.
std::string shown_name(std::string_view text, std::size_t max_chars);

}  // namespace pellix

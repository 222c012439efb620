// Names and status texts from the server, made safe to show in one line of
// a list, a title or a button: control characters show as their control
// pictures (a line feed as U+240A), the invisible direction marks and
// overrides and the C1 controls as visible "<U+XXXX>" tokens, and a text
// with right-to-left letters is isolated so that it cannot reorder what is
// shown around it ("alice\u202Egnp.exe" must not read as "aliceexe.png").
// Plain texts come back unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellix {

// For a text shown on one line. What is not UTF-8 becomes U+FFFD.
std::string shown_inline(std::string_view text);

// As above, cut after `max_chars` characters with "…" (only that much of
// the text is read).
std::string shown_inline(std::string_view text, std::size_t max_chars);

// The bounds of a name and of a status text where one is shown inline.
inline constexpr std::size_t kShownNameChars = 100;
inline constexpr std::size_t kShownStatusChars = 200;
// The bound of one row of a tool's log or list (server console, bot rules,
// group policy, group calls): plain text, nothing in it is interpreted.
inline constexpr std::size_t kShownLineLimit = 2000;

}  // namespace pellix

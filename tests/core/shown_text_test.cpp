/*
 * Checks how shown_inline makes text fit to display on one line. Controls and direction marks
 * become visible symbols, broken UTF-8 becomes U+FFFD, and text with right-to-left letters is
 * wrapped in U+2068 and U+2069. An optional bound cuts long text and adds an ellipsis.
 */
#include "ui/shown_text.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(ShownInline, ControlsVisibleAndRightToLeftIsolated) {
    struct Case {
        const char* name;
        // In the broken UTF-8 case, the lead byte before "(" gives one U+FFFD and the bracket is
        // kept, and the unfinished two bytes at the end give one more. The overlong and surrogate
        // bytes give one each, five in all.
        std::string in, out;
    } cases[] = {
        {"plain", "alice", "alice"},
        {"accents and emoji stay", "Zoë 👋", "Zoë 👋"},
        {"emoji joiner stays", "\xF0\x9F\x91\xA9\u200D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\u200D\xF0\x9F\x92\xBB"},
        {"right-to-left override shown", "alice\u202Egnp.exe", "alice<U+202E>gnp.exe"},
        {"isolates and marks shown", "a\u2066b\u2069\u200Fc\u061C", "a<U+2066>b<U+2069><U+200F>c<U+061C>"},
        {"line breaks and tab shown", "away\nback\tsoon\r", "away\u240Aback\u2409soon\u240D"},
        {"NUL, DEL and C1 shown", std::string("a\0b\x7F", 4) + "\u0085", "a\u2400b\u2421<U+0085>"},
        {"separators shown", "a\u2028b", "a<U+2028>b"},
        {"Hebrew isolated", "\u05E9\u05DC\u05D5\u05DD 1", "\u2068\u05E9\u05DC\u05D5\u05DD 1\u2069"},
        {"Arabic with an override", "\u0633\u202E", "\u2068\u0633<U+202E>\u2069"},
        {"broken UTF-8 replaced", "a\xC3(b\xF0\x9F", "a\uFFFD(b\uFFFD"},
        {"overlong and surrogate replaced", "\xC0\xAF\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_inline(c.in), c.out) << c.name;
}

// A name or status as long as a server line may be, cut where it is shown.
TEST(ShownInline, BoundedToItsCharacters) {
    std::string line_feeds;  // ten pictures of a line feed
    for (int i = 0; i < 10; ++i) line_feeds += "\u240A";
    struct Case {
        const char* name;
        // The bound counts characters, not bytes, and neither the ellipsis nor the isolate marks
        // use it up. In the last case the tenth character takes two bytes, so a cut after ten
        // bytes would split it.
        std::string in, out;
    } cases[] = {
        {"short stays", "alice", "alice"},
        {"exactly the bound stays", std::string(10, 'a'), std::string(10, 'a')},
        {"long cut", std::string(1 << 20, 'a'), std::string(10, 'a') + "\u2026"},
        {"controls count once", std::string(20, '\n'), line_feeds + "\u2026"},
        {"right-to-left cut and isolated", std::string(40, 'x').replace(0, 2, "\u05E9"),
         "\u2068\u05E9" + std::string(9, 'x') + "\u2026\u2069"},
        {"cut inside a character", std::string(9, 'a') + "\u00E9\u00E9", std::string(9, 'a') + "\u00E9\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_inline(c.in, 10), c.out) << c.name;
}

}  // namespace
}  // namespace pellix

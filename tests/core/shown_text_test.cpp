#include "ui/shown_text.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(ShownInline, ControlsVisibleAndRightToLeftIsolated) {
    struct Case {
        const char* name;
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

}  // namespace
}  // namespace pellix

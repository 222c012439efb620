/*
 * Pins down which INI texts are read, what they mean and what the writer produces. One table
 * parses small texts and looks up keys, a second lists texts that must be refused whole with an
 * error message. The last test edits a parsed file, compares the written text exactly and parses
 * it again.
 */
#include "config/ini.h"

#include <gtest/gtest.h>

#include <map>

namespace pellix {
namespace {

struct ReadCase {
    const char* label;
    const char* text;
    // section -> key -> expected value (nullopt: the key must not be found)
    std::map<std::string, std::map<std::string, std::optional<std::string>>> expect;
};

// GoogleTest finds this through the namespace of ReadCase, so it has to stay beside the type.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, Values) {
    std::string error;
    auto ini = IniFile::parse(GetParam().text, &error);
    ASSERT_TRUE(ini) << error;
    // Only the listed keys are looked up, so a key that the text holds but the table omits goes
    // unnoticed.
    for (const auto& [section, keys] : GetParam().expect) {
        for (const auto& [key, value] : keys) {
            EXPECT_EQ(ini->get(section, key), value) << section << "/" << key;
        }
    }
}

// Some rules behind the cases: indented lines continue a value and are joined by line breaks, with
// comments dropped and blank lines kept only between parts. An indented line right after a header
// is a key, as there is no value to continue. DEFAULT fills in missing keys, so [a] gets port 3000
// while [b] keeps 1, but it cannot be asked for as a section. The labels become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"KeysIgnoreCaseEitherDelimiter",
                 "[server]\nHost = a.example\nport: 2500\n",
                 {{"server", {{"host", "a.example"}, {"HOST", "a.example"}, {"port", "2500"}}}}},
        ReadCase{"CommentLinesAndTrailingTextInValues",
                 "# head\n[s]\n; note\nkey = v ; not a comment\n  # indented comment\n",
                 {{"s", {{"key", "v ; not a comment"}}}}},
        ReadCase{"ContinuationLinesKeepInnerBlankLines",
                 "[s]\nkey = first\n  second\n  # skipped\n\n  third\n\nnext = x\n",
                 {{"s", {{"key", "first\nsecond\n\nthird"}, {"next", "x"}}}}},
        ReadCase{"DefaultSectionFillsGaps",
                 "[DEFAULT]\nport = 3000\n[a]\nhost = h\n[b]\nport = 1\n",
                 {{"a", {{"port", "3000"}}}, {"b", {{"port", "1"}}}, {"DEFAULT", {{"port", std::nullopt}}}}},
        ReadCase{"NoPercentSubstitution", "[s]\nv = 100%(x)s %%\n", {{"s", {{"v", "100%(x)s %%"}}}}},
        ReadCase{"FirstDelimiterSplitsAndBlanksAreTrimmed",
                 "[s]\n  my key  =  v  \na=b=c\nb:c=d\nempty =\n",
                 {{"s", {{"my key", "v"}, {"a", "b=c"}, {"b", "c=d"}, {"empty", ""}}}}},
        ReadCase{"SectionNamesKeepTheirCase", "[Server]\nhost=h\n",
                 {{"Server", {{"host", "h"}}}, {"server", {{"host", std::nullopt}}}}},
        ReadCase{"HeaderTextAfterBracketIgnored", "[s] trailing\nk=v\n[a]b]\nk=w\n",
                 {{"s", {{"k", "v"}}}, {"a]b", {{"k", "w"}}}}},
        ReadCase{"WindowsLineEndingsAndByteOrderMark", "\xEF\xBB\xBF[s]\r\nk = v\r\n", {{"s", {{"k", "v"}}}}},
        ReadCase{"RepeatedDefaultHeaderWithDistinctKeys", "[DEFAULT]\na=1\n[DEFAULT]\nb=2\n[s]\n",
                 {{"s", {{"a", "1"}, {"b", "2"}}}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IniRefused, WholeFileRefused) {
    const char* refused[] = {
        "host = h\n[s]\n",                    // text before the first header
        "[s]\n[s]\n",                         // section twice
        "[s]\nk=1\nK=2\n",                    // key twice, letter case aside
        "[DEFAULT]\na=1\n[DEFAULT]\na=2\n",   // key twice in DEFAULT
        "[s]\njunk line\n",                   // neither header, key nor comment
        "[s]\n= v\n",                         // key line without a key
        "[]\n",                               // empty header
    };
    for (const char* text : refused) {
        // New for each text, so a message left by an earlier one cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(IniFile::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(IniWrite, RewritesSectionsKeysAndMultiLineValues) {
    auto ini = IniFile::parse("[DEFAULT]\nport = 3000\n# gone\n[other]\nKey = one\n  two\n[server]\nhost = old\n");
    ASSERT_TRUE(ini);
    // The section already exists, and adding it again must not produce a second one.
    ini->add_section("server");
    ini->add_section("updates");
    // Replaces the value read as host, since key names ignore case; the output shows the name in
    // lower case.
    ini->set("server", "HOST", "new");
    ini->set("server", "port", "7");
    ini->set("updates", "feed_url", "");
    // Comments are lost, continuation lines are indented with a tab, and a blank line follows each
    // section. An empty value still gets its delimiter and the blank after it.
    EXPECT_EQ(ini->to_text(),
              "[DEFAULT]\nport = 3000\n\n"
              "[other]\nkey = one\n\ttwo\n\n"
              "[server]\nhost = new\nport = 7\n\n"
              "[updates]\nfeed_url = \n\n");
    // What is written reads back the same.
    auto again = IniFile::parse(ini->to_text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get("other", "key"), "one\ntwo");
    // DEFAULT is not listed among the sections.
    EXPECT_EQ(again->sections(), (std::vector<std::string>{"other", "server", "updates"}));
}

}  // namespace
}  // namespace pellix

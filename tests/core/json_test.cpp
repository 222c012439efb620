/*
 * Checks the JSON writer byte for byte and the reader against a reference parser and tables of
 * valid and broken texts. The writer side covers the one-line form sent over the wire, the escapes
 * and number formats, and the indented form. The reader side covers repeated names, lone
 * surrogates, error messages, deep nesting and long strings. The last test sends a large value
 * through both.
 */
#include "protocol/json.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace pellix {
namespace {

TEST(WireWriter, LoginLineHasExactBytes) {
    Json login = Json::object();
    login["action"] = "login";
    login["user"] = "alice";
    login["pass"] = "s3cret";
    // to_wire_line adds the line break that ends a message; dump_json, used below, does not.
    EXPECT_EQ(to_wire_line(login), "{\"action\": \"login\", \"user\": \"alice\", \"pass\": \"s3cret\"}\n");
}

TEST(WireWriter, KeepsMemberOrderAsBuilt) {
    Json m = Json::object();
    m["action"] = "msg";
    // Put in before "from" on purpose: a writer that sorted its members would swap the two.
    m["to"] = "b";
    m["from"] = "a";
    m["msg"] = "hi";
    m["time"] = "2026-01-02T03:04:05.000001";
    EXPECT_EQ(dump_json(m),
              "{\"action\": \"msg\", \"to\": \"b\", \"from\": \"a\", \"msg\": \"hi\", \"time\": "
              "\"2026-01-02T03:04:05.000001\"}");
}

struct Case {
    Json value;
    const char* expected;
};

class WireValues : public ::testing::TestWithParam<Case> {};

TEST_P(WireValues, MatchTheReferenceWriter) { EXPECT_EQ(dump_json(GetParam().value), GetParam().expected); }

// The output is pure ASCII. A whole floating-point number keeps its .0, so 1.0 does not turn into
// the integer 1. Exponents appear from 1e16 upwards and below 0.0001, with a sign and at least two
// digits: 0.0001 stays as it is, but 1e-5 becomes 1e-05.
INSTANTIATE_TEST_SUITE_P(
    Table, WireValues,
    ::testing::Values(
        Case{"caf\xC3\xA9", "\"caf\\u00e9\""},                       // é as \u00e9, lower-case hex
        Case{"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},              // emoji as a surrogate pair
        Case{"a/b", "\"a/b\""},                                      // slash not escaped
        Case{"q\"b\\", "\"q\\\"b\\\\\""},                            // quote and backslash
        Case{"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},                   // short escapes
        Case{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},  // other controls and DEL
        Case{Json(true), "true"}, Case{Json(nullptr), "null"},
        Case{Json(42), "42"}, Case{Json(-7), "-7"},
        Case{Json(1.0), "1.0"}, Case{Json(0.1), "0.1"}, Case{Json(-2.5), "-2.5"},
        Case{Json(1e16), "1e+16"}, Case{Json(1.5e16), "1.5e+16"}, Case{Json(1e-5), "1e-05"},
        Case{Json(0.0001), "0.0001"}, Case{Json(123456789012345.0), "123456789012345.0"},
        Case{Json::array({1, "x", Json::array()}), "[1, \"x\", []]"},
        Case{Json::object(), "{}"}));

TEST(JsonWriter, IndentedStyleForSettingsFiles) {
    Json v = Json::object();
    v["a"] = 1;
    v["b"] = Json::array({true, "\xC3\xA9"});
    v["c"] = Json::object();
    JsonStyle style;
    style.indent = 4;
    // A line break follows each comma in this style, so the separator goes without the blank it
    // has in the one-line form. Empty objects stay on one line as {}.
    style.item_separator = ",";
    EXPECT_EQ(dump_json(v, style),
              "{\n    \"a\": 1,\n    \"b\": [\n        true,\n        \"\\u00e9\"\n    ],\n    \"c\": {}\n}");
}

TEST(JsonReader, DecodesRawUtf8AndEscapesAlike) {
    auto raw = parse_json("{\"t\": \"caf\xC3\xA9\"}");
    auto escaped = parse_json("{\"t\": \"caf\\u00e9\"}");
    ASSERT_TRUE(raw && escaped);
    EXPECT_EQ((*raw)["t"], "caf\xC3\xA9");
    EXPECT_EQ(*raw, *escaped);
}

TEST(JsonReader, RejectsInvalidTextWithAMessage) {
    std::string error;
    EXPECT_FALSE(parse_json("{\"a\": }", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(parse_json("", &error));
    // The byte C3 opens a two-byte sequence, but 28 is an ordinary bracket and cannot continue it.
    EXPECT_FALSE(parse_json("\"\xC3\x28\"", &error));  // invalid UTF-8 inside a string
}

TEST(JsonReader, AgreesWithAReferenceParserOnValidText) {
    // The integers include the largest unsigned and the smallest signed 64-bit values. The number
    // with 23 digits fits neither type, so the reader has to treat it the way the reference parser
    // does.
    for (const char* text : {
             R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})",
             R"(  [1, -0, 2.5, -1e-3, 1E+2, 18446744073709551615, 9223372036854775807, -9223372036854775808]  )",
             R"({"esc": "\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \ud83d\ude00"})",
             "{\"raw\": \"caf\xC3\xA9 \\u007f\"}",
             R"({"dup": 1, "x": 2, "dup": 3})",
             R"("just a string")", R"(12345678901234567890123)", R"([])", R"({})"}) {
        auto mine = parse_json(text);
        ASSERT_TRUE(mine) << text;
        EXPECT_EQ(*mine, Json::parse(text)) << text;
    }
    // A repeated name keeps its first place and takes the last value.
    EXPECT_EQ(dump_json(*parse_json(R"({"dup": 1, "x": 2, "dup": 3})")), R"({"dup": 3, "x": 2})");

    // The same in a wide object, where names are found through an index:
    // names repeated among the first members, past them, and of both.
    std::string wide = "{";
    // Members m0 to m39, to which the next line adds repeats of m3, m30 and m0 and one new name,
    // m40. That makes 40 + 1 = 41 members.
    for (int i = 0; i < 40; ++i) wide += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    wide += R"("m3": "again", "m30": [1], "m0": {"last": true}, "m40": null, "m3": "third"})";
    auto mine = parse_json(wide);
    ASSERT_TRUE(mine);
    EXPECT_EQ(*mine, Json::parse(wide));
    ASSERT_EQ(mine->size(), 41u);
    // m0 was given a new value near the end of the text but keeps its place at the front.
    EXPECT_EQ(mine->begin().key(), "m0");
    EXPECT_EQ((*mine)["m0"], Json::parse(R"({"last": true})"));
    EXPECT_EQ((*mine)["m3"], "third");
    EXPECT_EQ((*mine)["m30"], Json::array({1}));
    // The last m3 comes after m40 in the text, yet m40 stays last because a repeat does not move a
    // member.
    EXPECT_EQ(std::prev(mine->end()).key(), "m40");
}

TEST(JsonReader, RefusesBrokenText) {
    for (const char* text : {"", " ", "{", "[1,]", R"({"a" 1})", R"({"a": 1,})", "01", "1.", "-", "tru", "nul",
                             R"("unterminated)", "\"tab\there\"", R"("\x")", R"("\ud800\u12")", R"("\ud800\uzzzz")",
                             "[1] 2", R"({"a": 1}})", "NaN"}) {
        std::string error;
        EXPECT_FALSE(parse_json(text, &error)) << text;
        // Every refusal has to say where the text went wrong, including the one for empty text.
        EXPECT_NE(error.find("parse error at byte"), std::string::npos) << text;
    }
}

TEST(JsonReader, LoneSurrogateEscapesReadAsReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("\ud800")", fffd},
        {R"("\udc00")", fffd},
        {R"("a\udbffb")", "a" + fffd + "b"},
        {R"("\udc00\ud800")", fffd + fffd},                       // low then high: no pair
        {R"("\ud800\u0041")", fffd + "A"},                        // the next escape is read on its own
        {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},  // the second high one pairs
        {R"("\ud800\n")", fffd + "\n"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                // a real pair still pairs
    };
    for (const auto& c : cases) {
        std::string error;
        auto v = parse_json(c.text, &error);
        ASSERT_TRUE(v) << c.text << ": " << error;
        EXPECT_EQ(v->get<std::string>(), c.value) << c.text;
    }
    // The rest of the line is kept.
    auto line = parse_json(R"({"action": "msg", "msg": "x\ud800", "time": 1})");
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["msg"], "x" + fffd);
    EXPECT_EQ((*line)["time"], 1);
}

TEST(JsonReader, DeepNestingIsRefusedNotACrash) {
    // The brackets are never closed, so the text is invalid in any case. What matters is that the
    // call returns instead of using up the stack, as unlimited recursion could.
    std::string deep(100000, '[');
    EXPECT_FALSE(parse_json(deep));
    // Any limit on nesting has to leave room for at least 100 levels.
    std::string ok = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parse_json(ok));
}

TEST(JsonReader, LongStringsSurviveWhole) {
    // 3 << 20 gives 3145728 bytes. The two characters changed below need escapes, so the text
    // cannot be read back as one unbroken run.
    std::string data(3u << 20, 'Q');
    data[12345] = '\n';  // written as an escape
    data[23456] = '"';
    Json v = Json::object();
    v["data"] = data;
    auto back = parse_json(dump_json(v));
    ASSERT_TRUE(back);
    // Compares through a reference, which avoids another copy of the large string.
    EXPECT_EQ((*back)["data"].get_ref<const std::string&>(), data);
}

}  // namespace
}  // namespace pellix

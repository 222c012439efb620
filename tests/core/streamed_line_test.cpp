/*
 * Tests a reader that takes one JSON line in pieces, passes the text of each files entry's "data"
 * to a sink while it arrives, and returns the rest as a JSON value with those texts empty. A test
 * calls feed() for each piece and then finish(), which gives the value or names the problem. The
 * sink is told begin, data and end for an entry, and the recorder here puts the chunks together
 * again by entry index.
 */
#include "protocol/streamed_line.h"

#include <gtest/gtest.h>

#include <map>

namespace pellix {
namespace {

// Records what the line diverts: per entry, the names it was told and the text.
struct RecordingSink : DivertedTextSink {
    struct Text {
        std::optional<std::string> from, filename;
        std::string data;
        bool ended = false;
    };
    std::map<std::size_t, Text> texts;
    // data() and end() do not say which entry they belong to, so the index from the last begin()
    // is kept for them.
    std::size_t current = 0;
    void begin(std::size_t index, const std::optional<std::string>& from,
               const std::optional<std::string>& filename) override {
        current = index;
        texts[index] = {from, filename, {}, false};
    }
    void data(std::string_view chunk) override { texts[current].data.append(chunk); }
    void end() override { texts[current].ended = true; }
};

// Makes repeatable text from the Base64 alphabet. The step of 7 shares no factor with 64, so every
// 64 characters in a row use the whole alphabet; the seed moves the start, so that texts with
// different seeds differ. Seed 1 begins with a[1] and a[8], "BI".
std::string big_base64(std::size_t n, char seed) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += a[(i * 7 + static_cast<std::size_t>(seed)) % 64];
    return s;
}

TEST(StreamedLine, DivertsFileDataWhateverThePieceSizes) {
    std::string one = big_base64(3000, 1), two = big_base64(40, 9) + "==";
    Json line = {{"action", "file_data"},
                 {"from", "b\u00f6b \"x\""},
                 {"files", {{{"filename", "a/b.txt"}, {"data", one}}, {{"filename", "c.bin"}, {"data", two}}}}};
    std::string text = dump_json(line);
    // The kept value is the whole line with both data texts emptied but their members still
    // present.
    Json expected = line;
    expected["files"][0]["data"] = "";
    expected["files"][1]["data"] = "";
    // With pieces of one byte, every escape and every multi-byte character is cut apart, which
    // "from" with its quotes and its non-ASCII letter makes count. The last size feeds the whole
    // line at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(64),
                              text.size()}) {
        RecordingSink sink;
        StreamedLine streamed(&sink, 1 << 20);
        for (std::size_t at = 0; at < text.size(); at += piece) streamed.feed(std::string_view(text).substr(at, piece));
        std::string problem;
        auto value = streamed.finish(&problem);
        ASSERT_TRUE(value) << piece << ": " << problem;
        EXPECT_EQ(*value, expected) << piece;
        ASSERT_EQ(sink.texts.size(), 2u) << piece;
        EXPECT_EQ(sink.texts[0].data, one) << piece;
        EXPECT_EQ(sink.texts[1].data, two) << piece;
        EXPECT_TRUE(sink.texts[0].ended && sink.texts[1].ended);
        EXPECT_EQ(sink.texts[0].from, "b\u00f6b \"x\"");
        EXPECT_EQ(sink.texts[0].filename, "a/b.txt");
        EXPECT_EQ(sink.texts[1].filename, "c.bin");
    }
}

// Text is diverted when it is the "data" member of an object standing directly in the top-level
// "files" array. In the first case the escape u0044 becomes "D" and the newline escape becomes
// "!", so the sink gets "QU/JD!==". The sink learns "from" and "filename" as far as they were read
// before the data began, so their order in the line matters.
TEST(StreamedLine, WhatIsDivertedAndWhatIsKept) {
    struct Case {
        const char* line;
        std::map<std::size_t, std::string> diverted;  // entry -> text
        std::optional<std::string> from, filename;     // told for the first diverted entry
    } cases[] = {
        // Escapes in the data: "\/" is a slash; anything that cannot be Base64 reads as "!".
        {R"({"from": "bob", "files": [{"filename": "a", "data": "QU\/J\u0044\n=="}]})", {{0, "QU/JD!=="}}, "bob", "a"},
        // Names that come after the data are not known when it begins.
        {R"({"files": [{"data": "QUJD", "filename": "a"}], "from": "bob"})", {{0, "QUJD"}}, std::nullopt, std::nullopt},
        // The entry index counts every element, whitespace and all.
        {R"( { "files" : [ 1 , { "data" : "eA==" } ] } )", {{1, "eA=="}}, std::nullopt, std::nullopt},
        // A data member anywhere else is kept as it is.
        {R"({"msg": {"files": [{"data": "x"}]}, "files": {"data": "y"}, "data": "z"})", {}, {}, {}},
        {R"({"files": [[{"data": "x"}]], "from": {"files": [{"data": "y"}]}})", {}, {}, {}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        StreamedLine streamed(&sink, 1 << 20);
        streamed.feed(c.line);
        std::string problem;
        ASSERT_TRUE(streamed.finish(&problem)) << c.line << ": " << problem;
        std::map<std::size_t, std::string> got;
        for (auto& [i, t] : sink.texts) got[i] = t.data;
        EXPECT_EQ(got, c.diverted) << c.line;
        // A line without diverted text leaves the map empty, and begin() must not be dereferenced
        // then.
        if (!c.diverted.empty()) {
            EXPECT_EQ(sink.texts.begin()->second.from, c.from) << c.line;
            EXPECT_EQ(sink.texts.begin()->second.filename, c.filename) << c.line;
        }
    }
    // What is kept still decodes, with the data left out.
    StreamedLine streamed(nullptr, 1 << 20);
    streamed.feed(R"({"files": [{"data": "QUJD", "filename": "a"}], "msg": "x\"y"})");
    EXPECT_EQ(streamed.finish(nullptr), (Json{{"files", {{{"data", ""}, {"filename", "a"}}}}, {"msg", "x\"y"}}));
}

// The bound is 200 characters of kept text. The second case has 300 characters of data but must
// fail for its missing end, not its length, which shows that the data was not counted. The last
// case has a lone UTF-8 lead byte before the closing quote, so bad encoding counts as invalid JSON
// too.
TEST(StreamedLine, TooLongOrBrokenLinesAreRefused) {
    struct Case {
        std::string line;
        const char* problem;
    } cases[] = {
        {R"({"action": "msg", "msg": ")" + std::string(300, 'x') + R"("})", "too long"},
        // Diverted data does not count towards the bound.
        {R"({"files": [{"data": ")" + std::string(300, 'x') + R"("}], "msg": "unterminated)", "not valid JSON text"},
        {R"({"files": [{"data": "QUJD"}], "x": [1, 2})", "not valid JSON text"},
        {"{\"msg\": \"\xC3\"}", "not valid JSON text"},
    };
    for (const auto& c : cases) {
        StreamedLine streamed(nullptr, 200);
        streamed.feed(c.line);
        std::string problem;
        EXPECT_FALSE(streamed.finish(&problem)) << c.line;
        EXPECT_EQ(problem, c.problem) << c.line;
    }
    // The same 300 characters as diverted data, in a complete line, are accepted under the same
    // bound.
    StreamedLine fits(nullptr, 200);
    fits.feed(R"({"files": [{"data": ")" + std::string(300, 'x') + R"("}]})");
    EXPECT_TRUE(fits.finish(nullptr));
}

}  // namespace
}  // namespace pellix

#include "protocol/line_splitter.h"
#include "protocol/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellix {
namespace {

// Feeds the chunks in order and collects every line, then the remainder.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    LineSplitter s;
    std::vector<std::string> out;
    for (const auto& c : chunks) {
        s.feed(c);
        while (auto l = s.next_line()) out.push_back(*l);
    }
    while (auto l = s.take_rest()) out.push_back(*l);
    return out;
}

using Lines = std::vector<std::string>;

TEST(LineSplitter, EndsLinesAtLfCrLfAndLoneCr) {
    EXPECT_EQ(split({"a\nb\r\nc\rd"}), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(split({"\n"}), (Lines{""}));  // a blank line is a line
    EXPECT_EQ(split({"a\r\n\r\n"}), (Lines{"a", ""}));
    EXPECT_EQ(split({"a\r\rb\n"}), (Lines{"a", "", "b"}));
}

TEST(LineSplitter, HandlesTerminatorsSplitAcrossChunks) {
    // CR at the end of one chunk and LF at the start of the next: one line end.
    EXPECT_EQ(split({"a\r", "\nb\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(split({"a\r", "b\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(split({"he", "llo", " world\n", "x"}), (Lines{"hello world", "x"}));
}

// Lines longer than the reading buffer end at CR and CRLF as short ones do,
// also when the CR is the last byte of one read and the LF the first of the
// next.
TEST(LineSplitter, LongLinesEndAtCrAndCrLf) {
    const std::string big(70000, 'x');
    const struct {
        const char* name;
        std::vector<std::string> chunks;
    } cases[] = {
        {"CR", {big + "\rnext\n"}},
        {"CRLF", {big + "\r\nnext\n"}},
        {"CR ends a read, LF starts the next", {big + "\r", "\nnext\n"}},
        {"CR ends a read, a line starts the next", {big + "\r", "next\n"}},
        {"the line in several reads", {big.substr(0, 40000), big.substr(40000) + "\r", "\n", "next\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks), (Lines{big, "next"})) << c.name;
}

TEST(LineSplitter, LongStreamOfSmallLines) {
    LineSplitter s;
    size_t count = 0;
    for (int i = 0; i < 20000; ++i) {
        s.feed("{\"action\": \"typing\"}\n{\"act");
        s.feed("ion\": \"x\"}\n");
        while (auto l = s.next_line()) {
            ASSERT_TRUE(*l == "{\"action\": \"typing\"}" || *l == "{\"action\": \"x\"}") << *l;
            ++count;
        }
    }
    EXPECT_EQ(count, 40000u);
    EXPECT_EQ(s.buffered(), 0u);
}

TEST(LineSplitter, LongLinesComeInPiecesThatJoinToTheLine) {
    using Piece = LineSplitter::Piece;
    struct Case {
        std::vector<std::string> chunks;
        std::vector<Piece> pieces;
    } cases[] = {
        // Short lines stay whole.
        {{"ab\ncd\n"}, {{"ab", true, true}, {"cd", true, true}}},
        // A line over the bound comes in pieces; the next line is whole again.
        {{"aaaaa", "aaaaa\nb\n"}, {{"aaaaa", true, false}, {"aaaaa", false, true}, {"b", true, true}}},
        // The end right at a piece boundary: an empty last piece.
        {{"aaaaa", "\n"}, {{"aaaaa", true, false}, {"", false, true}}},
        // CR ending a chunk, LF in the next: one line end, no blank line.
        {{"aaaaa\r", "\nbb\n"}, {{"aaaaa", true, true}, {"bb", true, true}}},
        {{"aaaaa", "a\r", "\n"}, {{"aaaaa", true, false}, {"a", false, true}}},
        // The stream ends inside a long line: its rest is the last piece.
        {{"aaaaa", "bb"}, {{"aaaaa", true, false}, {"bb", false, true}}},
        {{"aaaaa"}, {{"aaaaa", true, false}, {"", false, true}}},
    };
    for (const auto& c : cases) {
        LineSplitter s;
        std::vector<Piece> got;
        for (const auto& chunk : c.chunks) {
            s.feed(chunk);
            while (auto p = s.next_piece(4)) got.push_back(*p);
        }
        while (auto p = s.take_rest_piece()) got.push_back(*p);
        ASSERT_EQ(got.size(), c.pieces.size()) << c.chunks[0];
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.pieces[i].text) << c.chunks[0] << " piece " << i;
            EXPECT_EQ(got[i].first, c.pieces[i].first) << c.chunks[0] << " piece " << i;
            EXPECT_EQ(got[i].last, c.pieces[i].last) << c.chunks[0] << " piece " << i;
        }
    }
}

TEST(Utf8, ValidityAndReplacement) {
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    // Each maximal invalid piece becomes one U+FFFD.
    EXPECT_EQ(decode_utf8_replace("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_utf8_replace("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decode_utf8_replace("\xA9 ok"), "\xEF\xBF\xBD ok");  // a cut-off sequence at the start
}

}  // namespace
}  // namespace pellix

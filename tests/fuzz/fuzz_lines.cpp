// The session's byte stream: the line splitter fed in arbitrary chunks must
// give the same lines as when fed all at once, the long-line pieces must add
// up to the same lines, and every line goes through the JSON reader.
#include "protocol/json.h"
#include "protocol/line_splitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using pellix::LineSplitter;

namespace {

std::vector<std::string> whole_lines(LineSplitter& s) {
    std::vector<std::string> lines;
    while (auto line = s.next_line()) lines.push_back(std::move(*line));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the chunk sizes; the rest is the stream.
    const std::size_t step = 1 + data[0] % 17;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    LineSplitter at_once;
    at_once.feed(stream);
    std::vector<std::string> expected = whole_lines(at_once);
    if (auto rest = at_once.take_rest()) expected.push_back(*rest);

    LineSplitter chunked;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        chunked.feed(stream.substr(i, step));
        for (auto& line : whole_lines(chunked)) got.push_back(std::move(line));
    }
    if (auto rest = chunked.take_rest()) got.push_back(*rest);
    if (got != expected) std::abort();

    // The same stream in pieces of at most a few bytes before each line end.
    LineSplitter pieces;
    std::vector<std::string> joined;
    std::string current;
    auto take = [&](const LineSplitter::Piece& p) {
        current += p.text;
        if (p.last) {
            joined.push_back(std::move(current));
            current.clear();
        }
    };
    for (std::size_t i = 0; i < stream.size(); i += step) {
        pieces.feed(stream.substr(i, step));
        while (auto p = pieces.next_piece(8)) take(*p);
    }
    if (auto p = pieces.take_rest_piece()) take(*p);
    if (!current.empty()) std::abort();  // a piece sequence never left open
    if (joined != expected) std::abort();

    for (const std::string& line : expected) {
        std::string error;
        auto value = pellix::parse_json(line, &error);
        if (value) (void)value->dump();  // what a decoded line writes back
        else if (error.empty()) std::abort();
    }
    return 0;
}

// Splits a byte stream into lines. A line ends at LF, at CR LF or at a lone CR
// (also when the CR is the last byte received so far and the LF arrives in the
// next chunk). Terminators are not part of the returned lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

class LineSplitter {
public:
    void feed(std::string_view bytes);
    // The next complete line, if one has arrived.
    std::optional<std::string> next_line();
    // At end of stream: the unterminated remainder, if any.
    std::optional<std::string> take_rest();

    // A line, or a piece of one that is too long to hold whole: once more
    // than `long_after` bytes of a line have arrived without its end, they
    // are handed over as a piece, and so on until the piece that ends it.
    struct Piece {
        std::string text;
        bool first = true;  // the line's first piece
        bool last = true;   // the piece that ends the line (first && last: a whole line)
    };
    std::optional<Piece> next_piece(size_t long_after);
    // At end of stream: the unterminated remainder, or the last piece of a
    // long line (possibly empty) when one is open.
    std::optional<Piece> take_rest_piece();
    // Bytes held that do not yet form a complete line.
    size_t buffered() const { return buf_.size() - start_; }

private:
    std::string buf_;
    size_t start_ = 0;  // first byte of the current line
    size_t scan_ = 0;   // where the search for a terminator resumes
    bool skip_lf_ = false;
    bool in_long_line_ = false;  // pieces of the current line were handed over
};

}  // namespace pellix

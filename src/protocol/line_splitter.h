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
    // Bytes held that do not yet form a complete line.
    size_t buffered() const { return buf_.size() - start_; }

private:
    std::string buf_;
    size_t start_ = 0;  // first byte of the current line
    size_t scan_ = 0;   // where the search for a terminator resumes
    bool skip_lf_ = false;
};

}  // namespace pellix

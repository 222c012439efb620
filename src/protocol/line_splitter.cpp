#include "protocol/line_splitter.h"

#include <cstdint>
#include <cstring>

namespace pellix {

void LineSplitter::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    // Drop consumed bytes once they dominate the buffer, so a long stream of
    // small lines stays O(n) without a copy per line.
    if (start_ > 0 && start_ >= buf_.size() / 2) {
        buf_.erase(0, start_);
        scan_ -= start_;
        start_ = 0;
    }
    buf_.append(bytes);
}

std::optional<std::string> LineSplitter::next_line() {
    if (skip_lf_ && start_ < buf_.size()) {
        if (buf_[start_] == '\n') ++start_;
        skip_lf_ = false;
        if (scan_ < start_) scan_ = start_;
    }
    if (scan_ < start_) scan_ = start_;
    const char* base = buf_.data();
    size_t size = buf_.size();
    if (scan_ < size) {
        const char* from = base + scan_;
        size_t len = size - scan_;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', len));
        size_t cr_len = lf ? static_cast<size_t>(lf - from) : len;
        const char* cr = static_cast<const char*>(std::memchr(from, '\r', cr_len));
        const char* end = cr ? cr : lf;
        if (end) {
            size_t i = static_cast<size_t>(end - base);
            size_t next = i + 1;
            std::string line;
            if (start_ == 0 && i > (1u << 16) && size - next < i / 4) {
                // A long line that fills the buffer: hand the buffer over
                // rather than copy it, and keep only what follows.
                char term = *end;
                std::string rest = buf_.substr(next);
                line = std::move(buf_);
                line.resize(i);
                if (term == '\r') {
                    if (rest.empty())
                        skip_lf_ = true;
                    else if (rest[0] == '\n')
                        rest.erase(0, 1);
                }
                buf_ = std::move(rest);
                start_ = scan_ = 0;
                return line;
            }
            line.assign(base + start_, i - start_);
            if (*end == '\r') {
                if (next < size) {
                    if (base[next] == '\n') ++next;
                } else {
                    skip_lf_ = true;
                }
            }
            start_ = scan_ = next;
            if (start_ == buf_.size()) {
                // Keep a small buffer for reuse, give a large one back.
                if (buf_.capacity() > (4u << 20))
                    std::string().swap(buf_);
                else
                    buf_.clear();
                start_ = scan_ = 0;
            }
            return line;
        }
    }
    scan_ = size;
    return std::nullopt;
}

std::optional<std::string> LineSplitter::take_rest() {
    if (auto line = next_line()) return line;
    if (start_ >= buf_.size()) return std::nullopt;
    std::string rest = buf_.substr(start_);
    buf_.clear();
    start_ = scan_ = 0;
    return rest;
}

std::optional<LineSplitter::Piece> LineSplitter::next_piece(size_t long_after) {
    if (auto line = next_line()) {
        Piece piece{std::move(*line), !in_long_line_, true};
        in_long_line_ = false;
        return piece;
    }
    // No terminator among the held bytes (a trailing CR would have ended
    // the line), so all of them belong to the current line.
    if (buffered() == 0 || buffered() < long_after) return std::nullopt;
    Piece piece{start_ == 0 ? std::move(buf_) : buf_.substr(start_), !in_long_line_, false};
    in_long_line_ = true;
    buf_.clear();
    // The next piece fills one buffer, without growing it step by step.
    buf_.reserve(long_after + (64u << 10));
    start_ = scan_ = 0;
    return piece;
}

std::optional<LineSplitter::Piece> LineSplitter::take_rest_piece() {
    if (auto piece = next_piece(SIZE_MAX)) return piece;
    auto rest = take_rest();
    if (!rest && !in_long_line_) return std::nullopt;
    Piece piece{rest ? std::move(*rest) : std::string(), !in_long_line_, true};
    in_long_line_ = false;
    return piece;
}

}  // namespace pellix

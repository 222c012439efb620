#include "protocol/line_splitter.h"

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
            std::string line(base + start_, i - start_);
            size_t next = i + 1;
            if (*end == '\r') {
                if (next < size) {
                    if (base[next] == '\n') ++next;
                } else {
                    skip_lf_ = true;
                }
            }
            start_ = scan_ = next;
            if (start_ == buf_.size()) {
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

}  // namespace pellix

// Message text: every link found is a piece of the text (bytes that are not
// UTF-8 read as U+FFFD first), a bare domain with "https://" in front.
#include "protocol/utf8.h"
#include "ui/chat/links.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = pellix::decode_utf8_replace(bytes);
    for (const std::string& url : pellix::extract_urls(bytes)) {
        if (url.empty()) std::abort();
        std::string_view piece(url);
        if (text.find(piece) != std::string::npos) continue;
        if (piece.starts_with("https://") && text.find(piece.substr(8)) != std::string::npos) continue;
        std::abort();
    }
    return 0;
}

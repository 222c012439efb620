// Message text: every link found is a piece of the text (bytes that are not
// UTF-8 read as U+FFFD first), a bare domain with "https://" in front; and
// on short texts the domain search finds what a plain search of the
// pattern finds.
#include "protocol/utf8.h"
#include "ui/chat/links.h"

#include "support/plain_domain_search.h"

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
    // A plain search costs the square of a long run of labels: short texts only.
    if (text.size() <= 512 && pellix::find_bare_domains(text) != pellix::test_support::plain_domain_search(text))
        std::abort();
    return 0;
}
